import assert from "node:assert/strict";
import { describe, it, type TestContext } from "node:test";
import type { Browser, Page } from "playwright-core";
import type { Settings, StateSnapshot } from "../../src/types";
import type { TestBackend } from "../support/backend";
import { openWindow, shareBackendAndBrowser, sleep, until } from "../support/browser";
import { DELL, LG, display, snapshot } from "../support/fixtures";

let browser: Browser;
let backend: TestBackend;
shareBackendAndBrowser((b, r) => {
  backend = b;
  browser = r;
}, (b) => {
  b.state = snapshot();
});

const current = (): StateSnapshot => backend.state as StateSnapshot;

/** Makes save_settings take effect and publish, as the real backend does. */
function applySaves(): void {
  backend.handle("save_settings", (args) => {
    backend.state = { ...current(), settings: args["settings"] as Settings };
    setTimeout(() => backend.emit("lumo://state", current()), 0);
    return null;
  });
}

async function openSettings(t: TestContext, host: { framed?: boolean } = {}): Promise<Page> {
  const options = host.framed ? { framed: true } : { windows: true };
  const { page, context, errors } = await openWindow(browser, backend, "settings", "#/settings", options);
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "the page threw");
  });
  await page.setViewportSize({ width: 900, height: 700 });
  await page.waitForSelector(".settings-nav");
  return page;
}

const bannerText = (page: Page): Promise<string | null> => page.locator(".banner").textContent();

describe("settings window frame", () => {
  it("draws its own title bar unless the host's window manager frames the window", async (t) => {
    for (const framed of [false, true]) {
      const page = await openSettings(t, { framed });
      assert.equal(await page.locator(".title-bar").count(), framed ? 0 : 1, `framed: ${framed}`);
      assert.equal(await page.locator(".caption-button").count(), framed ? 0 : 3, `framed: ${framed}`);
      assert.equal(await page.locator(".settings-window.is-framed").count(), framed ? 1 : 0, `framed: ${framed}`);
    }
  });
});

describe("settings location", () => {
  it("keeps typed text through snapshots and checks the numbers before saving", async (t) => {
    const page = await openSettings(t);
    await page.locator("#nav-location").click();
    await page.locator("#source-manual").click();
    const lat = page.locator("#latitude");
    await lat.fill("");
    await lat.pressSequentially("48.85");
    backend.emit("lumo://state", snapshot({ locationLabel: "Somewhere else", now: current().now + 120 }));
    await until("the summary follows the snapshot", async () =>
      (await page.locator(".summary-place").textContent()) === "Somewhere else",
    );
    assert.equal(await lat.inputValue(), "48.85", "the field kept its text");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "latitude", "and the focus");
    await lat.pressSequentially("66");
    assert.equal(await lat.inputValue(), "48.8566", "typing carries on");

    await lat.fill("");
    await page.locator("#location-name").fill("  Paris ");
    await page.locator("#save-location").click();
    await page.getByRole("alert").waitFor();
    assert.equal(await bannerText(page), "Enter a latitude and a longitude.");
    assert.equal(backend.callsOf("set_manual_location").length, 0);
    assert.equal(await page.locator("#location-name").inputValue(), "  Paris ", "the banner kept what was typed");

    await lat.fill("48.8566");
    await page.locator("#save-location").click();
    await page.getByRole("status").filter({ hasText: "Location saved." }).waitFor();
    assert.deepEqual(backend.callsOf("set_manual_location")[0]?.args, {
      latitude: 48.8566,
      longitude: 21.0122,
      label: "Paris",
    });
  });

  it("choosing a source card alone sends nothing and a section switch forgets it", async (t) => {
    const page = await openSettings(t);
    await page.locator("#nav-location").click();
    await page.locator("#source-manual").click();
    await page.locator("#latitude").waitFor();
    await page.locator("#nav-monitors").click();
    await page.locator("#nav-location").click();
    assert.equal(await page.locator("#source-auto").getAttribute("aria-checked"), "true");
    assert.equal(await page.locator("#latitude").count(), 0);
    const commands = new Set(backend.calls.map((c) => c.command));
    assert.deepEqual([...commands].sort(), ["get_state"]);
  });

  it("shows a failed detection in the banner and the busy state while it runs", async (t) => {
    let finish = (): void => {};
    backend.handle("detect_location_now", () => new Promise((_, reject) => {
      finish = () => reject("could not determine your location; enter it manually");
    }));
    const page = await openSettings(t);
    await page.locator("#nav-location").click();
    await page.locator("#detect-now").click();
    await page.getByText("Looking up your location…").waitFor();
    assert.equal(await page.locator("#detect-now").isDisabled(), true);
    finish();
    await page.getByRole("alert").waitFor();
    assert.equal(await bannerText(page), "could not determine your location; enter it manually");
    assert.equal(await page.locator("#detect-now").isDisabled(), false);
  });
});

