import { fill, t } from "../i18n";
import { h } from "../widgets/dom";
import { errorText } from "./errors";
import { fitWindow } from "./window-fit";

/** Replaces the view with the reason the document could not start. */
export function showFatal(app: HTMLElement, failure: unknown, fit: boolean): void {
  const card = h(
    "div",
    { class: "card fatal" },
    h("h1", { class: "visually-hidden", text: t().appName }),
    h("p", { class: "fatal-text", role: "alert", text: fill(t().errors.couldNotStart, errorText(failure)) }),
  );
  app.replaceChildren(card);
  if (fit) void fitWindow(app);
}
