import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { recorderStep, type KeyPress } from "../../src/views/shortcut-keys";
import { withShortcut } from "../../src/views/settings-shortcuts";
import { settings } from "../support/fixtures";

function press(code: string, mods = "", key = code): KeyPress {
  return {
    code,
    key,
    ctrlKey: mods.includes("c"),
    altKey: mods.includes("a"),
    shiftKey: mods.includes("s"),
    metaKey: mods.includes("w"),
  };
}

describe("shortcut recorder", () => {
  it("turns a press into the backend's key text, or says why not", () => {
    const cases: Array<[KeyPress, ReturnType<typeof recorderStep>]> = [
      [press("ArrowUp", "ca"), { kind: "chord", text: "Ctrl+Alt+Up" }],
      [press("KeyY", "ca", "z"), { kind: "chord", text: "Ctrl+Alt+Z" }], // a German keyboard's Z
      [press("KeyA", "ca", "ą"), { kind: "chord", text: "Ctrl+Alt+A" }], // AltGr's letter: by place
      [press("KeyZ", "swc", "Я"), { kind: "chord", text: "Ctrl+Shift+Win+Z" }],
      [press("Digit7", "a", "7"), { kind: "chord", text: "Alt+7" }],
      [press("Numpad3", "c"), { kind: "chord", text: "Ctrl+Num3" }],
      [press("NumpadAdd", "w"), { kind: "chord", text: "Win+NumAdd" }],
      [press("F9"), { kind: "chord", text: "F9" }],
      [press("Pause", "s"), { kind: "chord", text: "Shift+Pause" }],
      [press("Escape", "", "Escape"), { kind: "cancel" }],
      [press("Backspace"), { kind: "clear" }],
      [press("Delete"), { kind: "clear" }],
      [press("Delete", "cs"), { kind: "chord", text: "Ctrl+Shift+Delete" }],
      [press("ControlLeft", "c"), { kind: "wait", held: "Ctrl" }],
      [press("AltRight", "ca"), { kind: "wait", held: "Ctrl+Alt" }],
      [press("KeyA"), { kind: "wait", held: "" }], // typing keys need Ctrl, Alt or Win
      [press("KeyA", "s"), { kind: "wait", held: "Shift" }],
      [press("Tab"), { kind: "ignore" }], // leaves the recorder
      [press("IntlBackslash", "c"), { kind: "ignore" }],
      [press("F25", "c"), { kind: "ignore" }],
    ];
    for (const [given, wanted] of cases) assert.deepEqual(recorderStep(given), wanted, JSON.stringify(given));
  });

  it("moves a shortcut from the action that had it", () => {
    let s = withShortcut(settings(), "brighter", "Ctrl+Alt+Up");
    s = withShortcut(s, "warmer", "Ctrl+Alt+Up");
    assert.equal(s.shortcuts.brighter, null);
    assert.equal(s.shortcuts.warmer, "Ctrl+Alt+Up");
    s = withShortcut(s, "warmer", null);
    assert.deepEqual(Object.values(s.shortcuts), [null, null, null, null, null, null]);
  });
});
