// The notice shown when another program fights over the screen colour.

import { commands } from "../commands";
import { fill, joinList, onPlatform, plural, t } from "../i18n";
import type { StateSnapshot } from "../types";
import { link } from "../widgets/controls";
import { h } from "../widgets/dom";
import { icon } from "../widgets/icon";

/** Shown while colour is fought over, unless the user has paused every screen. */
export function noticeShown(s: StateSnapshot): boolean {
  const capable = s.displays.filter((d) => d.warmth.supported);
  const allPaused = capable.length > 0 && capable.every((d) => d.warmth.paused);
  return (s.color.contended || s.color.rivals.length > 0) && s.color.supported && !allPaused;
}

export function colourNotice(
  s: StateSnapshot,
  run: (what: string, call: () => Promise<unknown>) => void,
): HTMLElement {
  const p = t().panel;
  const rivals = s.color.rivals;
  const n = rivals.length;
  const names = joinList(rivals);
  const title = n > 0 ? fill(plural(p.colourRival, n), names) : p.colourContended;
  const text = n > 0 ? fill(plural(p.colourRivalNote, n), names) : onPlatform(p.colourContendedNote);
  const actions = h(
    "div",
    { class: "notice-actions" },
    link(p.colourContendedYield, () => {
      run("pause_warmth", () => commands.pauseWarmth({ kind: "indefinitely" }));
    }),
    n > 0
      ? link(fill(plural(p.colourRivalSilence, n), names), () => {
          for (const name of rivals) run("silence_color_app", () => commands.silenceColorApp(name));
        })
      : null,
  );
  return h(
    "section",
    { class: "notice", "aria-label": title },
    h("span", { class: "notice-icon" }, icon("info", 16)),
    h(
      "div",
      { class: "notice-main" },
      h("p", { class: "notice-title", text: title }),
      h("p", { class: "notice-text", text }),
      actions,
    ),
  );
}
