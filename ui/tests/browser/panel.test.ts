import assert from "node:assert/strict";
import { describe, it, type TestContext } from "node:test";
import type { Browser, Locator, Page } from "playwright-core";
import type { DisplayStatus, StateSnapshot } from "../../src/types";
import type { TestBackend } from "../support/backend";
import { openWindow, shareBackendAndBrowser, sleep, until, type WindowOptions } from "../support/browser";
import { DELL, LG, display, snapshot, withDisplay } from "../support/fixtures";

let browser: Browser;
let backend: TestBackend;
shareBackendAndBrowser((b, r) => {
  backend = b;
  browser = r;
}, (b) => {
  b.state = snapshot();
});

async function openPanel(t: TestContext, options: WindowOptions = {}): Promise<Page> {
  const { page, context, errors } = await openWindow(browser, backend, "panel", "#/panel", options);
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "the page threw");
  });
  await page.waitForSelector(".panel-card");
  return page;
}

function state(s: StateSnapshot): void {
  backend.emit("lumo://state", s);
}

/** Where the pointer goes for a value on a 0–100 slider. */
async function pointAt(slider: Locator, value: number): Promise<{ x: number; y: number }> {
  const box = await slider.boundingBox();
  assert.ok(box, "slider has no box");
  return { x: box.x + 8 + ((box.width - 16) * value) / 100, y: box.y + box.height / 2 };
}

async function sliderValue(slider: Locator): Promise<number> {
  return Number(await slider.inputValue());
}

const levels = (s: StateSnapshot, metric: "brightness" | "contrast", value: number): StateSnapshot => ({
  ...s,
  displays: s.displays.map((d) => ({ ...d, [metric]: { ...d[metric], value } })),
});

describe("panel sliders", () => {
  it("keeps one write in flight, sends the latest value and spaces the calls", async (t) => {
    let inFlight = 0;
    let maxInFlight = 0;
    const answered: number[] = [];
    backend.handle("set_all_levels", async () => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await sleep(120);
      inFlight--;
      answered.push(Date.now());
      return null;
    });
    const page = await openPanel(t);
    const slider = page.getByRole("slider", { name: "Brightness for all displays" });
    assert.equal(await sliderValue(slider), 70, "the together track shows the highest level");

    const start = await pointAt(slider, 70);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let v = 68; v >= 20; v -= 2) {
      const p = await pointAt(slider, v);
      await page.mouse.move(p.x, p.y);
      await sleep(10);
    }
    await page.mouse.up();
    const final = await sliderValue(slider);
    await until("the writes to settle", () => inFlight === 0 && backend.callsOf("set_all_levels").at(-1)?.args["percent"] === final);
    await sleep(300);

    const calls = backend.callsOf("set_all_levels");
    assert.ok(final <= 21, `the slider ended at ${final}`);
    assert.equal(maxInFlight, 1, "never two writes at once");
    assert.ok(calls.length >= 2 && calls.length < 20, `${calls.length} calls for 25 moves`);
    assert.deepEqual(calls[0]?.args, { metric: "brightness", percent: calls[0]?.args["percent"] });
    assert.equal(calls.at(-1)?.args["percent"], final, "the last value sent is where the slider stopped");
    const percents = calls.map((c) => Number(c.args["percent"]));
    assert.deepEqual([...percents].sort((a, b) => b - a), percents, "values only ever move one way");
    assert.equal(backend.callsOf("set_level").length, 0);
  });

  it("does not jump under the pointer while snapshots arrive, then places the next value at once", async (t) => {
    const page = await openPanel(t, { reducedMotion: "no-preference" });
    const slider = page.getByRole("slider", { name: "Brightness for all displays" });
    const value = page.locator(".track").first().locator(".track-value");

    const start = await pointAt(slider, 70);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    const p = await pointAt(slider, 30);
    await page.mouse.move(p.x, p.y);
    state(levels(backend.state as StateSnapshot, "brightness", 90));
    await sleep(150);
    assert.equal(await sliderValue(slider), 30, "the slider stays under the pointer");
    assert.equal(await value.textContent(), "30%");
    await page.mouse.up();
    await until("the last value to be sent", () => backend.callsOf("set_all_levels").at(-1)?.args["percent"] === 30);
    await sleep(100);

    // The backend took a slightly different value: it is placed without a glide.
    state(levels(backend.state as StateSnapshot, "brightness", 34));
    // Well under the five-second glide.
    await until("the slider to take the backend's value", async () => (await sliderValue(slider)) === 34, 1000);
    assert.equal(await value.textContent(), "34%");

    // A change from elsewhere glides over five seconds.
    state(levels(backend.state as StateSnapshot, "brightness", 84));
    await until("the slider to pass through a value on the way", async () => {
      const v = await sliderValue(slider);
      return v > 34 && v < 84;
    }, 3000);
  });

  it("jumps instead of gliding when the user prefers reduced motion", async (t) => {
    const page = await openPanel(t, { reducedMotion: "reduce" });
    const slider = page.getByRole("slider", { name: "Contrast for all displays" });
    assert.equal(await sliderValue(slider), 50);
    state(levels(backend.state as StateSnapshot, "contrast", 20));
    await until("contrast to move", async () => (await sliderValue(slider)) === 20, 1000);
  });

  it("writes one display's level, keyboard included, after switching to each monitor", async (t) => {
    const page = await openPanel(t);
    await page.getByRole("tab", { name: "Each monitor" }).click();
    const tab = page.getByRole("tab", { name: "Each monitor" });
    assert.equal(await tab.getAttribute("aria-selected"), "true");
    assert.ok(await tab.evaluate((el) => el === document.activeElement), "focus stays on the clicked tab");

    const contrast = page.getByRole("slider", { name: "Contrast for LG UltraFine" });
    await contrast.focus();
    await page.keyboard.press("ArrowRight");
    await until("a set_level call", () => backend.callsOf("set_level").length > 0);
    assert.deepEqual(backend.callsOf("set_level")[0]?.args, {
      id: LG,
      metric: "contrast",
      percent: 51,
      holdSchedule: true,
    });

    const warmth = page.getByRole("slider", { name: "Screen warmth" }).first();
    await warmth.focus();
    await page.keyboard.press("ArrowLeft");
    await until("a colour call", () => backend.callsOf("set_color_temperature").length > 0);
    assert.deepEqual(backend.callsOf("set_color_temperature")[0]?.args, {
      kelvin: 4190,
      id: DELL,
      holdSchedule: true,
    });
  });

  it("moves between the grouping tabs with the arrow keys", async (t) => {
    const page = await openPanel(t);
    const all = page.getByRole("tab", { name: "All displays" });
    await all.focus();
    await page.keyboard.press("ArrowRight");
    const each = page.getByRole("tab", { name: "Each monitor" });
    assert.ok(await each.evaluate((el) => el === document.activeElement));
    assert.equal(await each.getAttribute("tabindex"), "0");
    assert.equal(await all.getAttribute("tabindex"), "-1");
    await page.keyboard.press("ArrowRight");
    assert.ok(await all.evaluate((el) => el === document.activeElement), "wraps to the first tab");
  });
});

