// The location section: where the app thinks the user is, where that comes
// from (detected, or typed in), and today's sun times there. The open
// source card's body lives until the user picks the other card or leaves
// the section, so what is typed into the manual fields stays through
// snapshots and banners.

import { commands } from "../commands";
import { clockTime, coordinates } from "../format/format";
import { fill, onPlatform, sourceName, t } from "../i18n";
import { errorText } from "../shell/errors";
import type { StateSnapshot } from "../types";
import {
  button,
  choiceCard,
  choiceGroup,
  field,
  link,
  selectChoiceCard,
  spinner,
  toggle,
  updateToggle,
} from "../widgets/controls";
import { h, setText } from "../widgets/dom";
import { icon } from "../widgets/icon";
import { Slot, type Part } from "../widgets/slot";
import type { SettingsContext } from "./settings-context";

/** Sets location busy around a command and shows its failure. */
async function busyAction(ctx: SettingsContext, run: () => Promise<unknown>): Promise<void> {
  ctx.state.locationBusy = true;
  ctx.banner(null);
  try {
    await run();
  } catch (failure) {
    ctx.state.banner = { text: errorText(failure), kind: "error" };
  } finally {
    ctx.state.locationBusy = false;
    ctx.rerender();
  }
}

function summary(): { readonly root: HTMLElement; show(s: StateSnapshot, manual: boolean): void } {
  const place = h("p", { class: "summary-place" });
  const detail = h("p", { class: "note" });
  const root = h(
    "div",
    { class: "card summary-card" },
    h("span", { class: "summary-icon" }, icon("pin", 20)),
    h("div", { class: "summary-text" }, place, detail),
  );
  return {
    root,
    show(s, manual) {
      const l = t().settings.location;
      setText(place, s.locationLabel ?? (s.coordinates ? l.locationSet : l.noLocationYet));
      let text = l.noLocationDetail;
      if (s.coordinates) {
        const source = manual ? t().sources.enteredByYou : s.locationSource ? sourceName(s.locationSource) : null;
        text = coordinates(s.coordinates[0], s.coordinates[1]) + (source ? ` · ${source}` : "");
      }
      setText(detail, text);
    },
  };
}

/** What a stored detection says about its source. */
function foundText(ctx: SettingsContext): string {
  const l = t().settings.location;
  const cached = ctx.settings.cachedLocation;
  if (ctx.state.locationBusy) return l.lookingUp;
  if (!cached) return l.nothingDetectedYet;
  return fill(l.foundVia, cached.source ? sourceName(cached.source) : t().sources.unnamed);
}

function detectBody(ctx: SettingsContext): Part {
  const l = t().settings.location;
  const status = h("p", { role: "status" });
  const keep = toggle(
    l.keepUpToDate,
    ctx.settings.location.mode === "auto",
    (on) => {
      if (on) void busyAction(ctx, () => commands.setAutoLocation(true));
      else commands.setAutoLocation(false).then(() => ctx.rerender(), (failure) => ctx.fail(failure));
    },
    { id: "auto-location", hint: l.keepUpToDateHint },
  );
  const detect = button(l.detectNow, {
    id: "detect-now",
    onClick: () => void busyAction(ctx, () => commands.detectLocationNow()),
  });
  const forget = new Slot();
  const root = h("div", { class: "source-body" }, status, keep.root, h("div", { class: "actions" }, detect, forget.anchor));
  let shown = "";
  const update = (): void => {
    const busy = ctx.state.locationBusy;
    const text = foundText(ctx);
    const key = JSON.stringify([busy, text]);
    if (key !== shown) {
      shown = key;
      status.className = busy ? "busy-line" : "source-status";
      status.replaceChildren(...(busy ? [spinner()] : []), text);
    }
    updateToggle(keep, ctx.settings.location.mode === "auto");
    detect.disabled = busy;
    const cached = ctx.settings.cachedLocation !== null;
    forget.fill(cached ? "stored" : "", () => {
      if (!cached) return null;
      const el = link(l.forgetStored, () => {
        commands.clearCachedLocation().then(() => ctx.rerender(), (failure) => ctx.fail(failure));
      });
      el.id = "forget-location";
      return el;
    });
  };
  update();
  return { root, update };
}

/** What the manual fields start from: the saved manual place, else the place in use. */
function savedFields(ctx: SettingsContext): { lat: string; lon: string; name: string; manual: boolean } {
  const saved = ctx.settings.location;
  const s = ctx.snapshot;
  if (saved.mode === "manual") {
    return { lat: String(saved.latitude), lon: String(saved.longitude), name: saved.label ?? "", manual: true };
  }
  return {
    lat: String(s.coordinates?.[0] ?? 0),
    lon: String(s.coordinates?.[1] ?? 0),
    name: s.locationLabel ?? "",
    manual: false,
  };
}

