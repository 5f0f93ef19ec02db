import { setLocale } from "../i18n";
import type { Locale } from "../types";

/** Switches the text table and the page's language when the code changes. */
export function applyLocale(code: Locale): void {
  if (setLocale(code)) document.documentElement.lang = code;
}
