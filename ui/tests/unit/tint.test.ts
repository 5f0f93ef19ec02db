import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { colourOfTemperature, tint } from "../../src/format/tint";

describe("colour of a temperature", () => {
  it("follows the black-body fit on both sides of 6600 K", () => {
    const [r1, g1, b1] = colourOfTemperature(2000);
    assert.equal(r1, 255);
    assert.ok(Math.abs(g1 - 137) < 1, `green ${g1}`);
    assert.ok(Math.abs(b1 - 14) < 1, `blue ${b1}`);
    const [r2, g2, b2] = colourOfTemperature(10000);
    assert.ok(Math.abs(r2 - 202) < 1, `red ${r2}`);
    assert.ok(Math.abs(g2 - 218) < 1, `green ${g2}`);
    assert.equal(b2, 255);
  });

  it("limits the temperature to 1000–40000 K and the channels to 0–255", () => {
    assert.deepEqual(colourOfTemperature(500), colourOfTemperature(1000));
    assert.deepEqual(colourOfTemperature(90000), colourOfTemperature(40000));
    for (const k of [1000, 1900, 6600, 40000]) {
      for (const c of colourOfTemperature(k)) assert.ok(c >= 0 && c <= 255, `${k} K: ${c}`);
    }
    assert.equal(colourOfTemperature(1500)[2], 0);
  });
});

describe("tint", () => {
  it("is white at neutral and warm below it", () => {
    assert.equal(tint(6500, 6500), "rgb(255 255 255)");
    // Worked by hand: 3400 K is (255, 189.65, 135.17), neutral (255, 254.11, 250.04).
    assert.equal(tint(3400, 6500), "rgb(255 190 138)");
    assert.equal(tint(1200, 6500), "rgb(255 86 0)");
  });

  it("never exceeds 255 for temperatures above neutral", () => {
    const match = /^rgb\((\d+) (\d+) (\d+)\)$/.exec(tint(10000, 6500));
    assert.ok(match);
    for (const channel of match.slice(1)) assert.ok(Number(channel) <= 255);
  });
});
