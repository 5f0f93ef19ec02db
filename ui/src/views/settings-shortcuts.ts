// The keyboard shortcuts card of the general section: one recorder per
// action. A recorder listens after a click: the keys pressed become the
// shortcut (a shortcut another action had moves here), Esc cancels,
// Backspace or Delete clears it, and leaving it stops listening. Each
// recorder says when the desktop could not bind its shortcut.

import { commands } from "../commands";
import { fill, t } from "../i18n";
import { logFailure } from "../shell/errors";
import { SHORTCUT_ACTIONS, type Settings, type ShortcutAction } from "../types";
import { h, setText, uid } from "../widgets/dom";
import type { Part } from "../widgets/slot";
import type { SettingsContext } from "./settings-context";
import { recorderStep } from "./shortcut-keys";

/** The settings with `action` given `text` (or none), taken from any other action that had it. */
export function withShortcut(s: Settings, action: ShortcutAction, text: string | null): Settings {
  const shortcuts = { ...s.shortcuts };
  if (text !== null) {
    for (const other of SHORTCUT_ACTIONS) if (shortcuts[other] === text) shortcuts[other] = null;
  }
  shortcuts[action] = text;
  return { ...s, shortcuts };
}

interface Recorder {
  readonly root: HTMLElement;
  update(): void;
}

function recorder(ctx: SettingsContext, action: ShortcutAction): Recorder {
  const labelId = uid("shortcut-label");
  const stateId = uid("shortcut-state");
  const label = h("span", { class: "shortcut-label", id: labelId });
  const key = h("button", {
    type: "button",
    class: "button button-plain shortcut-recorder",
    id: `shortcut-${action}`,
    "aria-labelledby": `${labelId} shortcut-${action}`,
    "aria-describedby": stateId,
  });
  const state = h("p", { class: "note shortcut-state", id: stateId, "aria-live": "polite" });
  const root = h("div", { class: "shortcut-row" }, label, key, state);
  let listening = false;
  let held = "";

  // The bound shortcuts would take the keys before the document hears them.
  const listen = (on: boolean): void => {
    held = "";
    if (listening !== on) {
      listening = on;
      commands.pauseShortcuts(on).catch((failure) => logFailure("pause_shortcuts", failure));
    }
    update();
  };
  const stop = (): void => listen(false);
  const save = (text: string | null): void => {
    ctx.focusAfter({ id: `shortcut-${action}` });
    ctx.edit((s) => withShortcut(s, action, text));
    listen(false);
  };
  key.addEventListener("click", () => listen(!listening));
  key.addEventListener("blur", () => {
    if (listening) stop();
  });
  key.addEventListener("keydown", (event) => {
    if (!listening) return;
    const step = recorderStep(event);
    if (step.kind === "ignore") return;
    event.preventDefault();
    event.stopPropagation();
    switch (step.kind) {
      case "chord": save(step.text); break;
      case "clear": save(null); break;
      case "cancel": stop(); break;
      case "wait":
        held = step.held;
        update();
        break;
    }
  });

  function update(): void {
    const s = t().settings.shortcuts;
    const bound = ctx.settings.shortcuts[action];
    setText(label, s.actions[action]);
    key.setAttribute("aria-pressed", String(listening));
    key.classList.toggle("recording", listening);
    if (listening) setText(key, held === "" ? s.recording : fill(s.recordingHeld, held));
    else setText(key, bound ?? s.none);
    const report = ctx.snapshot.shortcuts[action];
    const problem = bound === null ? "" : report === "heldElsewhere" ? s.heldElsewhere : report === "unsupported" ? s.unsupported : "";
    setText(state, problem);
    state.hidden = problem === "";
    root.classList.toggle("shortcut-problem", problem !== "");
  }
  update();
  return { root, update };
}

export function shortcutsCard(ctx: SettingsContext): Part {
  const s = t().settings.shortcuts;
  const rows = SHORTCUT_ACTIONS.map((action) => recorder(ctx, action));
  const hint = h("p", { class: "note", text: s.hint });
  const root = h(
    "section",
    { class: "card settings-card shortcuts-card", "aria-labelledby": "shortcuts-title" },
    h("h2", { class: "card-title", id: "shortcuts-title", text: s.title }),
    hint,
    h("div", { class: "shortcut-rows" }, ...rows.map((r) => r.root)),
  );
  const update = (): void => {
    for (const row of rows) row.update();
  };
  return { root, update };
}
