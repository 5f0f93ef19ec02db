// Sizes a popover window to its content.
//
// After a full render the view hands over its root and, optionally, the
// element that may scroll. The backend caps popovers (at 640 px): when it
// applies less than was asked, the scrolling element is limited by the
// difference and scrolls. When the window came out smaller than its content
// anyway (zoom, rounding), the overflow is asked for again, at most twice.
// The backend is called only when the measured height changes.

import { windowLabel } from "../bridge";
import { commands } from "../commands";
import { logFailure } from "./errors";

const MAX_RECHECKS = 2;

let lastMeasured: number | null = null;
let lastAsked = 0;
/** How much the backend cut off at the last fit (0 when nothing). */
let lastExcess = 0;
let generation = 0;

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function clearLimit(scroller: HTMLElement | null): void {
  if (!scroller) return;
  scroller.style.removeProperty("max-height");
  scroller.style.removeProperty("overflow-y");
}

function limit(scroller: HTMLElement | null, excess: number, scrollTop: number): void {
  if (!scroller || excess <= 1) return;
  scroller.style.maxHeight = `${Math.max(0, scroller.scrollHeight - excess)}px`;
  scroller.style.overflowY = "auto";
  scroller.scrollTop = scrollTop;
}

function heightOf(root: HTMLElement): number {
  return Math.ceil(root.getBoundingClientRect().height);
}

/**
 * Fits the window to `root`. Cheap when nothing changed (no backend call),
 * so views may call it after every update; the scroll position survives.
 */
export async function fitWindow(root: HTMLElement, scroller: HTMLElement | null = null): Promise<void> {
  const scrollTop = scroller?.scrollTop ?? 0;
  clearLimit(scroller);
  const measured = heightOf(root);
  if (measured <= 0) return;
  if (measured === lastMeasured) {
    limit(scroller, lastExcess, scrollTop);
    return;
  }
  const mine = ++generation;
  const label = windowLabel();
  lastAsked = measured;
  let applied: number;
  try {
    applied = await commands.fitWindow(label, measured);
  } catch (failure) {
    logFailure("could not fit the window", failure);
    return;
  }
  lastMeasured = measured;
  lastExcess = measured - applied > 1 ? measured - applied : 0;
  if (mine !== generation) return;
  if (lastExcess > 0) {
    limit(scroller, lastExcess, scrollTop);
    return;
  }
  for (let check = 0; check < MAX_RECHECKS; check++) {
    await nextFrame();
    if (mine !== generation) return;
    const overflow = heightOf(root) - document.documentElement.clientHeight;
    if (overflow <= 0) return;
    lastAsked += overflow;
    try {
      await commands.fitWindow(label, lastAsked);
    } catch (failure) {
      logFailure("could not fit the window", failure);
      return;
    }
  }
}