describe("panel structure", () => {
  it("says while a full-screen program keeps the colour neutral, in either language", async (t) => {
    const page = await openPanel(t);
    const note = page.locator("#fullscreen-note");
    assert.equal(await note.count(), 0);
    const base = snapshot();
    state({ ...base, color: { ...base.color, fullscreen: true, fullscreenApp: "mpv" } });
    await until("the note", async () => (await note.textContent()) === "Neutral colour while mpv is full-screen.");
    state({ ...base, locale: "pl", color: { ...base.color, fullscreen: true, fullscreenApp: null } });
    await until("the Polish note", async () =>
      (await note.textContent()) === "Barwa neutralna, dopóki na pierwszym planie jest program pełnoekranowy.");
    state(base);
    await until("no note", async () => (await note.count()) === 0);
  });

  it("shows one display as the together row without tabs, and a display without controls as a note", async (t) => {
    backend.state = snapshot({ displays: [display(DELL, "DELL U2720Q")] });
    const page = await openPanel(t);
    assert.equal(await page.getByRole("tab").count(), 0);
    assert.equal(await page.getByRole("slider", { name: "Brightness for all displays" }).count(), 1);

    const bare = display(LG, "Projector", {
      brightness: { supported: false, value: null },
      contrast: { supported: false, value: null },
    });
    state(snapshot({ displays: [display(DELL, "DELL U2720Q"), bare] }));
    await page.getByRole("tab", { name: "Each monitor" }).click();
    const row = page.getByRole("region", { name: "Projector" });
    await row.getByText("This display has no picture controls we can drive.").waitFor();
    assert.equal(await row.getByRole("slider").count(), 0, "not even warmth");
  });

  it("says colour is unavailable on a display with HDR on, and gives the warmth back when HDR goes off", async (t) => {
    const hdr = (on: boolean) => (d: DisplayStatus): DisplayStatus => ({
      ...d,
      warmth: { ...d.warmth, hdr: on, supported: !on, tracked: !on },
      acceptsColor: !on,
    });
    backend.state = withDisplay(snapshot(), LG, hdr(true));
    const page = await openPanel(t);
    await page.getByText("LG UltraFine: colour is unavailable while HDR is on.").waitFor();
    assert.equal(await page.getByRole("slider", { name: "Screen warmth" }).count(), 1, "DELL still takes colour");

    await page.getByRole("tab", { name: "Each monitor" }).click();
    const lg = page.getByRole("region", { name: "LG UltraFine" });
    await lg.getByText("Colour is unavailable while HDR is on.").waitFor();
    assert.equal(await lg.getByRole("slider", { name: "Screen warmth" }).count(), 0);
    const dell = page.getByRole("region", { name: "DELL U2720Q" });
    assert.equal(await dell.getByText("Colour is unavailable while HDR is on.").count(), 0);

    // HDR on both: the HDR notes say why, not the note for hardware without colour.
    const both = withDisplay(withDisplay(snapshot(), LG, hdr(true)), DELL, hdr(true));
    state({ ...both, color: { ...both.color, supported: false } });
    await dell.getByText("Colour is unavailable while HDR is on.").waitFor();
    assert.equal(await page.getByText("No screen here accepts a colour change", { exact: false }).count(), 0);

    state(snapshot());
    await lg.getByRole("slider", { name: "Screen warmth" }).waitFor();
    assert.equal(await page.getByText("colour is unavailable while HDR is on", { exact: false }).count(), 0);
  });

  it("names the system's own adjustment and hands a control back and forth", async (t) => {
    const s = withDisplay(snapshot(), DELL, (d) => ({
      ...d,
      brightness: { ...d.brightness, driver: "system", tracked: false },
      contrast: { ...d.contrast, systemDriven: true },
    }));
    backend.state = s;
    const page = await openPanel(t);
    await page.getByRole("tab", { name: "Each monitor" }).click();
    const row = page.getByRole("region", { name: "DELL U2720Q" });
    await row.getByText("The system is adjusting this").waitFor();
    await row.getByText("The system also adjusts this").waitFor();
    await row.getByRole("button", { name: "Follow the sun" }).click();
    await row.getByRole("button", { name: "Let the system do it" }).click();
    await until("two driver changes", () => backend.callsOf("set_driver").length === 2);
    assert.deepEqual(
      backend.callsOf("set_driver").map((c) => c.args),
      [
        { id: DELL, metric: "brightness", driver: "sun" },
        { id: DELL, metric: "contrast", driver: "system" },
      ],
    );
  });

  it("says Windows on Windows", async (t) => {
    backend.state = withDisplay(snapshot(), DELL, (d) => ({
      ...d,
      brightness: { ...d.brightness, driver: "system" },
      contrast: { ...d.contrast, systemDriven: true },
    }));
    const page = await openPanel(t, { windows: true });
    await page.getByRole("tab", { name: "Each monitor" }).click();
    await page.getByText("Windows is adjusting this").waitFor();
    await page.getByRole("button", { name: "Let Windows do it" }).waitFor();
  });

  it("reports rival colour apps with the list formatter and silences each", async (t) => {
    backend.state = snapshot({
      color: { ...snapshot().color, rivals: ["f.lux", "Iris"] },
    });
    const page = await openPanel(t);
    await page.getByText("Similar apps found: f.lux and Iris").waitFor();
    await page.getByRole("button", { name: "Don't tell me about these" }).click();
    await until("both silenced", () => backend.callsOf("silence_color_app").length === 2);
    assert.deepEqual(
      backend.callsOf("silence_color_app").map((c) => c.args["name"]),
      ["f.lux", "Iris"],
    );
    await page.getByRole("button", { name: "Let the other app do it" }).click();
    await until("a pause for all", () => backend.callsOf("pause_warmth").length === 1);
    assert.deepEqual(backend.callsOf("pause_warmth")[0]?.args, { until: { kind: "indefinitely" }, id: null });
  });

  it("shows the schedule hold in the status line and resumes it", async (t) => {
    backend.state = snapshot({ overrideActive: true, overrideUntil: snapshot().now + 3600 });
    const page = await openPanel(t);
    const status = page.getByRole("status");
    assert.match((await status.textContent()) ?? "", /^Yours until \d\d.\d\d/);
    await status.getByRole("button", { name: "Resume" }).click();
    await until("resume_schedule", () => backend.callsOf("resume_schedule").length === 1);

    state(snapshot());
    await until("the sun text", async () => (await status.textContent()) === `Sunset ${await clock(page, snapshot().sun?.nextSunset ?? 0)} · in 1 h 25 min`);
    state(snapshot({ coordinates: null, sun: null }));
    await status.getByRole("button", { name: "Set a location" }).click();
    await until("open_settings", () => backend.callsOf("open_settings").length === 1);
    assert.deepEqual(backend.callsOf("open_settings")[0]?.args, { section: "location" });
  });

  it("shows the room's light and its effect under the status while brightness follows it", async (t) => {
    const following = (ambient: Partial<StateSnapshot["ambient"]>): StateSnapshot => {
      const base = snapshot();
      return {
        ...base,
        settings: { ...base.settings, ambientLight: { ...base.settings.ambientLight, enabled: true } },
        ambient: { ...base.ambient, ...ambient },
      };
    };
    backend.state = following({ availability: "available", lux: 35.4, offset: -12 });
    const page = await openPanel(t);
    const line = page.locator(".panel-ambient");
    assert.equal(await line.textContent(), "Room light 35 lx · brightness \u221212");
    state(following({ availability: "noService", lux: null, offset: 0 }));
    await until("why there is no reading", async () =>
      (await line.textContent()) === "Unavailable: the light sensor service is not running (on Linux, iio-sensor-proxy).");
    state(snapshot());
    await until("no line while the feature is off", async () => (await line.count()) === 0);
  });
});