describe("settings monitors", () => {
  it("sends a trimmed name, and null for the hardware name", async (t) => {
    backend.state = snapshot({
      displays: [display(DELL, "DELL U2720Q"), { ...display(LG, "Desk"), hardwareName: "LG UltraFine" }],
    });
    const page = await openSettings(t);
    await page.locator("#nav-monitors").click();
    const cases: Array<[string, string, string | null]> = [
      ["#display-name-0", "  Left  ", "Left"],
      ["#display-name-1", "LG UltraFine", null],
    ];
    for (const [input, typed] of cases) {
      await page.locator(input).fill(typed);
      await page.locator(input).press("Enter");
    }
    await until("both renames", () => backend.callsOf("set_display_name").length === 2);
    assert.deepEqual(
      backend.callsOf("set_display_name").map((c) => c.args),
      cases.map(([, , name], i) => ({ id: i === 0 ? DELL : LG, name })),
    );
    await page.locator("#hardware-name-1").click();
    await until("the link", () => backend.callsOf("set_display_name").length === 3);
    assert.deepEqual(backend.callsOf("set_display_name")[2]?.args, { id: LG, name: null });
  });

  it("keeps a name being typed while snapshots change the card around it", async (t) => {
    const page = await openSettings(t);
    await page.locator("#nav-monitors").click();
    const input = page.locator("#display-name-0");
    await input.fill("");
    await input.pressSequentially("Left ");
    const changed = snapshot({
      displays: [display(DELL, "DELL U2720Q", { contrast: { supported: false } }), display(LG, "LG UltraFine")],
      now: current().now + 60,
    });
    backend.emit("lumo://state", changed);
    await page.getByText("Brightness.", { exact: true }).waitFor();
    assert.equal(await input.inputValue(), "Left ", "the typed text stays");
    await input.pressSequentially("screen");
    await input.press("Enter");
    await until("the rename", () => backend.callsOf("set_display_name").length === 1);
    assert.deepEqual(backend.callsOf("set_display_name")[0]?.args, { id: DELL, name: "Left screen" });
  });

  it("shows the scan busy for at least half a second and reports what it found", async (t) => {
    const page = await openSettings(t);
    await page.locator("#nav-monitors").click();
    backend.handle("get_state", () => snapshot({ displays: [display(DELL, "DELL U2720Q")] }));
    const started = Date.now();
    await page.locator("#scan-monitors").click();
    await page.getByText("Looking for your displays…").waitFor();
    await page.getByRole("status").filter({ hasText: "The scan found 1 monitor." }).waitFor();
    assert.ok(Date.now() - started >= 480, "busy for at least half a second");
    assert.equal(await page.locator(".display-card").count(), 1);

    backend.handle("refresh_displays", () => {
      throw "display scan did not finish: the worker is gone";
    });
    await page.locator("#scan-monitors").click();
    await page.getByRole("alert").waitFor();
    assert.equal(await bannerText(page), "display scan did not finish: the worker is gone");
  });
});

