// The panel's status line: whether the schedule runs, is held by the user,
// or what the sun does next; below it, while brightness follows the room,
// the light level and its effect (or why there is none).

import { panelLine } from "../chart/ambient-model";
import { commands } from "../commands";
import { clockTime, relativeFuture } from "../format/format";
import { fill, t } from "../i18n";
import type { StateSnapshot } from "../types";
import { link } from "../widgets/controls";
import { h } from "../widgets/dom";

/** The room-light line, while the feature is on and brightness follows the sun. */
function ambientText(s: StateSnapshot): string | null {
  if (!s.settings.ambientLight.enabled || !s.settings.followSun) return null;
  return panelLine(s.ambient);
}

/** What the status says about the sun while the schedule runs freely. */
export function sunText(s: StateSnapshot): string {
  const p = t().panel;
  const sun = s.sun;
  if (sun === null) return p.followingTheSun;
  if (sun.polar === "day") return p.midnightSun;
  if (sun.polar === "night") return p.polarNight;
  const rise = sun.nextSunrise;
  const set = sun.nextSunset;
  if (rise !== null && (set === null || rise < set)) {
    return fill(p.sunriseAt, clockTime(rise), relativeFuture(rise, s.now));
  }
  if (set !== null) return fill(p.sunsetAt, clockTime(set), relativeFuture(set, s.now));
  return p.followingTheSun;
}

/** Everything the status depends on; the content is rebuilt when it changes. */
export function statusKey(s: StateSnapshot): string {
  return JSON.stringify([
    s.settings.followSun,
    s.coordinates !== null,
    s.overrideActive,
    s.overrideUntil,
    sunText(s),
    ambientText(s),
  ]);
}

export function renderStatus(
  el: HTMLElement,
  s: StateSnapshot,
  run: (what: string, call: () => Promise<unknown>) => void,
): void {
  const p = t().panel;
  if (!s.settings.followSun) {
    el.replaceChildren(p.automaticBrightnessOff);
  } else if (s.coordinates === null) {
    el.replaceChildren(
      link(p.setOne, () => {
        run("open_settings", () => commands.openSettings("location"));
      }),
    );
  } else if (s.overrideActive) {
    el.replaceChildren(
      fill(p.yoursUntil, clockTime(s.overrideUntil)),
      " ",
      link(p.resume, () => {
        run("resume_schedule", () => commands.resumeSchedule());
      }),
    );
  } else {
    el.replaceChildren(sunText(s));
  }
  const ambient = ambientText(s);
  if (ambient !== null) el.append(h("span", { class: "panel-ambient", text: ambient }));
}
