// The day timeline's arithmetic: the sun clock in minutes of the local day,
// the day boundaries and phase bands it gives, the level curve, and how a
// dragged or stepped handle becomes a new timing. Pure: time comes in as
// arguments, nothing here reads a clock or touches the page.

import type { Anchor, Moment, Phase } from "../i18n/table";
import type { SunStatus, Timing } from "../types";

export const DAY_MINUTES = 1440;
export const MOMENTS: readonly Moment[] = ["nightEnd", "dayStart", "dayEnd", "nightStart"];

/** How far a moment may move from its anchor, and how close to its neighbours. */
const ANCHOR_REACH = 240;
const NEIGHBOUR_GAP = 5;
const DRAG_GRID = 5;
const SNAP_REACH = 20;

export interface SunClock {
  readonly dawn: number;
  readonly sunrise: number;
  readonly solarNoon: number;
  readonly sunset: number;
  readonly dusk: number;
  /** False when any instant is a stand-in for a missing sun. */
  readonly real: boolean;
}

export interface DayBoundaries {
  readonly dawn: number;
  readonly sunrise: number;
  readonly dayFrom: number;
  readonly dayTo: number;
  readonly sunset: number;
  readonly dusk: number;
}

export interface Band {
  readonly phase: Phase;
  readonly from: number;
  readonly to: number;
}

const STAND_INS = { dawn: 300, sunrise: 360, solarNoon: 720, sunset: 1080, dusk: 1140 } as const;

/** Brings any minute into 0–1440 (1440 itself becomes 0). */
export function wrapMinute(minute: number): number {
  return ((minute % DAY_MINUTES) + DAY_MINUTES) % DAY_MINUTES;
}

/** The sun's five instants as minutes after local midnight. */
export function sunClock(sun: SunStatus | null, midnight: number): SunClock {
  let real = sun !== null;
  const at = (key: keyof typeof STAND_INS): number => {
    const value = sun?.[key] ?? null;
    if (value === null) {
      real = false;
      return STAND_INS[key];
    }
    return wrapMinute((value - midnight) / 60);
  };
  const dawn = at("dawn");
  const sunrise = at("sunrise");
  const solarNoon = at("solarNoon");
  const sunset = at("sunset");
  const dusk = at("dusk");
  return { dawn, sunrise, solarNoon, sunset, dusk, real };
}

export function dayBoundaries(clock: SunClock): DayBoundaries {
  const morning = Math.max(15, clock.sunrise - clock.dawn);
  const evening = Math.max(15, clock.dusk - clock.sunset);
  const fullDaylight = clock.sunrise + morning;
  const fading = clock.sunset - evening;
  const middle = (fullDaylight + fading) / 2;
  return {
    dawn: clock.dawn,
    sunrise: clock.sunrise,
    dayFrom: Math.min(fullDaylight, middle),
    dayTo: Math.max(fading, middle),
    sunset: clock.sunset,
    dusk: clock.dusk,
  };
}

/** The coloured bands of the day, in order, without empty ones. */
export function phaseBands(b: DayBoundaries): Band[] {
  const starts: Array<[Phase, number]> = [
    ["night", 0],
    ["dawn", b.dawn],
    ["morning", b.sunrise],
    ["day", b.dayFrom],
    ["evening", b.dayTo],
    ["dusk", b.sunset],
    ["night", b.dusk],
  ];
  const bands: Band[] = [];
  let previousEnd = 0;
  starts.forEach(([phase, start], i) => {
    const end = i + 1 < starts.length ? (starts[i + 1]?.[1] ?? DAY_MINUTES) : DAY_MINUTES;
    const from = Math.min(DAY_MINUTES, Math.max(0, start, previousEnd));
    const to = Math.min(DAY_MINUTES, Math.max(0, end));
    if (to > from) {
      bands.push({ phase, from, to });
      previousEnd = to;
    }
  });
  return bands;
}

export const ANCHOR_OF: Readonly<Record<Moment, Anchor>> = {
  nightEnd: "dawn",
  dayStart: "dayFrom",
  dayEnd: "dayTo",
  nightStart: "dusk",
};

export const SIDE_OF: Readonly<Record<Moment, "day" | "night">> = {
  nightEnd: "night",
  dayStart: "day",
  dayEnd: "day",
  nightStart: "night",
};

export function anchorMinute(b: DayBoundaries, moment: Moment): number {
  return b[ANCHOR_OF[moment]];
}

/** Where a moment sits: its anchor plus its offset. */
export function momentPosition(b: DayBoundaries, timing: Timing, moment: Moment): number {
  return anchorMinute(b, moment) + timing[moment];
}

export type CurveKind = "linear" | "mired";

