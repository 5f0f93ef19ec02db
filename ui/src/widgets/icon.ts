// The icon set: stroked line icons on a 24-unit grid, and the window-caption
// glyphs on a 10-unit grid. Built as SVG elements, hidden from assistive
// technology (the control that holds an icon carries the name).

const SVG = "http://www.w3.org/2000/svg";

interface IconPart {
  readonly d: string;
  /** Filled with the current colour instead of stroked. */
  readonly fill?: true;
}

interface IconDef {
  readonly box: number;
  readonly stroke: number;
  readonly parts: readonly IconPart[];
}

const r2 = (v: number): number => Math.round(v * 100) / 100;

/** A cog outline with `teeth` teeth around (12, 12). */
function cogPath(teeth: number, outer: number, inner: number): string {
  const step = (2 * Math.PI) / teeth;
  const at = (radius: number, angle: number): string =>
    `${r2(12 + radius * Math.cos(angle))} ${r2(12 + radius * Math.sin(angle))}`;
  let d = "";
  for (let i = 0; i < teeth; i++) {
    const a = i * step;
    const rootStart = a - step / 2;
    const flankIn = a - step * 0.26;
    const topIn = a - step * 0.15;
    const topOut = a + step * 0.15;
    const flankOut = a + step * 0.26;
    d += i === 0 ? `M${at(inner, rootStart)}` : "";
    d += `A${inner} ${inner} 0 0 1 ${at(inner, flankIn)}`;
    d += `L${at(outer, topIn)}`;
    d += `A${outer} ${outer} 0 0 1 ${at(outer, topOut)}`;
    d += `L${at(inner, flankOut)}`;
    d += `A${inner} ${inner} 0 0 1 ${at(inner, a + step / 2)}`;
  }
  return `${d}Z`;
}

/** Eight short rays around the centre of the sun icon. */
function sunRays(): string {
  let d = "";
  for (let i = 0; i < 8; i++) {
    const a = (i * Math.PI) / 4;
    const c = Math.cos(a);
    const s = Math.sin(a);
    d += `M${r2(12 + 7 * c)} ${r2(12 + 7 * s)}L${r2(12 + 9.5 * c)} ${r2(12 + 9.5 * s)}`;
  }
  return d;
}

const line = (d: string): IconPart => ({ d });
const solid = (d: string): IconPart => ({ d, fill: true });
const glyph = (...parts: IconPart[]): IconDef =>
  Object.freeze({ box: 24, stroke: 1.7, parts: Object.freeze(parts) });
const bold = (...parts: IconPart[]): IconDef =>
  Object.freeze({ box: 24, stroke: 2.2, parts: Object.freeze(parts) });
const caption = (...parts: IconPart[]): IconDef =>
  Object.freeze({ box: 10, stroke: 1, parts: Object.freeze(parts) });

export const ICONS = Object.freeze({
  gear: glyph(line(cogPath(8, 9.6, 7.2)), line("M15 12a3 3 0 1 1-6 0a3 3 0 1 1 6 0Z")),
  power: glyph(line("M12 3.5v8"), line("M7.05 6.35a7.6 7.6 0 1 0 9.9 0")),
  sun: glyph(line("M16 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0Z"), line(sunRays())),
  pin: glyph(
    line("M12 21.2s-6.6-5.7-6.6-11.1a6.6 6.6 0 0 1 13.2 0c0 5.4-6.6 11.1-6.6 11.1Z"),
    line("M14.4 10.1a2.4 2.4 0 1 1-4.8 0a2.4 2.4 0 1 1 4.8 0Z"),
  ),
  monitor: glyph(
    line("M5 4.5h14a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6.5a2 2 0 0 1 2-2Z"),
    line("M12 17v3.5M8.5 20.5h7"),
  ),
  sliders: glyph(
    line("M4 7h9M17 7h3M4 17h3M11 17h9"),
    line("M17 7a2 2 0 1 1-4 0a2 2 0 1 1 4 0Z"),
    line("M11 17a2 2 0 1 1-4 0a2 2 0 1 1 4 0Z"),
  ),
  refresh: glyph(
    line("M19.5 12a7.5 7.5 0 1 1-2.2-5.3"),
    line("M19.6 3.8v4.1h-4.1"),
  ),
  chevron: glyph(line("M9.5 6l6 6-6 6")),
  check: glyph(line("M5 12.5l4.5 4.5L19 7.5")),
  contrast: glyph(
    line("M20 12a8 8 0 1 1-16 0a8 8 0 1 1 16 0Z"),
    solid("M12 4a8 8 0 0 1 0 16Z"),
  ),
  info: glyph(
    line("M20.5 12a8.5 8.5 0 1 1-17 0a8.5 8.5 0 1 1 17 0Z"),
    line("M12 11v5.5"),
    solid("M13.1 7.9a1.1 1.1 0 1 1-2.2 0a1.1 1.1 0 1 1 2.2 0Z"),
  ),
  pause: bold(line("M9 6.5v11M15 6.5v11")),
  play: bold(line("M8.5 5.8v12.4a.8.8 0 0 0 1.2.7l9.4-6.2a.8.8 0 0 0 0-1.4L9.7 5.1a.8.8 0 0 0-1.2.7Z")),
  droplet: glyph(
    line("M12 3.6s-6.2 6.5-6.2 10.6a6.2 6.2 0 0 0 12.4 0C18.2 10.1 12 3.6 12 3.6Z"),
  ),
  minimize: caption(line("M0.5 5.5h9")),
  maximize: caption(line("M1.5 0.5h7a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1Z")),
  restore: caption(
    line("M1.5 2.5h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1v-5a1 1 0 0 1 1-1Z"),
    line("M2.5 0.5h6a1 1 0 0 1 1 1v6"),
  ),
  close: caption(line("M0.5 0.5l9 9M9.5 0.5l-9 9")),
} satisfies Record<string, IconDef>);

export type IconName = keyof typeof ICONS;

/** An inline SVG of a named icon, `size` pixels square. */
export function icon(name: IconName, size = 16): SVGSVGElement {
  const def: IconDef = ICONS[name];
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", `icon icon-${name}`);
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("viewBox", `0 0 ${def.box} ${def.box}`);
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", String(def.stroke));
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  for (const part of def.parts) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", part.d);
    if (part.fill) {
      path.setAttribute("fill", "currentColor");
      path.setAttribute("stroke", "none");
    }
    svg.append(path);
  }
  return svg;
}
