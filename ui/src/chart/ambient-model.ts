// The room-light chart's geometry and texts: light on a log scale across
// six decades (0.1 lx to 100 000 lx), the brightness offset across the
// band. Pure, so that it is tested without a document.

import { fill, t } from "../i18n";
import type { AmbientAvailability, AmbientStatus, AmbientPoint } from "../types";

export const MIN_LUX = 0.1;
export const MAX_LUX = 100000;
/** The decades the axis names. */
export const LUX_TICKS = [0.1, 1, 10, 100, 1000, 10000, 100000] as const;
export const CHART_WIDTH = 600;
export const CHART_HEIGHT = 100;

/** Where a light level lies across the chart, 0 (darkest) to 1. */
export function luxFraction(lux: number): number {
  const clamped = Math.min(MAX_LUX, Math.max(MIN_LUX, lux));
  return (Math.log10(clamped) - Math.log10(MIN_LUX)) / (Math.log10(MAX_LUX) - Math.log10(MIN_LUX));
}

/** Where an offset lies down the chart, 0 (the band's upper end) to 1 (its lower end). */
export function offsetFraction(offset: number, lower: number, upper: number): number {
  if (upper <= lower) return 0.5;
  const clamped = Math.min(upper, Math.max(lower, offset));
  return (upper - clamped) / (upper - lower);
}

/** The curve as an SVG path over CHART_WIDTH × CHART_HEIGHT. */
export function curvePath(
  curve: readonly (readonly [number, number])[],
  lower: number,
  upper: number,
): string {
  return curve
    .map(([lux, offset], i) => {
      const x = luxFraction(lux) * CHART_WIDTH;
      const y = offsetFraction(offset, lower, upper) * CHART_HEIGHT;
      return `${i === 0 ? "M" : "L"}${x.toFixed(1)} ${y.toFixed(1)}`;
    })
    .join(" ");
}

/** "0.4", "35", "12 000": one decimal in the dark, whole lux above. */
export function luxText(lux: number): string {
  if (lux < 10) return (Math.round(lux * 10) / 10).toString();
  const whole = Math.round(lux);
  return whole >= 10000 ? whole.toString().replace(/\B(?=(\d{3})+(?!\d))/g, "\u2009") : whole.toString();
}

/** "+5", "−8" (a true minus), "0". */
export function signed(offset: number): string {
  if (offset > 0) return `+${offset}`;
  if (offset < 0) return `\u2212${-offset}`;
  return "0";
}

/** Why there are no readings, in the user's language; null while they come (or the feature is off). */
export function availabilityText(availability: AmbientAvailability): string | null {
  const a = t().ambient;
  switch (availability) {
    case "off":
    case "available":
      return null;
    case "waiting":
      return a.waiting;
    case "noService":
      return a.noService;
    case "noSensor":
      return a.noSensor;
    case "vendorUnit":
      return a.vendorUnit;
    case "failed":
      return a.failed;
  }
}

/** The panel's line while the feature is on: the reading and its effect, or why there is none. */
export function panelLine(status: AmbientStatus): string | null {
  if (status.availability === "available" && status.lux !== null) {
    return fill(t().ambient.panelLine, luxText(status.lux), signed(status.offset));
  }
  return availabilityText(status.availability);
}

/** Taught points inside the band, for the chart's dots. */
export function pointsInBand(points: readonly AmbientPoint[], lower: number, upper: number): AmbientPoint[] {
  return points.map((p) => ({ lux: p.lux, offset: Math.min(upper, Math.max(lower, p.offset)) }));
}
