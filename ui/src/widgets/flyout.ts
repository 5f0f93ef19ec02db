// A small dialog that opens over its card from a button: Escape inside it or
// a pointer press outside both it and its button closes it, and closing
// puts focus back on the button. Escape does not travel further, so the
// window underneath stays open.

import { h, uid } from "./dom";

export class Flyout {
  readonly root: HTMLDivElement;
  readonly title: HTMLHeadingElement;
  readonly content: HTMLDivElement;
  private opener: HTMLElement | null = null;
  private readonly onOutside = (event: PointerEvent): void => {
    const target = event.target as Node | null;
    if (!target || this.root.contains(target) || this.opener?.contains(target)) return;
    this.close();
  };

  constructor(className: string) {
    const titleId = uid("flyout-title");
    this.title = h("h2", { class: "flyout-title", id: titleId });
    this.content = h("div", { class: "flyout-content" });
    this.root = h(
      "div",
      { class: `flyout ${className}`, role: "dialog", "aria-labelledby": titleId, hidden: true },
      this.title,
      this.content,
    );
    this.root.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      this.close();
    });
  }

  get isOpen(): boolean {
    return !this.root.hidden;
  }

  /** Opens beside `opener` and focuses `focus`. */
  open(opener: HTMLElement, focus: HTMLElement | null): void {
    this.opener = opener;
    this.root.hidden = false;
    opener.setAttribute("aria-expanded", "true");
    document.addEventListener("pointerdown", this.onOutside, true);
    focus?.focus();
  }

  close(): void {
    if (this.root.hidden) return;
    this.root.hidden = true;
    document.removeEventListener("pointerdown", this.onOutside, true);
    const opener = this.opener;
    this.opener = null;
    if (opener) {
      opener.setAttribute("aria-expanded", "false");
      if (opener.isConnected) opener.focus();
    }
  }
}
