// The lengths a colour pause can take, shared by the panel and the menu.

import { t } from "../i18n";
import type { PauseFor, StateSnapshot } from "../types";

export interface PauseChoice {
  readonly text: string;
  readonly until: PauseFor;
}

/**
 * "1 hour", "Until sunrise" and "Until I resume". Sunrise is offered only
 * when the backend can find one to wait for: it pauses until the first
 * sunrise after now within the same days the snapshot searches for
 * `sun.nextSunrise`, and refuses without a location (no `sun`) or when no
 * sunrise comes in that time (polar night, midnight sun).
 */
export function pauseChoices(snapshot: StateSnapshot): PauseChoice[] {
  const p = t().panel;
  const sunrise = (snapshot.sun?.nextSunrise ?? null) !== null;
  const choices: PauseChoice[] = [{ text: p.pauseHour, until: { kind: "minutes", minutes: 60 } }];
  if (sunrise) choices.push({ text: p.pauseUntilSunrise, until: { kind: "untilSunrise" } });
  choices.push({ text: p.pauseUntilResumed, until: { kind: "indefinitely" } });
  return choices;
}