function manualBody(ctx: SettingsContext): Part {
  const l = t().settings.location;
  const numberInput = (id: string, limit: number): HTMLInputElement =>
    h("input", {
      type: "number",
      class: "text-input",
      id,
      step: "0.0001",
      min: -limit,
      max: limit,
      inputmode: "decimal",
    });
  const lat = numberInput("latitude", 90);
  const lon = numberInput("longitude", 180);
  const name = h("input", {
    type: "text",
    class: "text-input",
    id: "location-name",
    placeholder: l.optional,
    "aria-label": l.nameLabel,
    autocomplete: "off",
  });
  // Until the user types, the fields follow the saved place; after that they
  // hold what was typed until it is saved or the card closes.
  let typed = false;
  let start = savedFields(ctx);
  const prefill = (): void => {
    lat.value = start.lat;
    lon.value = start.lon;
    name.value = start.name;
  };
  prefill();

  const save = button(l.saveLocation, { kind: "primary", id: "save-location" });
  const switchesOff = h("span", { class: "note", text: l.savingSwitchesDetectionOff });
  const sync = (): void => {
    save.hidden = start.manual && lat.value === start.lat && lon.value === start.lon && name.value === start.name;
    switchesOff.hidden = start.manual;
  };
  for (const input of [lat, lon, name]) {
    input.addEventListener("input", () => {
      typed = true;
      sync();
    });
  }

  save.addEventListener("click", () => {
    const latitude = lat.value.trim() === "" ? Number.NaN : Number(lat.value);
    const longitude = lon.value.trim() === "" ? Number.NaN : Number(lon.value);
    if (!Number.isFinite(latitude) || !Number.isFinite(longitude)) {
      ctx.banner(l.enterBoth, "error");
      return;
    }
    const label = name.value.trim();
    commands.setManualLocation(latitude, longitude, label === "" ? null : label).then(
      () => {
        typed = false;
        ctx.state.sourceChoice = null;
        ctx.banner(l.saved, "info");
        ctx.rerender();
      },
      (failure) => ctx.fail(failure),
    );
  });

  const root = h(
    "div",
    { class: "source-body" },
    h(
      "div",
      { class: "manual-fields" },
      field(l.latitude, lat),
      field(l.longitude, lon),
      h("div", { class: "field field-wide" }, h("label", { class: "field-label", for: "location-name", text: l.name }), name),
    ),
    h("div", { class: "actions" }, save, switchesOff),
  );
  const update = (): void => {
    start = savedFields(ctx);
    if (!typed && !root.contains(document.activeElement)) prefill();
    sync();
  };
  update();
  return { root, update };
}

type Source = "auto" | "manual";

export function locationSection(ctx: SettingsContext): Part {
  const l = t().settings.location;
  const savedMode = (): Source => (ctx.settings.location.mode === "manual" ? "manual" : "auto");
  const chosen = (): Source => ctx.state.sourceChoice ?? savedMode();
  const choose = (choice: Source): void => {
    if (choice === chosen()) return;
    ctx.state.sourceChoice = choice;
    ctx.focusAfter({ id: choice === "auto" ? "source-auto" : "source-manual" });
    ctx.rerender();
  };
  const cards = {
    auto: choiceCard(l.detectItForMe, onPlatform(l.detectItForMeHint), false, () => choose("auto"), { id: "source-auto" }),
    manual: choiceCard(l.enterItMyself, l.enterItMyselfHint, false, () => choose("manual"), { id: "source-manual" }),
  };
  const bodies = { auto: new Slot(), manual: new Slot() };
  const builders: Record<Source, (ctx: SettingsContext) => Part> = { auto: detectBody, manual: manualBody };
  let open: Part | null = null;
  for (const source of ["auto", "manual"] as const) cards[source].root.append(bodies[source].anchor);

  const place = summary();
  const today = h("p", { class: "note" });
  const root = h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.location }),
    place.root,
    h(
      "div",
      { class: "card source-card" },
      h("h2", { class: "card-title", text: l.whereThisComesFrom }),
      choiceGroup(l.sourceLabel, [cards.auto, cards.manual]),
    ),
    today,
  );

  const update = (): void => {
    const s = ctx.snapshot;
    place.show(s, ctx.settings.location.mode === "manual");
    const current = chosen();
    for (const source of ["auto", "manual"] as const) {
      const selected = source === current;
      selectChoiceCard(cards[source], selected);
      const rebuilt = bodies[source].fill(selected ? "open" : "", () => {
        if (!selected) return null;
        open = builders[source](ctx);
        return h("div", { class: "choice-body" }, open.root);
      });
      if (selected && !rebuilt) open?.update();
    }
    const sun = s.sun;
    const shown = sun !== null && sun.sunrise !== null && sun.sunset !== null;
    today.hidden = !shown;
    if (sun && shown) setText(today, fill(l.hereToday, clockTime(sun.sunrise), clockTime(sun.sunset), clockTime(sun.dusk)));
  };
  update();
  return { root, update };
}
