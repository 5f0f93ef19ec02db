// The monitors section: a card per display with its number, its name (an
// input that renames it), what controls it and what it can take, and the
// scan and identify actions. A display's card lives as long as the display
// keeps its place in the list, so a name being typed survives snapshots.

import { commands } from "../commands";
import { fill, joinList, plural, t } from "../i18n";
import type { DisplayStatus, StateSnapshot } from "../types";
import { button, link, spinner, syncValue } from "../widgets/controls";
import { h, setText } from "../widgets/dom";
import { Slot, type Part } from "../widgets/slot";
import type { SettingsContext } from "./settings-context";

/** The scan shows its busy state at least this long, so it is seen at all. */
const SCAN_MIN_MS = 500;

function controlText(d: DisplayStatus): string {
  const m = t().settings.monitors;
  if (d.control === "ddc") return m.controlDdc;
  if (d.control === "internalPanel") return m.controlInternal;
  return m.controlNone;
}

function adjustableText(d: DisplayStatus): string {
  const m = t().settings.monitors;
  const names = (["brightness", "contrast"] as const).filter((k) => d[k].supported).map((k) => t().common.metric[k]);
  return names.length === 0 ? m.adjustableNothing : fill(m.adjustableList, joinList(names));
}

/** The name to send for what the user typed: null puts the hardware name back. */
export function nameToSend(typed: string, display: DisplayStatus): string | null | undefined {
  const trimmed = typed.trim();
  if (trimmed === display.name) return undefined;
  return trimmed === display.hardwareName || trimmed === "" ? null : trimmed;
}

function rename(ctx: SettingsContext, display: DisplayStatus, name: string | null): void {
  commands.setDisplayName(display.id, name).then(
    () => ctx.rerender(),
    (failure) => ctx.fail(failure),
  );
}

/** One display's card; `update` takes the display's newest record. */
class DisplayCard {
  readonly root: HTMLElement;
  private readonly input: HTMLInputElement;
  private readonly hardware = new Slot();
  private readonly details: Record<"control" | "adjustable" | "colour", HTMLElement>;

  constructor(
    private readonly ctx: SettingsContext,
    private d: DisplayStatus,
    private readonly index: number,
  ) {
    const m = t().settings.monitors;
    const number = index + 1;
    this.input = h("input", {
      type: "text",
      class: "text-input display-name",
      id: `display-name-${index}`,
      placeholder: d.hardwareName,
      "aria-label": fill(m.nameFor, d.hardwareName),
      spellcheck: "false",
      autocomplete: "off",
    });
    this.input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        this.input.blur();
      }
    });
    this.input.addEventListener("change", () => {
      const name = nameToSend(this.input.value, this.d);
      if (name !== undefined) rename(this.ctx, this.d, name);
    });
    this.details = { control: h("dd"), adjustable: h("dd"), colour: h("dd") };
    const detail = (term: string, value: HTMLElement): HTMLElement[] => [h("dt", { text: term }), value];
    this.root = h(
      "section",
      { class: "card display-card" },
      h(
        "div",
        { class: "display-head" },
        h("span", {
          class: "display-number",
          role: "img",
          "aria-label": fill(m.monitorNumber, number),
          text: String(number),
        }),
        h("div", { class: "display-naming" }, this.input, this.hardware.anchor),
      ),
      h(
        "dl",
        { class: "display-details" },
        ...detail(m.control, this.details.control),
        ...detail(m.adjustable, this.details.adjustable),
        ...detail(m.screenColour, this.details.colour),
        ...detail(m.identifier, h("dd", null, h("code", { class: "display-id", text: d.id }))),
      ),
    );
    this.update(d);
  }

  update(d: DisplayStatus): void {
    const m = t().settings.monitors;
    this.d = d;
    syncValue(this.input, d.name);
    const renamed = d.name !== d.hardwareName;
    this.hardware.fill(renamed ? "renamed" : "", () => {
      if (!renamed) return null;
      const use = link(m.useHardwareName, () => rename(this.ctx, this.d, null));
      use.id = `hardware-name-${this.index}`;
      return h("div", { class: "display-hardware note" }, h("span", { text: this.d.hardwareName }), use);
    });
    setText(this.details.control, controlText(d));
    setText(this.details.adjustable, adjustableText(d));
    setText(
      this.details.colour,
      d.warmth.hdr ? m.colourHdr : d.acceptsColor ? m.reachedByColour : m.outOfReachForColour,
    );
  }
}

async function scan(ctx: SettingsContext): Promise<void> {
  if (ctx.state.scanBusy) return;
  ctx.state.scanBusy = true;
  ctx.banner(null);
  const minimum = new Promise((resolve) => setTimeout(resolve, SCAN_MIN_MS));
  let found: StateSnapshot | null = null;
  let failure: unknown = null;
  let failed = false;
  try {
    await Promise.all([
      commands.refreshDisplays().then(() => commands.getState()).then((s) => {
        found = s;
      }),
      minimum,
    ]);
  } catch (error) {
    failed = true;
    failure = error;
    await minimum;
  }
  ctx.state.scanBusy = false;
  if (failed || found === null) {
    ctx.fail(failure);
    return;
  }
  const snapshot: StateSnapshot = found;
  const m = t().settings.monitors;
  const count = snapshot.displays.length;
  ctx.state.banner = { text: count === 0 ? m.noneDetected : fill(plural(m.scanFound, count), count), kind: "info" };
  ctx.show(snapshot);
  ctx.rerender();
}

export function monitorsSection(ctx: SettingsContext): Part {
  const m = t().settings.monitors;
  const list = h("div", { class: "card-list" });
  const empty = new Slot();
  const actions = new Slot();
  const root = h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.monitors }),
    h("p", { class: "section-lead", text: m.everyDisplay }),
    list,
    actions.anchor,
  );
  /** Cards by place and identifier: a display that moves gets a new card. */
  let cards = new Map<string, DisplayCard>();
  let order = "";

  const update = (): void => {
    const s = ctx.snapshot;
    const next = new Map<string, DisplayCard>();
    s.displays.forEach((d, i) => {
      const key = `${i} ${d.id} ${d.hardwareName}`;
      const card = cards.get(key);
      if (card) card.update(d);
      next.set(key, card ?? new DisplayCard(ctx, d, i));
    });
    cards = next;
    const keys = [...next.keys()].join("\n");
    if (keys !== order) {
      order = keys;
      list.replaceChildren(...[...next.values()].map((c) => c.root), empty.anchor);
    }
    const emptyKey = s.displays.length > 0 ? "" : s.scanned ? "none" : "looking";
    empty.fill(emptyKey, () => {
      if (s.displays.length > 0) return null;
      return h(
        "div",
        { class: "card empty-card" },
        s.scanned
          ? h("p", { text: m.noneDetected })
          : h("p", { class: "busy-line" }, spinner(), t().common.lookingForDisplays),
      );
    });
    actions.fill(JSON.stringify([ctx.state.scanBusy, s.displays.length > 1]), () =>
      h(
        "div",
        { class: "actions" },
        button(m.scanForMonitors, {
          id: "scan-monitors",
          busy: ctx.state.scanBusy,
          busyText: t().common.lookingForDisplays,
          onClick: () => void scan(ctx),
        }),
        ctx.snapshot.displays.length > 1
          ? button(m.identify, {
              id: "identify-monitors",
              onClick: () => {
                commands.identifyDisplays().then(
                  () => ctx.rerender(),
                  (failure) => ctx.fail(failure),
                );
              },
            })
          : null,
      ),
    );
  };
  update();
  return { root, update };
}
