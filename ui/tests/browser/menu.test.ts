import assert from "node:assert/strict";
import { describe, it, type TestContext } from "node:test";
import type { Browser, Page } from "playwright-core";
import type { StateSnapshot } from "../../src/types";
import type { TestBackend } from "../support/backend";
import { openWindow, shareBackendAndBrowser, sleep, until } from "../support/browser";
import { display, DELL, snapshot } from "../support/fixtures";

let browser: Browser;
let backend: TestBackend;
shareBackendAndBrowser((b, r) => {
  backend = b;
  browser = r;
}, (b) => {
  b.state = snapshot();
});

async function openMenu(t: TestContext): Promise<Page> {
  const { page, context, errors } = await openWindow(browser, backend, "menu", "#/menu");
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "the page threw");
  });
  await page.getByRole("menu").waitFor();
  return page;
}

const labels = (page: Page): Promise<string[]> =>
  page.locator('[role="menuitem"], [role="menuitemcheckbox"]').allTextContents();

const focused = (page: Page): Promise<string | null> =>
  page.evaluate(() => document.activeElement?.textContent ?? null);

describe("menu items", () => {
  it("shows the items each state calls for", async (t) => {
    const base = snapshot();
    const allPaused: StateSnapshot = {
      ...base,
      displays: base.displays.map((d) => ({ ...d, warmth: { ...d.warmth, paused: true } })),
    };
    const noColour = snapshot({
      displays: [display(DELL, "DELL U2720Q", { warmth: { supported: false } })],
      color: { ...base.color, supported: false },
    });
    const cases: Array<[string, StateSnapshot, string[]]> = [
      ["ordinary", base, ["Adjust levels", "Follow the sun", "Pause colour", "Settings", "Quit Ambrelle"]],
      ["all paused", allPaused, ["Adjust levels", "Follow the sun", "Resume colour", "Settings", "Quit Ambrelle"]],
      ["no colour", noColour, ["Adjust levels", "Follow the sun", "Settings", "Quit Ambrelle"]],
      [
        "held, update ready",
        snapshot({
          overrideActive: true,
          overrideUntil: base.now + 60,
          updates: { ...base.updates, available: "1.1.0" },
        }),
        ["Adjust levels", "Follow the sun", "Pause colour", "Resume schedule now", "Install 1.1.0 and restart", "Settings", "Quit Ambrelle"],
      ],
      [
        "update downloading",
        snapshot({ updates: { ...base.updates, available: "1.1.0", stage: "downloading", progress: 40 } }),
        ["Adjust levels", "Follow the sun", "Pause colour", "Settings", "Quit Ambrelle"],
      ],
    ];
    backend.state = base;
    const page = await openMenu(t);
    for (const [name, s, expected] of cases) {
      backend.emit("lumo://state", s);
      await until(name, async () => JSON.stringify(await labels(page)) === JSON.stringify(expected)).catch(
        async () => assert.deepEqual(await labels(page), expected, name),
      );
    }
    assert.equal(await page.locator('[role="separator"]').count(), 2);
  });

  it("runs an item's action and then closes the menu", async (t) => {
    const base = snapshot();
    backend.state = { ...base, displays: base.displays.map((d) => ({ ...d, warmth: { ...d.warmth, paused: true } })) };
    const page = await openMenu(t);
    const follow = page.getByRole("menuitemcheckbox", { name: "Follow the sun" });
    assert.equal(await follow.getAttribute("aria-checked"), "true");
    await follow.click();
    await page.getByRole("menuitem", { name: "Resume colour" }).click();
    await until("two closes", () => backend.callsOf("close_popover").length === 2);
    assert.deepEqual(backend.callsOf("set_follow_sun")[0]?.args, { enabled: false });
    assert.deepEqual(backend.callsOf("resume_warmth")[0]?.args, { id: null });
    assert.deepEqual(backend.callsOf("close_popover")[0]?.args, { label: "menu" });
    const order = backend.calls.map((c) => c.command).filter((c) => c !== "fit_window" && c !== "get_state");
    assert.deepEqual(order, ["set_follow_sun", "close_popover", "resume_warmth", "close_popover"]);
  });
});

