// Keeps at most one command in flight per key and always sends the latest
// value: a slider dragged across fifty values sends the first, then
// whichever value is newest each time the previous call answers.
//
// Each key has at most one pending call and at most one sender loop. The
// loop takes the pending call and awaits it; if another call was queued
// meanwhile it waits SPACING_MS before taking that one; when nothing is
// pending it ends. A failure drops what is pending for the key and ends the
// loop. Either way `onIdle` hears the key when its loop ends.

export const SPACING_MS = 50;

export type Call = () => Promise<unknown>;

export interface WriteQueueOptions {
  /** Called once each time a key's sender loop ends. */
  readonly onIdle?: (key: string) => void;
  /** Called with the failure of a call; the key's loop ends after it. */
  readonly onError?: (key: string, error: unknown) => void;
  readonly sleep?: (ms: number) => Promise<void>;
}

const defaultSleep = (ms: number): Promise<void> =>
  new Promise((resolve) => setTimeout(resolve, ms));

export class WriteQueue {
  private readonly pending = new Map<string, Call>();
  private readonly running = new Set<string>();
  private readonly options: WriteQueueOptions;

  constructor(options: WriteQueueOptions = {}) {
    this.options = options;
  }

  /** Queues a call for a key, replacing one that has not been sent yet. */
  queue(key: string, call: Call): void {
    this.pending.set(key, call);
    if (!this.running.has(key)) {
      this.running.add(key);
      void this.run(key);
    }
  }

  /** Whether a sender loop is running for the key. */
  isBusy(key: string): boolean {
    return this.running.has(key);
  }

  private async run(key: string): Promise<void> {
    const sleep = this.options.sleep ?? defaultSleep;
    try {
      for (;;) {
        const call = this.pending.get(key);
        if (!call) break;
        this.pending.delete(key);
        try {
          await call();
        } catch (error) {
          this.pending.delete(key);
          this.options.onError?.(key, error);
          break;
        }
        if (this.pending.has(key)) await sleep(SPACING_MS);
      }
    } finally {
      this.running.delete(key);
      this.options.onIdle?.(key);
    }
  }
}
