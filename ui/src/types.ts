// The JSON shapes the backend sends: the state snapshot with the settings
// record inside it. Keys are exactly the wire names.

export type Metric = "brightness" | "contrast";
export type Driver = "sun" | "system" | "nobody";
export type Theme = "system" | "light" | "dark";
export type Language = "system" | "en" | "pl";
export type Locale = "en" | "pl";

/** How long a colour pause lasts, as the pause_warmth command takes it. */
export type PauseFor =
  | { readonly kind: "minutes"; readonly minutes: number }
  | { readonly kind: "untilSunrise" }
  | { readonly kind: "indefinitely" };

export interface Timing {
  readonly nightEnd: number;
  readonly dayStart: number;
  readonly dayEnd: number;
  readonly nightStart: number;
}

export interface Setting {
  readonly day: number;
  readonly night: number;
  readonly timing: Timing;
}

export interface Configuration {
  readonly brightness: Setting;
  readonly contrast: Setting;
  readonly warmth: Setting;
}

/** A stored colour pause, as the settings file writes it. */
export type WarmthPause =
  | { readonly kind: "indefinite" }
  | { readonly kind: "until"; readonly at: number };

export interface Drivers {
  readonly brightness: Driver | null;
  readonly contrast: Driver | null;
  readonly warmth: Driver | null;
}

export interface DisplaySettings {
  readonly managed: boolean;
  readonly drivers: Drivers;
  readonly configuration: Configuration | null;
  readonly manualColor: number | null;
  readonly warmthPause: WarmthPause | null;
  readonly name: string;
  readonly customName: string | null;
}

export type LocationSetting =
  | { readonly mode: "off" }
  | { readonly mode: "auto" }
  | {
      readonly mode: "manual";
      readonly latitude: number;
      readonly longitude: number;
      readonly label: string | null;
    };

export interface CachedLocation {
  readonly latitude: number;
  readonly longitude: number;
  readonly label: string | null;
  readonly resolvedAt: number;
  readonly source: string;
}

export interface Settings {
  readonly followSun: boolean;
  readonly configuration: Configuration;
  readonly warmthPause: WarmthPause | null;
  readonly location: LocationSetting;
  readonly cachedLocation: CachedLocation | null;
  readonly transitionSeconds: number;
  readonly manualOverrideMinutes: number;
  readonly startAtLogin: boolean;
  readonly updates: { readonly check: boolean; readonly install: boolean };
  readonly language: Language;
  readonly theme: Theme;
  readonly displays: Readonly<Record<string, DisplaySettings>>;
  readonly colorApplied: boolean;
  readonly silencedColorApps: readonly string[];
  /** Points one step of the wheel over the tray icon moves brightness by, 1–25. */
  readonly levelStep: number;
  /** Whether the wheel over the tray icon moves brightness. */
  readonly trayWheel: boolean;
  /** Global keyboard shortcuts: a key text such as "Ctrl+Alt+Up", or none. */
  readonly shortcuts: Readonly<Record<ShortcutAction, string | null>>;
  readonly ambientLight: AmbientLightSetting;
  readonly neutralFullscreen: NeutralFullscreen;
}

/** One point the user taught the room-light curve: at `lux`, `offset` points. */
export interface AmbientPoint {
  readonly lux: number;
  readonly offset: number;
}

/** Brightness that follows the room: the band (points around the schedule) and the taught points. */
export interface AmbientLightSetting {
  readonly enabled: boolean;
  readonly learn: boolean;
  readonly band: { readonly lower: number; readonly upper: number };
  readonly points: readonly AmbientPoint[];
}

export type AmbientAvailability =
  | "off"
  | "waiting"
  | "available"
  | "noService"
  | "noSensor"
  | "vendorUnit"
  | "failed";

export interface AmbientStatus {
  readonly availability: AmbientAvailability;
  readonly lux: number | null;
  /** Points added to scheduled brightness now. */
  readonly offset: number;
  /** The curve sampled across the light range: [lux, offset] pairs. */
  readonly curve: readonly (readonly [number, number])[];
}

/** Neutral colour while a full-screen program is in front, except for these programs. */
export interface NeutralFullscreen {
  readonly enabled: boolean;
  /** Process names, compared without case and with or without ".exe". */
  readonly except: readonly string[];
}

export const SHORTCUT_ACTIONS = ["brighter", "darker", "warmer", "cooler", "pauseColorHour", "toggleFollowSun"] as const;
export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];
/** What became of a shortcut: none set, set and not yet bound, or the desktop's answer. */
export type ShortcutReport = "unbound" | "pending" | "bound" | "heldElsewhere" | "unsupported";

export interface MetricStatus {
  readonly supported: boolean;
  readonly value: number | null;
  readonly scheduled: number;
  readonly tracked: boolean;
  readonly driver: Driver;
  readonly systemDriven: boolean;
  readonly movedElsewhere: boolean;
}

export interface WarmthStatus {
  readonly supported: boolean;
  readonly kelvin: number;
  readonly scheduled: number;
  readonly tracked: boolean;
  readonly driver: Driver;
  readonly refused: boolean;
  readonly paused: boolean;
  readonly pausedUntil: number | null;
  /** HDR is on for this display: colour is unavailable there (Windows only). */
  readonly hdr: boolean;
}

export interface DisplayStatus {
  readonly id: string;
  readonly name: string;
  readonly hardwareName: string;
  readonly control: "ddc" | "internalPanel" | "unsupported";
  readonly controllable: boolean;
  readonly brightness: MetricStatus;
  readonly contrast: MetricStatus;
  readonly warmth: WarmthStatus;
  readonly acceptsColor: boolean;
  readonly managed: boolean;
}

export interface ColorStatus {
  readonly supported: boolean;
  readonly neutral: number;
  readonly warmest: number;
  readonly contended: boolean;
  readonly rivals: readonly string[];
  readonly silenced: boolean;
  /** The colour is kept neutral because a full-screen program is in front. */
  readonly fullscreen: boolean;
  /** That program's name, when the system gave one. */
  readonly fullscreenApp: string | null;
}

export interface SunStatus {
  readonly elevation: number;
  readonly sunrise: number | null;
  readonly sunset: number | null;
  readonly dawn: number | null;
  readonly dusk: number | null;
  readonly solarNoon: number;
  readonly polar: "day" | "night" | null;
  readonly nextSunrise: number | null;
  readonly nextSunset: number | null;
}

export interface UpdateStatus {
  readonly stage: "idle" | "checking" | "downloading" | "installing";
  readonly available: string | null;
  readonly notes: string | null;
  readonly progress: number | null;
  readonly lastChecked: number | null;
  readonly error: string | null;
}

export interface StateSnapshot {
  readonly settings: Settings;
  readonly scanned: boolean;
  readonly displays: readonly DisplayStatus[];
  readonly color: ColorStatus;
  readonly sun: SunStatus | null;
  readonly coordinates: readonly [number, number] | null;
  readonly locationLabel: string | null;
  readonly locationSource: string | null;
  readonly overrideUntil: number | null;
  readonly overrideActive: boolean;
  readonly locale: Locale;
  readonly systemLocale: Locale;
  readonly updates: UpdateStatus;
  readonly now: number;
  readonly shortcuts: Readonly<Record<ShortcutAction, ShortcutReport>>;
  readonly ambient: AmbientStatus;
}

export interface BuildInfo {
  readonly version: string;
  readonly commit: string;
  readonly builtAt: number | null;
}
