// Where a popover shows a command that failed: the failure's text (the
// backend's own message, in the user's language) in an alert, until the
// user dismisses it or starts another action. The settings window has its
// banner for the same purpose.

import { t } from "../i18n";
import { h } from "./dom";
import { icon } from "./icon";

export class FailureNotice {
  readonly root: HTMLElement;
  private readonly text: HTMLParagraphElement;
  private readonly dismiss: HTMLButtonElement;

  /** `changed` runs after the notice appears or goes (the window refits). */
  constructor(private readonly changed: () => void) {
    this.text = h("p", { class: "notice-text failure-text" });
    this.dismiss = h("button", { type: "button", class: "icon-button failure-dismiss" }, icon("close", 10));
    this.dismiss.addEventListener("click", () => this.clear());
    this.root = h(
      "div",
      { class: "notice is-failure", role: "alert", hidden: true },
      h("span", { class: "notice-icon" }, icon("info", 16)),
      h("div", { class: "notice-main" }, this.text),
      this.dismiss,
    );
  }

  show(text: string): void {
    const label = t().errors.dismiss;
    this.dismiss.setAttribute("aria-label", label);
    this.dismiss.title = label;
    this.text.textContent = text;
    this.root.hidden = false;
    this.changed();
  }

  clear(): void {
    if (this.root.hidden) return;
    this.root.hidden = true;
    this.text.textContent = "";
    this.changed();
  }
}
