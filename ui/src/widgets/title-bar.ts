// The settings window's own title bar: a drag region with the title and the
// three caption buttons, which stay outside the drag region.

import { windowControls } from "../commands";
import { t } from "../i18n";
import { h } from "./dom";
import { icon, type IconName } from "./icon";

function looksMaximized(): boolean {
  return window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight;
}

function captionButton(name: IconName, label: string, onClick: () => void, extra = ""): HTMLButtonElement {
  const el = h("button", {
    type: "button",
    class: `caption-button ${extra}`.trim(),
    "aria-label": label,
    title: label,
  });
  el.append(icon(name, 10));
  el.addEventListener("click", onClick);
  return el;
}

export function titleBar(): HTMLElement {
  const w = t().settings.window;
  const maximize = captionButton("maximize", w.maximize, windowControls.toggleMaximize);
  let shown: IconName | null = null;
  const syncMaximize = (): void => {
    if (!maximize.isConnected && shown !== null) {
      window.removeEventListener("resize", syncMaximize);
      return;
    }
    const next: IconName = looksMaximized() ? "restore" : "maximize";
    if (next !== shown) maximize.replaceChildren(icon(next, 10));
    shown = next;
  };
  window.addEventListener("resize", syncMaximize);
  syncMaximize();
  return h(
    "header",
    { class: "title-bar", "data-drag-region": true },
    h("span", { class: "title-bar-title", "data-drag-region": true, text: t().appName }),
    h(
      "div",
      { class: "caption-buttons" },
      captionButton("minimize", w.minimize, windowControls.minimize),
      maximize,
      captionButton("close", w.close, windowControls.close, "caption-close"),
    ),
  );
}
