// The command wrapper: one function per backend command, each building the
// argument object the backend decodes. Views call these and nothing below.

import { invoke, listen, windowAction } from "./bridge";
import type {
  BuildInfo,
  Driver,
  Language,
  Metric,
  PauseFor,
  Settings,
  StateSnapshot,
  Theme,
} from "./types";

export const STATE_EVENT = "lumo://state";
export const SETTINGS_SECTION_EVENT = "lumo://settings-section";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(command, args) as Promise<T>;
}

export const commands = Object.freeze({
  getState: () => call<StateSnapshot>("get_state"),
  appVersion: () => call<BuildInfo>("app_version"),

  setLevel: (id: string, metric: Metric, percent: number, holdSchedule = true) =>
    call<null>("set_level", { id, metric, percent, holdSchedule }),
  setAllLevels: (metric: Metric, percent: number) =>
    call<null>("set_all_levels", { metric, percent }),

  setColorTemperature: (kelvin: number, id: string | null = null, holdSchedule = true) =>
    call<null>("set_color_temperature", { kelvin, id, holdSchedule }),
  resetColor: () => call<null>("reset_color"),
  pauseWarmth: (until: PauseFor, id: string | null = null) =>
    call<null>("pause_warmth", { until, id }),
  resumeWarmth: (id: string | null = null) => call<null>("resume_warmth", { id }),

  resumeSchedule: () => call<null>("resume_schedule"),
  saveSettings: (settings: Settings) => call<null>("save_settings", { settings }),
  factoryReset: () => call<null>("factory_reset"),
  setFollowSun: (enabled: boolean) => call<null>("set_follow_sun", { enabled }),

  setAutoLocation: (enabled: boolean) => call<null>("set_auto_location", { enabled }),
  setManualLocation: (latitude: number, longitude: number, label: string | null = null) =>
    call<null>("set_manual_location", { latitude, longitude, label }),
  detectLocationNow: () => call<null>("detect_location_now"),
  clearCachedLocation: () => call<null>("clear_cached_location"),

  refreshDisplays: () => call<null>("refresh_displays"),
  identifyDisplays: () => call<null>("identify_displays"),
  setDisplayManaged: (id: string, managed: boolean) =>
    call<null>("set_display_managed", { id, managed }),
  setDriver: (id: string, metric: Metric, driver: Driver | null) =>
    call<null>("set_driver", { id, metric, driver }),
  setDisplayName: (id: string, name: string | null) =>
    call<null>("set_display_name", { id, name }),

  silenceColorApp: (name: string) => call<null>("silence_color_app", { name }),
  unsilenceColorApps: () => call<null>("unsilence_color_apps"),
  resetAmbientCurve: () => call<null>("reset_ambient_curve"),

  setAutostart: (enabled: boolean) => call<null>("set_autostart", { enabled }),
  setUpdateChecks: (enabled: boolean) => call<null>("set_update_checks", { enabled }),
  setUpdateInstalls: (enabled: boolean) => call<null>("set_update_installs", { enabled }),
  checkForUpdates: () => call<string | null>("check_for_updates"),
  installUpdate: () => call<null>("install_update"),
  setLanguage: (language: Language) => call<null>("set_language", { language }),
  setTheme: (theme: Theme) => call<null>("set_theme", { theme }),
  /** While a shortcut is recorded, the bound ones let go of their keys. */
  pauseShortcuts: (paused: boolean) => call<null>("pause_shortcuts", { paused }),

  openSettings: (section: string | null = null) => call<null>("open_settings", { section }),
  openPanel: () => call<null>("open_panel"),
  closePopover: (label: "panel" | "menu") => call<null>("close_popover", { label }),
  fitWindow: (label: string, height: number) => call<number>("fit_window", { label, height }),
  quit: () => call<null>("quit"),
});

export type Commands = typeof commands;

/** Operations on this document's own window (the settings title bar). */
export const windowControls = Object.freeze({
  minimize: () => windowAction("minimize"),
  toggleMaximize: () => windowAction("toggleMaximize"),
  close: () => windowAction("close"),
});

/** Follows the backend's requests to show a settings section. */
export function onSettingsSection(handler: (section: string) => void): Promise<() => void> {
  return listen(SETTINGS_SECTION_EVENT, (payload) => {
    if (typeof payload === "string") handler(payload);
  });
}
