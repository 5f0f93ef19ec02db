import { h } from "../widgets/dom";

/**
 * The number the backend shows on each monitor for a moment. Its window is
 * labelled "identify-<request>-<number>"; the part after the last "-" is it.
 */
export function renderIdentify(app: HTMLElement, label: string): void {
  const number = label.slice(label.lastIndexOf("-") + 1);
  app.replaceChildren(h("div", { class: "identify-card" }, h("h1", { class: "identify-number", text: number })));
}
