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
import { clockTime, kelvin, percent } from "../format/format";
import { fill, onPlatform, t } from "../i18n";
import { logFailure } from "../shell/errors";
import { installRovingFocus } from "../shell/roving-focus";
import { fitWindow } from "../shell/window-fit";
import type { DisplayStatus, Metric, MetricStatus, StateSnapshot, WarmthStatus } from "../types";
import { iconButton, link, spinner, toggle } from "../widgets/controls";
import { h, uid } from "../widgets/dom";
import { icon, type IconName } from "../widgets/icon";
import { Track } from "../widgets/track";
import { colourNotice, noticeShown } from "./panel-notice";
import { PauseChooser, QuitConfirmation } from "./panel-flyouts";
import { renderStatus, statusKey } from "./panel-status";
import { WriteQueue } from "./write-queue";

type Grouping = "all" | "each";

/** Stands for "every display" where a display identifier would go. */
const ALL_KEY = " all";
const METRICS: readonly Metric[] = ["brightness", "contrast"];
const METRIC_ICON: Readonly<Record<Metric, IconName>> = { brightness: "sun", contrast: "contrast" };

const levelKey = (metric: Metric, id: string | null): string => `${metric} ${id ?? ALL_KEY}`;
const colourKey = (id: string | null): string => `color ${id ?? ALL_KEY}`;

interface ColourTrack {
  readonly track: Track;
  readonly id: string | null;
  readonly key: string;
  readonly pause: HTMLButtonElement;
  paused: boolean | null;
}

interface LevelTrack {
  readonly track: Track;
  readonly key: string;
}

interface Built {
  readonly root: HTMLElement;
  readonly card: HTMLElement;
  readonly signature: string;
  readonly status: HTMLElement;
  statusKey: string | null;
  readonly follow: HTMLInputElement;
  readonly body: HTMLElement;
  readonly together: Map<Metric, LevelTrack>;
  readonly perDisplay: Map<string, Map<Metric, LevelTrack>>;
  readonly colour: Map<string, ColourTrack>;
  readonly byKey: Map<string, Track>;
}

let grouping: Grouping = "all";
let built: Built | null = null;
let lastRoot: HTMLElement | null = null;
let lastSnapshot: StateSnapshot | null = null;
let keyHandlerInstalled = false;

const writes = new WriteQueue({
  onIdle: (key) => {
    const track = built?.byKey.get(key);
    if (track) {
      track.writing = false;
      track.target = null;
    }
  },
  onError: (key, failure) => logFailure(`could not set ${key.trim()}`, failure),
});

function closePanel(): void {
  commands.closePopover("panel").catch((e) => logFailure("close_popover", e));
}

function colourCapable(s: StateSnapshot): DisplayStatus[] {
  return s.displays.filter((d) => d.warmth.supported);
}

/**
 * The colour record the all-displays track shows: the first colour-capable
 * display's, paused only when every capable display is paused.
 */
function allWarmth(s: StateSnapshot): WarmthStatus | null {
  const capable = colourCapable(s);
  const first = capable[0];
  if (!first) return null;
  const allPaused = capable.every((d) => d.warmth.paused);
  if (first.warmth.paused === allPaused) return first.warmth;
  return { ...first.warmth, paused: allPaused, pausedUntil: null };
}

function highest(values: ReadonlyArray<number | null>): number | null {
  let best: number | null = null;
  for (const v of values) if (v !== null && (best === null || v > best)) best = v;
  return best;
}

function highestKnown(s: StateSnapshot, metric: Metric): number | null {
  return highest(s.displays.map((d) => d[metric].value));
}

function effectiveGrouping(s: StateSnapshot): Grouping {
  return s.displays.length > 1 ? grouping : "all";
}

function signatureOf(s: StateSnapshot): string {
  return JSON.stringify([
    effectiveGrouping(s),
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
    ]),
    s.color.supported,
    noticeShown(s),
    s.color.rivals,
  ]);
}

function metricScheduledText(m: MetricStatus): string {
  const p = t().panel;
  if (m.driver === "system") return onPlatform(p.systemDriven);
  if (m.movedElsewhere) {
    return m.systemDriven ? onPlatform(p.systemKeepsMoving) : p.somethingKeepsMoving;
  }
  return m.systemDriven ? onPlatform(p.systemAlsoAdjusts) : "";
}

// ---------------------------------------------------------------- building

