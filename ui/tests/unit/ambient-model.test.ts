import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import {
  CHART_HEIGHT,
  CHART_WIDTH,
  curvePath,
  luxFraction,
  luxText,
  offsetFraction,
  panelLine,
  signed,
} from "../../src/chart/ambient-model";
import { setLocale, TABLES } from "../../src/i18n";
import type { AmbientStatus } from "../../src/types";

afterEach(() => {
  setLocale("en");
});

describe("room-light chart geometry", () => {
  it("lays light on a log scale and clamps it to the chart", () => {
    const cases: Array<[number, number]> = [[0, 0], [0.1, 0], [1, 1 / 6], [1000, 4 / 6], [100000, 1], [1e9, 1]];
    for (const [lux, x] of cases) assert.ok(Math.abs(luxFraction(lux) - x) < 1e-9, `${lux} lx`);
  });

  it("puts the band's upper end on top and its lower end at the bottom", () => {
    assert.equal(offsetFraction(20, -30, 20), 0);
    assert.equal(offsetFraction(-30, -30, 20), 1);
    assert.equal(offsetFraction(0, -30, 20), 0.4);
    assert.equal(offsetFraction(-99, -30, 20), 1);
    assert.equal(offsetFraction(0, 0, 0), 0.5); // an empty band draws a flat line in the middle
  });

  it("draws the sampled curve across the whole plot", () => {
    const path = curvePath([[0.1, -30], [200, 0], [100000, 20]], -30, 20);
    assert.match(path, new RegExp(`^M0\\.0 ${CHART_HEIGHT}\\.0 L[\\d.]+ 40\\.0 L${CHART_WIDTH}\\.0 0\\.0$`));
  });
});

describe("room-light texts", () => {
  it("writes lux and signed offsets", () => {
    assert.equal(luxText(0.44), "0.4");
    assert.equal(luxText(35.4), "35");
    assert.equal(luxText(12000), "12\u2009000");
    assert.equal(signed(5), "+5");
    assert.equal(signed(-8), "\u22128");
    assert.equal(signed(0), "0");
  });

  it("the panel shows the reading or why there is none, in the user's language", () => {
    const status = (over: Partial<AmbientStatus>): AmbientStatus => ({
      availability: "available",
      lux: 120,
      offset: -8,
      curve: [],
      ...over,
    });
    assert.equal(panelLine(status({})), "Room light 120 lx · brightness \u22128");
    assert.equal(panelLine(status({ availability: "off" })), null);
    setLocale("pl");
    assert.equal(panelLine(status({ availability: "noSensor", lux: null })), TABLES.pl.ambient.noSensor);
    assert.equal(panelLine(status({ availability: "vendorUnit" })), TABLES.pl.ambient.vendorUnit);
  });
});