/** The schedule's level at a minute of the day, smoothstepped between moments. */
export function levelAt(
  b: DayBoundaries,
  timing: Timing,
  day: number,
  night: number,
  minute: number,
  kind: CurveKind,
): number {
  const [nightEnd, dayStart, dayEnd, nightStart] = MOMENTS.map((m) => momentPosition(b, timing, m)) as [
    number,
    number,
    number,
    number,
  ];
  const points = [nightStart - DAY_MINUTES, nightEnd, dayStart, dayEnd, nightStart, nightEnd + DAY_MINUTES];
  const levels = [night, night, day, day, night, night];
  const c = wrapMinute(minute);
  let k = 0;
  while (k < points.length - 2 && !((points[k + 1] ?? 0) > c)) k++;
  const from = points[k] ?? 0;
  const to = points[k + 1] ?? 0;
  const a = levels[k] ?? night;
  const z = levels[k + 1] ?? night;
  if (to - from <= 0) return z;
  const m = Math.min(1, Math.max(0, (c - from) / (to - from)));
  const s = m * m * (3 - 2 * m);
  if (kind === "linear") return a + (z - a) * s;
  // Even steps in mireds look even to the eye.
  const ma = 1e6 / a;
  const mz = 1e6 / z;
  return 1e6 / (ma + (mz - ma) * s);
}

/** The range a moment may take, given its neighbours and its anchor. */
export function momentLimits(b: DayBoundaries, timing: Timing, moment: Moment): { lo: number; hi: number } {
  const i = MOMENTS.indexOf(moment);
  const previous = MOMENTS[i - 1];
  const next = MOMENTS[i + 1];
  let lo = previous === undefined ? 0 : momentPosition(b, timing, previous) + NEIGHBOUR_GAP;
  let hi = next === undefined ? DAY_MINUTES : momentPosition(b, timing, next) - NEIGHBOUR_GAP;
  if (hi < lo) hi = lo;
  const anchor = anchorMinute(b, moment);
  const windowLo = Math.ceil(anchor - ANCHOR_REACH);
  const windowHi = Math.floor(anchor + ANCHOR_REACH);
  // The anchor's window wins over the neighbours.
  lo = Math.min(windowHi, Math.max(windowLo, lo));
  hi = Math.min(windowHi, Math.max(windowLo, hi));
  return { lo, hi };
}

export function clampMoment(b: DayBoundaries, timing: Timing, moment: Moment, minute: number): number {
  const { lo, hi } = momentLimits(b, timing, moment);
  return Math.min(hi, Math.max(lo, minute));
}

const toGrid = (minute: number): number => Math.round(minute / DRAG_GRID) * DRAG_GRID;

/** The new offset when a moment is dragged to a minute. */
export function dragMoment(
  b: DayBoundaries,
  timing: Timing,
  moment: Moment,
  minute: number,
  snaps: readonly number[],
): number {
  const value = clampMoment(b, timing, moment, toGrid(minute));
  let best: number | null = null;
  for (const candidate of [anchorMinute(b, moment), ...snaps]) {
    const distance = Math.abs(candidate - value);
    if (distance <= SNAP_REACH && (best === null || distance < Math.abs(best - value))) best = candidate;
  }
  return Math.round(clampMoment(b, timing, moment, best ?? value) - anchorMinute(b, moment));
}

/** The new offset when a moment is stepped by `delta` minutes from the keyboard. */
export function stepMoment(
  b: DayBoundaries,
  timing: Timing,
  moment: Moment,
  delta: number,
  snaps: readonly number[],
): number {
  const current = momentPosition(b, timing, moment);
  const target = clampMoment(b, timing, moment, toGrid(current + delta));
  // A snap target on the way is a stop, so the keyboard can land on it too.
  let stop = target;
  for (const candidate of [anchorMinute(b, moment), ...snaps]) {
    const ahead = delta > 0 ? candidate > current && candidate <= target : candidate < current && candidate >= target;
    if (ahead && Math.abs(candidate - current) < Math.abs(stop - current)) stop = candidate;
  }
  return Math.round(clampMoment(b, timing, moment, stop) - anchorMinute(b, moment));
}

/** Home and End: the earliest or latest offset the moment may take. */
export function momentEnd(b: DayBoundaries, timing: Timing, moment: Moment, end: "lo" | "hi"): number {
  const limits = momentLimits(b, timing, moment);
  return Math.round(limits[end] - anchorMinute(b, moment));
}

/** A level rounded to the step and kept inside the range. */
export function snapLevel(value: number, min: number, max: number, step: number): number {
  const stepped = Math.round(value / step) * step;
  return Math.min(max, Math.max(min, stepped));
}

/** y in the 0–100 drawing space (0 at the top) for a level. */
export function levelY(level: number, min: number, max: number): number {
  const y = 100 - ((level - min) / Math.max(1, max - min)) * 100;
  return Math.min(100, Math.max(0, y));
}
