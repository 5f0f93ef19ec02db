import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { rovingTarget } from "../../src/shell/roving-focus";
import { fraction, glideValue, snap, trackOffset } from "../../src/widgets/slider-math";

describe("slider geometry", () => {
  it("places values on the thumb-centre line", () => {
    assert.equal(trackOffset(0), "calc(8px + (100% - 16px) * 0)");
    assert.equal(trackOffset(fraction(25, 0, 100)), "calc(8px + (100% - 16px) * 0.25)");
    assert.equal(fraction(3850, 1200, 6500), 0.5);
  });

  it("keeps shares within the track and survives a zero range", () => {
    assert.equal(fraction(10000, 1200, 6500), 1);
    assert.equal(fraction(-5, 0, 100), 0);
    assert.equal(fraction(50, 50, 50), 0);
    assert.equal(fraction(51, 50, 50), 1);
  });
});

describe("glide", () => {
  it("moves linearly and lands exactly on the target", () => {
    const cases: Array<[number, number]> = [[-10, 20], [0, 20], [1250, 35], [2500, 50], [5000, 80], [9000, 80]];
    for (const [elapsed, value] of cases) assert.equal(glideValue(20, 80, elapsed, 5000), value, `${elapsed} ms`);
  });

  it("jumps when there is no duration", () => {
    assert.equal(glideValue(20, 80, 0, 0), 80);
    assert.equal(glideValue(20, 80, 0, -1), 80);
  });
});

describe("snap", () => {
  it("rounds to the step from the minimum and stays in range", () => {
    assert.equal(snap(3404, 1200, 6500, 10), 3400);
    assert.equal(snap(3406, 1200, 6500, 10), 3410);
    assert.equal(snap(7000, 1200, 6500, 10), 6500);
    assert.equal(snap(49.5, 0, 100, 1), 50);
  });
});

describe("roving focus", () => {
  it("wraps, jumps to the ends and enters from nowhere", () => {
    const cases: Array<[string, "horizontal" | "vertical", number, number | null]> = [
      ["ArrowRight", "horizontal", 0, 1],
      ["ArrowRight", "horizontal", 2, 0],
      ["ArrowLeft", "horizontal", 0, 2],
      ["ArrowDown", "horizontal", 0, null],
      ["ArrowDown", "vertical", -1, 0],
      ["ArrowUp", "vertical", -1, 2],
      ["ArrowUp", "vertical", 1, 0],
      ["Home", "vertical", 2, 0],
      ["End", "vertical", 0, 2],
      ["Enter", "vertical", 0, null],
    ];
    for (const [key, orientation, from, to] of cases) {
      assert.equal(rovingTarget(key, orientation, from, 3), to, `${key} ${orientation} from ${from}`);
    }
    assert.equal(rovingTarget("ArrowDown", "vertical", -1, 0), null);
  });
});
