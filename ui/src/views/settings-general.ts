// The general section: language and theme, start at login, updates, the
// silenced colour apps, about, and starting over.

import { commands } from "../commands";
import { ago, dateTime } from "../format/format";
import { fill, joinList, t } from "../i18n";
import { logFailure } from "../shell/errors";
import { systemPrefersDark } from "../shell/theme";
import type { Language, Theme } from "../types";
import { button, field, spinner, toggle } from "../widgets/controls";
import { h } from "../widgets/dom";
import type { SettingsContext } from "./settings-context";

/** Language names are the same in every language. */
const LANGUAGE_NAMES = { en: "English", pl: "Polski" } as const;

let buildInfoAsked = false;

function run(ctx: SettingsContext, command: () => Promise<unknown>): void {
  command().then(() => ctx.rerender(), (failure) => ctx.fail(failure));
}

function select<V extends string>(
  id: string,
  options: ReadonlyArray<readonly [V, string]>,
  value: V,
  onChange: (value: V) => Promise<unknown>,
  ctx: SettingsContext,
): HTMLSelectElement {
  const el = h("select", { class: "select", id });
  for (const [v, text] of options) el.append(h("option", { value: v, text }));
  el.value = value;
  el.addEventListener("change", () => {
    const next = el.value as V;
    // Closes the list, so the next render is not held back by it.
    el.blur();
    ctx.focusAfter({ id });
    run(ctx, () => onChange(next));
  });
  return el;
}

function appearanceCard(ctx: SettingsContext): HTMLElement {
  const g = t().settings.general;
  const s = ctx.snapshot;
  const language = select<Language>(
    "language",
    [
      ["system", fill(g.languageSystem, LANGUAGE_NAMES[s.systemLocale])],
      ["en", LANGUAGE_NAMES.en],
      ["pl", LANGUAGE_NAMES.pl],
    ],
    ctx.settings.language,
    (v) => commands.setLanguage(v),
    ctx,
  );
  const theme = select<Theme>(
    "theme",
    [
      ["system", fill(g.themeSystem, systemPrefersDark() ? g.themeDark : g.themeLight)],
      ["light", g.themeLight],
      ["dark", g.themeDark],
    ],
    ctx.settings.theme,
    (v) => commands.setTheme(v),
    ctx,
  );
  return h("section", { class: "card settings-card row-card" }, field(g.language, language), field(g.theme, theme));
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

function updatesCard(ctx: SettingsContext): HTMLElement {
  const u = t().settings.updates;
  const up = ctx.snapshot.updates;
  const check = ctx.settings.updates.check;
  const idle = up.stage === "idle";
  const notes = up.notes?.trim() ?? "";
  return h(
    "section",
    { class: "card settings-card", "aria-labelledby": "updates-title" },
    h("h2", { class: "card-title", id: "updates-title", text: u.title }),
    toggle(u.checkAutomatically, check, (on) => run(ctx, () => commands.setUpdateChecks(on)), {
      id: "update-checks",
      hint: u.checkAutomaticallyHint,
    }).root,
    toggle(u.installAutomatically, check && ctx.settings.updates.install, (on) => run(ctx, () => commands.setUpdateInstalls(on)), {
      id: "update-installs",
      hint: u.installAutomaticallyHint,
      disabled: !check,
    }).root,
    h(
      "p",
      { class: idle ? "update-status" : "update-status busy-line", role: "status" },
      idle ? null : spinner(),
      updateStatus(ctx),
    ),
    up.error ? h("p", { class: "note", text: up.error }) : null,
    notes
      ? h(
          "div",
          { class: "release-notes" },
          h("p", { class: "field-label", text: u.whatsNew }),
          h("p", { class: "release-notes-text", text: notes }),
        )
      : null,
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

function aboutCard(ctx: SettingsContext): HTMLElement {
  const g = t().settings.general;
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
  return h(
    "section",
    { class: "card settings-card about-card" },
    h("h2", { class: "card-title", text: info ? `${t().appName} ${info.version}` : t().appName }),
    h("p", { text: g.about }),
    info
      ? h("p", {
          class: "note",
          text: fill(g.build, info.commit, info.builtAt === null ? t().common.unknown : dateTime(info.builtAt)),
        })
      : null,
  );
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

export function generalSection(ctx: SettingsContext): HTMLElement {
  const g = t().settings.general;
  return h(
    "div",
    { class: "section" },
    h("h1", { class: "section-title", text: t().settings.nav.general }),
    appearanceCard(ctx),
    h(
      "section",
      { class: "card settings-card" },
      toggle(g.startAtLogin, ctx.settings.startAtLogin, (on) => run(ctx, () => commands.setAutostart(on)), {
        id: "start-at-login",
        hint: g.startAtLoginHint,
      }).root,
    ),
    updatesCard(ctx),
    silencedCard(ctx),
    aboutCard(ctx),
    resetCard(ctx),
  );
}
