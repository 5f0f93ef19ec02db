import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  dayBoundaries,
  dragMoment,
  levelAt,
  levelY,
  momentEnd,
  momentPosition,
  phaseBands,
  snapLevel,
  stepMoment,
  sunClock,
  type SunClock,
} from "../../src/chart/timeline-model";
import type { SunStatus, Timing } from "../../src/types";

const MIDNIGHT = 1_749_938_400;
const ZERO: Timing = { nightEnd: 0, dayStart: 0, dayEnd: 0, nightStart: 0 };

function clock(dawn: number, sunrise: number, sunset: number, dusk: number): SunClock {
  return { dawn, sunrise, solarNoon: (sunrise + sunset) / 2, sunset, dusk, real: true };
}

function sun(over: Partial<SunStatus>): SunStatus {
  const at = (minute: number): number => MIDNIGHT + minute * 60;
  return {
    elevation: 10,
    dawn: at(270),
    sunrise: at(310),
    solarNoon: at(750),
    sunset: at(1190),
    dusk: at(1235),
    polar: null,
    nextSunrise: null,
    nextSunset: null,
    ...over,
  };
}

describe("sun clock", () => {
  it("uses the stand-in times without a sun, or for any missing instant", () => {
    const none = sunClock(null, MIDNIGHT);
    assert.deepEqual(none, { dawn: 300, sunrise: 360, solarNoon: 720, sunset: 1080, dusk: 1140, real: false });
    const partial = sunClock(sun({ dusk: null }), MIDNIGHT);
    assert.equal(partial.dusk, 1140);
    assert.equal(partial.sunrise, 310);
    assert.equal(partial.real, false);
    assert.equal(sunClock(sun({}), MIDNIGHT).real, true);
  });

  it("wraps instants of the day before or after into 0–1440", () => {
    const c = sunClock(sun({ dusk: MIDNIGHT + 1440 * 60 + 30 * 60, dawn: MIDNIGHT - 20 * 60 }), MIDNIGHT);
    assert.equal(c.dusk, 30);
    assert.equal(c.dawn, 1420);
  });
});

describe("day boundaries", () => {
  const cases: Array<[string, SunClock, number, number]> = [
    ["dawn 40 min before sunrise", clock(320, 360, 1200, 1240), 400, 1160],
    ["dawn 5 min before sunrise: at least 15 min", clock(355, 360, 1200, 1205), 375, 1185],
    ["sunrise and sunset so close they meet in the middle", clock(600, 700, 760, 860), 730, 730],
  ];
  for (const [name, c, dayFrom, dayTo] of cases) {
    it(name, () => {
      const b = dayBoundaries(c);
      assert.equal(b.dayFrom, dayFrom);
      assert.equal(b.dayTo, dayTo);
    });
  }

  it("gives the bands in order and drops the empty ones", () => {
    const bands = phaseBands(dayBoundaries(clock(600, 700, 760, 860)));
    assert.deepEqual(
      bands.map((b) => [b.phase, b.from, b.to]),
      [
        ["night", 0, 600],
        ["dawn", 600, 700],
        ["morning", 700, 730],
        ["evening", 730, 760],
        ["dusk", 760, 860],
        ["night", 860, 1440],
      ],
    );
  });

  it("clips a night that starts after midnight wraps", () => {
    const bands = phaseBands(dayBoundaries(clock(300, 360, 1380, 1500)));
    assert.equal(bands.at(-1)?.phase, "dusk");
    assert.equal(bands.at(-1)?.to, 1440);
  });
});

