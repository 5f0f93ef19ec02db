// What a key press means to a shortcut recorder, from the browser's
// KeyboardEvent: the key text the backend reads ("Ctrl+Alt+Up", modifiers in
// the order Ctrl, Alt, Shift, Win), or cancel, clear, or keep listening.
// A letter is named by the layout's letter on the key, as the system binds
// it (virtual-key codes, keysyms), where the key gives an ASCII letter (the
// Z of a German keyboard is Z); any other key, and a letter key giving
// another character (Cyrillic, or AltGr's "ą"), by its place (`code`).

export type RecorderStep =
  | { readonly kind: "chord"; readonly text: string }
  | { readonly kind: "cancel" }
  | { readonly kind: "clear" }
  /** Modifiers alone so far, or a key that cannot be a shortcut on its own. */
  | { readonly kind: "wait"; readonly held: string }
  | { readonly kind: "ignore" };

export interface KeyPress {
  readonly code: string;
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly metaKey: boolean;
}

const NAMED: Readonly<Record<string, string>> = {
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Insert: "Insert",
  Delete: "Delete",
  Space: "Space",
  Enter: "Enter",
  Tab: "Tab",
  Pause: "Pause",
  Minus: "Minus",
  Equal: "Equal",
  Comma: "Comma",
  Period: "Period",
  Slash: "Slash",
  Semicolon: "Semicolon",
  Quote: "Quote",
  BracketLeft: "BracketLeft",
  BracketRight: "BracketRight",
  Backslash: "Backslash",
  Backquote: "Backquote",
  NumpadAdd: "NumAdd",
  NumpadSubtract: "NumSubtract",
  NumpadMultiply: "NumMultiply",
  NumpadDivide: "NumDivide",
  NumpadDecimal: "NumDecimal",
};

const MODIFIER_CODES = new Set([
  "ControlLeft", "ControlRight", "AltLeft", "AltRight", "ShiftLeft", "ShiftRight",
  "MetaLeft", "MetaRight", "OSLeft", "OSRight", "AltGraph",
]);

/** The backend's name of the key at `code` giving `key`; null for a key it does not bind. */
export function keyName(code: string, key = ""): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return /^[a-z]$/i.test(key) ? key.toUpperCase() : m[1]!;
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1]!;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Num${m[1]!}`;
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return NAMED[code] ?? null;
}

function held(press: KeyPress): string[] {
  const parts: string[] = [];
  if (press.ctrlKey) parts.push("Ctrl");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (press.metaKey) parts.push("Win");
  return parts;
}

/** Keys that may stand alone; any other needs Ctrl, Alt or Win. */
function alone(name: string): boolean {
  return /^F\d+$/.test(name) || name === "Pause";
}

export function recorderStep(press: KeyPress): RecorderStep {
  const modifiers = held(press);
  const bare = modifiers.length === 0;
  if (bare && (press.key === "Escape" || press.code === "Escape")) return { kind: "cancel" };
  if (bare && (press.code === "Backspace" || press.code === "Delete")) return { kind: "clear" };
  // Tab still leaves the recorder, which stops it.
  if (bare && press.code === "Tab") return { kind: "ignore" };
  if (MODIFIER_CODES.has(press.code)) return { kind: "wait", held: modifiers.join("+") };
  const name = keyName(press.code, press.key);
  if (name === null) return { kind: "ignore" };
  const strong = press.ctrlKey || press.altKey || press.metaKey;
  if (!strong && !alone(name)) return { kind: "wait", held: modifiers.join("+") };
  return { kind: "chord", text: [...modifiers, name].join("+") };
}
