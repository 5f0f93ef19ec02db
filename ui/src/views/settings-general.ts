// The general section: language and theme, start at login, the wheel over
// the tray icon, the keyboard shortcuts, neutral colour for full-screen
// programs, updates, the
// silenced colour apps, about, and starting over. Built once; the lists and
// switches follow the settings in place, and the cards whose shape changes
// (the update actions, the reset confirmation) are rebuilt when it does.

import { commands } from "../commands";
import { ago, dateTime } from "../format/format";
import { fill, joinList, plural, t } from "../i18n";
import { logFailure } from "../shell/errors";
import { systemPrefersDark } from "../shell/theme";
import type { Language, Theme } from "../types";
import { button, field, iconButton, spinner, syncValue, toggle, updateToggle } from "../widgets/controls";
import { h, setText } from "../widgets/dom";
import { Slot, type Part } from "../widgets/slot";
import { withException } from "./fullscreen";
import type { SettingsContext } from "./settings-context";
import { shortcutsCard } from "./settings-shortcuts";

/** Language names are the same in every language. */
const LANGUAGE_NAMES = { en: "English", pl: "Polski" } as const;

let buildInfoAsked = false;

function run(ctx: SettingsContext, command: () => Promise<unknown>): void {
  command().then(() => ctx.rerender(), (failure) => ctx.fail(failure));
}

/** A list; `update` sets its option texts and the chosen value. */
function select<V extends string>(
  id: string,
  values: readonly V[],
  onChange: (value: V) => Promise<unknown>,
  ctx: SettingsContext,
): { readonly el: HTMLSelectElement; update(texts: Readonly<Record<V, string>>, value: V): void } {
  const el = h("select", { class: "select", id });
  const options = values.map((v) => h("option", { value: v }));
  el.append(...options);
  el.addEventListener("change", () => {
    const next = el.value as V;
    // A language change rebuilds the window; the new list takes the focus.
    ctx.focusAfter({ id });
    run(ctx, () => onChange(next));
  });
  return {
    el,
    update(texts, value) {
      values.forEach((v, i) => {
        const option = options[i];
        if (option) setText(option, texts[v]);
      });
      syncValue(el, value);
    },
  };
}

function appearanceCard(ctx: SettingsContext): Part {
  const g = t().settings.general;
  const language = select<Language>("language", ["system", "en", "pl"], (v) => commands.setLanguage(v), ctx);
  const theme = select<Theme>("theme", ["system", "light", "dark"], (v) => commands.setTheme(v), ctx);
  const root = h("section", { class: "card settings-card row-card" }, field(g.language, language.el), field(g.theme, theme.el));
  const update = (): void => {
    const s = ctx.snapshot;
    language.update(
      { system: fill(g.languageSystem, LANGUAGE_NAMES[s.systemLocale]), en: LANGUAGE_NAMES.en, pl: LANGUAGE_NAMES.pl },
      ctx.settings.language,
    );
    theme.update(
      { system: fill(g.themeSystem, systemPrefersDark() ? g.themeDark : g.themeLight), light: g.themeLight, dark: g.themeDark },
      ctx.settings.theme,
    );
  };
  update();
  return { root, update };
}

function updateStatus(ctx: SettingsContext): string {
  const u = t().settings.updates;
  const s = ctx.snapshot;
  const up = s.updates;
  switch (up.stage) {
    case "checking":
      return u.looking;
    case "downloading":
      return fill(u.downloading, up.available ?? "", up.progress ?? 0);
    case "installing":
      return fill(u.installing, up.available ?? "");
    case "idle":
      break;
  }
  if (up.available) return fill(u.ready, up.available);
  if (up.lastChecked === null) return ctx.settings.updates.check ? u.neverChecked : u.notLooking;
  return fill(u.upToDate, ago(up.lastChecked, s.now));
}

function updatesCard(ctx: SettingsContext): Part {
  const u = t().settings.updates;
  const checks = toggle(u.checkAutomatically, false, (on) => run(ctx, () => commands.setUpdateChecks(on)), {
    id: "update-checks",
    hint: u.checkAutomaticallyHint,
  });
  const installs = toggle(u.installAutomatically, false, (on) => run(ctx, () => commands.setUpdateInstalls(on)), {
    id: "update-installs",
    hint: u.installAutomaticallyHint,
  });
  const status = h("p", { role: "status" });
  const error = h("p", { class: "note" });
  const notes = new Slot();
  const actions = new Slot();
  const root = h(
    "section",
    { class: "card settings-card", "aria-labelledby": "updates-title" },
    h("h2", { class: "card-title", id: "updates-title", text: u.title }),
    checks.root,
    installs.root,
    status,
    error,
    notes.anchor,
    actions.anchor,
  );
  let shownStatus = "";
  const update = (): void => {
    const up = ctx.snapshot.updates;
    const check = ctx.settings.updates.check;
    const idle = up.stage === "idle";
    updateToggle(checks, check);
    updateToggle(installs, check && ctx.settings.updates.install, !check);
    const text = updateStatus(ctx);
    const key = JSON.stringify([idle, text]);
    if (key !== shownStatus) {
      shownStatus = key;
      status.className = idle ? "update-status" : "update-status busy-line";
      status.replaceChildren(...(idle ? [] : [spinner()]), text);
    }
    error.hidden = !up.error;
    setText(error, up.error ?? "");
    const released = up.notes?.trim() ?? "";
    notes.fill(released, () =>
      released
        ? h(
            "div",
            { class: "release-notes" },
            h("p", { class: "field-label", text: u.whatsNew }),
            h("p", { class: "release-notes-text", text: released }),
          )
        : null,
    );
    actions.fill(JSON.stringify([idle, up.available]), () =>
      h(
        "div",
        { class: "actions" },
        button(u.checkNow, {
          id: "check-for-updates",
          disabled: !idle,
          onClick: () => {
            commands
              .checkForUpdates()
              .catch((failure) => logFailure("check_for_updates", failure))
              .finally(() => ctx.rerender());
          },
        }),
        up.available
          ? button(fill(u.installNow, up.available), {
              kind: "primary",
              id: "install-update",
              disabled: !idle,
              onClick: () => run(ctx, () => commands.installUpdate()),
            })
          : null,
      ),
    );
  };
  update();
  return { root, update };
}

