// Snapshots for the browser tests: a plausible evening in Warsaw with two
// monitors, and helpers to vary it.

import type {
  DisplayStatus,
  MetricStatus,
  Settings,
  StateSnapshot,
  WarmthStatus,
} from "../../src/types";

export const NOW = 1_750_000_000;

const setting = (day: number, night: number) => ({
  day,
  night,
  timing: { nightEnd: 0, dayStart: 0, dayEnd: 0, nightStart: 0 },
});

export function settings(over: Partial<Settings> = {}): Settings {
  return {
    followSun: true,
    configuration: {
      brightness: setting(80, 25),
      contrast: setting(75, 55),
      warmth: setting(6500, 3400),
    },
    warmthPause: null,
    location: { mode: "auto" },
    cachedLocation: null,
    transitionSeconds: 30,
    manualOverrideMinutes: 120,
    startAtLogin: false,
    updates: { check: true, install: true },
    language: "system",
    theme: "system",
    displays: {},
    colorApplied: false,
    silencedColorApps: [],
    levelStep: 5,
    trayWheel: true,
    shortcuts: { brighter: null, darker: null, warmer: null, cooler: null, pauseColorHour: null, toggleFollowSun: null },
    ambientLight: { enabled: false, learn: true, band: { lower: -30, upper: 20 }, points: [] },
    neutralFullscreen: { enabled: false, except: [] },
    ...over,
  };
}

export function metric(over: Partial<MetricStatus> = {}): MetricStatus {
  return {
    supported: true,
    value: 60,
    scheduled: 45,
    tracked: true,
    driver: "sun",
    systemDriven: false,
    movedElsewhere: false,
    ...over,
  };
}

export function warmth(over: Partial<WarmthStatus> = {}): WarmthStatus {
  return {
    supported: true,
    kelvin: 4200,
    scheduled: 3900,
    tracked: true,
    driver: "sun",
    refused: false,
    paused: false,
    pausedUntil: null,
    hdr: false,
    ...over,
  };
}

export function display(
  id: string,
  name: string,
  over: {
    brightness?: Partial<MetricStatus>;
    contrast?: Partial<MetricStatus>;
    warmth?: Partial<WarmthStatus>;
    managed?: boolean;
    controllable?: boolean;
  } = {},
): DisplayStatus {
  const brightness = metric(over.brightness);
  const contrast = metric({ value: 50, scheduled: 55, ...over.contrast });
  const w = warmth(over.warmth);
  return {
    id,
    name,
    hardwareName: name,
    control: "ddc",
    controllable: over.controllable ?? (brightness.supported || contrast.supported),
    brightness,
    contrast,
    warmth: w,
    acceptsColor: w.supported,
    managed: over.managed ?? true,
  };
}

export const DELL = "display\\dela1b2\\uid4353";
export const LG = "display\\gsm5b7f\\uid4354";

export function snapshot(over: Partial<StateSnapshot> = {}): StateSnapshot {
  return {
    settings: settings(),
    scanned: true,
    displays: [display(DELL, "DELL U2720Q"), display(LG, "LG UltraFine", { brightness: { value: 70 } })],
    color: { supported: true, neutral: 6500, warmest: 1200, contended: false, rivals: [], silenced: false, fullscreen: false, fullscreenApp: null },
    sun: {
      elevation: 4.2,
      sunrise: NOW - 12 * 3600,
      sunset: NOW + 3600 + 1500,
      dawn: NOW - 13 * 3600,
      dusk: NOW + 2 * 3600 + 1500,
      solarNoon: NOW - 4 * 3600,
      polar: null,
      nextSunrise: NOW + 10 * 3600,
      nextSunset: NOW + 3600 + 1500,
    },
    coordinates: [52.2297, 21.0122],
    locationLabel: "Warsaw",
    locationSource: "Windows location service",
    overrideUntil: null,
    overrideActive: false,
    locale: "en",
    systemLocale: "en",
    updates: { stage: "idle", available: null, notes: null, progress: null, lastChecked: NOW - 600, error: null },
    now: NOW,
    shortcuts: {
      brighter: "unbound",
      darker: "unbound",
      warmer: "unbound",
      cooler: "unbound",
      pauseColorHour: "unbound",
      toggleFollowSun: "unbound",
    },
    ambient: {
      availability: "off",
      lux: null,
      offset: 0,
      curve: [
        [0.1, -30],
        [5, -30],
        [200, 0],
        [5000, 20],
        [100000, 20],
      ],
    },
    ...over,
  };
}

/** A copy of a snapshot with one display's records changed. */
export function withDisplay(
  s: StateSnapshot,
  id: string,
  change: (d: DisplayStatus) => DisplayStatus,
): StateSnapshot {
  return { ...s, displays: s.displays.map((d) => (d.id === id ? change(d) : d)) };
}
