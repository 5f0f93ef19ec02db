import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import {
  ago,
  clockTime,
  coordinates,
  kelvin,
  localMidnight,
  percent,
  relativeFuture,
  span,
} from "../../src/format/format";
import { setLocale } from "../../src/i18n";

const NOW = 1_750_000_000;
const min = (n: number): number => n * 60;
let savedTz: string | undefined;

before(() => {
  savedTz = process.env["TZ"];
});
after(() => {
  if (savedTz === undefined) delete process.env["TZ"];
  else process.env["TZ"] = savedTz;
});
afterEach(() => {
  setLocale("en");
});

describe("relative future", () => {
  it("counts down in minutes, hours, and hours with minutes", () => {
    const cases: Array<[number, string]> = [
      [-min(5), "now"],
      [0, "now"],
      [20, "in 0 min"],
      [40, "in 1 min"],
      [min(59), "in 59 min"],
      [min(60), "in 1 h"],
      [min(61), "in 1 h 1 min"],
      [min(125), "in 2 h 5 min"],
      [min(24 * 60), "in 24 h"],
    ];
    for (const [offset, text] of cases) assert.equal(relativeFuture(NOW + offset, NOW), text, `+${offset}s`);
  });

  it("speaks Polish", () => {
    setLocale("pl");
    assert.equal(relativeFuture(NOW + min(120), NOW), "za 2 godz.");
    assert.equal(relativeFuture(NOW + min(95), NOW), "za 1 godz. 35 min");
  });
});

describe("span", () => {
  it("takes the absolute rounded minutes", () => {
    const cases: Array<[number, string]> = [
      [0, "0 min"], [-45, "45 min"], [59.4, "59 min"], [59.6, "1 h 0 min"], [-125, "2 h 5 min"],
    ];
    for (const [minutes, text] of cases) assert.equal(span(minutes), text, `${minutes}`);
  });
});

describe("ago", () => {
  it("uses plural forms in both languages", () => {
    const cases: Array<[number, string, string]> = [
      [0, "just now", "przed chwilą"],
      [29, "just now", "przed chwilą"],
      [min(1), "a minute ago", "minutę temu"],
      [min(3), "3 minutes ago", "3 minuty temu"],
      [min(5), "5 minutes ago", "5 minut temu"],
      [min(22), "22 minutes ago", "22 minuty temu"],
      [min(60), "an hour ago", "godzinę temu"],
      [min(130), "2 hours ago", "2 godziny temu"],
      [min(12 * 60), "12 hours ago", "12 godzin temu"],
    ];
    for (const [elapsed, english, polish] of cases) {
      setLocale("en");
      assert.equal(ago(NOW - elapsed, NOW), english, `en ${elapsed}s`);
      setLocale("pl");
      assert.equal(ago(NOW - elapsed, NOW), polish, `pl ${elapsed}s`);
    }
  });

  it("treats a time in the future as just now", () => {
    assert.equal(ago(NOW + min(10), NOW), "just now");
  });
});

describe("places and units", () => {
  it("writes coordinates with hemispheres", () => {
    assert.equal(coordinates(52.2297, 21.0122), "52.230° N, 21.012° E");
    assert.equal(coordinates(-33.8688, -151.2093), "33.869° S, 151.209° W");
    assert.equal(coordinates(0, 0), "0.000° N, 0.000° E");
  });

  it("formats kelvin rounded and percent as given", () => {
    assert.equal(kelvin(3399.6), "3400 K");
    assert.equal(percent(40), "40%");
  });
});

describe("clock", () => {
  it("shows a dash for no time and two-digit hours and minutes otherwise", () => {
    process.env["TZ"] = "UTC";
    assert.equal(clockTime(null), "—");
    const text = clockTime(Date.UTC(2025, 0, 2, 7, 5) / 1000);
    assert.match(text, /07.05/);
  });

  it("finds local midnight in the local time zone", () => {
    process.env["TZ"] = "Europe/Warsaw";
    // 2025-03-30 is the spring-forward day in Warsaw: 23 hours long.
    const noon = Date.UTC(2025, 2, 30, 10, 0) / 1000;
    assert.equal(localMidnight(noon), Date.UTC(2025, 2, 29, 23, 0) / 1000);
    const early = Date.UTC(2025, 0, 1, 23, 30) / 1000; // 00:30 on 2 January local
    assert.equal(localMidnight(early), Date.UTC(2025, 0, 1, 23, 0) / 1000);
  });
});
