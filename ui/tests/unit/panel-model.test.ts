import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { setLocale } from "../../src/i18n";
import { hdrNote, signatureOf } from "../../src/views/panel-model";
import type { DisplayStatus } from "../../src/types";
import { DELL, display, LG, snapshot } from "../support/fixtures";

afterEach(() => {
  setLocale("en");
});

describe("the note for displays with HDR on", () => {
  const hdr = { warmth: { hdr: true, supported: false, tracked: false } };

  it("says so for each display that has HDR on, and for the all-displays row", () => {
    const cases: Array<{ name: string; displays: DisplayStatus[]; each: Array<string | null>; all: string | null }> = [
      {
        name: "no HDR anywhere",
        displays: [display(DELL, "DELL U2720Q"), display(LG, "LG UltraFine")],
        each: [null, null],
        all: null,
      },
      {
        name: "HDR on one of two",
        displays: [display(DELL, "DELL U2720Q"), display(LG, "LG UltraFine", hdr)],
        each: [null, "Colour is unavailable while HDR is on."],
        all: "LG UltraFine: colour is unavailable while HDR is on.",
      },
      {
        name: "HDR on both",
        displays: [display(DELL, "DELL U2720Q", hdr), display(LG, "LG UltraFine", hdr)],
        each: ["Colour is unavailable while HDR is on.", "Colour is unavailable while HDR is on."],
        all: "DELL U2720Q and LG UltraFine: colour is unavailable while HDR is on.",
      },
      {
        name: "the only display",
        displays: [display(LG, "LG UltraFine", hdr)],
        each: ["Colour is unavailable while HDR is on."],
        all: "Colour is unavailable while HDR is on.",
      },
    ];
    for (const c of cases) {
      const s = snapshot({ displays: c.displays });
      assert.deepEqual(s.displays.map((d) => hdrNote(s, d)), c.each, c.name);
      assert.equal(hdrNote(s, null), c.all, c.name);
    }
  });

  it("speaks Polish", () => {
    setLocale("pl");
    const s = snapshot({ displays: [display(DELL, "DELL U2720Q"), display(LG, "LG UltraFine", hdr)] });
    assert.equal(hdrNote(s, s.displays[1]!), "Kolor jest niedostępny, gdy włączony jest HDR.");
    assert.equal(hdrNote(s, null), "LG UltraFine: kolor jest niedostępny, gdy włączony jest HDR.");
  });

  it("rebuilds the panel when HDR goes on or off", () => {
    const off = snapshot();
    const [dell, lg] = off.displays as [DisplayStatus, DisplayStatus];
    const on = snapshot({ displays: [dell, { ...lg, warmth: { ...lg.warmth, hdr: true } }] });
    assert.notEqual(signatureOf(on, "each"), signatureOf(off, "each"));
  });
});
