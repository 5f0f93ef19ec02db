import assert from "node:assert/strict";
import { describe, it, type TestContext } from "node:test";
import type { Browser, Page } from "playwright-core";
import { TABLES } from "../../src/i18n";
import type { TestBackend } from "../support/backend";
import { openWindow, shareBackendAndBrowser, sleep, until, type WindowOptions } from "../support/browser";
import { DELL, display, snapshot } from "../support/fixtures";

let browser: Browser;
let backend: TestBackend;
shareBackendAndBrowser((b, r) => {
  backend = b;
  browser = r;
}, (b) => {
  b.state = snapshot();
});

async function open(t: TestContext, label: string, hash: string, options: WindowOptions = {}): Promise<Page> {
  const { page, context, errors } = await openWindow(browser, backend, label, hash, options);
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "the page threw");
  });
  return page;
}

describe("start", () => {
  it("mounts the event that overtakes the get_state answer, but takes the answer's theme", async (t) => {
    const fromEvent = snapshot({ settings: { ...snapshot().settings, followSun: false } });
    const answer = snapshot({ settings: { ...snapshot().settings, theme: "dark" } });
    backend.handle("get_state", async () => {
      backend.emit("lumo://state", fromEvent, "panel");
      await sleep(150);
      return answer;
    });
    const page = await open(t, "panel", "#/panel");
    await page.getByText("Automatic brightness is off").waitFor();
    await until("the answer's theme", async () => (await page.getAttribute("html", "data-theme")) === "dark");
    await sleep(150);
    assert.equal(await page.getByRole("status").textContent(), "Automatic brightness is off");
  });

  it("mounts the panel for an unknown route and marks the view", async (t) => {
    const page = await open(t, "panel", "#/elsewhere");
    await page.waitForSelector(".panel-card");
    assert.equal(await page.getAttribute("body", "data-view"), "panel");
    assert.equal(await page.getAttribute("#app", "data-view"), "panel");
  });

  it("shows the fatal screen, fits the window to it, and recovers with the next state", async (t) => {
    backend.handle("get_state", () => {
      throw "internal state was left inconsistent by an earlier error";
    });
    const page = await open(t, "menu", "#/menu");
    const alert = page.getByRole("alert");
    assert.equal(
      await alert.textContent(),
      "Ambrelle could not start: internal state was left inconsistent by an earlier error",
    );
    await until("a fit", () => backend.callsOf("fit_window").some((c) => c.args["label"] === "menu"));
    backend.emit("lumo://state", snapshot(), "menu");
    await page.getByRole("menu", { name: "Ambrelle menu" }).waitFor();
    assert.equal(await alert.count(), 0);
  });

  it("shows the identify number and asks the backend nothing", async (t) => {
    const page = await open(t, "identify-12-3", "#/identify");
    await page.waitForSelector(".identify-card");
    assert.equal(await page.locator(".identify-card").textContent(), "3");
    await sleep(200);
    assert.deepEqual(backend.calls, []);
  });
});

describe("theme", () => {
  const cardColour = (page: Page): Promise<string> =>
    page.locator(".group").first().evaluate((el) => getComputedStyle(el).backgroundColor);

  it("forces light or dark, and follows the system live otherwise", async (t) => {
    backend.state = snapshot({ settings: { ...snapshot().settings, theme: "dark" } });
    const page = await open(t, "panel", "#/panel", { colorScheme: "light" });
    await page.waitForSelector(".group");
    assert.equal(await cardColour(page), "rgb(42, 42, 49)");

    backend.emit("lumo://state", snapshot());
    await until("the attribute to go", async () => (await page.getAttribute("html", "data-theme")) === null);
    assert.equal(await cardColour(page), "rgb(255, 255, 255)");
    await page.emulateMedia({ colorScheme: "dark" });
    assert.equal(await cardColour(page), "rgb(42, 42, 49)");

    backend.emit("lumo://state", snapshot({ settings: { ...snapshot().settings, theme: "light" } }));
    await until("light", async () => (await cardColour(page)) === "rgb(255, 255, 255)");
  });
});

/** Every English text that Polish words differently, as a pattern over filled text. */
function englishOnlyPatterns(): RegExp[] {
  const flat = (node: unknown, path = ""): Array<[string, string]> =>
    typeof node === "string"
      ? [[path, node]]
      : Object.entries(node as Record<string, unknown>).flatMap(([k, v]) => flat(v, `${path}.${k}`));
  const polish = new Map(flat(TABLES.pl));
  return flat(TABLES.en)
    .filter(([path, text]) => polish.get(path) !== text)
    .map(([, text]) => {
      const escaped = text.split("{}").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
      return new RegExp(`^${escaped.join(".+?")}$`);
    });
}

