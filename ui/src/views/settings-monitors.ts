// The monitors section: a card per display with its number, its name (an
// input that renames it), what controls it and what it can take, and the
// scan and identify actions.

import { commands } from "../commands";
import { fill, joinList, plural, t } from "../i18n";
import type { DisplayStatus, StateSnapshot } from "../types";
import { button, link, spinner } from "../widgets/controls";
import { h } from "../widgets/dom";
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

function displayCard(ctx: SettingsContext, d: DisplayStatus, index: number): HTMLElement {
  const m = t().settings.monitors;
  const number = index + 1;
  const input = h("input", {
    type: "text",
    class: "text-input display-name",
    id: `display-name-${index}`,
    placeholder: d.hardwareName,
    "aria-label": fill(m.nameFor, d.hardwareName),
    spellcheck: "false",
    autocomplete: "off",
  });
  input.value = d.name;
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      input.blur();
    }
  });
  input.addEventListener("change", () => {
    const name = nameToSend(input.value, d);
    if (name !== undefined) rename(ctx, d, name);
  });
  const detail = (term: string, value: Node | string): HTMLElement[] => [
    h("dt", { text: term }),
    h("dd", null, value),
  ];
  return h(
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
      h(
        "div",
        { class: "display-naming" },
        input,
        d.name !== d.hardwareName
          ? h(
              "div",
              { class: "display-hardware note" },
              h("span", { text: d.hardwareName }),
              (() => {
                const use = link(m.useHardwareName, () => rename(ctx, d, null));
                use.id = `hardware-name-${index}`;
                return use;
              })(),
            )
          : null,
      ),
    ),
    h(
      "dl",
      { class: "display-details" },
      ...detail(m.control, controlText(d)),
      ...detail(m.adjustable, adjustableText(d)),
      ...detail(m.screenColour, d.acceptsColor ? m.reachedByColour : m.outOfReachForColour),
      ...detail(m.identifier, h("code", { class: "display-id", text: d.id })),
    ),
  );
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

export function monitorsSection(ctx: SettingsContext): HTMLElement {
  const m = t().settings.monitors;
  const s = ctx.snapshot;
  const cards = s.displays.map((d, i) => displayCard(ctx, d, i));
  const empty =
    s.displays.length > 0
      ? null
      : h(
          "div",
          { class: "card empty-card" },
          s.scanned
            ? h("p", { text: m.noneDetected })
            : h("p", { class: "busy-line" }, spinner(), t().common.lookingForDisplays),
        );
  return h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.monitors }),
    h("p", { class: "section-lead", text: m.everyDisplay }),
    h("div", { class: "card-list" }, ...cards, empty),
    h(
      "div",
      { class: "actions" },
      button(m.scanForMonitors, {
        id: "scan-monitors",
        busy: ctx.state.scanBusy,
        busyText: t().common.lookingForDisplays,
        onClick: () => void scan(ctx),
      }),
      s.displays.length > 1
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
}