describe("menu keyboard", () => {
  it("moves with the arrows, wraps, jumps with Home and End, and skips separators", async (t) => {
    const page = await openMenu(t);
    await page.getByRole("menu").focus();
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(page), "Quit Ambrelle", "ArrowUp from nowhere goes to the last item");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "Adjust levels", "wraps to the first");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "Follow the sun", "skips the separator");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(page), "Quit Ambrelle");
    await page.keyboard.press("Home");
    assert.equal(await focused(page), "Adjust levels");
    await page.keyboard.press("End");
    assert.equal(await focused(page), "Quit Ambrelle");
    const tabIndexes = await page
      .locator('[role="menuitem"], [role="menuitemcheckbox"]')
      .evaluateAll((els) => els.map((el) => (el as HTMLElement).tabIndex));
    assert.deepEqual(tabIndexes, [-1, -1, -1, -1, 0]);

    backend.emit("lumo://state", snapshot({ overrideActive: true, overrideUntil: snapshot().now + 60 }));
    await page.getByRole("menuitem", { name: "Resume schedule now" }).waitFor();
    assert.equal(await focused(page), "Settings", "a new snapshot keeps the focused position");

    await page.keyboard.press("Escape");
    await until("close_popover", () => backend.callsOf("close_popover").length === 1);
    assert.deepEqual(backend.callsOf("close_popover")[0]?.args, { label: "menu" });
  });

  it("opens the pause confirmation on its first choice and comes back to the item on Escape", async (t) => {
    const page = await openMenu(t);
    await page.getByRole("menu").focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "Pause colour");
    const statesBefore = backend.callsOf("get_state").length;
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Pause the colour for" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["1 hour", "Until sunrise", "Until I resume", "Cancel"]);
    assert.equal(await focused(page), "1 hour");
    await until("a fresh state", () => backend.callsOf("get_state").length > statesBefore);
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Until sunrise");
    backend.emit("lumo://state", snapshot());
    await sleep(100);
    assert.equal(await focused(page), "Until sunrise", "a snapshot keeps the focused button");

    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor();
    await until("focus on the item", async () => (await focused(page)) === "Pause colour");
    assert.equal(backend.callsOf("close_popover").length, 0);

    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Until I resume" }).click();
    await until("pause and close", () => backend.callsOf("close_popover").length === 1);
    assert.deepEqual(backend.callsOf("pause_warmth")[0]?.args, { until: { kind: "indefinitely" }, id: null });
  });

  it("keeps the menu open and shows why when a pause or an action is refused", async (t) => {
    backend.handle("pause_warmth", () => {
      throw "there is no sunrise to wait for: set a location, or choose another length";
    });
    const page = await openMenu(t);
    await page.getByRole("menuitem", { name: "Pause colour" }).click();
    await page.getByRole("button", { name: "Until sunrise" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.locator(".notice-text").textContent(),
      "there is no sunrise to wait for: set a location, or choose another length",
    );
    await page.getByRole("menu").waitFor();
    assert.equal(await focused(page), "Pause colour");
    assert.equal(backend.callsOf("close_popover").length, 0);

    backend.handle("resume_schedule", () => {
      throw "internal state was left inconsistent by an earlier error";
    });
    backend.emit("lumo://state", snapshot({ overrideActive: true, overrideUntil: snapshot().now + 60 }));
    await page.getByRole("menuitem", { name: "Resume schedule now" }).click();
    await until("the new failure", async () =>
      (await alert.locator(".notice-text").textContent()) === "internal state was left inconsistent by an earlier error",
    );
    assert.equal(backend.callsOf("close_popover").length, 0);

    await page.getByRole("menuitem", { name: "Settings" }).click();
    await until("closed after a success", () => backend.callsOf("close_popover").length === 1);
    assert.equal(await alert.count(), 0);
  });

  it("asks before quitting, Cancel first", async (t) => {
    const page = await openMenu(t);
    await page.getByRole("menuitem", { name: "Quit Ambrelle" }).click();
    const dialog = page.getByRole("dialog", { name: "Quit Ambrelle?" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["Cancel", "Quit"]);
    assert.equal(await focused(page), "Cancel");
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor();
    assert.equal(await focused(page), "Quit Ambrelle");
    await page.getByRole("menuitem", { name: "Quit Ambrelle" }).click();
    await page.getByRole("button", { name: "Quit" }).click();
    await until("quit", () => backend.callsOf("quit").length === 1);
  });

  it("focuses the menu when its window gains focus", async (t) => {
    const page = await openMenu(t);
    await page.evaluate(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      window.dispatchEvent(new FocusEvent("focus"));
    });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "menu");
  });
});