describe("settings schedule", () => {
  const dot = (page: Page, metric: string, moment: string) => page.locator(`#tl-${metric}-moment-${moment}`);

  it("does not rebuild during a drag, saves once on release and shows the edit until confirmed", async (t) => {
    backend.handle("save_settings", async () => {
      await sleep(400);
      return null;
    });
    const page = await openSettings(t);
    const handle = dot(page, "brightness", "dayEnd");
    await handle.click();
    await sleep(100);
    assert.equal(backend.callsOf("save_settings").length, 0, "a click moves nothing and saves nothing");
    await handle.evaluate((el) => el.setAttribute("data-original", "yes"));
    const box = await handle.boundingBox();
    const plot = await page.locator(".tl-chart-brightness .tl-plot").boundingBox();
    assert.ok(box && plot);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // 90 minutes later than where the dot sits.
    await page.mouse.move(box.x + box.width / 2 + (plot.width * 90) / 1440, box.y + box.height / 2, { steps: 5 });
    backend.emit("lumo://state", snapshot({ now: current().now + 120 }));
    await sleep(150);
    assert.equal(await handle.getAttribute("data-original"), "yes", "the chart was not rebuilt mid-drag");
    assert.equal(backend.callsOf("save_settings").length, 0);
    await page.mouse.up();

    await until("one save", () => backend.callsOf("save_settings").length === 1);
    const saved = backend.callsOf("save_settings")[0]?.args["settings"] as Settings;
    // Moments move on a 5-minute grid of the clock, so the offset is 88.
    assert.equal(saved.configuration.brightness.timing.dayEnd, 88);
    await sleep(100);
    assert.match((await handle.getAttribute("aria-valuetext")) ?? "", /1 h 28 min after the light starts fading$/);

    // Once the save is through, a snapshot without the change is the truth.
    await sleep(400);
    backend.emit("lumo://state", snapshot({ now: current().now + 180 }));
    await until("the confirmed state", async () =>
      /as the light fades$/.test((await handle.getAttribute("aria-valuetext")) ?? ""),
    );
  });

  it("tells the sun's state, the stand-in times and which screens a curve misses", async (t) => {
    const base = snapshot();
    const sun = base.sun;
    assert.ok(sun);
    const noContrast = (id: string, name: string) => display(id, name, { contrast: { supported: false } });
    const cases: Array<[string, StateSnapshot, string, boolean, string | null]> = [
      ["no location", snapshot({ sun: null }), "No location yet, so there is no sunrise to follow.", true, null],
      [
        "midnight sun",
        snapshot({ sun: { ...sun, polar: "day", sunrise: null, sunset: null }, displays: [noContrast(DELL, "DELL U2720Q"), display(LG, "LG UltraFine")] }),
        "Midnight sun — the sun does not set today.",
        true,
        "This curve does not reach DELL U2720Q: contrast is not ours to set there.",
      ],
      [
        "polar night",
        snapshot({ sun: { ...sun, polar: "night", sunrise: null, sunset: null }, displays: [noContrast(DELL, "DELL U2720Q"), noContrast(LG, "LG UltraFine")] }),
        "Polar night — the sun does not rise today.",
        true,
        "No screen this applies to has a contrast control, so this curve currently changes nothing.",
      ],
      ["a usual day", snapshot({ sun: { ...sun, elevation: -3.6 } }), "the sun is 4° below the horizon.", false, null],
    ];
    const page = await openSettings(t);
    const dot = page.locator("#tl-contrast-moment-nightEnd");
    await dot.evaluate((el) => el.setAttribute("data-original", "yes"));
    const bands = async (): Promise<string[]> =>
      page.locator(".tl-chart-contrast .tl-band").evaluateAll((els) => els.map((el) => el.getAttribute("x") ?? ""));
    const seen = new Set([JSON.stringify(await bands())]);
    for (const [name, s, line, standIn, note] of cases) {
      backend.state = s;
      backend.emit("lumo://state", s);
      await until(name, async () => ((await page.locator(".section-lead").textContent()) ?? "").endsWith(line));
      assert.equal(await page.locator(".estimated-note").count(), standIn ? 1 : 0, `${name}: the stand-in note`);
      const notes = await page.locator(".tl-chart-contrast").locator("xpath=../..").locator(".chart-note").allTextContents();
      assert.deepEqual(notes, note === null ? [] : [note], `${name}: the contrast note`);
      seen.add(JSON.stringify(await bands()));
    }
    assert.equal(await dot.getAttribute("data-original"), "yes", "the charts were updated, not rebuilt");
    assert.ok(seen.size > 1, "and their bands follow the sun");
  });

  it("moves handles by keyboard: End goes to the latest moment, warmth levels step by 50 K down to the warmest", async (t) => {
    applySaves();
    const page = await openSettings(t);
    await dot(page, "contrast", "nightEnd").focus();
    await page.keyboard.press("End");
    // nightEnd stops 5 minutes before dayStart: 1 h 55 min after dawn here.
    await until("the after text", async () =>
      /leaves the night level — .* · 1 h 55 min after dawn$/.test(
        (await dot(page, "contrast", "nightEnd").getAttribute("aria-valuetext")) ?? "",
      ),
    );
    const night = page.locator("#tl-warmth-rail-night");
    await night.focus();
    await page.keyboard.press("ArrowDown");
    await until("3350 K", async () => (await night.getAttribute("aria-valuenow")) === "3350");
    await page.keyboard.press("Home");
    await until("the warmest", async () => (await night.getAttribute("aria-valuenow")) === "1200");
    await until("saved", () => current().settings.configuration.warmth.night === 1200);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "tl-warmth-rail-night", "focus stayed");
  });

  it("gives a monitor its own settings, falls back to Shared when it is unplugged, and takes them away", async (t) => {
    applySaves();
    const page = await openSettings(t);
    await page.locator("#config-add").click();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("menuitem", { name: "LG UltraFine" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".config-add-menu").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "config-add");
    await page.locator("#config-add").click();
    await page.getByRole("menu").waitFor();
    await page.locator(".section-title").click();
    await until("a press outside to close it", async () => (await page.locator(".config-add-menu").count()) === 0);

    await page.locator("#config-add").click();
    await page.getByRole("menuitem", { name: "LG UltraFine" }).click();
    const tab = page.getByRole("tab", { name: "LG UltraFine" });
    await until("the tab selected", async () => (await tab.getAttribute("aria-selected")) === "true");
    await page.getByText("These settings drive LG UltraFine, and nothing else.").waitFor();
    await until("the save", () => (current().settings.displays[LG]?.configuration ?? null) !== null);
    const entry = current().settings.displays[LG];
    assert.deepEqual(entry?.configuration, current().settings.configuration);
    assert.equal(entry?.managed, true);
    assert.equal(entry?.name, "LG UltraFine");

    backend.state = { ...current(), displays: [display(DELL, "DELL U2720Q")] };
    backend.emit("lumo://state", current());
    await until("back to Shared", async () => (await page.locator(".config-tablist").count()) === 0);
    backend.state = snapshot({ settings: current().settings, now: current().now + 60 });
    backend.emit("lumo://state", current());
    await until("the tabs again", async () =>
      (await page.getByRole("tab", { name: "Shared" }).getAttribute("aria-selected")) === "true",
    );

    await tab.click();
    await page.getByRole("button", { name: "Follow the shared settings" }).click();
    await until("the own settings gone", () => current().settings.displays[LG]?.configuration === null);
    await until("no tab for it", async () => (await tab.count()) === 0);
    assert.equal(await page.getByRole("tab", { name: "Shared" }).getAttribute("aria-selected"), "true");
  });
});

