import type { StateSnapshot } from "../types";

export type ViewName = "panel" | "menu" | "settings" | "identify";

/** A view that follows the state: mount is called with every snapshot. */
export interface View {
  mount(root: HTMLElement, snapshot: StateSnapshot): void;
}

const ROUTES: Readonly<Record<string, ViewName>> = Object.freeze({
  "#/panel": "panel",
  "#/menu": "menu",
  "#/settings": "settings",
  "#/identify": "identify",
});

/** The view for an address hash; anything unknown is the panel. */
export function routeOf(hash: string): ViewName {
  return ROUTES[hash] ?? "panel";
}

/** Marks the view on the app element and the body; the style sheet keys on it. */
export function markView(app: HTMLElement, view: ViewName): void {
  app.dataset["view"] = view;
  document.body.dataset["view"] = view;
}
