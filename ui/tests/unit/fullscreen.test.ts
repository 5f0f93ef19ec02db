import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { setLocale } from "../../src/i18n";
import { fullscreenNote, MAX_EXCEPTIONS, programKey, withException } from "../../src/views/fullscreen";
import { snapshot } from "../support/fixtures";

afterEach(() => {
  setLocale("en");
});

describe("full-screen exceptions", () => {
  it("compares names as the backend does", () => {
    const cases: Array<[string, string]> = [
      ["mpv", "mpv"],
      ["VLC.exe", "vlc"],
      ["C:\\Program Files\\Game\\Game.EXE", "game"],
      ["/usr/bin/totem", "totem"],
      [" f.lux.exe ", "f.lux"],
      ["notepad.exe.bak", "notepad.exe.bak"],
      ["Zażółć.EXE", "zażółć"],
    ];
    for (const [name, key] of cases) assert.equal(programKey(name), key, name);
  });

  it("adds a trimmed name once, and nothing that names no program", () => {
    const list = ["obs64.exe"];
    assert.deepEqual(withException(list, "  mpv "), ["obs64.exe", "mpv"]);
    for (const same of ["OBS64", "c:\\apps\\obs64.EXE", "", "   ", ".exe"]) {
      assert.equal(withException(list, same), list, JSON.stringify(same));
    }
    const full = Array.from({ length: MAX_EXCEPTIONS }, (_, i) => `app${i}`);
    assert.equal(withException(full, "one more"), full);
  });
});

describe("the panel's full-screen note", () => {
  it("names the program, or says a program, and is absent otherwise", () => {
    const base = snapshot();
    assert.equal(fullscreenNote(base), null);
    const named = { ...base, color: { ...base.color, fullscreen: true, fullscreenApp: "mpv" } };
    assert.equal(fullscreenNote(named), "Neutral colour while mpv is full-screen.");
    const unnamed = { ...base, color: { ...base.color, fullscreen: true } };
    assert.equal(fullscreenNote(unnamed), "Neutral colour while a full-screen program is in front.");
    setLocale("pl");
    assert.equal(fullscreenNote(named), "Barwa neutralna, dopóki mpv działa na pełnym ekranie.");
  });
});
