// The tray menu: the everyday actions as an accessible menu, and two small
// confirmations (how long to pause the colour, whether to quit) drawn in
// place of the list.
//
// mount() rebuilds the card with every snapshot (it is small) and puts the
// focus back where it was: on the same item or confirmation button, on the
// item that opened a confirmation once it closes, or on the menu itself.
// An action closes the menu once its command has answered; a command that
// fails keeps the menu open with the failure shown above it.

import { commands } from "../commands";
import { fill, t } from "../i18n";
import { errorText, logFailure } from "../shell/errors";
import { rovingTarget, setRovingIndex } from "../shell/roving-focus";
import { fitWindow } from "../shell/window-fit";
import type { StateSnapshot } from "../types";
import { button } from "../widgets/controls";
import { h, uid } from "../widgets/dom";
import { FailureNotice } from "../widgets/failure-notice";
import { icon, type IconName } from "../widgets/icon";
import { pauseChoices } from "./pause-choices";

type Confirmation = "pause" | "quit";

interface Item {
  readonly label: string;
  readonly icon: IconName | null;
  readonly checked?: boolean;
  readonly run: () => Promise<unknown> | void;
  /** Opens a confirmation instead of running and closing. */
  readonly confirms?: Confirmation;
  /**
   * Closes the menu at once rather than when the command answers (the
   * update install answers only after its download); a failure is shown
   * when the menu opens next.
   */
  readonly long?: boolean;
}

const ITEM_SELECTOR = '[role="menuitem"], [role="menuitemcheckbox"]';

let confirmation: Confirmation | null = null;
let previousConfirmation: Confirmation | null = null;
let returnIndex: number | null = null;
let focusHandlerInstalled = false;
let lastRoot: HTMLElement | null = null;
let lastSnapshot: StateSnapshot | null = null;

const failure = new FailureNotice(() => {
  if (lastRoot) void fitWindow(lastRoot);
});
failure.root.classList.add("menu-failure");

function closeMenu(): void {
  confirmation = null;
  failure.clear();
  commands.closePopover("menu").catch((e) => showFailure("close_popover", e));
}

function showFailure(what: string, cause: unknown): void {
  logFailure(what, cause);
  failure.show(errorText(cause));
}

/**
 * Runs a chosen action and closes the menu when it succeeds. A failure is
 * shown and the menu stays, back on its list.
 */
function runThenClose(what: string, call: () => Promise<unknown> | void): void {
  failure.clear();
  void Promise.resolve()
    .then(call)
    .then(closeMenu, (cause: unknown) => {
      confirmation = null;
      showFailure(what, cause);
      if (lastRoot && lastSnapshot) mountMenu(lastRoot, lastSnapshot);
    });
}

/** Renders with the snapshot at hand at once, then with a fresh one. */
function renderFresh(): void {
  const root = lastRoot;
  if (!root) return;
  if (lastSnapshot) mountMenu(root, lastSnapshot);
  commands
    .getState()
    .then((snapshot) => mountMenu(root, snapshot))
    .catch((e) => logFailure("get_state", e));
}

function openConfirmation(kind: Confirmation, index: number): void {
  returnIndex = index;
  confirmation = kind;
  renderFresh();
}

function items(s: StateSnapshot): Array<Item | "separator"> {
  const m = t().menu;
  const c = t().common;
  const capable = s.displays.filter((d) => d.warmth.supported);
  const allPaused = capable.length > 0 && capable.every((d) => d.warmth.paused);
  const list: Array<Item | "separator"> = [
    { label: m.levels, icon: "sliders", run: () => commands.openPanel() },
    "separator",
    {
      label: c.followTheSun,
      icon: null,
      checked: s.settings.followSun,
      run: () => commands.setFollowSun(!s.settings.followSun),
    },
  ];
  if (capable.length > 0 && allPaused) {
    list.push({ label: m.resumeWarmth, icon: "play", run: () => commands.resumeWarmth(null) });
  } else if (capable.length > 0) {
    list.push({ label: m.pauseWarmth, icon: "pause", run: () => undefined, confirms: "pause" });
  }
  if (s.overrideActive) {
    list.push({ label: m.resumeNow, icon: "refresh", run: () => commands.resumeSchedule() });
  }
  if (s.updates.available !== null && s.updates.stage === "idle") {
    list.push({
      label: fill(m.installUpdate, s.updates.available),
      icon: "refresh",
      run: () => commands.installUpdate(),
      long: true,
    });
  }
  list.push(
    "separator",
    { label: c.settings, icon: "gear", run: () => commands.openSettings() },
    { label: c.quitApp, icon: "power", run: () => undefined, confirms: "quit" },
  );
  return list;
}

