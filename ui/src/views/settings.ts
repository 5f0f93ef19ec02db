// The settings window: a navigation column and a content column with the
// banner and the current section.
//
// mount() runs with every snapshot; the window is rebuilt only when the
// signature of what it shows changes (once a minute through `now` while
// nothing happens), and a rebuild keeps the content's scroll position and
// the focus. It does not render at all while a chart handle is dragged or
// while the user is in a text field or a list (unless the view put focus
// back on that list itself after a choice in it), so an arriving snapshot
// never disturbs typing or an open list. Actions re-render at once from the last
// snapshot and again from get_state.

import { chartDragging } from "../chart/timeline";
import { commands, onSettingsSection } from "../commands";
import { t } from "../i18n";
import { errorText, logFailure } from "../shell/errors";
import { systemPrefersDark } from "../shell/theme";
import type { StateSnapshot } from "../types";
import { h } from "../widgets/dom";
import { icon, type IconName } from "../widgets/icon";
import { titleBar } from "../widgets/title-bar";
import { OptimisticSettings } from "./optimistic-settings";
import { SECTIONS, type Section, type SettingsContext, type ViewState } from "./settings-context";
import { generalSection } from "./settings-general";
import { forgetLocationDraft, locationSection } from "./settings-location";
import { monitorsSection } from "./settings-monitors";
import { scheduleSection } from "./settings-schedule";

const state: ViewState = {
  section: "screen",
  banner: null,
  locationBusy: false,
  scanBusy: false,
  sourceChoice: null,
  resetConfirming: false,
  scheduleTab: "shared",
  addMenuOpen: false,
  buildInfo: null,
};

let root: HTMLElement | null = null;
let lastSnapshot: StateSnapshot | null = null;
let lastSignature: string | null = null;
let listening = false;
let focusRequest: { id?: string; selector?: string } = {};

const optimistic = new OptimisticSettings({
  save: (settings) => commands.saveSettings(settings),
  current: () => lastSnapshot,
  onError: (failure) => logFailure("save_settings", failure),
});

const NAV: ReadonlyArray<readonly [Section, IconName]> = [
  ["screen", "sun"],
  ["monitors", "monitor"],
  ["location", "pin"],
  ["general", "sliders"],
];

function navText(section: Section): string {
  const n = t().settings.nav;
  return { screen: n.schedule, monitors: n.monitors, location: n.location, general: n.general }[section];
}

function switchSection(section: Section): void {
  state.section = section;
  state.banner = null;
  state.sourceChoice = null;
  state.resetConfirming = false;
  state.addMenuOpen = false;
  forgetLocationDraft();
}

/** Whether the user is typing or has a list open inside the view. */
function userIsEditing(view: HTMLElement): boolean {
  const active = document.activeElement;
  if (!active || !view.contains(active)) return false;
  // A list the view itself put focus back on (after a choice in it) is
  // closed until the user presses on it again.
  if (active instanceof HTMLSelectElement) return !(active.id !== "" && active.id === placedFocus);
  return active instanceof HTMLInputElement && active.type !== "checkbox";
}

/** The id of the element the view last focused itself; any user press forgets it. */
let placedFocus: string | null = null;

function placeFocus(element: HTMLElement | null): void {
  if (!element) return;
  element.focus();
  if (document.activeElement === element) placedFocus = element.id || null;
}

function signatureOf(s: StateSnapshot): string {
  const sun = s.sun;
  return JSON.stringify([
    state.section,
    state.banner,
    state.locationBusy,
    state.scanBusy,
    state.sourceChoice,
    state.resetConfirming,
    state.scheduleTab,
    state.addMenuOpen,
    state.buildInfo,
    optimistic.effective(s),
    s.locale,
    s.systemLocale,
    s.coordinates,
    s.locationLabel,
    s.locationSource,
    s.overrideActive,
    s.overrideUntil,
    sun ? [sun.sunrise, sun.sunset, sun.dusk, sun.polar, Math.round(sun.elevation)] : null,
    s.displays,
    s.color,
    systemPrefersDark(),
    s.updates,
    Math.floor(s.now / 60),
    s.scanned,
  ]);
}

const context = (snapshot: StateSnapshot): SettingsContext => ({
  state,
  snapshot,
  settings: optimistic.effective(snapshot),
  rerender,
  banner(text, kind = "info") {
    state.banner = text === null ? null : { text, kind };
    render(true);
  },
  fail(failure) {
    state.banner = { text: errorText(failure), kind: "error" };
    render(true);
  },
  edit(change) {
    if (!lastSnapshot) return;
    optimistic.edit(lastSnapshot, change);
    rerender();
  },
  dropEdits() {
    optimistic.drop();
  },
  focusAfter(request) {
    focusRequest = { ...request };
  },
  show(next) {
    mountSettings(root ?? document.body, next);
  },
});