/** The steps offered; a step set in the file to another value is offered too. */
const LEVEL_STEPS = [1, 2, 5, 10, 15, 20, 25] as const;

function trayWheelCard(ctx: SettingsContext): Part {
  const g = t().settings.general;
  const wheel = toggle(g.trayWheel, true, (on) => ctx.edit((s) => ({ ...s, trayWheel: on })), {
    id: "tray-wheel",
    hint: g.trayWheelHint,
  });
  const step = h("select", { class: "select", id: "level-step" });
  step.addEventListener("change", () => {
    const value = Number(step.value);
    ctx.focusAfter({ id: "level-step" });
    ctx.edit((s) => ({ ...s, levelStep: value }));
  });
  const root = h("section", { class: "card settings-card" }, wheel.root, field(g.levelStep, step));
  let offered = "";
  const update = (): void => {
    const current = ctx.settings.levelStep;
    updateToggle(wheel, ctx.settings.trayWheel);
    step.disabled = !ctx.settings.trayWheel;
    const values = [...new Set<number>([...LEVEL_STEPS, current])].sort((a, b) => a - b);
    const key = JSON.stringify([values, g.levelStepPoints]);
    if (key !== offered) {
      offered = key;
      delete step.dataset["synced"];
      step.replaceChildren(...values.map((v) => h("option", { value: String(v), text: fill(plural(g.levelStepPoints, v), v) })));
    }
    syncValue(step, String(current));
  };
  update();
  return { root, update };
}

function fullscreenCard(ctx: SettingsContext): Part {
  const g = t().settings.general;
  const setExcept = (except: readonly string[]): void => {
    ctx.edit((s) => ({ ...s, neutralFullscreen: { ...s.neutralFullscreen, except } }));
  };
  const on = toggle(
    g.fullscreen,
    false,
    (enabled) => ctx.edit((s) => ({ ...s, neutralFullscreen: { ...s.neutralFullscreen, enabled } })),
    { id: "neutral-fullscreen", hint: g.fullscreenHint },
  );
  const list = h("ul", { class: "exception-list", id: "fullscreen-except", "aria-labelledby": "fullscreen-except-title" });
  const none = h("p", { class: "note", id: "fullscreen-except-none", text: g.fullscreenExceptNone });
  const name = h("input", {
    type: "text",
    class: "text-input",
    id: "fullscreen-except-name",
    placeholder: "vlc.exe",
    "aria-describedby": "fullscreen-except-hint",
    maxlength: 260,
    autocomplete: "off",
    spellcheck: "false",
  });
  const submit = (): void => {
    const current = ctx.settings.neutralFullscreen.except;
    const next = withException(current, name.value);
    name.value = "";
    ctx.focusAfter({ id: "fullscreen-except-name" });
    if (next === current) {
      ctx.rerender();
      return;
    }
    setExcept(next);
  };
  name.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    submit();
  });
  const root = h(
    "section",
    { class: "card settings-card" },
    on.root,
    // The title names the field, and the list by the same words.
    h(
      "h2",
      { class: "card-title" },
      h("label", { for: "fullscreen-except-name", id: "fullscreen-except-title", text: g.fullscreenExcept }),
    ),
    h("p", { class: "note", id: "fullscreen-except-hint", text: g.fullscreenExceptHint }),
    list,
    none,
    h("div", { class: "actions" }, name, button(g.fullscreenAdd, { id: "fullscreen-except-add", onClick: submit })),
  );
  let shown = "";
  const update = (): void => {
    const except = ctx.settings.neutralFullscreen.except;
    updateToggle(on, ctx.settings.neutralFullscreen.enabled);
    none.hidden = except.length > 0;
    const key = JSON.stringify([except, g.fullscreenRemove]);
    if (key === shown) return;
    shown = key;
    list.replaceChildren(
      ...except.map((program, i) =>
        h(
          "li",
          { class: "exception" },
          h("span", { class: "exception-name", text: program }),
          iconButton("close", fill(g.fullscreenRemove, program), () => {
            const rest = except.filter((_, j) => j !== i);
            // The focus moves to the name that took this one's place, or to the field.
            ctx.focusAfter(
              i < rest.length ? { selector: `#fullscreen-except li:nth-child(${i + 1}) button` } : { id: "fullscreen-except-name" },
            );
            setExcept(rest);
          }, 10),
        ),
      ),
    );
  };
  update();
  return { root, update };
}

