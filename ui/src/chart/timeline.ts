// The day timeline chart: one metric's curve over 24 hours on the day's
// coloured bands, with rails for the day and night levels and dots for the
// four moments. The drawing is an SVG stretched over a 1440 × 100 space;
// the handles, labels and chips are HTML placed in percent over it, so
// text and hit areas keep their size whatever the plot's shape.
//
// A chart owns copies of the levels and the timing it was built with and
// edits them in place while a handle moves; it reports the result through
// its callbacks (once per drag, at once per key) and the owner rebuilds it
// from the settings. Nothing outside redraws a chart.

import { span, timeOfDay } from "../format/format";
import { tint } from "../format/tint";
import { fill, t } from "../i18n";
import type { Moment } from "../i18n/table";
import type { Timing } from "../types";
import { h } from "../widgets/dom";
import {
  ANCHOR_OF,
  DAY_MINUTES,
  dragMoment,
  levelAt,
  levelY,
  momentEnd,
  momentPosition,
  MOMENTS,
  phaseBands,
  SIDE_OF,
  snapLevel,
  stepMoment,
  wrapMinute,
  type DayBoundaries,
} from "./timeline-model";

export type ChartMetric = "brightness" | "contrast" | "warmth";
type Side = "day" | "night";

export interface ChartOptions {
  readonly metric: ChartMetric;
  /** The metric's name in the moment names ("Brightness leaves the night level"). */
  readonly label: string;
  readonly min: number;
  readonly max: number;
  readonly step: number;
  readonly format: (value: number) => string;
  readonly day: number;
  readonly night: number;
  readonly timing: Timing;
  readonly boundaries: DayBoundaries;
  /** Per moment, where the same moment sits in the other metrics. */
  readonly snaps: Readonly<Record<Moment, readonly number[]>>;
  readonly nowMinute: number;
  /** For warmth: the neutral temperature the area's tint is relative to. */
  readonly neutral: number | null;
  readonly onLevels: (day: number, night: number) => void;
  readonly onTiming: (timing: Timing) => void;
}

const SVG = "http://www.w3.org/2000/svg";
const SAMPLE_STEP = 5;
const TINT_STEP = 20;
const HOURS = [0, 3, 6, 9, 12, 15, 18, 21];

let charts = 0;
let drags = 0;

/** Whether a handle of some chart is being dragged right now. */
export function chartDragging(): boolean {
  return drags > 0;
}

function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attrs: Readonly<Record<string, string | number>> = {},
): SVGElementTagNameMap[K] {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  return el;
}

const pct = (minute: number): string => `${(Math.min(DAY_MINUTES, Math.max(0, minute)) / DAY_MINUTES) * 100}%`;

/** "18:40 · 25 min after the light starts fading". */
function whenText(b: DayBoundaries, timing: Timing, moment: Moment): string {
  const tl = t().timeline;
  const anchor = ANCHOR_OF[moment];
  const time = timeOfDay(wrapMinute(Math.round(momentPosition(b, timing, moment))));
  const offset = Math.round(timing[moment]);
  if (offset === 0) return fill(tl.atBoundary[anchor], time);
  return fill(offset > 0 ? tl.afterBoundary[anchor] : tl.beforeBoundary[anchor], time, span(offset));
}

interface Handle {
  readonly el: HTMLDivElement;
  readonly chip: HTMLSpanElement;
}

