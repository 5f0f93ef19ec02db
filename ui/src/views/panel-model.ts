// What the panel derives from a snapshot: the write keys, the records the
// all-displays controls show, and the signature that decides a rebuild.

import { fill, joinList, onPlatform, t } from "../i18n";
import type { DisplayStatus, Metric, MetricStatus, StateSnapshot, WarmthStatus } from "../types";
import { noticeShown } from "./panel-notice";

export type Grouping = "all" | "each";

/** Stands for "every display" where a display identifier would go. */
export const ALL_KEY = " all";
export const METRICS: readonly Metric[] = ["brightness", "contrast"];

export const levelKey = (metric: Metric, id: string | null): string => `${metric} ${id ?? ALL_KEY}`;
export const colourKey = (id: string | null): string => `color ${id ?? ALL_KEY}`;

export function colourCapable(s: StateSnapshot): DisplayStatus[] {
  return s.displays.filter((d) => d.warmth.supported);
}

/**
 * The colour record the all-displays track shows: the first colour-capable
 * display's, paused only when every capable display is paused.
 */
export function allWarmth(s: StateSnapshot): WarmthStatus | null {
  const capable = colourCapable(s);
  const first = capable[0];
  if (!first) return null;
  const allPaused = capable.every((d) => d.warmth.paused);
  if (first.warmth.paused === allPaused) return first.warmth;
  return { ...first.warmth, paused: allPaused, pausedUntil: null };
}

export function highest(values: ReadonlyArray<number | null>): number | null {
  let best: number | null = null;
  for (const v of values) if (v !== null && (best === null || v > best)) best = v;
  return best;
}

export function highestKnown(s: StateSnapshot, metric: Metric): number | null {
  return highest(s.displays.map((d) => d[metric].value));
}

export function effectiveGrouping(s: StateSnapshot, grouping: Grouping): Grouping {
  return s.displays.length > 1 ? grouping : "all";
}

export function signatureOf(s: StateSnapshot, grouping: Grouping): string {
  return JSON.stringify([
    effectiveGrouping(s, grouping),
    s.scanned,
    s.locale,
    s.displays.map((d) => [
      d.id,
      d.name,
      d.brightness.supported,
      d.contrast.supported,
      d.brightness.driver,
      d.contrast.driver,
      d.brightness.systemDriven,
      d.contrast.systemDriven,
      d.managed,
      (s.settings.displays[d.id]?.configuration ?? null) !== null,
      d.warmth.supported,
      d.warmth.hdr,
    ]),
    s.color.supported,
    noticeShown(s),
    s.color.rivals,
    s.color.fullscreen,
    s.color.fullscreenApp,
  ]);
}

/**
 * The note that says colour is unavailable because HDR is on: for one
 * display's row, or for the all-displays row (naming the displays when
 * there is more than one); null where no display concerned has HDR on.
 */
export function hdrNote(s: StateSnapshot, display: DisplayStatus | null): string | null {
  const p = t().panel;
  if (display) return display.warmth.hdr ? p.colourHdr : null;
  const names = s.displays.filter((d) => d.warmth.hdr).map((d) => d.name);
  if (names.length === 0) return null;
  return s.displays.length === 1 ? p.colourHdr : fill(p.colourHdrOn, joinList(names));
}

export function metricScheduledText(m: MetricStatus): string {
  const p = t().panel;
  if (m.driver === "system") return onPlatform(p.systemDriven);
  if (m.movedElsewhere) {
    return m.systemDriven ? onPlatform(p.systemKeepsMoving) : p.somethingKeepsMoving;
  }
  return m.systemDriven ? onPlatform(p.systemAlsoAdjusts) : "";
}

// ---------------------------------------------------------------- building
