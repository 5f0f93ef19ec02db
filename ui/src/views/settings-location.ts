// The location section: where the app thinks the user is, where that comes
// from (detected, or typed in), and today's sun times there.

import { commands } from "../commands";
import { clockTime, coordinates } from "../format/format";
import { fill, onPlatform, sourceName, t } from "../i18n";
import { errorText } from "../shell/errors";
import type { StateSnapshot } from "../types";
import { button, choiceCard, choiceGroup, field, link, spinner, toggle } from "../widgets/controls";
import { h } from "../widgets/dom";
import { icon } from "../widgets/icon";
import type { SettingsContext } from "./settings-context";

/**
 * What the user has typed into the manual fields, kept across rebuilds (an
 * error banner rebuilds the section) until it is saved or the card closes.
 */
let draft: { lat: string; lon: string; name: string } | null = null;

export function forgetLocationDraft(): void {
  draft = null;
}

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

function summary(s: StateSnapshot, manual: boolean): HTMLElement {
  const l = t().settings.location;
  const place = s.locationLabel ?? (s.coordinates ? l.locationSet : l.noLocationYet);
  let detail = l.noLocationDetail;
  if (s.coordinates) {
    const source = manual ? t().sources.enteredByYou : s.locationSource ? sourceName(s.locationSource) : null;
    detail = coordinates(s.coordinates[0], s.coordinates[1]) + (source ? ` · ${source}` : "");
  }
  return h(
    "div",
    { class: "card summary-card" },
    h("span", { class: "summary-icon" }, icon("pin", 20)),
    h(
      "div",
      { class: "summary-text" },
      h("p", { class: "summary-place", text: place }),
      h("p", { class: "note", text: detail }),
    ),
  );
}

/** What a stored detection says about its source. */
function foundText(ctx: SettingsContext): string {
  const l = t().settings.location;
  const cached = ctx.settings.cachedLocation;
  if (ctx.state.locationBusy) return l.lookingUp;
  if (!cached) return l.nothingDetectedYet;
  return fill(l.foundVia, cached.source ? sourceName(cached.source) : t().sources.unnamed);
}

function detectBody(ctx: SettingsContext): HTMLElement {
  const l = t().settings.location;
  const busy = ctx.state.locationBusy;
  const auto = ctx.settings.location.mode === "auto";
  const keep = toggle(
    l.keepUpToDate,
    auto,
    (on) => {
      if (on) void busyAction(ctx, () => commands.setAutoLocation(true));
      else commands.setAutoLocation(false).then(() => ctx.rerender(), (failure) => ctx.fail(failure));
    },
    { id: "auto-location", hint: l.keepUpToDateHint },
  );
  const forget = ctx.settings.cachedLocation
    ? (() => {
        const el = link(l.forgetStored, () => {
          commands.clearCachedLocation().then(() => ctx.rerender(), (failure) => ctx.fail(failure));
        });
        el.id = "forget-location";
        return el;
      })()
    : null;
  return h(
    "div",
    { class: "source-body" },
    h("p", { class: busy ? "busy-line" : "source-status", role: "status" }, busy ? spinner() : null, foundText(ctx)),
    keep.root,
    h(
      "div",
      { class: "actions" },
      button(l.detectNow, {
        id: "detect-now",
        disabled: busy,
        onClick: () => void busyAction(ctx, () => commands.detectLocationNow()),
      }),
      forget,
    ),
  );
}

function manualBody(ctx: SettingsContext): HTMLElement {
  const l = t().settings.location;
  const s = ctx.snapshot;
  const saved = ctx.settings.location;
  const manual = saved.mode === "manual" ? saved : null;
  const start = manual
    ? { lat: String(manual.latitude), lon: String(manual.longitude), name: manual.label ?? "" }
    : {
        lat: String(s.coordinates?.[0] ?? 0),
        lon: String(s.coordinates?.[1] ?? 0),
        name: s.locationLabel ?? "",
      };
  const numberInput = (id: string, limit: number, value: string): HTMLInputElement => {
    const input = h("input", {
      type: "number",
      class: "text-input",
      id,
      step: "0.0001",
      min: -limit,
      max: limit,
      inputmode: "decimal",
    });
    input.value = value;
    return input;
  };
  const shown = draft ?? start;
  const lat = numberInput("latitude", 90, shown.lat);
  const lon = numberInput("longitude", 180, shown.lon);
  const name = h("input", {
    type: "text",
    class: "text-input",
    id: "location-name",
    placeholder: l.optional,
    "aria-label": l.nameLabel,
    autocomplete: "off",
  });
  name.value = shown.name;

  const save = button(l.saveLocation, { kind: "primary", id: "save-location" });
  const unchanged = (): boolean =>
    manual !== null && lat.value === start.lat && lon.value === start.lon && name.value === start.name;
  const sync = (): void => {
    save.hidden = unchanged();
  };
  const remember = (): void => {
    draft = { lat: lat.value, lon: lon.value, name: name.value };
    sync();
  };
  for (const input of [lat, lon, name]) input.addEventListener("input", remember);
  sync();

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
        draft = null;
        ctx.state.sourceChoice = null;
        ctx.banner(l.saved, "info");
        ctx.rerender();
      },
      (failure) => ctx.fail(failure),
    );
  });

  return h(
    "div",
    { class: "source-body" },
    h(
      "div",
      { class: "manual-fields" },
      field(l.latitude, lat),
      field(l.longitude, lon),
      h("div", { class: "field field-wide" }, h("label", { class: "field-label", for: "location-name", text: l.name }), name),
    ),
    h(
      "div",
      { class: "actions" },
      save,
      manual ? null : h("span", { class: "note", text: l.savingSwitchesDetectionOff }),
    ),
  );
}

export function locationSection(ctx: SettingsContext): HTMLElement {
  const l = t().settings.location;
  const s = ctx.snapshot;
  const savedMode = ctx.settings.location.mode === "manual" ? "manual" : "auto";
  const chosen = ctx.state.sourceChoice ?? savedMode;
  if (chosen !== "manual") draft = null;
  const choose = (choice: "auto" | "manual"): void => {
    if (ctx.state.sourceChoice === choice || (ctx.state.sourceChoice === null && choice === savedMode)) return;
    ctx.state.sourceChoice = choice;
    ctx.focusAfter({ id: choice === "auto" ? "source-auto" : "source-manual" });
    ctx.rerender();
  };
  const cards = [
    choiceCard(l.detectItForMe, onPlatform(l.detectItForMeHint), chosen === "auto", () => choose("auto"), {
      id: "source-auto",
      body: chosen === "auto" ? detectBody(ctx) : null,
    }),
    choiceCard(l.enterItMyself, l.enterItMyselfHint, chosen === "manual", () => choose("manual"), {
      id: "source-manual",
      body: chosen === "manual" ? manualBody(ctx) : null,
    }),
  ];
  const sun = s.sun;
  const today =
    sun && sun.sunrise !== null && sun.sunset !== null
      ? h("p", { class: "note", text: fill(l.hereToday, clockTime(sun.sunrise), clockTime(sun.sunset), clockTime(sun.dusk)) })
      : null;
  return h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.location }),
    summary(s, ctx.settings.location.mode === "manual"),
    h(
      "div",
      { class: "card source-card" },
      h("h2", { class: "card-title", text: l.whereThisComesFrom }),
      choiceGroup(l.sourceLabel, cards),
    ),
    today,
  );
}