export function timelineChart(o: ChartOptions): HTMLElement {
  charts += 1;
  const gradientId = `tl-area-${charts}`;
  const tl = t().timeline;
  const b = o.boundaries;
  let day = o.day;
  let night = o.night;
  let timing: Timing = { ...o.timing };
  const kind = o.metric === "warmth" ? "mired" : "linear";

  // ------------------------------------------------------------ drawing
  const drawing = svg("svg", {
    class: "tl-drawing",
    viewBox: `0 0 ${DAY_MINUTES} 100`,
    preserveAspectRatio: "none",
    "aria-hidden": "true",
    focusable: "false",
  });
  const gradient =
    o.metric === "warmth"
      ? svg("linearGradient", { id: gradientId, x1: 0, y1: 0, x2: 1, y2: 0 })
      : svg("linearGradient", { id: gradientId, x1: 0, y1: 0, x2: 0, y2: 1 });
  if (o.metric !== "warmth") {
    gradient.append(
      svg("stop", { offset: 0, class: "tl-stop-accent", "stop-opacity": 0.16 }),
      svg("stop", { offset: 1, class: "tl-stop-accent", "stop-opacity": 0 }),
    );
  }
  const defs = svg("defs");
  defs.append(gradient);
  drawing.append(defs);
  for (const band of phaseBands(b)) {
    drawing.append(
      svg("rect", {
        class: `tl-band tl-band-${band.phase}`,
        x: band.from,
        y: 0,
        width: band.to - band.from,
        height: 100,
      }),
    );
  }
  const area = svg("path", { class: "tl-area", fill: `url(#${gradientId})` });
  const highlight: Record<Side, SVGLineElement> = {
    day: svg("line", { class: "tl-highlight tl-highlight-day", "vector-effect": "non-scaling-stroke" }),
    night: svg("line", { class: "tl-highlight tl-highlight-night", "vector-effect": "non-scaling-stroke" }),
  };
  const curve = svg("path", { class: "tl-curve", fill: "none", "vector-effect": "non-scaling-stroke" });
  drawing.append(area, highlight.day, highlight.night, curve);

  // -------------------------------------------------------- band names
  const names = h("div", { class: "tl-band-names", "aria-hidden": "true" });
  for (const band of phaseBands(b)) {
    const width = band.to - band.from;
    if (width <= 24) continue;
    const name = h("span", {
      class: width < 150 ? "tl-band-name is-narrow" : "tl-band-name",
      text: tl.phaseName[band.phase],
    });
    name.style.left = pct((band.from + band.to) / 2);
    names.append(name);
  }

  // ------------------------------------------------------------ now line
  const nowMinute = Math.min(DAY_MINUTES, Math.max(0, o.nowMinute));
  const nowLine = h(
    "div",
    { class: nowMinute > DAY_MINUTES * 0.88 ? "tl-now is-late" : "tl-now", "aria-hidden": "true" },
    h("span", { class: "tl-now-label", text: tl.now }),
  );
  nowLine.style.left = pct(nowMinute);

  // ------------------------------------------------------------- handles
  const canvas = h("div", { class: "tl-canvas" });
  canvas.append(drawing);
  const plot = h("div", { class: "tl-plot" }, canvas, names, nowLine);

  const rails: Record<Side, Handle & { readonly segments: HTMLDivElement }> = {
    day: makeRail("day"),
    night: makeRail("night"),
  };
  const dots = new Map<Moment, Handle>();
  for (const moment of MOMENTS) dots.set(moment, makeDot(moment));
  plot.append(rails.night.el, rails.day.el, ...[...dots.values()].map((d) => d.el));

  function makeRail(side: Side): Handle & { readonly segments: HTMLDivElement } {
    const segments = h("div", { class: "tl-rail-segments" });
    const chip = h("span", { class: "tl-chip", "aria-hidden": "true" });
    const el = h(
      "div",
      {
        class: `tl-rail tl-rail-${side}`,
        id: `tl-${o.metric}-rail-${side}`,
        role: "slider",
        tabindex: 0,
        "aria-label": tl.levelName[side],
        "aria-orientation": "vertical",
        "aria-valuemin": o.min,
        "aria-valuemax": o.max,
      },
      h("span", { class: "tl-rail-line", "aria-hidden": "true" }),
      segments,
      chip,
    );
    el.addEventListener("keydown", (event) => railKey(event, side));
    grab(el, segments, (_x, y) => {
      const level = levelFromY(y);
      if (side === "day") day = level;
      else night = level;
    }, () => o.onLevels(day, night));
    return { el, chip, segments };
  }

  function makeDot(moment: Moment): Handle {
    const chip = h("span", { class: "tl-chip", "aria-hidden": "true" });
    const el = h(
      "div",
      {
        class: `tl-dot tl-dot-${SIDE_OF[moment]}`,
        id: `tl-${o.metric}-moment-${moment}`,
        role: "slider",
        tabindex: 0,
        "aria-label": fill(tl.momentName[moment], o.label),
        "aria-valuemin": 0,
        "aria-valuemax": DAY_MINUTES,
      },
      chip,
    );
    el.addEventListener("keydown", (event) => dotKey(event, moment));
    grab(el, el, (x) => {
      timing = { ...timing, [moment]: dragMoment(b, timing, moment, minuteFromX(x), o.snaps[moment]) };
    }, () => o.onTiming({ ...timing }));
    return { el, chip };
  }

  // ------------------------------------------------------------ pointer
  function minuteFromX(clientX: number): number {
    const r = plot.getBoundingClientRect();
    return ((clientX - r.left) / Math.max(1, r.width)) * DAY_MINUTES;
  }

  function levelFromY(clientY: number): number {
    const r = plot.getBoundingClientRect();
    const raw = o.max - ((clientY - r.top) / Math.max(1, r.height)) * Math.max(1, o.max - o.min);
    return snapLevel(raw, o.min, o.max, o.step);
  }

  /**
   * A primary-button press on `target` captures the pointer for `handle`;
   * each move edits the chart's copy and redraws, and the release reports
   * once. A press that moves nothing reports nothing, so a click on a handle
   * saves no settings.
   */
  function grab(
    handle: HTMLElement,
    target: HTMLElement,
    move: (x: number, y: number) => void,
    done: () => void,
  ): void {
    let active = false;
    let before = "";
    const end = (): void => {
      if (!active) return;
      active = false;
      drags = Math.max(0, drags - 1);
      handle.classList.remove("is-active");
      if (values() !== before) done();
    };
    target.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || active) return;
      event.preventDefault();
      active = true;
      before = values();
      drags += 1;
      handle.setPointerCapture(event.pointerId);
      handle.classList.add("is-active");
      handle.focus();
    });
    handle.addEventListener("pointermove", (event) => {
      if (!active || !handle.hasPointerCapture(event.pointerId)) return;
      move(event.clientX, event.clientY);
      redraw();
    });
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
    handle.addEventListener("lostpointercapture", end);
  }

  function values(): string {
    return JSON.stringify([day, night, timing]);
  }

  // ----------------------------------------------------------- keyboard
  function railKey(event: KeyboardEvent, side: Side): void {
    const current = side === "day" ? day : night;
    const big = o.step * 10;
    let next: number | null = null;
    switch (event.key) {
      case "ArrowUp":
      case "ArrowRight":
        next = current + (event.shiftKey ? big : o.step);
        break;
      case "ArrowDown":
      case "ArrowLeft":
        next = current - (event.shiftKey ? big : o.step);
        break;
      case "PageUp":
        next = current + big;
        break;
      case "PageDown":
        next = current - big;
        break;
      case "Home":
        next = o.min;
        break;
      case "End":
        next = o.max;
        break;
      default:
        return;
    }
    event.preventDefault();
    const level = snapLevel(next, o.min, o.max, o.step);
    if (side === "day") day = level;
    else night = level;
    redraw();
    o.onLevels(day, night);
  }

  function dotKey(event: KeyboardEvent, moment: Moment): void {
    const stepBy = event.shiftKey ? 30 : 5;
    let offset: number;
    switch (event.key) {
      case "ArrowRight":
      case "ArrowUp":
        offset = stepMoment(b, timing, moment, stepBy, o.snaps[moment]);
        break;
      case "ArrowLeft":
      case "ArrowDown":
        offset = stepMoment(b, timing, moment, -stepBy, o.snaps[moment]);
        break;
      case "Home":
        offset = momentEnd(b, timing, moment, "lo");
        break;
      case "End":
        offset = momentEnd(b, timing, moment, "hi");
        break;
      default:
        return;
    }
    event.preventDefault();
    timing = { ...timing, [moment]: offset };
    redraw();
    o.onTiming({ ...timing });
  }

  // ------------------------------------------------------------- redraw
  function redraw(): void {
    const samples: string[] = [];
    for (let c = 0; c <= DAY_MINUTES; c += SAMPLE_STEP) {
      const y = levelY(levelAt(b, timing, day, night, c, kind), o.min, o.max);
      samples.push(`${c},${y.toFixed(2)}`);
    }
    const line = `M${samples.join("L")}`;
    curve.setAttribute("d", line);
    area.setAttribute("d", `${line}L${DAY_MINUTES},100L0,100Z`);
    if (o.metric === "warmth" && o.neutral !== null) {
      const stops: SVGStopElement[] = [];
      for (let c = 0; c <= DAY_MINUTES; c += TINT_STEP) {
        const kelvin = levelAt(b, timing, day, night, c, kind);
        stops.push(
          svg("stop", { offset: c / DAY_MINUTES, "stop-color": tint(kelvin, o.neutral), "stop-opacity": 0.38 }),
        );
      }
      gradient.replaceChildren(...stops);
    }

    const position: Record<Moment, number> = {
      nightEnd: momentPosition(b, timing, "nightEnd"),
      dayStart: momentPosition(b, timing, "dayStart"),
      dayEnd: momentPosition(b, timing, "dayEnd"),
      nightStart: momentPosition(b, timing, "nightStart"),
    };
    const levels: Record<Side, number> = { day, night };
    const spans: Record<Side, Array<[number, number]>> = {
      day: [[position.dayStart, position.dayEnd]],
      night: [
        [0, position.nightEnd],
        [position.nightStart, DAY_MINUTES],
      ],
    };
    for (const side of ["day", "night"] as const) {
      const rail = rails[side];
      const y = levelY(levels[side], o.min, o.max);
      rail.el.style.top = `${y}%`;
      const text = fill(tl.levelAt, tl.levelName[side], o.format(levels[side]));
      rail.el.setAttribute("aria-valuenow", String(Math.round(levels[side])));
      rail.el.setAttribute("aria-valuetext", text);
      rail.chip.textContent = text;
      const segments = spans[side].filter(([from, to]) => to - from > 0);
      rail.segments.replaceChildren(
        ...segments.map(([from, to]) => {
          const segment = h("div", { class: "tl-rail-segment" });
          segment.style.left = pct(from);
          segment.style.width = pct(to - from);
          return segment;
        }),
      );
      const longest = segments.reduce<[number, number]>(
        (best, s) => (s[1] - s[0] > best[1] - best[0] ? s : best),
        [0, 0],
      );
      rail.chip.style.left = pct((longest[0] + longest[1]) / 2);
      highlight[side].setAttribute("x1", "0");
      highlight[side].setAttribute("x2", String(DAY_MINUTES));
      highlight[side].setAttribute("y1", String(y));
      highlight[side].setAttribute("y2", String(y));
    }

    for (const moment of MOMENTS) {
      const dot = dots.get(moment);
      if (!dot) continue;
      const at = position[moment];
      const name = fill(tl.momentName[moment], o.label);
      const when = whenText(b, timing, moment);
      dot.el.style.left = pct(at);
      dot.el.style.top = `${levelY(levels[SIDE_OF[moment]], o.min, o.max)}%`;
      dot.el.classList.toggle("is-anchored", Math.round(timing[moment]) === 0);
      dot.el.classList.toggle("is-right", at > DAY_MINUTES * 0.82);
      dot.el.setAttribute("aria-valuenow", String(Math.round(at)));
      dot.el.setAttribute("aria-valuetext", `${name} — ${when}`);
      dot.chip.replaceChildren(h("strong", { text: name }), h("span", { text: when }));
    }
  }

  // ---------------------------------------------------------------- axes
  const levelAxis = h("div", { class: "tl-level-axis", "aria-hidden": "true" });
  for (const value of [o.max, (o.min + o.max) / 2, o.min]) {
    const label = h("span", { class: "tl-level-label", text: o.format(value) });
    label.style.top = `${levelY(value, o.min, o.max)}%`;
    levelAxis.append(label);
  }
  const hourAxis = h("div", { class: "tl-hour-axis", "aria-hidden": "true" });
  HOURS.forEach((hour, i) => {
    const label = h("span", { class: i === 0 ? "tl-hour is-first" : "tl-hour", text: timeOfDay(hour * 60) });
    label.style.left = pct(hour * 60);
    hourAxis.append(label);
  });

  redraw();
  return h(
    "div",
    { class: "tl-chart-frame" },
    h(
      "div",
      { class: `tl-chart tl-chart-${o.metric}` },
      levelAxis,
      plot,
      h("span", { class: "tl-corner", "aria-hidden": "true" }),
      hourAxis,
    ),
  );
}
