// The tray panel: levels and colour for all displays or each monitor, the
// colour pause, the status line and the follow-the-sun switch.
//
// mount() runs with every snapshot. The DOM is rebuilt only when the
// structure changes (the signature); otherwise the live controls are moved
// in place, so a slider under the user's hand is never replaced.
// Writes go through one WriteQueue: one call in flight per key, the latest
// value wins, and when a key goes quiet its track forgets its target so the
// next snapshot places it at once instead of gliding.

import { commands } from "../commands";
import { clockTime } from "../format/format";
import { fill, t } from "../i18n";
import { errorText, logFailure } from "../shell/errors";
import { fitWindow } from "../shell/window-fit";
import type { StateSnapshot, WarmthStatus } from "../types";
import { FailureNotice } from "../widgets/failure-notice";
import { icon } from "../widgets/icon";
import { buildPanel, type Built, type ColourTrack, type PanelContext } from "./panel-build";
import { allWarmth, highest, highestKnown, metricScheduledText, signatureOf, type Grouping } from "./panel-model";
import { renderStatus, statusKey } from "./panel-status";
import { WriteQueue } from "./write-queue";

let grouping: Grouping = "all";
let built: Built | null = null;
let lastRoot: HTMLElement | null = null;
let lastSnapshot: StateSnapshot | null = null;
let keyHandlerInstalled = false;

/** The last failed command, until dismissed or another action starts. */
const failure = new FailureNotice(() => {
  if (built) void fitWindow(built.root, built.body);
});

function showFailure(what: string, cause: unknown): void {
  logFailure(what, cause);
  failure.show(errorText(cause));
}

const writes = new WriteQueue({
  onIdle: (key) => {
    const track = built?.byKey.get(key);
    if (track) {
      track.writing = false;
      track.target = null;
    }
  },
  onError: (key, cause) => showFailure(`could not set ${key.trim()}`, cause),
});

const context: PanelContext = {
  writes,
  get grouping() {
    return grouping;
  },
  setGrouping(value) {
    grouping = value;
    if (!lastRoot || !lastSnapshot) return;
    mountPanel(lastRoot, lastSnapshot);
    built?.card.querySelector<HTMLElement>(`[data-grouping="${value}"]`)?.focus();
  },
  latest() {
    if (!lastSnapshot) throw new Error("the panel has not been mounted");
    return lastSnapshot;
  },
  run(what, call) {
    failure.clear();
    let pending: Promise<unknown>;
    try {
      pending = call();
    } catch (cause) {
      pending = Promise.reject(cause);
    }
    pending.catch((cause: unknown) => showFailure(what, cause));
  },
  failure: failure.root,
};

function closePanel(): void {
  context.run("close_popover", () => commands.closePopover("panel"));
}

function updateColour(entry: ColourTrack, w: WarmthStatus): void {
  const p = t().panel;
  if (entry.paused !== w.paused) {
    entry.paused = w.paused;
    const label = w.paused ? p.resumeWarmth : p.pauseWarmth;
    entry.pause.replaceChildren(icon(w.paused ? "play" : "pause", 16));
    entry.pause.setAttribute("aria-label", label);
    entry.pause.title = label;
    entry.pause.setAttribute("aria-pressed", w.paused ? "true" : "false");
    entry.pause.classList.toggle("is-on", w.paused);
    if (w.paused) entry.pause.removeAttribute("aria-haspopup");
    else entry.pause.setAttribute("aria-haspopup", "dialog");
  }
  const track = entry.track;
  track.writing = writes.isBusy(entry.key);
  track.showAtOnce(w.kelvin);
  if (w.refused) {
    track.setScheduledText(p.notApplied);
    track.slider.mark(null);
  } else if (w.paused) {
    track.setScheduledText(
      w.pausedUntil === null ? p.warmthPaused : fill(p.warmthPausedUntil, clockTime(w.pausedUntil)),
    );
    track.slider.mark(null);
  } else {
    track.setScheduledText("");
    track.slider.mark(w.tracked ? w.scheduled : null);
  }
}

function update(b: Built, s: StateSnapshot): void {
  const key = statusKey(s);
  if (key !== b.statusKey) {
    renderStatus(b.status, s, context.run);
    b.statusKey = key;
  }
  if (b.follow.checked !== s.settings.followSun) b.follow.checked = s.settings.followSun;

  for (const display of s.displays) {
    for (const [metric, { track, key: writeKey }] of b.perDisplay.get(display.id) ?? []) {
      const m = display[metric];
      track.writing = writes.isBusy(writeKey);
      if (m.value !== null) track.moveTo(m.value);
      track.slider.mark(m.tracked ? m.scheduled : null);
      track.setScheduledText(metricScheduledText(m));
    }
  }
  for (const [metric, { track, key: writeKey }] of b.together) {
    track.writing = writes.isBusy(writeKey);
    track.slider.mark(highest(s.displays.map((d) => (d[metric].tracked ? d[metric].scheduled : null))));
    const value = highestKnown(s, metric);
    if (value !== null) track.moveTo(value);
  }
  for (const entry of b.colour.values()) {
    const display = entry.id === null ? null : s.displays.find((d) => d.id === entry.id);
    const w = display ? display.warmth : allWarmth(s);
    if (w) updateColour(entry, w);
  }
}

// ---------------------------------------------------------------- mounting

export function mountPanel(root: HTMLElement, snapshot: StateSnapshot): void {
  if (!keyHandlerInstalled) {
    keyHandlerInstalled = true;
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && !event.defaultPrevented) closePanel();
    });
  }
  lastRoot = root;
  lastSnapshot = snapshot;
  const signature = signatureOf(snapshot, grouping);
  if (!built || built.root !== root || built.signature !== signature || !root.contains(built.card)) {
    built = buildPanel(root, snapshot, signature, context);
    root.replaceChildren(built.card);
    update(built, snapshot);
    void fitWindow(root, built.body);
    return;
  }
  update(built, snapshot);
  // A status or a "what the schedule does" line may have come or gone.
  void fitWindow(root, built.body);
}
