// The schedule section: the sun line, the tabs choosing which configuration
// to edit (the shared one or a monitor's own), one day chart per metric and
// the note on which monitors follow the configuration shown. The charts are
// built once and follow the edited configuration and the day; the tabs and
// the notes are rebuilt only when what they say changes.

import { TimelineChart, type ChartInputs, type ChartMetric } from "../chart/timeline";
import { dayBoundaries, levelAt, momentPosition, MOMENTS, sunClock, type DayBoundaries } from "../chart/timeline-model";
import { clockTime, kelvin, localMidnight, percent } from "../format/format";
import { fill, joinList, t } from "../i18n";
import type { Moment } from "../i18n/table";
import { installRovingFocus } from "../shell/roving-focus";
import type { Configuration, DisplaySettings, DisplayStatus, Metric, Settings, Setting, StateSnapshot } from "../types";
import { button } from "../widgets/controls";
import { h, setText } from "../widgets/dom";
import { icon, type IconName } from "../widgets/icon";
import { Slot, type Part } from "../widgets/slot";
import { ambientCard } from "./settings-ambient";
import type { SettingsContext } from "./settings-context";

const SHARED = "shared";
const CHART_ICON: Readonly<Record<ChartMetric, IconName>> = { brightness: "sun", contrast: "contrast", warmth: "droplet" };

function ownConfiguration(settings: Settings, id: string): Configuration | null {
  return settings.displays[id]?.configuration ?? null;
}

/** The tab being edited, falling back to the shared one when its monitor went. */
export function editedTab(ctx: SettingsContext): string {
  const tab = ctx.state.scheduleTab;
  if (tab === SHARED) return SHARED;
  const present = ctx.snapshot.displays.some((d) => d.id === tab);
  if (present && ownConfiguration(ctx.settings, tab)) return tab;
  ctx.state.scheduleTab = SHARED;
  return SHARED;
}

function withConfiguration(
  settings: Settings,
  tab: string,
  change: (configuration: Configuration) => Configuration,
): Settings {
  if (tab === SHARED) return { ...settings, configuration: change(settings.configuration) };
  const entry = settings.displays[tab];
  if (!entry?.configuration) return settings;
  return {
    ...settings,
    displays: { ...settings.displays, [tab]: { ...entry, configuration: change(entry.configuration) } },
  };
}

function newEntry(display: DisplayStatus): DisplaySettings {
  return {
    managed: true,
    drivers: { brightness: null, contrast: null, warmth: null },
    configuration: null,
    manualColor: null,
    warmthPause: null,
    name: display.hardwareName,
    customName: null,
  };
}

/** Gives a monitor a copy of the shared configuration as its own. */
function giveOwn(settings: Settings, display: DisplayStatus): Settings {
  const entry = settings.displays[display.id] ?? newEntry(display);
  return {
    ...settings,
    displays: {
      ...settings.displays,
      [display.id]: { ...entry, configuration: structuredClone(settings.configuration) },
    },
  };
}

function followShared(settings: Settings, id: string): Settings {
  const entry = settings.displays[id];
  if (!entry) return settings;
  return { ...settings, displays: { ...settings.displays, [id]: { ...entry, configuration: null } } };
}

function sunLine(s: StateSnapshot): string {
  const sc = t().settings.schedule;
  const sun = s.sun;
  if (!sun) return sc.noLocationNoSunrise;
  if (sun.polar === "day") return sc.midnightSun;
  if (sun.polar === "night") return sc.polarNight;
  const side = sun.elevation < 0 ? "below" : "above";
  return fill(sc.sunLine[side], clockTime(sun.sunrise), clockTime(sun.sunset), Math.abs(Math.round(sun.elevation)));
}

// ------------------------------------------------------------------ tabs

function configTabs(ctx: SettingsContext, tab: string): HTMLElement {
  const sc = t().settings.schedule;
  const displays = ctx.snapshot.displays;
  const own = displays.filter((d) => ownConfiguration(ctx.settings, d.id));
  const without = displays.filter((d) => !ownConfiguration(ctx.settings, d.id));

  const select = (id: string): void => {
    ctx.state.scheduleTab = id;
    ctx.state.addMenuOpen = false;
    ctx.focusAfter({ id: `config-tab-${id}` });
    ctx.rerender();
  };
  const tabs = [
    { id: SHARED, text: sc.sharedTab },
    ...own.map((d) => ({ id: d.id, text: d.name })),
  ].map(({ id, text }) => {
    const selected = id === tab;
    const el = h("button", {
      type: "button",
      role: "tab",
      class: "config-tab",
      id: `config-tab-${id}`,
      "aria-selected": selected ? "true" : "false",
      tabindex: selected ? 0 : -1,
      text,
    });
    el.addEventListener("click", () => select(id));
    return el;
  });
  const list = h("div", { class: "config-tablist", role: "tablist", "aria-label": sc.whichSettings }, ...tabs);
  installRovingFocus(list, () => tabs, "horizontal");

  const row = h("div", { class: "config-tabs" }, list);
  if (without.length > 0) {
    const open = ctx.state.addMenuOpen;
    const add = h("button", {
      type: "button",
      class: "config-add",
      id: "config-add",
      "aria-label": sc.giveOwnLabel,
      title: sc.giveOwnLabel,
      "aria-haspopup": "menu",
      "aria-expanded": open ? "true" : "false",
      text: "+",
    });
    add.addEventListener("click", () => {
      ctx.state.addMenuOpen = !ctx.state.addMenuOpen;
      ctx.focusAfter({ id: "config-add" });
      ctx.rerender();
    });
    add.addEventListener("keydown", (event) => {
      if (event.key !== "ArrowDown") return;
      event.preventDefault();
      ctx.state.addMenuOpen = true;
      ctx.focusAfter({ selector: ".config-add-menu [role=menuitem]" });
      ctx.rerender();
    });
    const anchor = h("div", { class: "config-add-anchor" }, add);
    if (open) anchor.append(addMenu(ctx, without));
    row.append(anchor);
  }
  return row;
}

