// The settings window. For now it shows its frame only; the sections and
// the day charts mount into `.settings-content`.

import { t } from "../i18n";
import type { StateSnapshot } from "../types";
import { h } from "../widgets/dom";
import { titleBar } from "../widgets/title-bar";

let lastLocale: string | null = null;

export function mountSettings(root: HTMLElement, snapshot: StateSnapshot): void {
  if (lastLocale === snapshot.locale && root.firstChild) return;
  lastLocale = snapshot.locale;
  const bar = navigator.userAgent.includes("Mac OS X") ? null : titleBar();
  root.replaceChildren(
    h(
      "div",
      { class: "settings-window" },
      bar,
      h(
        "main",
        { class: "settings-content" },
        h("h1", { class: "settings-heading", text: t().common.settings }),
      ),
    ),
  );
}
