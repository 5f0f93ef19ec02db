// The lengths a colour pause can take, shared by the panel and the menu.

import { t } from "../i18n";
import type { PauseFor, StateSnapshot } from "../types";

export interface PauseChoice {
  readonly text: string;
  readonly until: PauseFor;
}

/**
 * "1 hour", "Until sunrise" and "Until I resume". Sunrise is offered when
 * there is no location (the backend still knows a default sunrise) or on an
 * ordinary day with a sunrise, never on a polar day or night.
 */
export function pauseChoices(snapshot: StateSnapshot): PauseChoice[] {
  const p = t().panel;
  const sun = snapshot.sun;
  const sunrise = sun === null || (sun.polar === null && sun.sunrise !== null);
  const choices: PauseChoice[] = [{ text: p.pauseHour, until: { kind: "minutes", minutes: 60 } }];
  if (sunrise) choices.push({ text: p.pauseUntilSunrise, until: { kind: "untilSunrise" } });
  choices.push({ text: p.pauseUntilResumed, until: { kind: "indefinitely" } });
  return choices;
}
