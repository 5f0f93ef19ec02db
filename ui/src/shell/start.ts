// The start sequence, run once when the script loads.
//
// The state listener is registered before get_state is asked, so nothing
// published in between is lost; an event that arrives before the answer is
// newer than it and wins (the answer is then only used for language and
// theme). Any failure on the way shows the fatal screen, which the next
// state event replaces if the listener got registered.

import { listen, platform, windowLabel } from "../bridge";
import { commands, STATE_EVENT } from "../commands";
import { setPlatform } from "../i18n";
import type { StateSnapshot } from "../types";
import { showFatal } from "./fatal";
import { applyLocale } from "./language";
import { markView, routeOf, type View, type ViewName } from "./routes";
import { applyTheme } from "./theme";

export interface StartOptions {
  readonly views: Readonly<Record<Exclude<ViewName, "identify">, View>>;
  readonly identify: (app: HTMLElement, label: string) => void;
}

function applySnapshot(snapshot: StateSnapshot): void {
  applyLocale(snapshot.locale);
  applyTheme(snapshot.settings.theme);
}

export async function start(options: StartOptions): Promise<void> {
  const app = document.getElementById("app");
  if (!app) throw new Error("#app is missing from the document");
  setPlatform(platform());

  const route = routeOf(window.location.hash);
  markView(app, route);
  if (route === "identify") {
    options.identify(app, windowLabel());
    return;
  }
  const view = options.views[route];

  try {
    let eventArrived = false;
    const stop = await listen(STATE_EVENT, (payload) => {
      const snapshot = payload as StateSnapshot;
      eventArrived = true;
      applySnapshot(snapshot);
      view.mount(app, snapshot);
    });
    window.addEventListener("pagehide", () => stop(), { once: true });
    const snapshot = await commands.getState();
    applySnapshot(snapshot);
    if (!eventArrived) view.mount(app, snapshot);
  } catch (failure) {
    showFatal(app, failure, route !== "settings");
  }
}
