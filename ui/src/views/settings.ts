// The settings window: a navigation column and a content column with the
// banner and the current section.
//
// The window is built once (again only when the language changes) and
// every snapshot updates it in place: each section owns its parts and
// moves what changed, rebuilding only a part whose shape changed (a card
// that comes or goes, a row of buttons that turns busy). An update never
// replaces an input the user is typing in, a list they have open or a chart
// handle under the pointer, so snapshots can arrive at any time. Actions
// update at once from the last snapshot and again from get_state.

import { framedByHost } from "../bridge";
import { commands, onSettingsSection } from "../commands";
import { t } from "../i18n";
import { errorText, logFailure } from "../shell/errors";
import type { StateSnapshot } from "../types";
import { h } from "../widgets/dom";
import { icon, type IconName } from "../widgets/icon";
import { Slot, type Part } from "../widgets/slot";
import { titleBar } from "../widgets/title-bar";
import { OptimisticSettings } from "./optimistic-settings";
import { SECTIONS, type Section, type SettingsContext, type ViewState } from "./settings-context";
import { generalSection } from "./settings-general";
import { locationSection } from "./settings-location";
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
}

function newest(): StateSnapshot {
  if (!lastSnapshot) throw new Error("the settings window has not been mounted");
  return lastSnapshot;
}

const context: SettingsContext = {
  state,
  get snapshot() {
    return newest();
  },
  get settings() {
    return optimistic.effective(newest());
  },
  rerender,
  banner(text, kind = "info") {
    state.banner = text === null ? null : { text, kind };
    render();
  },
  fail(failure) {
    state.banner = { text: errorText(failure), kind: "error" };
    render();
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
};

const SECTION_PARTS: Readonly<Record<Section, (ctx: SettingsContext) => Part>> = {
  screen: scheduleSection,
  monitors: monitorsSection,
  location: locationSection,
  general: generalSection,
};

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

/** The window's frame: title bar, navigation, banner and the section's pane. */
class SettingsFrame {
  readonly root: HTMLElement;
  private readonly nav = new Map<Section, HTMLButtonElement>();
  private readonly banner = new Slot();
  /** The banner shown; a new one, even with the same text, is announced again. */
  private shownBanner: ViewState["banner"] | undefined = undefined;
  private banners = 0;
  private readonly paneSlot = new Slot();
  private pane: Part | null = null;
  private paneSection: Section | null = null;

  constructor(
    readonly view: HTMLElement,
    readonly locale: string,
  ) {
    const framed = framedByHost() || navigator.userAgent.includes("Mac OS X");
    const buttons = NAV.map(([section, iconName]) => {
      const button = h(
        "button",
        { type: "button", class: "nav-item", id: `nav-${section}` },
        icon(iconName, 16),
        h("span", { text: navText(section) }),
      );
      button.addEventListener("click", () => {
        if (state.section !== section) switchSection(section);
        focusRequest = { id: `nav-${section}` };
        render();
      });
      this.nav.set(section, button);
      return button;
    });
    const content = h(
      "div",
      { class: "settings-content" },
      h("div", { class: "settings-column" }, this.banner.anchor, this.paneSlot.anchor),
    );
    this.root = h(
      "div",
      { class: framed ? "settings-window is-framed" : "settings-window" },
      framed ? null : titleBar(),
      h(
        "div",
        { class: "settings-body" },
        h("nav", { class: "settings-nav", "aria-label": t().settings.nav.sectionsLabel }, ...buttons),
        content,
      ),
    );
  }

  update(): void {
    for (const [section, button] of this.nav) {
      const current = state.section === section;
      button.classList.toggle("is-current", current);
      if (current) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    if (state.banner !== this.shownBanner) {
      this.shownBanner = state.banner;
      this.banners += 1;
      this.banner.fill(String(this.banners), bannerElement);
    }
    if (this.paneSection !== state.section || !this.pane) {
      const pane = SECTION_PARTS[state.section](context);
      this.pane = pane;
      this.paneSection = state.section;
      this.paneSlot.fill(state.section, () => pane.root);
    }
    this.pane.update();
  }
}

let frame: SettingsFrame | null = null;

function render(): void {
  const view = root;
  const snapshot = lastSnapshot;
  if (!view || !snapshot) return;
  const before = document.activeElement;
  const focusedId = before && before !== document.body && view.contains(before) ? before.id : "";

  if (!frame || frame.view !== view || frame.locale !== snapshot.locale || !view.contains(frame.root)) {
    frame = new SettingsFrame(view, snapshot.locale);
    view.replaceChildren(frame.root);
  }
  frame.update();

  // A part that was rebuilt under the focus hands it to its successor.
  const after = document.activeElement;
  if (focusedId && (!after || after === document.body || !after.isConnected)) {
    document.getElementById(focusedId)?.focus();
  }
  const { id, selector } = focusRequest;
  focusRequest = {};
  if (id) document.getElementById(id)?.focus();
  if (selector) view.querySelector<HTMLElement>(selector)?.focus();
}

/** After an action: update now from the last snapshot, then from a fresh one. */
function rerender(): void {
  render();
  commands.getState().then(
    (snapshot) => {
      lastSnapshot = snapshot;
      optimistic.arrived(snapshot);
      render();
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
      render();
    }).catch((failure) => logFailure("listen", failure));
    // "Same as the system (Dark)" follows the system's scheme as it changes.
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => render());
    document.addEventListener("pointerdown", (event) => {
      if (!state.addMenuOpen) return;
      const target = event.target as Element | null;
      if (target?.closest("#config-add, .config-add-menu")) return;
      state.addMenuOpen = false;
      render();
    });
  }
  render();
}