function navigation(): HTMLElement {
  const buttons = NAV.map(([section, iconName]) => {
    const current = state.section === section;
    const button = h(
      "button",
      {
        type: "button",
        class: current ? "nav-item is-current" : "nav-item",
        id: `nav-${section}`,
        "aria-current": current ? "page" : null,
      },
      icon(iconName, 16),
      h("span", { text: navText(section) }),
    );
    button.addEventListener("click", () => {
      if (state.section !== section) switchSection(section);
      focusRequest = { id: `nav-${section}` };
      render(true);
    });
    return button;
  });
  return h("nav", { class: "settings-nav", "aria-label": t().settings.nav.sectionsLabel }, ...buttons);
}

function bannerElement(): HTMLElement | null {
  if (!state.banner) return null;
  const error = state.banner.kind === "error";
  return h(
    "div",
    { class: error ? "banner is-error" : "banner is-info", role: error ? "alert" : "status" },
    icon("info", 16),
    h("span", { class: "banner-text", text: state.banner.text }),
  );
}

function sectionPane(ctx: SettingsContext): HTMLElement {
  switch (ctx.state.section) {
    case "screen":
      return scheduleSection(ctx);
    case "monitors":
      return monitorsSection(ctx);
    case "location":
      return locationSection(ctx);
    case "general":
      return generalSection(ctx);
  }
}

function render(force: boolean): void {
  const view = root;
  const snapshot = lastSnapshot;
  if (!view || !snapshot) return;
  if (chartDragging() || userIsEditing(view)) return;
  const signature = signatureOf(snapshot);
  if (!force && signature === lastSignature && view.firstChild) {
    applyFocusRequest(view);
    return;
  }
  lastSignature = signature;

  const oldContent = view.querySelector<HTMLElement>(".settings-content");
  const scrollTop = oldContent?.scrollTop ?? 0;
  const active = document.activeElement;
  const focusedId = active && active !== document.body && view.contains(active) ? active.id : "";

  const framed = navigator.userAgent.includes("Mac OS X");
  const content = h(
    "div",
    { class: "settings-content" },
    h("div", { class: "settings-column" }, bannerElement(), sectionPane(context(snapshot))),
  );
  view.replaceChildren(
    h(
      "div",
      { class: framed ? "settings-window is-framed" : "settings-window" },
      framed ? null : titleBar(),
      h("div", { class: "settings-body" }, navigation(), content),
    ),
  );
  content.scrollTop = scrollTop;
  const wanted = focusRequest.id ?? focusedId;
  if (wanted) placeFocus(document.getElementById(wanted));
  applyFocusRequest(view);
}

function applyFocusRequest(view: HTMLElement): void {
  const { id, selector } = focusRequest;
  focusRequest = {};
  if (id) placeFocus(document.getElementById(id));
  if (selector) placeFocus(view.querySelector<HTMLElement>(selector));
}

/** After an action: render now from the last snapshot, then from a fresh one. */
function rerender(): void {
  render(true);
  commands.getState().then(
    (snapshot) => {
      lastSnapshot = snapshot;
      optimistic.arrived(snapshot);
      render(true);
    },
    (failure) => logFailure("get_state", failure),
  );
}

function isSection(value: string): value is Section {
  return (SECTIONS as readonly string[]).includes(value);
}

export function mountSettings(view: HTMLElement, snapshot: StateSnapshot): void {
  root = view;
  lastSnapshot = snapshot;
  optimistic.arrived(snapshot);
  if (!listening) {
    listening = true;
    onSettingsSection((section) => {
      if (!isSection(section) || section === state.section) return;
      switchSection(section);
      render(true);
    }).catch((failure) => logFailure("listen", failure));
    for (const type of ["pointerdown", "keydown"] as const) {
      document.addEventListener(type, () => (placedFocus = null), true);
    }
    // "Same as the system (Dark)" follows the system's scheme as it changes.
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => render(false));
    document.addEventListener("pointerdown", (event) => {
      if (!state.addMenuOpen) return;
      const target = event.target as Element | null;
      if (target?.closest("#config-add, .config-add-menu")) return;
      state.addMenuOpen = false;
      render(true);
    });
  }
  render(false);
}