function addMenu(ctx: SettingsContext, displays: readonly DisplayStatus[]): HTMLElement {
  const items = displays.map((d, i) => {
    const item = h("button", {
      type: "button",
      role: "menuitem",
      class: "config-add-item",
      id: `config-add-${d.id}`,
      tabindex: i === 0 ? 0 : -1,
    }, icon("monitor", 16), h("span", { text: d.name }));
    item.addEventListener("click", () => {
      ctx.state.scheduleTab = d.id;
      ctx.state.addMenuOpen = false;
      ctx.focusAfter({ id: `config-tab-${d.id}` });
      ctx.edit((s) => giveOwn(s, d));
    });
    return item;
  });
  const label = t().settings.schedule.giveOwnLabel;
  const menu = h("div", { class: "config-add-menu", role: "menu", "aria-label": label, title: label }, ...items);
  installRovingFocus(menu, () => items, "vertical");
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    ctx.state.addMenuOpen = false;
    ctx.focusAfter({ id: "config-add" });
    ctx.rerender();
  });
  return menu;
}

// ---------------------------------------------------------------- charts

interface ChartFrame {
  readonly boundaries: DayBoundaries;
  readonly nowMinute: number;
  readonly metrics: readonly ChartMetric[];
}

function coverageNote(ctx: SettingsContext, tab: string, metric: Metric): string | null {
  const sc = t().settings.schedule;
  const displays = ctx.snapshot.displays;
  const followers =
    tab === SHARED ? displays.filter((d) => !ownConfiguration(ctx.settings, d.id)) : displays.filter((d) => d.id === tab);
  const lacking = followers.filter((d) => !d[metric].supported);
  if (lacking.length === 0) return null;
  if (lacking.length === followers.length) return sc.curveReachesNothing[metric];
  return fill(sc.curveSkips[metric], joinList(lacking.map((d) => d.name)));
}

/** One metric's card: its head with the level now, the chart and the coverage note. */
class ChartCard {
  readonly root: HTMLElement;
  private readonly now: HTMLElement;
  private readonly chart: TimelineChart;
  private readonly note = new Slot();
  /** The configuration the chart edits now: "shared" or a display identifier. */
  private tab = SHARED;

  constructor(
    private readonly ctx: SettingsContext,
    private readonly metric: ChartMetric,
    inputs: ChartInputs,
  ) {
    const s = ctx.snapshot;
    const warmth = metric === "warmth";
    const title = warmth ? t().common.warmth : t().common.metric[metric];
    const titleId = `tl-card-${metric}`;
    this.now = h("span", { class: "chart-now" });
    this.chart = new TimelineChart(
      {
        metric,
        label: title,
        min: warmth ? s.color.warmest : 0,
        max: warmth ? s.color.neutral : 100,
        step: warmth ? 50 : 1,
        format: this.format,
        neutral: warmth ? s.color.neutral : null,
        onLevels: (day, night) => this.edit((current) => ({ ...current, day, night })),
        onTiming: (timing) => this.edit((current) => ({ ...current, timing })),
      },
      inputs,
    );
    this.root = h(
      "section",
      { class: "card chart-card", role: "group", "aria-labelledby": titleId },
      h(
        "div",
        { class: "chart-head" },
        h("span", { class: "chart-icon" }, icon(CHART_ICON[metric], 16)),
        h("h2", { class: "chart-title", id: titleId, text: title }),
        this.now,
      ),
      this.chart.root,
      this.note.anchor,
    );
  }

  private readonly format = (v: number): string =>
    this.metric === "warmth" ? kelvin(v) : percent(Math.round(v));

  private edit(change: (current: Setting) => Setting): void {
    const tab = this.tab;
    const metric = this.metric;
    this.ctx.edit((settings) => withConfiguration(settings, tab, (c) => ({ ...c, [metric]: change(c[metric]) })));
  }

