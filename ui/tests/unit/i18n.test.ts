import assert from "node:assert/strict";
import { afterEach, describe, it } from "node:test";
import { fill, joinList, plural, pluralForm, setLocale, sourceName, TABLES } from "../../src/i18n";
import type { Plural } from "../../src/i18n/table";

afterEach(() => {
  setLocale("en");
});

describe("plural rules", () => {
  it("English: one for exactly 1, other for everything else", () => {
    const cases: Array<[number, string]> = [[0, "other"], [1, "one"], [2, "other"], [11, "other"], [21, "other"], [-1, "one"]];
    for (const [n, form] of cases) assert.equal(pluralForm("en", n), form, `n=${n}`);
  });

  it("Polish: one, few for 2–4 outside the teens, many otherwise", () => {
    const cases: Array<[number, string]> = [
      [1, "one"], [2, "few"], [3, "few"], [4, "few"], [5, "many"], [11, "many"], [12, "many"],
      [14, "many"], [21, "many"], [22, "few"], [24, "few"], [25, "many"], [101, "many"],
      [102, "few"], [112, "many"], [113, "many"], [114, "many"], [122, "few"], [0, "many"], [-3, "few"],
    ];
    for (const [n, form] of cases) assert.equal(pluralForm("pl", n), form, `n=${n}`);
  });

  it("falls back to `other` when an entry lacks the form", () => {
    const entry: Plural = { one: "one {}", other: "other {}" };
    setLocale("pl");
    assert.equal(plural(entry, 3), "other {}");
    assert.equal(plural(entry, 1), "one {}");
  });

  it("picks the Polish count texts", () => {
    setLocale("pl");
    const scan = TABLES.pl.settings.monitors.scanFound;
    assert.equal(fill(plural(scan, 1), 1), "Znaleziono 1 monitor.");
    assert.equal(fill(plural(scan, 3), 3), "Znaleziono 3 monitory.");
    assert.equal(fill(plural(scan, 13), 13), "Znaleziono 13 monitorów.");
    assert.equal(fill(plural(scan, 22), 22), "Znaleziono 22 monitory.");
  });
});

describe("texts", () => {
  it("fill puts arguments in order and leaves missing ones empty", () => {
    assert.equal(fill("{} h {} min", 2, 5), "2 h 5 min");
    assert.equal(fill("in {} min"), "in  min");
    assert.equal(fill("no places", 1), "no places");
  });

  it("joins lists with the current language's conjunction", () => {
    assert.equal(joinList(["f.lux", "Iris"]), "f.lux and Iris");
    setLocale("pl");
    assert.equal(joinList(["f.lux", "Iris", "Redshift"]), "f.lux, Iris i Redshift");
  });

  it("names the operating system's location service in the current language", () => {
    setLocale("pl");
    assert.equal(sourceName("Windows location service"), TABLES.pl.sources.windowsLocationService);
    assert.equal(sourceName("GeoClue location service"), TABLES.pl.sources.geoclueLocationService);
    assert.equal(sourceName("ipwho.example"), "ipwho.example");
  });

  type Leaf = { path: string; value: string };
  function leaves(node: unknown, path = ""): Leaf[] {
    if (typeof node === "string") return [{ path, value: node }];
    return Object.entries(node as Record<string, unknown>).flatMap(([k, v]) =>
      leaves(v, path ? `${path}.${k}` : k),
    );
  }
  const places = (text: string): number => text.split("{}").length - 1;

  it("gives Polish every English entry with the same arguments", () => {
    const english = leaves(TABLES.en);
    const polish = new Map(leaves(TABLES.pl).map((l) => [l.path, l.value]));
    for (const { path, value } of english) {
      const other = polish.get(path);
      assert.notEqual(other, undefined, `pl lacks ${path}`);
      if (/\.(one|few|many)$/.test(path) && !value.includes("{}")) continue;
      assert.equal(places(other ?? ""), places(value), `${path} takes ${places(value)} arguments`);
    }
    for (const path of polish.keys()) {
      const known = english.some((l) => l.path === path) || /\.(few|many)$/.test(path);
      assert.ok(known, `pl has an entry English lacks: ${path}`);
    }
  });

  it("never names another operating system's colour or brightness feature", () => {
    for (const code of ["en", "pl"] as const) {
      for (const { path, value } of leaves(TABLES[code])) {
        assert.doesNotMatch(value, /macOS|Night Shift/, `${code} ${path}`);
      }
    }
  });

  it("freezes the tables", () => {
    assert.ok(Object.isFrozen(TABLES.en.panel));
    assert.ok(Object.isFrozen(TABLES.pl.format.agoHours));
  });
});

describe("error texts", () => {
  it("shows the backend's text as is, an error's message, and a generic text otherwise", async () => {
    const { errorText } = await import("../../src/shell/errors");
    assert.equal(errorText("DELL did not accept a brightness change"), "DELL did not accept a brightness change");
    assert.equal(errorText(new Error("socket closed")), "socket closed");
    assert.equal(errorText({ code: 7 }), "Something went wrong");
    setLocale("pl");
    assert.equal(errorText(undefined), "Coś poszło nie tak");
  });
});