describe("level curve", () => {
  const b = dayBoundaries(clock(300, 360, 1080, 1140));
  it("holds the levels between the moments and meets them at the moments", () => {
    assert.equal(levelAt(b, ZERO, 80, 20, 0, "linear"), 20);
    assert.equal(levelAt(b, ZERO, 80, 20, 300, "linear"), 20);
    assert.equal(levelAt(b, ZERO, 80, 20, 720, "linear"), 80);
    assert.equal(levelAt(b, ZERO, 80, 20, 1140, "linear"), 20);
    assert.equal(levelAt(b, ZERO, 80, 20, 1439, "linear"), 20);
    assert.equal(levelAt(b, ZERO, 80, 20, 1440 + 720, "linear"), 80, "minutes wrap");
  });

  it("is halfway at the middle of a transition, in mireds for warmth", () => {
    // nightEnd 300, dayStart 420: the middle is 360.
    assert.equal(levelAt(b, ZERO, 80, 20, 360, "linear"), 50);
    const k = levelAt(b, ZERO, 6500, 3250, 360, "mired");
    assert.ok(Math.abs(1e6 / k - (1e6 / 6500 + 1e6 / 3250) / 2) < 1e-9, `warmth ${k}`);
  });

  it("takes the later level where a segment has no length", () => {
    const squeezed: Timing = { nightEnd: 0, dayStart: -120, dayEnd: 0, nightStart: 0 };
    assert.equal(momentPosition(b, squeezed, "dayStart"), momentPosition(b, squeezed, "nightEnd"));
    assert.equal(levelAt(b, squeezed, 80, 20, 300, "linear"), 80);
  });

  it("maps levels onto the 0–100 drawing space, top is the maximum", () => {
    assert.equal(levelY(100, 0, 100), 0);
    assert.equal(levelY(25, 0, 100), 75);
    assert.equal(levelY(1200, 1200, 6500), 100);
    assert.equal(levelY(9000, 1200, 6500), 0);
  });

  it("rounds levels to the step inside the range", () => {
    assert.equal(snapLevel(1100, 1200, 6500, 50), 1200);
    assert.equal(snapLevel(3424, 1200, 6500, 50), 3400);
    assert.equal(snapLevel(3425, 1200, 6500, 50), 3450);
    assert.equal(snapLevel(101, 0, 100, 1), 100);
  });
});

describe("moving a moment", () => {
  // dawn 300, dayFrom 420, dayTo 1020, dusk 1140.
  const b = dayBoundaries(clock(300, 360, 1080, 1140));

  it("snaps a drag onto the same moment of another metric within 20 minutes", () => {
    const other = 420 + 60;
    assert.equal(dragMoment(b, ZERO, "dayStart", other - 12, [other]), 60);
    assert.equal(dragMoment(b, ZERO, "dayStart", other - 25, [other]), 35);
    assert.equal(dragMoment(b, ZERO, "dayStart", 427, []), 0, "onto its own anchor");
    assert.equal(dragMoment(b, ZERO, "dayStart", 452, []), 30, "to the 5-minute grid");
  });

  it("keeps nightEnd before dayStart and within 240 minutes of dawn", () => {
    assert.equal(dragMoment(b, ZERO, "nightEnd", 600, []), 415 - 300);
    assert.equal(dragMoment(b, ZERO, "nightEnd", 0, []), -240);
    const late: Timing = { ...ZERO, dayStart: 200 };
    assert.equal(dragMoment(b, late, "nightEnd", 900, []), 240, "the anchor's window wins");
  });

  it("steps by the keyboard, stopping on a snap target on the way", () => {
    assert.equal(stepMoment(b, ZERO, "dayEnd", 30, []), 30);
    assert.equal(stepMoment(b, ZERO, "dayEnd", 30, [1030]), 10);
    assert.equal(stepMoment(b, ZERO, "dayEnd", -30, [1030]), -30, "a snap behind is ignored");
    assert.equal(stepMoment(b, { ...ZERO, dayEnd: 20 }, "dayEnd", -30, []), 0, "stops on its own anchor");
    assert.equal(stepMoment(b, { ...ZERO, dayEnd: 20 }, "dayEnd", -5, []), 15);
    assert.equal(stepMoment(b, ZERO, "nightStart", 300, []), 240, "clamped to the anchor's window");
  });

  it("goes to the ends of its range with Home and End", () => {
    assert.equal(momentEnd(b, ZERO, "nightStart", "hi"), 240);
    assert.equal(momentEnd(b, ZERO, "nightStart", "lo"), 1025 - 1140);
    assert.equal(momentEnd(b, ZERO, "nightEnd", "lo"), -240);
  });
});