  update(tab: string, inputs: ChartInputs): void {
    this.tab = tab;
    this.chart.update(inputs);
    const kind = this.metric === "warmth" ? "mired" : "linear";
    const now = levelAt(inputs.boundaries, inputs.timing, inputs.day, inputs.night, inputs.nowMinute, kind);
    setText(this.now, fill(t().timeline.nowAt, this.format(now)));
    const note = this.metric === "warmth" ? null : coverageNote(this.ctx, tab, this.metric);
    this.note.fill(note ?? "", () => (note === null ? null : h("p", { class: "note chart-note", text: note })));
  }
}

function chartInputs(configuration: Configuration, metric: ChartMetric, frame: ChartFrame): ChartInputs {
  const setting: Setting = configuration[metric];
  const b = frame.boundaries;
  const others = frame.metrics.filter((m) => m !== metric);
  const snaps = Object.fromEntries(
    MOMENTS.map((moment) => [moment, others.map((m) => momentPosition(b, configuration[m].timing, moment))]),
  ) as Record<Moment, number[]>;
  return {
    day: setting.day,
    night: setting.night,
    timing: setting.timing,
    boundaries: b,
    snaps,
    nowMinute: frame.nowMinute,
  };
}

// --------------------------------------------------------------- followers

function followersNote(ctx: SettingsContext, tab: string): HTMLElement | null {
  const sc = t().settings.schedule;
  const displays = ctx.snapshot.displays;
  if (displays.length === 0) return null;
  if (tab !== SHARED) {
    const display = displays.find((d) => d.id === tab);
    if (!display) return null;
    return h(
      "div",
      { class: "followers" },
      h("p", { text: fill(sc.onlyThis, display.name) }),
      h(
        "div",
        { class: "followers-action" },
        button(sc.backToShared, {
          id: `unfork-${display.id}`,
          onClick: () => {
            ctx.state.scheduleTab = SHARED;
            ctx.focusAfter({ id: `config-tab-${SHARED}` });
            ctx.edit((s) => followShared(s, display.id));
          },
        }),
        h("span", { class: "note", text: sc.backToSharedHint }),
      ),
    );
  }
  if (displays.length < 2) return null;
  const names = displays.filter((d) => !ownConfiguration(ctx.settings, d.id)).map((d) => d.name);
  return h(
    "div",
    { class: "followers" },
    h("p", { text: names.length === 0 ? sc.followedByNobody : fill(sc.followedBy, joinList(names)) }),
  );
}

function frameOf(s: StateSnapshot): ChartFrame & { readonly real: boolean } {
  const midnight = localMidnight(s.now);
  const clock = sunClock(s.sun, midnight);
  return {
    boundaries: dayBoundaries(clock),
    nowMinute: (s.now - midnight) / 60,
    metrics: s.color.supported ? ["brightness", "contrast", "warmth"] : ["brightness", "contrast"],
    real: clock.real,
  };
}

export function scheduleSection(ctx: SettingsContext): Part {
  const lead = h("p", { class: "section-lead" });
  const tabs = new Slot();
  const list = h("div", { class: "chart-list" });
  let chartsKey = "";
  let cards: ChartCard[] = [];
  const estimated = new Slot();
  const followers = new Slot();
  const ambient = ambientCard(ctx);
  const root = h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.schedule }),
    lead,
    tabs.anchor,
    list,
    estimated.anchor,
    followers.anchor,
    ambient.root,
  );

  const update = (): void => {
    const s = ctx.snapshot;
    const settings = ctx.settings;
    const tab = editedTab(ctx);
    const configuration =
      tab === SHARED ? settings.configuration : (ownConfiguration(settings, tab) ?? settings.configuration);
    const frame = frameOf(s);
    setText(lead, sunLine(s));

    const tabbed = s.displays.length >= 2;
    const tabsKey = JSON.stringify([
      tab,
      ctx.state.addMenuOpen,
      s.displays.map((d) => [d.id, d.name, ownConfiguration(settings, d.id) !== null]),
    ]);
    tabs.fill(tabbed ? tabsKey : "", () => (tabbed ? configTabs(ctx, tab) : null));
    if (tabbed) {
      list.setAttribute("role", "tabpanel");
      list.setAttribute("aria-labelledby", `config-tab-${tab}`);
    } else {
      list.removeAttribute("role");
      list.removeAttribute("aria-labelledby");
    }

    // A chart is built for its metric and range; those change only with
    // the displays' colour support.
    const key = JSON.stringify([frame.metrics, s.color.warmest, s.color.neutral]);
    if (key !== chartsKey) {
      chartsKey = key;
      cards = frame.metrics.map((m) => new ChartCard(ctx, m, chartInputs(configuration, m, frame)));
      list.replaceChildren(...cards.map((c) => c.root));
    }
    frame.metrics.forEach((m, i) => cards[i]?.update(tab, chartInputs(configuration, m, frame)));

    estimated.fill(String(frame.real), () =>
      frame.real ? null : h("p", { class: "note estimated-note", text: t().timeline.estimated }),
    );
    const names = s.displays.map((d) => [d.id, d.name, ownConfiguration(settings, d.id) !== null]);
    followers.fill(JSON.stringify([tab, names]), () => followersNote(ctx, tab));
    ambient.update();
  };
  update();
  return { root, update };
}