function menuCard(s: StateSnapshot): HTMLElement {
  const card = h("div", {
    class: "card menu-card",
    role: "menu",
    "aria-label": t().menu.label,
    tabindex: -1,
  });
  let index = 0;
  for (const item of items(s)) {
    if (item === "separator") {
      card.append(h("div", { class: "menu-separator", role: "separator" }));
      continue;
    }
    const own = index++;
    const checkbox = item.checked !== undefined;
    const mark = checkbox ? (item.checked ? icon("check", 15) : null) : item.icon ? icon(item.icon, 16) : null;
    const el = h(
      "button",
      {
        type: "button",
        class: "menu-item",
        role: checkbox ? "menuitemcheckbox" : "menuitem",
        "aria-checked": checkbox ? (item.checked ? "true" : "false") : null,
        "aria-haspopup": item.confirms ? "dialog" : null,
        tabindex: -1,
      },
      h("span", { class: "menu-icon" }, mark),
      h("span", { class: "menu-label", text: item.label }),
    );
    el.addEventListener("click", () => {
      if (item.confirms) {
        openConfirmation(item.confirms, own);
        return;
      }
      if (item.long) {
        closeMenu();
        void Promise.resolve()
          .then(item.run)
          .catch((cause: unknown) => {
            showFailure(item.label, cause);
            if (lastRoot && lastSnapshot) mountMenu(lastRoot, lastSnapshot);
          });
        return;
      }
      runThenClose(item.label, item.run);
    });
    card.append(el);
  }
  return card;
}

function dialogCard(title: string, note: string, buttons: HTMLButtonElement[]): HTMLElement {
  const titleId = uid("menu-dialog-title");
  buttons[0]?.setAttribute("data-first", "");
  return h(
    "div",
    { class: "card menu-card menu-dialog", role: "dialog", "aria-labelledby": titleId },
    h("h2", { class: "menu-dialog-title", id: titleId, text: title }),
    h("p", { class: "menu-dialog-note", text: note }),
    h("div", { class: "menu-dialog-buttons" }, ...buttons),
  );
}

function backToMenu(): void {
  confirmation = null;
  if (lastRoot && lastSnapshot) mountMenu(lastRoot, lastSnapshot);
}

function pauseCard(s: StateSnapshot): HTMLElement {
  const p = t().panel;
  const choices = pauseChoices(s).map((choice) =>
    button(choice.text, {
      onClick: () => runThenClose("pause_warmth", () => commands.pauseWarmth(choice.until, null)),
    }),
  );
  const cancel = button(t().common.cancel, { kind: "plain", onClick: backToMenu });
  cancel.classList.add("button-subtle");
  return dialogCard(p.pauseFor, p.pauseNote, [...choices, cancel]);
}

function quitCard(): HTMLElement {
  const c = t().common;
  const cancel = button(c.cancel, { onClick: backToMenu });
  const quit = button(c.quit, {
    kind: "danger",
    onClick: () => {
      failure.clear();
      commands.quit().catch((e) => showFailure("quit", e));
    },
  });
  return dialogCard(c.quitTitle, c.quitNote, [cancel, quit]);
}

function onKey(card: HTMLElement, event: KeyboardEvent): void {
  if (event.key === "Escape") {
    event.preventDefault();
    if (confirmation !== null) {
      confirmation = null;
      renderFresh();
    } else {
      closeMenu();
    }
    return;
  }
  if (confirmation !== null) return;
  const list = [...card.querySelectorAll<HTMLElement>(ITEM_SELECTOR)];
  const index = list.findIndex((item) => item === document.activeElement);
  const target = rovingTarget(event.key, "vertical", index, list.length);
  if (target === null) return;
  event.preventDefault();
  setRovingIndex(list, target);
  list[target]?.focus();
}

export function mountMenu(root: HTMLElement, snapshot: StateSnapshot): void {
  if (!focusHandlerInstalled) {
    focusHandlerInstalled = true;
    window.addEventListener("focus", () => {
      lastRoot?.querySelector<HTMLElement>('[role="menu"]')?.focus();
    });
    // A failure belongs to the opening of the menu it happened in.
    window.addEventListener("blur", () => failure.clear());
  }
  lastRoot = root;
  lastSnapshot = snapshot;

  const active = document.activeElement;
  const oldItems = [...root.querySelectorAll<HTMLElement>(ITEM_SELECTOR)];
  const oldButtons = [...root.querySelectorAll<HTMLElement>(".menu-dialog button")];
  const itemIndex = oldItems.findIndex((el) => el === active);
  const buttonIndex = oldButtons.findIndex((el) => el === active);

  const card =
    confirmation === "pause" ? pauseCard(snapshot) : confirmation === "quit" ? quitCard() : menuCard(snapshot);
  card.addEventListener("keydown", (event) => onKey(card, event));
  root.replaceChildren(h("h1", { class: "visually-hidden", text: t().appName }), failure.root, card);

  const justOpened = confirmation !== previousConfirmation;
  previousConfirmation = confirmation;
  if (confirmation !== null) {
    const buttons = [...card.querySelectorAll<HTMLElement>("button")];
    const target = buttonIndex >= 0 ? buttons[buttonIndex] : justOpened ? buttons[0] : undefined;
    target?.focus();
  } else {
    const list = [...card.querySelectorAll<HTMLElement>(ITEM_SELECTOR)];
    let index = itemIndex >= 0 ? itemIndex : returnIndex;
    if (itemIndex < 0 && returnIndex !== null) returnIndex = null;
    if (index !== null && list.length > 0) {
      index = Math.min(index, list.length - 1);
      setRovingIndex(list, index);
      list[index]?.focus();
    } else if (document.hasFocus()) {
      card.focus();
    }
  }
  void fitWindow(root);
}
