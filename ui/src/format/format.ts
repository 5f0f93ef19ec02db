// Formatting helpers shared by the views. Every text comes from the current
// language table; clock times use the user's own locale and time zone.
// "Now" is always passed in (the snapshot's `now`), never read here, except
// that timeOfDay() anchors on the browser's current day.

import { fill, plural, t } from "../i18n";

const SECONDS_PER_MINUTE = 60;

/** Hours and minutes, both two-digit; "—" for no time. */
export function clockTime(unixSeconds: number | null): string {
  if (unixSeconds === null) return t().common.unknown;
  return new Date(unixSeconds * 1000).toLocaleTimeString(undefined, {
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** Medium date with short time. */
export function dateTime(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString(undefined, {
    dateStyle: "medium",
    timeStyle: "short",
  });
}

/** Unix seconds of 00:00 local time on the day of the given instant. */
export function localMidnight(unixSeconds: number): number {
  const day = new Date(unixSeconds * 1000);
  day.setHours(0, 0, 0, 0);
  return Math.floor(day.getTime() / 1000);
}

/** The clock time of today's midnight plus whole minutes. */
export function timeOfDay(minutes: number): string {
  const midnight = localMidnight(Math.floor(Date.now() / 1000));
  return clockTime(midnight + Math.trunc(minutes) * SECONDS_PER_MINUTE);
}

/** "in 5 min", "in 2 h", "in 1 h 30 min", or "now" once the event is due. */
export function relativeFuture(event: number, now: number): string {
  const f = t().format;
  if (event <= now) return f.now;
  const n = Math.round((event - now) / SECONDS_PER_MINUTE);
  if (n < 60) return fill(f.inMinutes, n);
  const h = Math.floor(n / 60);
  const m = n % 60;
  return m === 0 ? fill(f.inHours, h) : fill(f.inHoursMinutes, h, m);
}

/** A length of time from signed minutes: "45 min", "2 h 5 min". */
export function span(minutes: number): string {
  const f = t().format;
  const n = Math.round(Math.abs(minutes));
  if (n < 60) return fill(f.spanMinutes, n);
  return fill(f.spanHoursMinutes, Math.floor(n / 60), n % 60);
}

/** "just now", "3 minutes ago", "2 hours ago", with the language's plurals. */
export function ago(past: number, now: number): string {
  const f = t().format;
  const n = Math.round(Math.max(0, now - past) / SECONDS_PER_MINUTE);
  if (n < 1) return f.justNow;
  if (n < 60) return fill(plural(f.agoMinutes, n), n);
  const h = Math.floor(n / 60);
  return fill(plural(f.agoHours, h), h);
}

/** "52.229° N, 21.012° E". */
export function coordinates(latitude: number, longitude: number): string {
  const f = t().format;
  const lat = `${Math.abs(latitude).toFixed(3)}° ${latitude >= 0 ? f.north : f.south}`;
  const lon = `${Math.abs(longitude).toFixed(3)}° ${longitude >= 0 ? f.east : f.west}`;
  return `${lat}, ${lon}`;
}

export function kelvin(value: number): string {
  return fill(t().format.kelvin, Math.round(value));
}

export function percent(value: number): string {
  return fill(t().format.percent, value);
}
