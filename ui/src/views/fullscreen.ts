// Neutral colour while a full-screen program is in front: the exceptions'
// names as the backend compares them, adding one to the list, and what the
// panel says while the rule keeps the colour neutral.

import { fill, t } from "../i18n";
import type { StateSnapshot } from "../types";

/** The backend's bound on the list; the editor stops offering more. */
export const MAX_EXCEPTIONS = 64;

/**
 * A program name as the backend compares it: after the last "/" or "\",
 * trimmed, lower case, without a final ".exe".
 */
export function programKey(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1).trim();
  const lower = base.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return lower.endsWith(".exe") ? lower.slice(0, -4) : lower;
}

/** The list with `name` added (trimmed); the same list when it adds nothing. */
export function withException(list: readonly string[], name: string): readonly string[] {
  const trimmed = name.trim();
  const key = programKey(trimmed);
  if (key === "" || list.length >= MAX_EXCEPTIONS || list.some((n) => programKey(n) === key)) return list;
  return [...list, trimmed];
}

/** The panel's note while a full-screen program keeps the colour neutral. */
export function fullscreenNote(s: StateSnapshot): string | null {
  if (!s.color.fullscreen) return null;
  const p = t().panel;
  return s.color.fullscreenApp === null ? p.fullscreenNeutralUnnamed : fill(p.fullscreenNeutral, s.color.fullscreenApp);
}
