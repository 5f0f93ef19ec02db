// The day timeline chart: one metric's curve over 24 hours on the day's
// coloured bands, with rails for the day and night levels and dots for the
// four moments. The drawing is an SVG stretched over a 1440 × 100 space;
// the handles, labels and chips are HTML placed in percent over it, so
// text and hit areas keep their size whatever the plot's shape.
//
// A chart is built once for a metric and its range; update() hands it the
// day's boundaries, the levels, the timing and the current minute, and it
// moves what changed. It keeps its own copy of the levels and the timing
// and edits them in place while a handle moves, reporting the result
// through its callbacks (once per drag, at once per key). While a handle
// is held, updates do not touch the levels or the timing under the hand.

import { span, timeOfDay } from "../format/format";
import { tint } from "../format/tint";
import { fill, t } from "../i18n";
import type { Moment } from "../i18n/table";
import type { Timing } from "../types";
import { h, setText, svg } from "../widgets/dom";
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

/** What a chart is built for; a different range needs a new chart. */
export interface ChartSetup {
  readonly metric: ChartMetric;
  /** The metric's name in the moment names ("Brightness leaves the night level"). */
  readonly label: string;
  readonly min: number;
  readonly max: number;
  readonly step: number;
  readonly format: (value: number) => string;
  /** For warmth: the neutral temperature the area's tint is relative to. */
  readonly neutral: number | null;
  readonly onLevels: (day: number, night: number) => void;
  readonly onTiming: (timing: Timing) => void;
}

/** What a chart shows; it changes with every snapshot and edit. */
export interface ChartInputs {
  readonly day: number;
  readonly night: number;
  readonly timing: Timing;
  readonly boundaries: DayBoundaries;
  /** Per moment, where the same moment sits in the other metrics. */
  readonly snaps: Readonly<Record<Moment, readonly number[]>>;
  readonly nowMinute: number;
}

const SAMPLE_STEP = 5;
const TINT_STEP = 20;
const HOURS = [0, 3, 6, 9, 12, 15, 18, 21];
const SIDES = ["day", "night"] as const;

let charts = 0;

