// The room-light card of the schedule section: following the light sensor,
// the band it may move brightness within, learning from manual changes, the
// curve on a chart and forgetting what it learnt. Built once; the controls
// follow the settings in place.

import { commands } from "../commands";
import { AmbientChart } from "../chart/ambient-chart";
import { availabilityText, luxText, signed } from "../chart/ambient-model";
import { fill, plural, t } from "../i18n";
import type { Settings } from "../types";
import { button, field, syncValue, toggle, updateToggle } from "../widgets/controls";
import { h, setText } from "../widgets/dom";
import type { Part } from "../widgets/slot";
import type { SettingsContext } from "./settings-context";

const LOWER = [0, -5, -10, -15, -20, -25, -30, -35, -40, -45, -50] as const;
const UPPER = [0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50] as const;

function bandSelect(
  ctx: SettingsContext,
  id: string,
  values: readonly number[],
  set: (s: Settings, value: number) => Settings,
): { readonly el: HTMLSelectElement; update(current: number): void } {
  const el = h("select", { class: "select", id });
  el.addEventListener("change", () => {
    const value = Number(el.value);
    ctx.focusAfter({ id });
    ctx.edit((s) => set(s, value));
  });
  let offered = "";
  return {
    el,
    update(current) {
      const shown = [...new Set<number>([...values, current])].sort((a, b) => Math.abs(a) - Math.abs(b));
      const key = JSON.stringify([shown, t().ambient.points]);
      if (key !== offered) {
        offered = key;
        delete el.dataset["synced"];
        el.replaceChildren(
          ...shown.map((v) => h("option", { value: String(v), text: fill(plural(t().ambient.points, v), signed(v)) })),
        );
      }
      syncValue(el, String(current));
    },
  };
}

export function ambientCard(ctx: SettingsContext): Part {
  const a = t().ambient;
  const edit = (change: (ambient: Settings["ambientLight"]) => Settings["ambientLight"]): void =>
    ctx.edit((s) => ({ ...s, ambientLight: change(s.ambientLight) }));
  const follow = toggle(a.follow, false, (on) => edit((x) => ({ ...x, enabled: on })), {
    id: "ambient-follow",
    hint: a.followHint,
  });
  const note = h("p", { class: "note ambient-note", role: "status" });
  const lower = bandSelect(ctx, "ambient-lower", LOWER, (s, v) => ({
    ...s,
    ambientLight: { ...s.ambientLight, band: { ...s.ambientLight.band, lower: v } },
  }));
  const upper = bandSelect(ctx, "ambient-upper", UPPER, (s, v) => ({
    ...s,
    ambientLight: { ...s.ambientLight, band: { ...s.ambientLight.band, upper: v } },
  }));
  const learn = toggle(a.learn, true, (on) => edit((x) => ({ ...x, learn: on })), {
    id: "ambient-learn",
    hint: a.learnHint,
  });
  const chart = new AmbientChart();
  const reset = button(a.reset, {
    id: "ambient-reset",
    onClick: () => {
      commands.resetAmbientCurve().then(
        () => ctx.rerender(),
        (cause: unknown) => ctx.fail(cause),
      );
    },
  });
  reset.title = a.resetHint;
  const details = h(
    "div",
    { class: "ambient-details" },
    h("div", { class: "ambient-band" }, field(a.lower, lower.el), field(a.upper, upper.el)),
    learn.root,
    chart.root,
    h("div", { class: "ambient-actions" }, reset),
  );
  const root = h(
    "section",
    { class: "card settings-card", id: "ambient-card" },
    h("h2", { class: "card-title", text: a.title }),
    follow.root,
    note,
    details,
  );

  const update = (): void => {
    const setting = ctx.settings.ambientLight;
    const status = ctx.snapshot.ambient;
    updateToggle(follow, setting.enabled);
    const why = setting.enabled ? availabilityText(status.availability) : null;
    const reading =
      setting.enabled && status.availability === "available" && status.lux !== null
        ? fill(a.reading, luxText(status.lux), signed(status.offset))
        : null;
    setText(note, why ?? reading ?? "");
    note.hidden = why === null && reading === null;
    note.classList.toggle("is-unavailable", why !== null);
    details.hidden = !setting.enabled;
    lower.update(setting.band.lower);
    upper.update(setting.band.upper);
    updateToggle(learn, setting.learn);
    reset.disabled = setting.points.length === 0;
    chart.update(setting, status);
  };
  update();
  return { root, update };
}