class Builder {
  readonly together = new Map<Metric, LevelTrack>();
  readonly perDisplay = new Map<string, Map<Metric, LevelTrack>>();
  readonly colour = new Map<string, ColourTrack>();
  readonly byKey = new Map<string, Track>();
  readonly chooser = new PauseChooser();
  readonly quit = new QuitConfirmation();

  constructor(private readonly s: StateSnapshot) {}

  levelTrack(metric: Metric, display: DisplayStatus | null): LevelTrack {
    const p = t().panel;
    const c = t().common;
    const name = c.metric[metric];
    const key = levelKey(metric, display?.id ?? null);
    const track = new Track({
      icon: METRIC_ICON[metric],
      label: name,
      accessibleName: display ? fill(p.metricForDisplay, name, display.name) : fill(p.metricForAll, name),
      min: 0,
      max: 100,
      step: 1,
      value: display ? display[metric].value : highestKnown(this.s, metric),
      fallback: 50,
      unknownText: c.unknown,
      format: percent,
      onChange: (v) => {
        const level = Math.round(v);
        track.writing = true;
        writes.queue(key, () =>
          display ? commands.setLevel(display.id, metric, level, true) : commands.setAllLevels(metric, level),
        );
      },
    });
    if (display) track.setAction(this.driverAction(display, metric));
    this.byKey.set(key, track);
    return { track, key };
  }

  private driverAction(display: DisplayStatus, metric: Metric): HTMLElement | null {
    const p = t().panel;
    const m = display[metric];
    const setDriver = (driver: "sun" | "system") => () => {
      commands.setDriver(display.id, metric, driver).catch((e) => logFailure("set_driver", e));
    };
    if (m.driver === "system") return link(p.takeItBack, setDriver("sun"));
    if (m.systemDriven && m.driver === "sun") return link(onPlatform(p.letSystemDoIt), setDriver("system"));
    return null;
  }

  colourTrack(display: DisplayStatus | null): Track {
    const p = t().panel;
    const s = this.s;
    const id = display?.id ?? null;
    const key = colourKey(id);
    const initial = display
      ? display.warmth.kelvin
      : (colourCapable(s)[0]?.warmth.kelvin ?? s.color.neutral);
    const track = new Track({
      icon: "droplet",
      label: t().common.warmth,
      accessibleName: p.colourTemperatureLabel,
      min: s.color.warmest,
      max: s.color.neutral,
      step: 10,
      value: initial,
      fallback: s.color.neutral,
      unknownText: t().common.unknown,
      format: kelvin,
      onChange: (v) => {
        const k = Math.round(v);
        track.writing = true;
        writes.queue(key, () => commands.setColorTemperature(k, id));
      },
    });
    const entry: ColourTrack = {
      track,
      id,
      key,
      pause: iconButton("pause", p.pauseWarmth, () => {
        const current = lastSnapshot ?? s;
        if (entry.paused) {
          commands.resumeWarmth(id).catch((e) => logFailure("resume_warmth", e));
        } else {
          this.chooser.open(entry.pause, current, id, display?.name ?? null);
        }
      }),
      paused: null,
    };
    entry.pause.classList.add("pause-button");
    track.setAction(entry.pause);
    this.colour.set(id ?? ALL_KEY, entry);
    this.byKey.set(key, track);
    return track;
  }

  togetherRow(): HTMLElement {
    const s = this.s;
    const group = h("div", { class: "group" });
    for (const metric of METRICS) {
      if (!s.displays.some((d) => d[metric].supported)) continue;
      const level = this.levelTrack(metric, null);
      this.together.set(metric, level);
      group.append(level.track.root);
    }
    if (s.color.supported) group.append(this.colourTrack(null).root);
    if (!group.firstChild) group.append(h("p", { class: "note", text: t().panel.noPictureControls }));
    return group;
  }

  displayRow(display: DisplayStatus): HTMLElement {
    const p = t().panel;
    const nameId = uid("display-name");
    const own = display.managed && (this.s.settings.displays[display.id]?.configuration ?? null) !== null;
    const head = h(
      "div",
      { class: "group-head" },
      icon("monitor", 16),
      h("h2", { class: "display-name", id: nameId, text: display.name }),
      own ? h("span", { class: "badge", text: p.ownSettingsBadge }) : null,
      display.managed ? null : h("span", { class: "badge badge-muted", text: p.leftAloneBadge }),
    );
    const row = h("section", { class: "group display-row", "aria-labelledby": nameId }, head);
    if (!display.controllable) {
      row.append(h("p", { class: "note", text: p.noPictureControls }));
      return row;
    }
    const tracks = new Map<Metric, LevelTrack>();
    for (const metric of METRICS) {
      if (!display[metric].supported) continue;
      const level = this.levelTrack(metric, display);
      tracks.set(metric, level);
      row.append(level.track.root);
    }
    this.perDisplay.set(display.id, tracks);
    if (display.warmth.supported) row.append(this.colourTrack(display).root);
    return row;
  }

