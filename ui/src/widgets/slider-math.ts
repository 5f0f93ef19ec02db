// Arithmetic of the slider: where a value sits on the track, and where a
// glide is after some time. Kept apart from the DOM so it can be tested.

/** Width of the thumb, whose centre the fill and the marker line up with. */
export const THUMB_PX = 16;

/** Share of the track (0–1) that a value covers; a zero range counts as 1. */
export function fraction(value: number, min: number, max: number): number {
  const range = max - min === 0 ? 1 : max - min;
  return Math.min(1, Math.max(0, (value - min) / range));
}

/** CSS length from the track's left edge to the thumb centre for a share. */
export function trackOffset(share: number): string {
  const half = THUMB_PX / 2;
  return `calc(${half}px + (100% - ${THUMB_PX}px) * ${share})`;
}

/** Linear glide from `from` to `to` over `duration` ms, `elapsed` ms in. */
export function glideValue(from: number, to: number, elapsed: number, duration: number): number {
  if (duration <= 0 || elapsed >= duration) return to;
  if (elapsed <= 0) return from;
  return from + ((to - from) * elapsed) / duration;
}

/** Snaps a value to the slider's steps from `min` and into its range. */
export function snap(value: number, min: number, max: number, step: number): number {
  const stepped = step > 0 ? min + Math.round((value - min) / step) * step : value;
  return Math.min(max, Math.max(min, Math.round(stepped * 1e6) / 1e6));
}