describe("settings room light", () => {
  it("switches on, says why there are no readings, saves the band and forgets what was learnt", async (t) => {
    applySaves();
    backend.handle("reset_ambient_curve", () => {
      const ambientLight = { ...current().settings.ambientLight, points: [] };
      backend.state = { ...current(), settings: { ...current().settings, ambientLight } };
      return null;
    });
    const page = await openSettings(t);
    const card = page.locator("#ambient-card");
    await card.scrollIntoViewIfNeeded();
    assert.equal(await page.locator(".ambient-details").isHidden(), true, "off: only the switch");

    await page.locator("#ambient-follow").check();
    await until("switched on", () => current().settings.ambientLight.enabled);
    backend.state = { ...current(), ambient: { ...current().ambient, availability: "noSensor" } };
    backend.emit("lumo://state", current());
    await until("the reason shown", async () =>
      (await card.locator(".ambient-note").textContent()) === "Unavailable: this computer has no light sensor.");

    const taught = { ...current().settings.ambientLight, points: [{ lux: 40, offset: -12 }] };
    backend.state = {
      ...current(),
      settings: { ...current().settings, ambientLight: taught },
      ambient: { ...current().ambient, availability: "available", lux: 40, offset: -12 },
    };
    backend.emit("lumo://state", current());
    await until("the reading shown", async () =>
      (await card.locator(".ambient-note").textContent()) === "40 lx now: brightness \u221212");
    assert.equal(await card.locator(".amb-dot").count(), 1);
    assert.equal(await card.locator(".tl-now").isVisible(), true);

    await page.locator("#ambient-lower").selectOption("-20");
    await until("the band saved", () => current().settings.ambientLight.band.lower === -20);
    assert.equal(current().settings.ambientLight.band.upper, 20);

    await page.locator("#ambient-reset").click();
    await until("the curve forgotten", () => backend.callsOf("reset_ambient_curve").length === 1);
    await until("nothing left to forget", () => page.locator("#ambient-reset").isDisabled());
  });
});