async function clock(page: Page, unix: number): Promise<string> {
  return page.evaluate(
    (t) => new Date(t * 1000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }),
    unix,
  );
}

describe("pause chooser and quit confirmation", () => {
  it("opens on the first choice, closes on Escape without closing the panel, then Escape closes it", async (t) => {
    const page = await openPanel(t);
    const pause = page.getByRole("button", { name: "Pause colour" });
    await pause.click();
    const dialog = page.getByRole("dialog", { name: "Pause the colour for" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["1 hour", "Until sunrise", "Until I resume"]);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "1 hour");

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    assert.ok(await pause.evaluate((el) => el === document.activeElement), "focus returns to the button");
    await sleep(100);
    assert.equal(backend.callsOf("close_popover").length, 0, "the first Escape only closes the chooser");

    await page.keyboard.press("Escape");
    await until("close_popover", () => backend.callsOf("close_popover").length === 1);
    assert.deepEqual(backend.callsOf("close_popover")[0]?.args, { label: "panel" });
  });

  it("pauses for the chosen length and offers sunrise only when there is one to wait for", async (t) => {
    const page = await openPanel(t);
    await page.getByRole("button", { name: "Pause colour" }).click();
    await page.getByRole("button", { name: "1 hour" }).click();
    await until("pause_warmth", () => backend.callsOf("pause_warmth").length === 1);
    assert.deepEqual(backend.callsOf("pause_warmth")[0]?.args, { until: { kind: "minutes", minutes: 60 }, id: null });

    // The backend pauses until the snapshot's next sunrise and refuses when there is none.
    const sun = snapshot().sun!;
    const cases: Array<[string, StateSnapshot, boolean]> = [
      ["no location", snapshot({ sun: null, coordinates: null }), false],
      ["midnight sun", snapshot({ sun: { ...sun, polar: "day", sunrise: null, sunset: null, nextSunrise: null } }), false],
      [
        "polar night ending tomorrow",
        snapshot({ sun: { ...sun, polar: "night", sunrise: null, sunset: null, nextSunrise: sun.nextSunrise! + 86_400 } }),
        true,
      ],
      ["an ordinary evening", snapshot(), true],
    ];
    const dialog = page.getByRole("dialog");
    for (const [name, s, offered] of cases) {
      state(s);
      await sleep(100);
      await page.getByRole("button", { name: "Pause colour" }).click();
      await dialog.waitFor();
      const expected = offered ? ["1 hour", "Until sunrise", "Until I resume"] : ["1 hour", "Until I resume"];
      assert.deepEqual(await dialog.getByRole("button").allTextContents(), expected, name);
      await page.mouse.click(5, 5);
      await dialog.waitFor({ state: "hidden" });
    }
  });

  it("shows a refused pause or action until it is dismissed or another action starts", async (t) => {
    backend.handle("pause_warmth", () => {
      throw "there is no sunrise to wait for: set a location, or choose another length";
    });
    const page = await openPanel(t);
    await page.getByRole("button", { name: "Pause colour" }).click();
    await page.getByRole("button", { name: "Until sunrise" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.locator(".notice-text").textContent(),
      "there is no sunrise to wait for: set a location, or choose another length",
    );
    const height = (await page.viewportSize())?.height ?? 0;
    state(snapshot({ now: snapshot().now + 60 }));
    await sleep(100);
    assert.equal(await alert.count(), 1, "a snapshot keeps it");
    assert.ok(((await page.viewportSize())?.height ?? 0) >= height, "the window grew to show it");

    await alert.getByRole("button", { name: "Dismiss" }).click();
    await alert.waitFor({ state: "hidden" });

    backend.handle("set_follow_sun", () => {
      throw "could not save the settings: disk full";
    });
    await page.getByRole("checkbox", { name: "Follow the sun" }).click();
    await until("the second failure", async () => (await alert.count()) === 1);
    backend.handle("set_follow_sun", () => null);
    await page.getByRole("checkbox", { name: "Follow the sun" }).click();
    await alert.waitFor({ state: "hidden" });
  });

  it("shows a paused colour and resumes it", async (t) => {
    const until1 = snapshot().now + 1800;
    const paused = snapshot({
      displays: snapshot().displays.map((d) => ({ ...d, warmth: { ...d.warmth, paused: true, pausedUntil: until1, tracked: false } })),
    });
    backend.state = paused;
    const page = await openPanel(t);
    const resume = page.getByRole("button", { name: "Resume colour" });
    assert.equal(await resume.getAttribute("aria-pressed"), "true");
    assert.match((await page.locator(".track-scheduled").last().textContent()) ?? "", /^Paused until \d\d.\d\d/);
    await resume.click();
    await until("resume_warmth", () => backend.callsOf("resume_warmth").length === 1);
    assert.deepEqual(backend.callsOf("resume_warmth")[0]?.args, { id: null });
  });

  it("asks before quitting", async (t) => {
    const page = await openPanel(t);
    const quitButton = page.getByRole("button", { name: "Quit Ambrelle" });
    await quitButton.click();
    const dialog = page.getByRole("dialog", { name: "Quit Ambrelle?" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: "hidden" });
    await quitButton.click();
    await dialog.getByRole("button", { name: "Quit" }).click();
    await until("quit", () => backend.callsOf("quit").length === 1);
  });

  it("follows the sun switch both ways", async (t) => {
    const page = await openPanel(t);
    const follow = page.getByRole("checkbox", { name: "Follow the sun" });
    assert.ok(await follow.isChecked());
    await follow.click();
    await until("set_follow_sun", () => backend.callsOf("set_follow_sun").length === 1);
    assert.deepEqual(backend.callsOf("set_follow_sun")[0]?.args, { enabled: false });
    state(snapshot({ settings: { ...snapshot().settings, followSun: false } }));
    await until("the status", async () => (await page.getByRole("status").textContent()) === "Automatic brightness is off");
    assert.ok(!(await follow.isChecked()));
  });
});

describe("window fitting", () => {
  it("asks for the content height, and scrolls the body when the backend caps the window", async (t) => {
    const many = Array.from({ length: 6 }, (_, i) => display(`display\\mon${i}`, `Monitor ${i + 1}`));
    backend.state = snapshot({ displays: many });
    const page = await openPanel(t);
    await page.getByRole("tab", { name: "Each monitor" }).click();
    await until("a capped fit", () => backend.callsOf("fit_window").some((c) => Number(c.args["height"]) > 640));
    await sleep(200);
    const fit = backend.callsOf("fit_window").at(-1);
    assert.equal(fit?.args["label"], "panel");
    const asked = Number(fit?.args["height"]);
    const body = await page.locator(".panel-body").evaluate((el) => ({
      maxHeight: parseFloat(getComputedStyle(el).maxHeight),
      overflow: getComputedStyle(el).overflowY,
      scrollHeight: el.scrollHeight,
    }));
    assert.equal(body.overflow, "auto");
    assert.equal(body.maxHeight, body.scrollHeight - (asked - 640));
    const page640 = await page.evaluate(() => ({
      app: Math.ceil(document.getElementById("app")!.getBoundingClientRect().height),
      view: document.documentElement.clientHeight,
    }));
    assert.equal(page640.view, 640);
    assert.ok(page640.app <= 640, `the card fits the window (${page640.app})`);

    const before = backend.callsOf("fit_window").length;
    state(levels(backend.state as StateSnapshot, "brightness", 10));
    await sleep(200);
    assert.equal(backend.callsOf("fit_window").length, before, "a level change does not refit");
  });
});
