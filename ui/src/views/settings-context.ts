// What the settings window's sections share: the view's own state and the
// actions every section may take. There is one context for the window's
// life: `snapshot` and `settings` always give the newest, so a handler set
// up when a part was built acts on what is shown when it runs. Only
// settings.ts owns and changes the state behind it.

import type { BuildInfo, Settings, StateSnapshot } from "../types";

export type Section = "screen" | "monitors" | "location" | "general";
export const SECTIONS: readonly Section[] = ["screen", "monitors", "location", "general"];

export type BannerKind = "error" | "info";

export interface ViewState {
  section: Section;
  banner: { readonly text: string; readonly kind: BannerKind } | null;
  locationBusy: boolean;
  scanBusy: boolean;
  sourceChoice: "auto" | "manual" | null;
  resetConfirming: boolean;
  /** "shared" or a display identifier. */
  scheduleTab: string;
  addMenuOpen: boolean;
  buildInfo: BuildInfo | null;
}

export interface SettingsContext {
  readonly state: ViewState;
  /** The newest snapshot. */
  readonly snapshot: StateSnapshot;
  /** The settings to show: the optimistic copy while there is one. */
  readonly settings: Settings;
  /** Updates at once from the last snapshot, then again from get_state. */
  rerender(): void;
  /** Shows a banner; null clears it. */
  banner(text: string | null, kind?: BannerKind): void;
  /** Shows a failed command's text as an error banner. */
  fail(failure: unknown): void;
  /** An optimistic edit of the settings: shown at once, saved behind. */
  edit(change: (copy: Settings) => Settings): void;
  /** Drops the optimistic copy and any save not yet sent. */
  dropEdits(): void;
  /** Where to put focus after the next render. */
  focusAfter(request: { readonly id?: string; readonly selector?: string }): void;
  /** Mounts a snapshot that a command answered with. */
  show(snapshot: StateSnapshot): void;
}
