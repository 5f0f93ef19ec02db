// The current language: its table, its plural rule and its list formatter.
// Texts are looked up at render time, so switching the table is enough for
// the next render to speak the new language.

import type { Locale } from "../types";
import { en } from "./en";
import { pl } from "./pl";
import type { ByPlatform, Plural, TextTable } from "./table";

export type { TextTable, Plural, ByPlatform } from "./table";
export type PluralForm = "one" | "few" | "many" | "other";
export type Platform = keyof ByPlatform;

export const TABLES: Readonly<Record<Locale, TextTable>> = Object.freeze({ en, pl });

let code: Locale = "en";
let table: TextTable = en;
let host: Platform = "other";

/** The current language table. */
export function t(): TextTable {
  return table;
}

export function currentLocale(): Locale {
  return code;
}

/** Switches the table; returns whether anything changed. */
export function setLocale(next: Locale): boolean {
  const found = TABLES[next];
  if (next === code || !found) return false;
  code = next;
  table = found;
  return true;
}

/** The operating system named by texts about its own automatic adjustment. */
export function setPlatform(next: Platform): void {
  host = next;
}

export function onPlatform(entry: ByPlatform): string {
  return entry[host];
}

/** The plural form a count takes in a language. */
export function pluralForm(locale: Locale, n: number): PluralForm {
  const a = Math.abs(n);
  if (locale === "en") return a === 1 ? "one" : "other";
  if (a === 1) return "one";
  const lastTwo = a % 100;
  if (lastTwo >= 12 && lastTwo <= 14) return "many";
  const last = a % 10;
  return last >= 2 && last <= 4 ? "few" : "many";
}

/** Picks an entry's form for a count in the current language. */
export function plural(entry: Plural, n: number): string {
  return entry[pluralForm(code, n)] ?? entry.other;
}

/** Puts the arguments into a text's "{}" places, in order. */
export function fill(template: string, ...args: ReadonlyArray<string | number>): string {
  let next = 0;
  return template.replace(/\{\}/g, () => {
    const arg = args[next++];
    return arg === undefined ? "" : String(arg);
  });
}

/** Joins names the way the current language lists things ("A, B and C"). */
export function joinList(names: readonly string[]): string {
  return new Intl.ListFormat(code, { style: "long", type: "conjunction" }).format(names);
}

/**
 * A location source as the user reads it: the OS location services (Windows',
 * GeoClue on Linux) in the current language, an IP service by its host.
 */
export function sourceName(source: string): string {
  if (source === "Windows location service") return table.sources.windowsLocationService;
  if (source === "GeoClue location service") return table.sources.geoclueLocationService;
  return source;
}