  groupingTabs(): HTMLElement {
    const p = t().panel;
    const current = effectiveGrouping(this.s);
    const tab = (value: Grouping, text: string): HTMLButtonElement => {
      const selected = value === current;
      const el = h("button", {
        type: "button",
        role: "tab",
        class: "segment",
        "data-grouping": value,
        "aria-selected": selected ? "true" : "false",
        tabindex: selected ? 0 : -1,
        text,
      });
      el.addEventListener("click", () => {
        if (value === grouping || !lastRoot || !lastSnapshot) return;
        grouping = value;
        mountPanel(lastRoot, lastSnapshot);
        built?.card.querySelector<HTMLElement>(`[data-grouping="${value}"]`)?.focus();
      });
      return el;
    };
    const tabs = [tab("all", p.allDisplays), tab("each", p.eachMonitor)];
    const list = h("div", { class: "segmented", role: "tablist", "aria-label": p.grouping }, ...tabs);
    installRovingFocus(list, () => tabs, "horizontal");
    return list;
  }

  emptyState(): HTMLElement {
    const p = t().panel;
    if (this.s.scanned) {
      return h(
        "div",
        { class: "empty" },
        h("p", { text: p.noDisplaysYet }),
        link(p.scanAgain, () => {
          commands.refreshDisplays().catch((e) => logFailure("refresh_displays", e));
        }),
      );
    }
    return h("div", { class: "empty busy-line" }, spinner(), h("span", { text: t().common.lookingForDisplays }));
  }

  body(): HTMLElement {
    const s = this.s;
    const body = h("div", { class: "panel-body" });
    if (noticeShown(s)) body.append(colourNotice(s));
    if (s.displays.length > 1) body.append(this.groupingTabs());
    if (effectiveGrouping(s) === "each") {
      for (const display of s.displays) body.append(this.displayRow(display));
    } else if (s.displays.length > 0) {
      body.append(this.togetherRow());
    }
    if (s.displays.length === 0) body.append(this.emptyState());
    if (s.scanned && s.displays.length > 0 && !s.color.supported) {
      body.append(h("p", { class: "note", text: t().panel.noScreenColour }));
    }
    return body;
  }
}

function rebuild(root: HTMLElement, s: StateSnapshot, signature: string): Built {
  const c = t().common;
  const b = new Builder(s);
  const status = h("div", { class: "panel-status", role: "status" });
  const body = b.body();
  const follow = toggle(c.followTheSun, s.settings.followSun, (enabled) => {
    commands.setFollowSun(enabled).catch((e) => logFailure("set_follow_sun", e));
  });
  const quitButton = iconButton("power", c.quitApp, () => b.quit.open(quitButton));
  quitButton.setAttribute("aria-haspopup", "dialog");
  const card = h(
    "div",
    { class: "card panel-card" },
    h(
      "header",
      { class: "panel-header" },
      h("span", { class: "app-mark" }, icon("sun", 18)),
      h("div", { class: "panel-heading" }, h("h1", { class: "panel-title", text: t().appName }), status),
    ),
    body,
    h(
      "footer",
      { class: "panel-footer" },
      b.chooser.root,
      follow.root,
      h("span", { class: "spacer" }),
      iconButton("gear", c.settings, () => {
        commands.openSettings().catch((e) => logFailure("open_settings", e));
      }),
      quitButton,
      b.quit.root,
    ),
  );
  return {
    root,
    card,
    signature,
    status,
    statusKey: null,
    follow: follow.input,
    body,
    together: b.together,
    perDisplay: b.perDisplay,
    colour: b.colour,
    byKey: b.byKey,
  };
}

// ---------------------------------------------------------------- updating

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
    renderStatus(b.status, s);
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
  const signature = signatureOf(snapshot);
  if (!built || built.root !== root || built.signature !== signature || !root.contains(built.card)) {
    built = rebuild(root, snapshot, signature);
    root.replaceChildren(built.card);
    update(built, snapshot);
    void fitWindow(root, built.body);
    return;
  }
  update(built, snapshot);
  // A status or a "what the schedule does" line may have come or gone.
  void fitWindow(root, built.body);
}
