// The panel's two flyouts: the pause chooser and the quit confirmation.

import { commands } from "../commands";
import { fill, t } from "../i18n";
import type { StateSnapshot } from "../types";
import { button } from "../widgets/controls";
import { h } from "../widgets/dom";
import { Flyout } from "../widgets/flyout";
import { pauseChoices } from "./pause-choices";

/** Asks how long to pause the colour on one display or on all of them. */
export class PauseChooser {
  readonly flyout = new Flyout("pause-chooser");

  constructor(private readonly run: (what: string, call: () => Promise<unknown>) => void) {}

  get root(): HTMLElement {
    return this.flyout.root;
  }

  open(opener: HTMLElement, snapshot: StateSnapshot, id: string | null, name: string | null): void {
    const p = t().panel;
    this.flyout.title.textContent = name === null ? p.pauseFor : fill(p.pauseForDisplay, name);
    const choices = pauseChoices(snapshot).map((choice) =>
      button(choice.text, {
        onClick: () => {
          this.flyout.close();
          this.run("pause_warmth", () => commands.pauseWarmth(choice.until, id));
        },
      }),
    );
    this.flyout.content.replaceChildren(
      h("p", { class: "flyout-note", text: p.pauseNote }),
      h("div", { class: "flyout-choices" }, ...choices),
    );
    this.flyout.open(opener, choices[0] ?? null);
  }
}

/** "Quit Ambrelle?" with Cancel and Quit. */
export class QuitConfirmation {
  readonly flyout = new Flyout("quit-confirmation");
  private readonly cancel: HTMLButtonElement;

  constructor(run: (what: string, call: () => Promise<unknown>) => void) {
    const c = t().common;
    this.flyout.title.textContent = c.quitTitle;
    this.cancel = button(c.cancel, { onClick: () => this.flyout.close() });
    const quit = button(c.quit, {
      kind: "danger",
      onClick: () => {
        run("quit", () => commands.quit());
      },
    });
    this.flyout.content.append(
      h("p", { class: "flyout-note", text: c.quitNote }),
      h("div", { class: "flyout-actions" }, this.cancel, quit),
    );
  }

  get root(): HTMLElement {
    return this.flyout.root;
  }

  open(opener: HTMLElement): void {
    this.flyout.open(opener, this.cancel);
  }
}
