// Schedule edits show at once: an edit changes a local copy of the settings
// and queues it for saving, and the view renders from that copy until the
// backend has confirmed it.
//
// The queue keeps only the newest copy; one sender loop saves it, then any
// newer copy queued meanwhile, until none is left. When the loop ends it
// notes the snapshot current at that moment; the first snapshot after that
// which is not the noted one carries the confirmed settings, so the local
// copy goes. Snapshots that arrive while saves are still going out cannot
// hold them yet and are not taken as confirmation.

import type { Settings, StateSnapshot } from "../types";

export interface OptimisticOptions<S> {
  readonly save: (settings: Settings) => Promise<unknown>;
  /** The snapshot the view shows now; noted when the sender loop ends. */
  readonly current: () => S | null;
  readonly onError: (failure: unknown) => void;
}

export class OptimisticSettings<S extends { readonly settings: Settings } = StateSnapshot> {
  private local: Settings | null = null;
  private queued: Settings | null = null;
  private sending = false;
  private noted: S | null = null;
  /** Bumped by drop(), so a loop that was running learns it was reset. */
  private generation = 0;

  constructor(private readonly options: OptimisticOptions<S>) {}

  /** What the view renders: the local copy, or the snapshot's settings. */
  effective(snapshot: S): Settings {
    return this.local ?? snapshot.settings;
  }

  hasLocal(): boolean {
    return this.local !== null;
  }

  /** Applies a change to a copy of the effective settings and queues it. */
  edit(snapshot: S, change: (copy: Settings) => Settings): void {
    const copy = change(structuredClone(this.effective(snapshot)) as Settings);
    this.local = copy;
    this.queued = copy;
    if (!this.sending) void this.send();
  }

  /** Called with every arriving snapshot. */
  arrived(snapshot: S): void {
    if (this.local === null || this.sending || this.queued !== null) return;
    if (snapshot !== this.noted) {
      this.local = null;
      this.noted = null;
    }
  }

  /** Forgets the local copy and anything not yet sent (factory reset). */
  drop(): void {
    this.local = null;
    this.queued = null;
    this.noted = null;
    this.generation += 1;
  }

  private async send(): Promise<void> {
    this.sending = true;
    const generation = this.generation;
    try {
      while (this.queued !== null && generation === this.generation) {
        const next = this.queued;
        this.queued = null;
        try {
          await this.options.save(next);
        } catch (failure) {
          this.options.onError(failure);
        }
      }
    } finally {
      this.sending = false;
      if (generation === this.generation) this.noted = this.options.current();
      else if (this.queued !== null) void this.send();
    }
  }
}