function silencedCard(ctx: SettingsContext): HTMLElement | null {
  const g = t().settings.general;
  const apps = ctx.settings.silencedColorApps;
  if (apps.length === 0) return null;
  return h(
    "section",
    { class: "card settings-card" },
    h("h2", { class: "card-title", text: g.silencedApps }),
    h("p", { class: "note", text: fill(g.silencedAppsHint, joinList(apps)) }),
    h("div", { class: "actions" }, button(g.silencedAppsClear, { onClick: () => run(ctx, () => commands.unsilenceColorApps()) })),
  );
}

function aboutCard(ctx: SettingsContext): Part {
  const g = t().settings.general;
  const title = h("h2", { class: "card-title" });
  const build = h("p", { class: "note" });
  const root = h("section", { class: "card settings-card about-card" }, title, h("p", { text: g.about }), build);
  const update = (): void => {
    const info = ctx.state.buildInfo;
    if (!info && !buildInfoAsked) {
      buildInfoAsked = true;
      commands.appVersion().then(
        (answer) => {
          ctx.state.buildInfo = answer;
          ctx.rerender();
        },
        (failure) => logFailure("app_version", failure),
      );
    }
    setText(title, info ? `${t().appName} ${info.version}` : t().appName);
    build.hidden = info === null;
    if (info) setText(build, fill(g.build, info.commit, info.builtAt === null ? t().common.unknown : dateTime(info.builtAt)));
  };
  update();
  return { root, update };
}

function resetCard(ctx: SettingsContext): HTMLElement {
  const g = t().settings.general;
  if (!ctx.state.resetConfirming) {
    return h(
      "section",
      { class: "card settings-card row-card" },
      h(
        "div",
        { class: "row-text" },
        h("h2", { class: "card-title", text: g.factoryReset }),
        h("p", { class: "note", text: g.factoryResetHint }),
      ),
      button(g.factoryResetButton, {
        id: "factory-reset",
        onClick: () => {
          ctx.state.resetConfirming = true;
          ctx.focusAfter({ id: "factory-reset-cancel" });
          ctx.rerender();
        },
      }),
    );
  }
  const close = (): void => {
    ctx.state.resetConfirming = false;
    ctx.focusAfter({ id: "factory-reset" });
    ctx.rerender();
  };
  const group = h(
    "section",
    { class: "card settings-card reset-confirm", role: "group", "aria-labelledby": "factory-reset-title" },
    h("h2", { class: "card-title", id: "factory-reset-title", text: g.factoryResetTitle }),
    h("p", { text: g.factoryResetNote }),
    h(
      "div",
      { class: "actions" },
      button(t().common.cancel, { id: "factory-reset-cancel", onClick: close }),
      button(g.factoryResetConfirm, {
        kind: "danger",
        id: "factory-reset-confirm",
        onClick: () => {
          commands.factoryReset().then(
            () => {
              ctx.state.resetConfirming = false;
              ctx.state.sourceChoice = null;
              ctx.dropEdits();
              ctx.state.banner = { text: g.factoryResetDone, kind: "info" };
              ctx.rerender();
            },
            (failure) => ctx.fail(failure),
          );
        },
      }),
    ),
  );
  group.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    close();
  });
  return group;
}

export function generalSection(ctx: SettingsContext): Part {
  const g = t().settings.general;
  const appearance = appearanceCard(ctx);
  const login = toggle(g.startAtLogin, false, (on) => run(ctx, () => commands.setAutostart(on)), {
    id: "start-at-login",
    hint: g.startAtLoginHint,
  });
  const updates = updatesCard(ctx);
  const wheel = trayWheelCard(ctx);
  const shortcuts = shortcutsCard(ctx);
  const fullscreen = fullscreenCard(ctx);
  const silenced = new Slot();
  const about = aboutCard(ctx);
  const reset = new Slot();
  const root = h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.general }),
    appearance.root,
    h("section", { class: "card settings-card" }, login.root),
    wheel.root,
    shortcuts.root,
    fullscreen.root,
    updates.root,
    silenced.anchor,
    about.root,
    reset.anchor,
  );
  const update = (): void => {
    appearance.update();
    updateToggle(login, ctx.settings.startAtLogin);
    wheel.update();
    shortcuts.update();
    fullscreen.update();
    updates.update();
    silenced.fill(JSON.stringify(ctx.settings.silencedColorApps), () => silencedCard(ctx));
    about.update();
    reset.fill(String(ctx.state.resetConfirming), () => resetCard(ctx));
  };
  update();
  return { root, update };
}