describe("settings general", () => {
  it("disables installs while checks are off, whatever install holds; names the system's current scheme", async (t) => {
    backend.state = snapshot({ settings: { ...snapshot().settings, updates: { check: false, install: true } } });
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    const installs = page.locator("#update-installs");
    assert.equal(await installs.isChecked(), false);
    assert.equal(await installs.isDisabled(), true);
    assert.equal(await page.locator(".update-status").textContent(), "This is the latest version, checked 10 minutes ago.");

    const systemTheme = page.locator('#theme option[value="system"]');
    assert.equal(await systemTheme.textContent(), "Same as the system (Light)");
    await page.emulateMedia({ colorScheme: "dark" });
    await until("the system's scheme followed", async () => (await systemTheme.textContent()) === "Same as the system (Dark)");
  });

  it("saves the wheel's switch and step, offers a step set in the file, and disables the step with the wheel off", async (t) => {
    applySaves();
    backend.state = snapshot({ settings: { ...snapshot().settings, levelStep: 7 } });
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    const step = page.locator("#level-step");
    assert.equal(await step.inputValue(), "7");
    assert.deepEqual(await step.locator("option").allTextContents(), [
      "1 point", "2 points", "5 points", "7 points", "10 points", "15 points", "20 points", "25 points",
    ]);
    await step.selectOption("10");
    await until("the step saved", () => current().settings.levelStep === 10);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "level-step", "focus stayed");

    await page.locator("#tray-wheel").uncheck();
    await until("the wheel saved", () => current().settings.trayWheel === false);
    await until("the step disabled", () => step.isDisabled());
    assert.equal(current().settings.levelStep, 10, "the step kept");
  });

  it("records a shortcut from the keys pressed, moves one taken from another action, cancels and clears; tells a held one", async (t) => {
    applySaves();
    const base = snapshot();
    backend.state = snapshot({
      settings: { ...base.settings, shortcuts: { ...base.settings.shortcuts, brighter: "Ctrl+Alt+Up" } },
      shortcuts: { ...base.shortcuts, brighter: "heldElsewhere" },
    });
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    const brighter = page.locator("#shortcut-brighter");
    const darker = page.locator("#shortcut-darker");
    assert.equal(await brighter.textContent(), "Ctrl+Alt+Up");
    assert.equal(await darker.textContent(), "None");
    const held = page.locator(".shortcut-state:not([hidden])");
    assert.deepEqual(await held.allTextContents(), ["Another program holds this shortcut; choose another."]);

    const pauses = (): unknown[] => backend.callsOf("pause_shortcuts").map((c) => c.args["paused"]);
    await darker.click();
    assert.equal(await darker.textContent(), "Press the keys…");
    await until("the bound ones let go", () => pauses().length === 1);
    assert.deepEqual(pauses(), [true]);
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    assert.equal(await darker.textContent(), "Ctrl+Alt+…");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    await until("the shortcut moved", () => current().settings.shortcuts.darker === "Ctrl+Alt+Up");
    assert.equal(current().settings.shortcuts.brighter, null, "taken from brighter");
    await until("taken back", () => pauses().length === 2);
    assert.deepEqual(pauses(), [true, false]);
    await until("drawn", async () => (await brighter.textContent()) === "None");
    assert.equal(await held.count(), 0, "nothing held now");

    await darker.click();
    await page.keyboard.press("Escape");
    assert.equal(await darker.textContent(), "Ctrl+Alt+Up", "Escape cancels");
    await darker.click();
    await page.keyboard.press("Backspace");
    await until("cleared", () => current().settings.shortcuts.darker === null);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "shortcut-darker", "focus stayed");
    await darker.click();
    await page.locator("#level-step").focus();
    assert.equal(await darker.textContent(), "None", "leaving it stops listening");
    await until("every pause ended", () => pauses().length === 8);
    assert.equal(pauses().at(-1), false);
  });

  it("switches neutral colour for full-screen programs and edits its exceptions", async (t) => {
    applySaves();
    backend.state = snapshot({
      settings: { ...snapshot().settings, neutralFullscreen: { enabled: false, except: ["obs64.exe"] } },
    });
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    await page.locator("#neutral-fullscreen").check();
    await until("the switch saved", () => current().settings.neutralFullscreen.enabled);

    const name = page.locator("#fullscreen-except-name");
    await name.fill("  mpv ");
    await name.press("Enter");
    await until("the name saved", () => current().settings.neutralFullscreen.except.join() === "obs64.exe,mpv");
    assert.equal(await name.inputValue(), "");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "fullscreen-except-name", "focus stayed");
    // The same program again, however spelt, adds nothing.
    await name.fill("OBS64");
    await page.locator("#fullscreen-except-add").click();
    assert.deepEqual(await page.locator("#fullscreen-except .exception-name").allTextContents(), ["obs64.exe", "mpv"]);

    await page.getByRole("button", { name: "Remove obs64.exe" }).click();
    await until("the removal saved", () => current().settings.neutralFullscreen.except.join() === "mpv");
    await until("focus on the next name's button", async () =>
      (await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))) === "Remove mpv");
    await page.getByRole("button", { name: "Remove mpv" }).click();
    await until("the list emptied", () => current().settings.neutralFullscreen.except.length === 0);
    await page.locator("#fullscreen-except-none").waitFor();
    assert.equal(current().settings.neutralFullscreen.enabled, true, "the switch kept");
  });

  it("confirms a reset and says so; Escape closes the confirmation", async (t) => {
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    await page.locator("#factory-reset").click();
    await until("focus on Cancel", async () => (await page.evaluate(() => document.activeElement?.id)) === "factory-reset-cancel");
    await page.keyboard.press("Escape");
    await page.locator("#factory-reset").waitFor();
    assert.equal(backend.callsOf("factory_reset").length, 0);

    await page.locator("#factory-reset").click();
    await page.getByRole("group", { name: "Reset everything?" }).waitFor();
    await page.locator("#factory-reset-confirm").click();
    await page.getByRole("status").filter({ hasText: "Everything is back to its defaults." }).waitFor();
    assert.equal(backend.callsOf("factory_reset").length, 1);
  });

  it("changes the language and keeps focus on its list; a section event switches and clears the banner", async (t) => {
    // The new state is published only after the answer, with focus already back on the list.
    backend.handle("set_language", () => {
      setTimeout(() => {
        backend.state = snapshot({ locale: "pl", settings: { ...snapshot().settings, language: "pl" } });
        backend.emit("lumo://state", current());
      }, 150);
      return null;
    });
    const page = await openSettings(t);
    await page.locator("#nav-general").click();
    await page.locator("#language").selectOption("pl");
    await page.getByRole("heading", { name: "Ogólne" }).waitFor();
    assert.deepEqual(backend.callsOf("set_language")[0]?.args, { language: "pl" });
    assert.equal(await page.evaluate(() => document.activeElement?.id), "language");

    await page.locator("#factory-reset").click();
    backend.handle("factory_reset", () => {
      throw "internal state was left inconsistent by an earlier error";
    });
    await page.locator("#factory-reset-confirm").click();
    await page.getByRole("alert").waitFor();
    backend.emit("lumo://settings-section", "monitors");
    await page.getByRole("heading", { name: "Monitory" }).waitFor();
    assert.equal(await page.locator(".banner").count(), 0);
    assert.equal(await page.locator("#nav-monitors").getAttribute("aria-current"), "page");
  });
});
