// The room-light chart, in the day chart's style: the offset the light
// gives across six decades of lux, the band's ends and zero as the level
// axis, the points the user taught as dots and the current reading as the
// "now" line. Drawn from the snapshot's sampled curve; built once, update()
// moves what changed.

import { t } from "../i18n";
import type { AmbientLightSetting, AmbientStatus } from "../types";
import { h, setText, svg } from "../widgets/dom";
import {
  CHART_HEIGHT,
  CHART_WIDTH,
  curvePath,
  luxFraction,
  luxText,
  LUX_TICKS,
  offsetFraction,
  pointsInBand,
  signed,
} from "./ambient-model";


const pct = (fraction: number): string => `${fraction * 100}%`;

function placed(className: string, left: number | null, top: number | null, text?: string): HTMLSpanElement {
  const el = h("span", { class: className, text });
  if (left !== null) el.style.left = pct(left);
  if (top !== null) el.style.top = pct(top);
  return el;
}

export class AmbientChart {
  readonly root: HTMLElement;
  private readonly levels: HTMLElement;
  private readonly curve: SVGPathElement;
  private readonly zero: SVGLineElement;
  private readonly dots: HTMLElement;
  private readonly nowLine: HTMLElement;
  private readonly nowLabel: HTMLElement;
  private key = "";

  constructor() {
    const drawing = svg("svg", {
      class: "tl-drawing",
      viewBox: `0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`,
      preserveAspectRatio: "none",
      "aria-hidden": "true",
      focusable: "false",
    });
    this.zero = svg("line", { class: "amb-zero", x1: 0, x2: CHART_WIDTH, "vector-effect": "non-scaling-stroke" });
    this.curve = svg("path", { class: "tl-curve", fill: "none", "vector-effect": "non-scaling-stroke" });
    drawing.append(this.zero, this.curve);
    this.dots = h("div", { class: "amb-dots", "aria-hidden": "true" });
    this.nowLabel = h("span", { class: "tl-now-label" });
    this.nowLine = h("div", { class: "tl-now", "aria-hidden": "true" }, this.nowLabel);
    const canvas = h("div", { class: "tl-canvas" }, drawing);
    const plot = h("div", { class: "tl-plot" }, canvas, this.dots, this.nowLine);
    this.levels = h("div", { class: "tl-level-axis", "aria-hidden": "true" });
    const axis = h(
      "div",
      { class: "amb-lux-axis", "aria-hidden": "true" },
      ...LUX_TICKS.map((lux) => placed("amb-lux-label", luxFraction(lux), null, `${luxText(lux)} lx`)),
    );
    this.root = h(
      "div",
      { class: "tl-chart amb-chart", role: "img", "aria-label": t().ambient.chartLabel },
      this.levels,
      plot,
      axis,
    );
  }

  update(setting: AmbientLightSetting, status: AmbientStatus): void {
    const { lower, upper } = setting.band;
    const key = JSON.stringify([lower, upper, status.curve, setting.points]);
    if (key !== this.key) {
      this.key = key;
      this.curve.setAttribute("d", curvePath(status.curve, lower, upper));
      const zeroY = offsetFraction(0, lower, upper) * CHART_HEIGHT;
      this.zero.setAttribute("y1", String(zeroY));
      this.zero.setAttribute("y2", String(zeroY));
      const marks = [...new Set([upper, 0, lower])];
      this.levels.replaceChildren(
        ...marks.map((offset) =>
          placed("tl-level-label", null, offsetFraction(offset, lower, upper), signed(offset)),
        ),
      );
      this.dots.replaceChildren(
        ...pointsInBand(setting.points, lower, upper).map((p) =>
          placed("amb-dot", luxFraction(p.lux), offsetFraction(p.offset, lower, upper)),
        ),
      );
    }
    const reading = status.availability === "available" ? status.lux : null;
    this.nowLine.hidden = reading === null;
    if (reading !== null) {
      this.nowLine.style.left = pct(luxFraction(reading));
      setText(this.nowLabel, t().ambient.now);
    }
  }
}