/** Text nodes and the names and tooltips of everything on the page, hidden parts included. */
function pageTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const texts: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim();
      if (text) texts.push(text);
    }
    for (const el of document.querySelectorAll("[aria-label], [title], [aria-valuetext]")) {
      for (const name of ["aria-label", "title", "aria-valuetext"]) {
        const value = el.getAttribute(name);
        if (value) texts.push(value);
      }
    }
    return texts;
  });
}

describe("language", () => {
  it("switches every text of the panel to Polish and sets the page language", async (t) => {
    const s = snapshot({
      overrideActive: true,
      overrideUntil: snapshot().now + 3600,
      color: { ...snapshot().color, rivals: ["f.lux"] },
      displays: [
        display(DELL, "DELL U2720Q", { brightness: { driver: "system" }, contrast: { movedElsewhere: true } }),
        display("display\\sam0a\\uid1", "Samsung", { managed: false, warmth: { paused: true } }),
      ],
    });
    backend.state = s;
    const page = await open(t, "panel", "#/panel");
    await page.getByRole("tab", { name: "Each monitor" }).click();
    backend.emit("lumo://state", { ...s, locale: "pl" });
    await until("Polish", async () => (await page.getAttribute("html", "lang")) === "pl");
    await page.getByRole("tab", { name: "Każdy monitor" }).waitFor();
    await page.getByRole("button", { name: "Zakończ Ambrelle" }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Wstrzymaj zmianę barwy" }).first().click();

    const patterns = englishOnlyPatterns();
    const english = (await pageTexts(page)).filter((text) => patterns.some((p) => p.test(text)));
    assert.deepEqual(english, [], "texts still in English");
    await page.getByText("Znaleziono podobną aplikację: f.lux").waitFor();
    assert.match((await page.getByRole("status").textContent()) ?? "", /^Twoje ustawienia do /);

    backend.emit("lumo://state", s);
    await page.getByRole("tab", { name: "Each monitor" }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "en");
  });

  it("switches the menu and its confirmations to Polish", async (t) => {
    backend.state = snapshot({ locale: "pl", overrideActive: true, overrideUntil: snapshot().now + 60 });
    const page = await open(t, "menu", "#/menu");
    await page.getByRole("menu", { name: "Menu Ambrelle" }).waitFor();
    const patterns = englishOnlyPatterns();
    const check = async (): Promise<void> => {
      const english = (await pageTexts(page)).filter((text) => patterns.some((p) => p.test(text)));
      assert.deepEqual(english, [], "texts still in English");
    };
    await check();
    await page.getByRole("menuitem", { name: "Wstrzymaj zmianę barwy" }).click();
    await page.getByRole("dialog").waitFor();
    await check();
    await page.keyboard.press("Escape");
    await page.getByRole("menuitem", { name: "Zakończ Ambrelle" }).click();
    await page.getByRole("dialog", { name: "Zakończyć Ambrelle?" }).waitFor();
    await check();
  });
});

describe("WebView2 bridge", () => {
  it("talks through chrome.webview: objects out, objects or JSON text in, window operations", async (t) => {
    const { page, context, errors } = await openWindow(browser, backend, "settings", "#/settings", {
      webview: true,
    });
    t.after(async () => {
      await context.close();
      assert.deepEqual(errors, []);
    });
    type Sent = { kind: string; id?: number; command?: string; args?: unknown; op?: string };
    const sent = (): Promise<Sent[]> => page.evaluate(() => (window as unknown as { __sent: Sent[] }).__sent);
    await until("get_state", async () => (await sent()).some((m) => m.command === "get_state"));
    const call = (await sent()).find((m) => m.command === "get_state");
    assert.deepEqual(call, { kind: "invoke", id: call?.id, command: "get_state", args: {} });

    const answer = snapshot({ locale: "pl" });
    await page.evaluate(
      ([id, value]) => {
        const deliver = (window as unknown as { __deliver: (data: unknown) => void }).__deliver;
        deliver({ kind: "reply", id, ok: true, value });
      },
      [call?.id, answer] as const,
    );
    await page.getByRole("heading", { name: "Harmonogram" }).waitFor();
    assert.equal(backend.calls.length, 0, "nothing went over the WebSocket");

    await page.evaluate((payload) => {
      const deliver = (window as unknown as { __deliver: (data: unknown) => void }).__deliver;
      deliver(JSON.stringify({ kind: "event", event: "lumo://state", payload }));
    }, snapshot());
    await page.getByRole("heading", { name: "Schedule" }).waitFor();

    await page.getByRole("button", { name: "Minimize" }).click();
    await page.getByRole("button", { name: "Close" }).click();
    const ops = (await sent()).filter((m) => m.kind === "window");
    assert.deepEqual(ops, [
      { kind: "window", op: "minimize" },
      { kind: "window", op: "close" },
    ]);
  });
});
