import type { Theme } from "../types";

/**
 * "system" leaves the colour scheme to the operating system (the style
 * sheet picks each colour with light-dark(), so it follows live); "light"
 * and "dark" force one.
 */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "light" || theme === "dark") {
    if (root.dataset["theme"] !== theme) root.dataset["theme"] = theme;
  } else {
    delete root.dataset["theme"];
  }
}

/** What "system" resolves to right now. */
export function systemPrefersDark(): boolean {
  return window.matchMedia("(prefers-color-scheme: dark)").matches;
}
