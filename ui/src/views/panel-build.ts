// Builds the panel's card: header with the status line, the body with the
// notice, grouping tabs and tracks, and the footer with its two flyouts.
// The returned references are what later snapshots update in place.

import { commands } from "../commands";
import { kelvin, percent } from "../format/format";
import { fill, onPlatform, t } from "../i18n";
import { installRovingFocus } from "../shell/roving-focus";
import type { DisplayStatus, Metric, StateSnapshot } from "../types";
import { iconButton, link, spinner, toggle } from "../widgets/controls";
import { h, uid } from "../widgets/dom";
import { icon, type IconName } from "../widgets/icon";
import { Track } from "../widgets/track";
import { PauseChooser, QuitConfirmation } from "./panel-flyouts";
import {
  ALL_KEY,
  colourCapable,
  colourKey,
  effectiveGrouping,
  hdrNote,
  highestKnown,
  levelKey,
  METRICS,
  type Grouping,
} from "./panel-model";
import { fullscreenNote } from "./fullscreen";
import { colourNotice, noticeShown } from "./panel-notice";
import type { WriteQueue } from "./write-queue";

const METRIC_ICON: Readonly<Record<Metric, IconName>> = { brightness: "sun", contrast: "contrast" };

/** What the builder needs from the panel that owns it. */
export interface PanelContext {
  readonly writes: WriteQueue;
  readonly grouping: Grouping;
  /** Switches the grouping; the panel rebuilds and keeps focus on the tab. */
  setGrouping(value: Grouping): void;
  /** The newest snapshot, for actions taken after the build. */
  latest(): StateSnapshot;
  /** Runs a command for a user action; its failure is shown in the panel. */
  run(what: string, call: () => Promise<unknown>): void;
  /** The panel's failure notice; it outlives rebuilds. */
  readonly failure: HTMLElement;
}

export interface ColourTrack {
  readonly track: Track;
  readonly id: string | null;
  readonly key: string;
  readonly pause: HTMLButtonElement;
  paused: boolean | null;
}

export interface LevelTrack {
  readonly track: Track;
  readonly key: string;
}

export interface Built {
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


class Builder {
  readonly together = new Map<Metric, LevelTrack>();
  readonly perDisplay = new Map<string, Map<Metric, LevelTrack>>();
  readonly colour = new Map<string, ColourTrack>();
  readonly byKey = new Map<string, Track>();
  readonly chooser: PauseChooser;
  readonly quit: QuitConfirmation;

  constructor(
    private readonly s: StateSnapshot,
    private readonly ctx: PanelContext,
  ) {
    this.chooser = new PauseChooser(ctx.run);
    this.quit = new QuitConfirmation(ctx.run);
  }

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
        this.ctx.writes.queue(key, () =>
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
      this.ctx.run("set_driver", () => commands.setDriver(display.id, metric, driver));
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
        this.ctx.writes.queue(key, () => commands.setColorTemperature(k, id));
      },
    });
    const entry: ColourTrack = {
      track,
      id,
      key,
      pause: iconButton("pause", p.pauseWarmth, () => {
        const current = this.ctx.latest();
        if (entry.paused) {
          this.ctx.run("resume_warmth", () => commands.resumeWarmth(id));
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
    const hdr = hdrNote(s, null);
    if (hdr) group.append(h("p", { class: "note", text: hdr }));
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
    const hdr = hdrNote(this.s, display);
    const hdrLine = hdr ? h("p", { class: "note", text: hdr }) : null;
    if (!display.controllable) {
      row.append(h("p", { class: "note", text: p.noPictureControls }));
      if (hdrLine) row.append(hdrLine);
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
    if (hdrLine) row.append(hdrLine);
    return row;
  }

  groupingTabs(): HTMLElement {
    const p = t().panel;
    const current = effectiveGrouping(this.s, this.ctx.grouping);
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
        if (value !== this.ctx.grouping) this.ctx.setGrouping(value);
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
          this.ctx.run("refresh_displays", () => commands.refreshDisplays());
        }),
      );
    }
    return h("div", { class: "empty busy-line" }, spinner(), h("span", { text: t().common.lookingForDisplays }));
  }

  body(): HTMLElement {
    const s = this.s;
    const body = h("div", { class: "panel-body" });
    if (noticeShown(s)) body.append(colourNotice(s, this.ctx.run));
    if (s.displays.length > 1) body.append(this.groupingTabs());
    if (effectiveGrouping(s, this.ctx.grouping) === "each") {
      for (const display of s.displays) body.append(this.displayRow(display));
    } else if (s.displays.length > 0) {
      body.append(this.togetherRow());
    }
    if (s.displays.length === 0) body.append(this.emptyState());
    // Where HDR is on, its own note says why there is no warmth.
    if (s.scanned && s.displays.length > 0 && !s.color.supported && !s.displays.some((d) => d.warmth.hdr)) {
      body.append(h("p", { class: "note", text: t().panel.noScreenColour }));
    }
    const fullscreen = fullscreenNote(s);
    if (fullscreen !== null) body.append(h("p", { class: "note", id: "fullscreen-note", text: fullscreen }));
    return body;
  }
}

/** Builds the whole card for a snapshot; the caller puts it in place. */
export function buildPanel(root: HTMLElement, s: StateSnapshot, signature: string, ctx: PanelContext): Built {
  const c = t().common;
  const b = new Builder(s, ctx);
  const status = h("div", { class: "panel-status", role: "status" });
  const body = b.body();
  const follow = toggle(c.followTheSun, s.settings.followSun, (enabled) => {
    ctx.run("set_follow_sun", () => commands.setFollowSun(enabled));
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
    ctx.failure,
    body,
    h(
      "footer",
      { class: "panel-footer" },
      b.chooser.root,
      follow.root,
      h("span", { class: "spacer" }),
      iconButton("gear", c.settings, () => {
        ctx.run("open_settings", () => commands.openSettings());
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
