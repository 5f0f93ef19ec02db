// The colour a black body of a given temperature shows, and the tint a
// screen takes at that temperature relative to neutral. Curve fit after
// Tanner Helland's approximation of the CIE black-body colours.

export type Rgb = readonly [number, number, number];

const clamp255 = (v: number): number => Math.min(255, Math.max(0, v));

/** sRGB channels (0–255, unrounded) of a temperature in kelvin. */
export function colourOfTemperature(kelvin: number): Rgb {
  const t = Math.min(40000, Math.max(1000, kelvin)) / 100;
  const red = t <= 66 ? 255 : 329.698727446 * Math.pow(t - 60, -0.1332047592);
  const green =
    t <= 66
      ? 99.4708025861 * Math.log(t) - 161.1195681661
      : 288.1221695283 * Math.pow(t - 60, -0.0755148492);
  const blue = t >= 66 ? 255 : t <= 19 ? 0 : 138.5177312231 * Math.log(t - 10) - 305.0447927307;
  return [clamp255(red), clamp255(green), clamp255(blue)];
}

/** The CSS colour of `kelvin` as a screen at `neutral` would show it. */
export function tint(kelvin: number, neutral: number): string {
  const c = colourOfTemperature(kelvin);
  const n = colourOfTemperature(neutral);
  const channel = (i: 0 | 1 | 2): number =>
    Math.min(255, Math.round((c[i] / Math.max(1, n[i])) * 255));
  return `rgb(${channel(0)} ${channel(1)} ${channel(2)})`;
}
