// The shape of a language table. Both tables are typed by this interface, so
// a missing or misspelt key fails the type check. "{}" in a text marks an
// argument, filled in order by fill().

import type { Metric, ShortcutAction } from "../types";

/** Forms chosen by a count; a form a table lacks falls back to `other`. */
export interface Plural {
  readonly one: string;
  readonly few?: string;
  readonly many?: string;
  readonly other: string;
}

/** Texts that name the operating system's own automatic adjustment. */
export interface ByPlatform {
  readonly windows: string;
  readonly other: string;
}

export type ByMetric = Readonly<Record<Metric, string>>;
export type Moment = "nightEnd" | "dayStart" | "dayEnd" | "nightStart";
export type Anchor = "dawn" | "dayFrom" | "dayTo" | "dusk";
export type Phase = "night" | "dawn" | "morning" | "day" | "evening" | "dusk";

export interface TextTable {
  readonly appName: string;
  readonly common: {
    readonly warmth: string;
    readonly followTheSun: string;
    readonly settings: string;
    readonly cancel: string;
    readonly quit: string;
    readonly quitApp: string;
    readonly quitTitle: string;
    readonly quitNote: string;
    readonly lookingForDisplays: string;
    readonly unknown: string;
    readonly metric: ByMetric;
  };
  readonly format: {
    readonly now: string;
    readonly inMinutes: string;
    readonly inHours: string;
    readonly spanMinutes: string;
    readonly spanHoursMinutes: string;
    readonly inHoursMinutes: string;
    readonly justNow: string;
    readonly agoMinutes: Plural;
    readonly agoHours: Plural;
    readonly kelvin: string;
    readonly percent: string;
    readonly north: string;
    readonly south: string;
    readonly east: string;
    readonly west: string;
  };
  readonly errors: {
    readonly unknown: string;
    readonly couldNotStart: string;
    /** Names the button that hides a shown failure. */
    readonly dismiss: string;
  };
  readonly sources: {
    readonly windowsLocationService: string;
    readonly geoclueLocationService: string;
    readonly enteredByYou: string;
    readonly unnamed: string;
  };
  readonly menu: {
    readonly label: string;
    readonly levels: string;
    readonly pauseWarmth: string;
    readonly resumeWarmth: string;
    readonly resumeNow: string;
    readonly installUpdate: string;
  };
  readonly panel: {
    readonly colourTemperatureLabel: string;
    readonly grouping: string;
    readonly eachMonitor: string;
    readonly allDisplays: string;
    readonly ownSettingsBadge: string;
    readonly leftAloneBadge: string;
    readonly noPictureControls: string;
    readonly noScreenColour: string;
    /** The program's name is the argument. */
    readonly fullscreenNeutral: string;
    readonly fullscreenNeutralUnnamed: string;
    readonly notApplied: string;
    readonly systemDriven: ByPlatform;
    readonly systemAlsoAdjusts: ByPlatform;
    readonly systemKeepsMoving: ByPlatform;
    readonly somethingKeepsMoving: string;
    readonly letSystemDoIt: ByPlatform;
    readonly takeItBack: string;
    /** The metric's name is the argument. */
    readonly metricForAll: string;
    /** The metric's name, then the display's name. */
    readonly metricForDisplay: string;
    readonly automaticBrightnessOff: string;
    readonly setOne: string;
    readonly yoursUntil: string;
    readonly resume: string;
    readonly pauseWarmth: string;
    readonly resumeWarmth: string;
    readonly warmthPaused: string;
    readonly warmthPausedUntil: string;
    readonly colourContended: string;
    readonly colourContendedNote: ByPlatform;
    readonly colourRival: Plural;
    readonly colourRivalNote: Plural;
    readonly colourRivalSilence: Plural;
    readonly colourContendedYield: string;
    readonly pauseFor: string;
    readonly pauseForDisplay: string;
    readonly pauseNote: string;
    readonly pauseHour: string;
    readonly pauseUntilSunrise: string;
    readonly pauseUntilResumed: string;
    readonly followingTheSun: string;
    readonly midnightSun: string;
    readonly polarNight: string;
    readonly sunriseAt: string;
    readonly sunsetAt: string;
    readonly noDisplaysYet: string;
    readonly scanAgain: string;
    readonly colourHdr: string;
    /** The names of the displays with HDR on are the argument. */
    readonly colourHdrOn: string;
  };
  readonly timeline: {
    /** The metric's label is the argument. */
    readonly momentName: Readonly<Record<Moment, string>>;
    /** The time is the argument. */
    readonly atBoundary: Readonly<Record<Anchor, string>>;
    /** The time, then the span. */
    readonly afterBoundary: Readonly<Record<Anchor, string>>;
    readonly beforeBoundary: Readonly<Record<Anchor, string>>;
    readonly phaseName: Readonly<Record<Phase, string>>;
    readonly levelName: Readonly<Record<"day" | "night", string>>;
    readonly levelAt: string;
    readonly now: string;
    readonly nowAt: string;
    readonly estimated: string;
  };
  readonly settings: {
    readonly nav: {
      readonly schedule: string;
      readonly monitors: string;
      readonly location: string;
      readonly general: string;
      readonly sectionsLabel: string;
    };
    readonly window: {
      readonly minimize: string;
      readonly maximize: string;
      readonly close: string;
    };
    readonly schedule: {
      readonly noLocationNoSunrise: string;
      readonly midnightSun: string;
      readonly polarNight: string;
      readonly whichSettings: string;
      readonly sharedTab: string;
      /** The names of the displays it does not reach are the argument. */
      readonly curveSkips: ByMetric;
      readonly curveReachesNothing: ByMetric;
      readonly followedBy: string;
      readonly followedByNobody: string;
      readonly onlyThis: string;
      readonly giveOwnLabel: string;
      readonly backToShared: string;
      readonly backToSharedHint: string;
      /** Sunrise, sunset and the degrees, by the side of the horizon. */
      readonly sunLine: Readonly<Record<"below" | "above", string>>;
    };
    readonly location: {
      readonly whereThisComesFrom: string;
      readonly sourceLabel: string;
      readonly detectItForMe: string;
      readonly detectItForMeHint: ByPlatform;
      readonly enterItMyself: string;
      readonly enterItMyselfHint: string;
      readonly locationSet: string;
      readonly noLocationYet: string;
      readonly noLocationDetail: string;
      readonly lookingUp: string;
      readonly foundVia: string;
      readonly nothingDetectedYet: string;
      readonly keepUpToDate: string;
      readonly keepUpToDateHint: string;
      readonly detectNow: string;
      readonly forgetStored: string;
      readonly latitude: string;
      readonly longitude: string;
      readonly name: string;
      readonly nameLabel: string;
      readonly optional: string;
      readonly saveLocation: string;
      readonly enterBoth: string;
      readonly saved: string;
      readonly savingSwitchesDetectionOff: string;
      readonly hereToday: string;
    };
    readonly monitors: {
      readonly everyDisplay: string;
      readonly noneDetected: string;
      readonly scanForMonitors: string;
      readonly identify: string;
      readonly monitorNumber: string;
      readonly scanFound: Plural;
      readonly nameFor: string;
      readonly useHardwareName: string;
      readonly control: string;
      readonly adjustable: string;
      readonly screenColour: string;
      readonly identifier: string;
      readonly reachedByColour: string;
      readonly outOfReachForColour: string;
      readonly colourHdr: string;
      readonly controlDdc: string;
      readonly controlInternal: string;
      readonly controlNone: string;
      readonly adjustableNothing: string;
      readonly adjustableList: string;
    };
    readonly general: {
      readonly startAtLogin: string;
      readonly startAtLoginHint: string;
      readonly trayWheel: string;
      readonly trayWheelHint: string;
      readonly levelStep: string;
      /** {} is the number of points. */
      readonly levelStepPoints: Plural;
      readonly fullscreen: string;
      readonly fullscreenHint: string;
      readonly fullscreenExcept: string;
      readonly fullscreenExceptHint: string;
      readonly fullscreenExceptNone: string;
      readonly fullscreenAdd: string;
      /** The program's name is the argument. */
      readonly fullscreenRemove: string;
      readonly silencedApps: string;
      readonly silencedAppsHint: string;
      readonly silencedAppsClear: string;
      readonly about: string;
      readonly build: string;
      readonly language: string;
      readonly languageSystem: string;
      readonly theme: string;
      readonly themeSystem: string;
      readonly themeLight: string;
      readonly themeDark: string;
      readonly factoryReset: string;
      readonly factoryResetHint: string;
      readonly factoryResetButton: string;
      readonly factoryResetTitle: string;
      readonly factoryResetNote: string;
      readonly factoryResetConfirm: string;
      readonly factoryResetDone: string;
    };
    readonly shortcuts: {
      readonly title: string;
      readonly hint: string;
      readonly actions: Readonly<Record<ShortcutAction, string>>;
      readonly none: string;
      readonly recording: string;
      /** {} is the modifiers held so far, such as "Ctrl+Alt". */
      readonly recordingHeld: string;
      readonly heldElsewhere: string;
      readonly unsupported: string;
    };
    readonly updates: {
      readonly title: string;
      readonly checkAutomatically: string;
      readonly checkAutomaticallyHint: string;
      readonly installAutomatically: string;
      readonly installAutomaticallyHint: string;
      readonly checkNow: string;
      readonly installNow: string;
      readonly looking: string;
      readonly downloading: string;
      readonly installing: string;
      readonly ready: string;
      readonly upToDate: string;
      readonly neverChecked: string;
      readonly notLooking: string;
      readonly whatsNew: string;
    };
  };
  /** Brightness that follows the room's light. */
  readonly ambient: {
    readonly title: string;
    readonly follow: string;
    readonly followHint: string;
    readonly learn: string;
    readonly learnHint: string;
    readonly lower: string;
    readonly upper: string;
    /** {} is the number of points, with its sign. */
    readonly points: Plural;
    readonly reset: string;
    readonly resetHint: string;
    readonly chartLabel: string;
    readonly now: string;
    /** {} is the light level in lux, {} the offset with its sign. */
    readonly reading: string;
    /** The panel's line: {} lux, {} the offset with its sign. */
    readonly panelLine: string;
    readonly waiting: string;
    readonly noService: string;
    readonly noSensor: string;
    readonly vendorUnit: string;
    readonly failed: string;
  };
}

/** Freezes a table and everything in it. */
export function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}