function setAttr(el: Element, name: string, value: string): void {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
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

interface Rail {
  readonly el: HTMLDivElement;
  readonly chip: HTMLSpanElement;
  /** One for the day rail, two for the night rail (before dawn, after dusk). */
  readonly segments: readonly HTMLDivElement[];
  readonly highlight: SVGLineElement;
}

interface Dot {
  readonly el: HTMLDivElement;
  readonly name: HTMLElement;
  readonly when: HTMLElement;
}

export class TimelineChart {
  readonly root: HTMLElement;
  private readonly plot: HTMLDivElement;
  private readonly gradient: SVGLinearGradientElement;
  private readonly tintStops: SVGStopElement[] = [];
  private readonly bands: SVGGElement;
  private readonly area: SVGPathElement;
  private readonly curve: SVGPathElement;
  private readonly names: HTMLDivElement;
  private readonly nowLine: HTMLDivElement;
  private readonly rails: Record<Side, Rail>;
  private readonly dots = new Map<Moment, Dot>();
  private readonly kind: "mired" | "linear";

  private inputs: ChartInputs;
  private day: number;
  private night: number;
  private timing: Timing;
  /** The handle under the pointer, if any. */
  private held: HTMLElement | null = null;
  private drawnFrame = "";
  private drawnValues = "";

  constructor(
    private readonly setup: ChartSetup,
    inputs: ChartInputs,
  ) {
    charts += 1;
    const gradientId = `tl-area-${charts}`;
    this.kind = setup.metric === "warmth" ? "mired" : "linear";
    this.inputs = inputs;
    this.day = inputs.day;
    this.night = inputs.night;
    this.timing = { ...inputs.timing };

    // ---------------------------------------------------------- drawing
    const drawing = svg("svg", {
      class: "tl-drawing",
      viewBox: `0 0 ${DAY_MINUTES} 100`,
      preserveAspectRatio: "none",
      "aria-hidden": "true",
      focusable: "false",
    });
    const warmth = setup.metric === "warmth";
    this.gradient = warmth
      ? svg("linearGradient", { id: gradientId, x1: 0, y1: 0, x2: 1, y2: 0 })
      : svg("linearGradient", { id: gradientId, x1: 0, y1: 0, x2: 0, y2: 1 });
    if (warmth) {
      for (let c = 0; c <= DAY_MINUTES; c += TINT_STEP) {
        const stop = svg("stop", { offset: c / DAY_MINUTES, "stop-opacity": 0.38 });
        this.tintStops.push(stop);
        this.gradient.append(stop);
      }
    } else {
      this.gradient.append(
        svg("stop", { offset: 0, class: "tl-stop-accent", "stop-opacity": 0.16 }),
        svg("stop", { offset: 1, class: "tl-stop-accent", "stop-opacity": 0 }),
      );
    }
    const defs = svg("defs");
    defs.append(this.gradient);
    this.bands = svg("g");
    this.area = svg("path", { class: "tl-area", fill: `url(#${gradientId})` });
    const highlight = (side: Side): SVGLineElement =>
      svg("line", {
        class: `tl-highlight tl-highlight-${side}`,
        "vector-effect": "non-scaling-stroke",
        x1: 0,
        x2: DAY_MINUTES,
      });
    const highlights = { day: highlight("day"), night: highlight("night") };
    this.curve = svg("path", { class: "tl-curve", fill: "none", "vector-effect": "non-scaling-stroke" });
    drawing.append(defs, this.bands, this.area, highlights.day, highlights.night, this.curve);

    // ------------------------------------------- band names and now line
    this.names = h("div", { class: "tl-band-names", "aria-hidden": "true" });
    this.nowLine = h(
      "div",
      { class: "tl-now", "aria-hidden": "true" },
      h("span", { class: "tl-now-label", text: t().timeline.now }),
    );

    // ---------------------------------------------------------- handles
    const canvas = h("div", { class: "tl-canvas" });
    canvas.append(drawing);
    this.plot = h("div", { class: "tl-plot" }, canvas, this.names, this.nowLine);
    this.rails = {
      day: this.makeRail("day", highlights.day),
      night: this.makeRail("night", highlights.night),
    };
    for (const moment of MOMENTS) this.dots.set(moment, this.makeDot(moment));
    this.plot.append(this.rails.night.el, this.rails.day.el, ...[...this.dots.values()].map((d) => d.el));

    // ------------------------------------------------------------- axes
    const levelAxis = h("div", { class: "tl-level-axis", "aria-hidden": "true" });
    for (const value of [setup.max, (setup.min + setup.max) / 2, setup.min]) {
      const label = h("span", { class: "tl-level-label", text: setup.format(value) });
      label.style.top = `${levelY(value, setup.min, setup.max)}%`;
      levelAxis.append(label);
    }
    const hourAxis = h("div", { class: "tl-hour-axis", "aria-hidden": "true" });
    HOURS.forEach((hour, i) => {
      const label = h("span", { class: i === 0 ? "tl-hour is-first" : "tl-hour", text: timeOfDay(hour * 60) });
      label.style.left = pct(hour * 60);
      hourAxis.append(label);
    });

    this.root = h(
      "div",
      { class: "tl-chart-frame" },
      h(
        "div",
        { class: `tl-chart tl-chart-${setup.metric}` },
        levelAxis,
        this.plot,
        h("span", { class: "tl-corner", "aria-hidden": "true" }),
        hourAxis,
      ),
    );
    this.draw();
  }

  /** Whether one of this chart's handles is being dragged. */
  get dragging(): boolean {
    return this.held !== null;
  }

  /**
   * Shows new inputs. The levels and the timing are taken only while no
   * handle is held; the day, the snap targets and the time always are.
   */
  update(inputs: ChartInputs): void {
    this.inputs = inputs;
    if (!this.dragging) {
      this.day = inputs.day;
      this.night = inputs.night;
      this.timing = { ...inputs.timing };
    }
    this.draw();
  }

  // ---------------------------------------------------------- building

  private makeRail(side: Side, highlight: SVGLineElement): Rail {
    const setup = this.setup;
    const segments = side === "day" ? [this.segment()] : [this.segment(), this.segment()];
    const chip = h("span", { class: "tl-chip", "aria-hidden": "true" });
    const el = h(
      "div",
      {
        class: `tl-rail tl-rail-${side}`,
        id: `tl-${setup.metric}-rail-${side}`,
        role: "slider",
        tabindex: 0,
        "aria-label": t().timeline.levelName[side],
        "aria-orientation": "vertical",
        "aria-valuemin": setup.min,
        "aria-valuemax": setup.max,
      },
      h("span", { class: "tl-rail-line", "aria-hidden": "true" }),
      h("div", { class: "tl-rail-segments" }, ...segments),
      chip,
    );
    el.addEventListener("keydown", (event) => this.railKey(event, side));
    for (const segment of segments) {
      this.grab(el, segment, (_x, y) => {
        const level = this.levelFromY(y);
        if (side === "day") this.day = level;
        else this.night = level;
      }, () => setup.onLevels(this.day, this.night));
    }
    return { el, chip, segments, highlight };
  }

  private segment(): HTMLDivElement {
    return h("div", { class: "tl-rail-segment" });
  }

  private makeDot(moment: Moment): Dot {
    const setup = this.setup;
    const name = h("strong");
    const when = h("span");
    const el = h(
      "div",
      {
        class: `tl-dot tl-dot-${SIDE_OF[moment]}`,
        id: `tl-${setup.metric}-moment-${moment}`,
        role: "slider",
        tabindex: 0,
        "aria-label": fill(t().timeline.momentName[moment], setup.label),
        "aria-valuemin": 0,
        "aria-valuemax": DAY_MINUTES,
      },
      h("span", { class: "tl-chip", "aria-hidden": "true" }, name, when),
    );
    el.addEventListener("keydown", (event) => this.dotKey(event, moment));
    this.grab(el, el, (x) => {
      const b = this.inputs.boundaries;
      this.timing = {
        ...this.timing,
        [moment]: dragMoment(b, this.timing, moment, this.minuteFromX(x), this.inputs.snaps[moment]),
      };
    }, () => setup.onTiming({ ...this.timing }));
    return { el, name, when };
  }

  // ----------------------------------------------------------- pointer

  private minuteFromX(clientX: number): number {
    const r = this.plot.getBoundingClientRect();
    return ((clientX - r.left) / Math.max(1, r.width)) * DAY_MINUTES;
  }

  private levelFromY(clientY: number): number {
    const { min, max, step } = this.setup;
    const r = this.plot.getBoundingClientRect();
    const raw = max - ((clientY - r.top) / Math.max(1, r.height)) * Math.max(1, max - min);
    return snapLevel(raw, min, max, step);
  }

  /**
   * A primary-button press on `target` captures the pointer for `handle`;
   * each move edits the chart's copy and redraws, and the release reports
   * once. A press that moves nothing reports nothing, so a click on a handle
   * saves no settings.
   */
  private grab(
    handle: HTMLElement,
    target: HTMLElement,
    move: (x: number, y: number) => void,
    done: () => void,
  ): void {
    let before = "";
    const end = (): void => {
      if (this.held !== handle) return;
      this.held = null;
      handle.classList.remove("is-active");
      if (this.values() !== before) done();
    };
    target.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || this.held !== null) return;
      event.preventDefault();
      this.held = handle;
      before = this.values();
      handle.setPointerCapture(event.pointerId);
      handle.classList.add("is-active");
      handle.focus();
    });
    handle.addEventListener("pointermove", (event) => {
      if (this.held !== handle || !handle.hasPointerCapture(event.pointerId)) return;
      move(event.clientX, event.clientY);
      this.draw();
    });
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
    handle.addEventListener("lostpointercapture", end);
  }

  private values(): string {
    return JSON.stringify([this.day, this.night, this.timing]);
  }

  // ---------------------------------------------------------- keyboard

  private railKey(event: KeyboardEvent, side: Side): void {
    const { min, max, step } = this.setup;
    const current = side === "day" ? this.day : this.night;
    const big = step * 10;
    let next: number | null = null;
    switch (event.key) {
      case "ArrowUp":
      case "ArrowRight":
        next = current + (event.shiftKey ? big : step);
        break;
      case "ArrowDown":
      case "ArrowLeft":
        next = current - (event.shiftKey ? big : step);
        break;
      case "PageUp":
        next = current + big;
        break;
      case "PageDown":
        next = current - big;
        break;
      case "Home":
        next = min;
        break;
      case "End":
        next = max;
        break;
      default:
        return;
    }
    event.preventDefault();
    const level = snapLevel(next, min, max, step);
    if (side === "day") this.day = level;
    else this.night = level;
    this.draw();
    this.setup.onLevels(this.day, this.night);
  }

  private dotKey(event: KeyboardEvent, moment: Moment): void {
    const b = this.inputs.boundaries;
    const snaps = this.inputs.snaps[moment];
    const stepBy = event.shiftKey ? 30 : 5;
    let offset: number;
    switch (event.key) {
      case "ArrowRight":
      case "ArrowUp":
        offset = stepMoment(b, this.timing, moment, stepBy, snaps);
        break;
      case "ArrowLeft":
      case "ArrowDown":
        offset = stepMoment(b, this.timing, moment, -stepBy, snaps);
        break;
      case "Home":
        offset = momentEnd(b, this.timing, moment, "lo");
        break;
      case "End":
        offset = momentEnd(b, this.timing, moment, "hi");
        break;
      default:
        return;
    }
    event.preventDefault();
    this.timing = { ...this.timing, [moment]: offset };
    this.draw();
    this.setup.onTiming({ ...this.timing });
  }

  // ----------------------------------------------------------- drawing

  /** Redraws the parts whose inputs changed since they were last drawn. */
  private draw(): void {
    const b = this.inputs.boundaries;
    const frame = JSON.stringify([b, this.inputs.nowMinute]);
    if (frame !== this.drawnFrame) {
      this.drawnFrame = frame;
      this.drawDay(b);
    }
    const values = JSON.stringify([b, this.day, this.night, this.timing]);
    if (values !== this.drawnValues) {
      this.drawnValues = values;
      this.drawCurve(b);
      this.drawHandles(b);
    }
  }

  /** The bands, their names and the now line. */
  private drawDay(b: DayBoundaries): void {
    const tl = t().timeline;
    const bands = phaseBands(b);
    this.bands.replaceChildren(
      ...bands.map((band) =>
        svg("rect", {
          class: `tl-band tl-band-${band.phase}`,
          x: band.from,
          y: 0,
          width: band.to - band.from,
          height: 100,
        }),
      ),
    );
    this.names.replaceChildren(
      ...bands
        .filter((band) => band.to - band.from > 24)
        .map((band) => {
          const name = h("span", {
            class: band.to - band.from < 150 ? "tl-band-name is-narrow" : "tl-band-name",
            text: tl.phaseName[band.phase],
          });
          name.style.left = pct((band.from + band.to) / 2);
          return name;
        }),
    );
    const now = Math.min(DAY_MINUTES, Math.max(0, this.inputs.nowMinute));
    this.nowLine.classList.toggle("is-late", now > DAY_MINUTES * 0.88);
    this.nowLine.style.left = pct(now);
  }

  /** The curve, the area under it and, for warmth, the area's tint. */
  private drawCurve(b: DayBoundaries): void {
    const { min, max, neutral } = this.setup;
    const samples: string[] = [];
    for (let c = 0; c <= DAY_MINUTES; c += SAMPLE_STEP) {
      const y = levelY(levelAt(b, this.timing, this.day, this.night, c, this.kind), min, max);
      samples.push(`${c},${y.toFixed(2)}`);
    }
    const line = `M${samples.join("L")}`;
    this.curve.setAttribute("d", line);
    this.area.setAttribute("d", `${line}L${DAY_MINUTES},100L0,100Z`);
    if (neutral !== null) {
      this.tintStops.forEach((stop, i) => {
        const kelvin = levelAt(b, this.timing, this.day, this.night, i * TINT_STEP, this.kind);
        setAttr(stop, "stop-color", tint(kelvin, neutral));
      });
    }
  }

  /** The rails at their levels and the dots at their moments, with their texts. */
  private drawHandles(b: DayBoundaries): void {
    const { min, max, format, label } = this.setup;
    const tl = t().timeline;
    const timing = this.timing;
    const position: Record<Moment, number> = {
      nightEnd: momentPosition(b, timing, "nightEnd"),
      dayStart: momentPosition(b, timing, "dayStart"),
      dayEnd: momentPosition(b, timing, "dayEnd"),
      nightStart: momentPosition(b, timing, "nightStart"),
    };
    const levels: Record<Side, number> = { day: this.day, night: this.night };
    const spans: Record<Side, Array<[number, number]>> = {
      day: [[position.dayStart, position.dayEnd]],
      night: [
        [0, position.nightEnd],
        [position.nightStart, DAY_MINUTES],
      ],
    };
    for (const side of SIDES) {
      const rail = this.rails[side];
      const y = levelY(levels[side], min, max);
      rail.el.style.top = `${y}%`;
      const text = fill(tl.levelAt, tl.levelName[side], format(levels[side]));
      setAttr(rail.el, "aria-valuenow", String(Math.round(levels[side])));
      setAttr(rail.el, "aria-valuetext", text);
      setText(rail.chip, text);
      let longest: [number, number] = [0, 0];
      spans[side].forEach(([from, to], i) => {
        const segment = rail.segments[i];
        if (!segment) return;
        segment.hidden = to - from <= 0;
        segment.style.left = pct(from);
        segment.style.width = pct(Math.max(0, to - from));
        if (to - from > longest[1] - longest[0]) longest = [from, to];
      });
      rail.chip.style.left = pct((longest[0] + longest[1]) / 2);
      setAttr(rail.highlight, "y1", String(y));
      setAttr(rail.highlight, "y2", String(y));
    }

    for (const moment of MOMENTS) {
      const dot = this.dots.get(moment);
      if (!dot) continue;
      const at = position[moment];
      const name = fill(tl.momentName[moment], label);
      const when = whenText(b, timing, moment);
      dot.el.style.left = pct(at);
      dot.el.style.top = `${levelY(levels[SIDE_OF[moment]], min, max)}%`;
      dot.el.classList.toggle("is-anchored", Math.round(timing[moment]) === 0);
      dot.el.classList.toggle("is-right", at > DAY_MINUTES * 0.82);
      setAttr(dot.el, "aria-valuenow", String(Math.round(at)));
      setAttr(dot.el, "aria-valuetext", `${name} — ${when}`);
      setText(dot.name, name);
      setText(dot.when, when);
    }
  }
}
