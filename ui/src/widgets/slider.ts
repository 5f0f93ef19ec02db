// A range input over a drawn track with a fill, a thumb and a marker.
//
// The native input does the interaction (pointer, keys, accessibility) and
// is invisible; the drawn parts follow its value. A drag is anything the
// user does to the value: it starts on a pointer press, a value key or an
// input event, and ends on release, key release, blur or change, when the
// commit handler hears the new value if it moved. While the user drags,
// values from outside (show, glide) are ignored, so the slider never jumps
// under the user's hand.

import { h } from "./dom";
import { fraction, glideValue, trackOffset } from "./slider-math";

const DRAG_KEYS = new Set([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "PageUp",
  "PageDown",
  "Home",
  "End",
]);

export interface SliderOptions {
  readonly min: number;
  readonly max: number;
  readonly step: number;
  readonly value: number;
  /** The accessible name. */
  readonly label: string;
  /** Formats a rounded value for the accessible value text. */
  readonly format: (value: number) => string;
  readonly onInput?: (value: number) => void;
  readonly onCommit?: (value: number) => void;
}

function prefersReducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export class Slider {
  readonly root: HTMLDivElement;
  readonly input: HTMLInputElement;
  private readonly fill: HTMLDivElement;
  private readonly thumb: HTMLDivElement;
  private readonly marker: HTMLDivElement;
  private readonly options: SliderOptions;
  private current: number;
  private dragging = false;
  private dragStart = 0;
  private glideFrame: number | null = null;
  private valueText = "";

  constructor(options: SliderOptions) {
    this.options = options;
    this.current = options.value;
    this.fill = h("div", { class: "slider-fill" });
    this.marker = h("div", { class: "slider-marker is-hidden", "aria-hidden": "true" });
    this.thumb = h("div", { class: "slider-thumb", "aria-hidden": "true" });
    this.input = h("input", {
      type: "range",
      class: "slider-input",
      min: options.min,
      max: options.max,
      step: options.step,
      "aria-label": options.label,
    });
    this.root = h(
      "div",
      { class: "slider" },
      h("div", { class: "slider-rail" }, this.fill),
      this.marker,
      this.thumb,
      this.input,
    );
    this.setValue(options.value);
    this.listen();
  }

  /** Whether the user is moving the value right now. */
  get isDragging(): boolean {
    return this.dragging;
  }

  get value(): number {
    return this.current;
  }

  /** Sets the value at once, unless the user is dragging. */
  show(value: number): void {
    if (this.dragging) return;
    this.stopGlide();
    this.setValue(value);
  }

  /**
   * Moves the value to `value` over `durationMs`, one step per frame, the
   * input holding the rounded value and `step` hearing each intermediate
   * value. Jumps when there is nothing to see: no duration, already there,
   * the document hidden, or the user prefers reduced motion.
   */
  glide(value: number, durationMs: number, step?: (value: number) => void): void {
    if (this.dragging) return;
    this.stopGlide();
    const from = this.current;
    if (durationMs <= 0 || from === value || document.hidden || prefersReducedMotion()) {
      this.setValue(value);
      step?.(value);
      return;
    }
    const started = performance.now();
    this.root.classList.add("is-moving");
    const frame = (time: number): void => {
      const v = glideValue(from, value, time - started, durationMs);
      this.setValue(v);
      step?.(v);
      if (v === value) {
        this.glideFrame = null;
        this.root.classList.remove("is-moving");
      } else {
        this.glideFrame = requestAnimationFrame(frame);
      }
    };
    this.glideFrame = requestAnimationFrame(frame);
  }

  /** Overrides the accessible value text until the value next changes it. */
  describe(text: string): void {
    this.valueText = text;
    this.input.setAttribute("aria-valuetext", text);
  }

  /** Puts the marker at a value, or hides it. */
  mark(value: number | null): void {
    if (value === null) {
      this.marker.classList.add("is-hidden");
      return;
    }
    this.marker.classList.remove("is-hidden");
    this.marker.style.left = trackOffset(fraction(value, this.options.min, this.options.max));
  }

  private setValue(value: number): void {
    this.current = value;
    this.input.value = String(Math.round(value));
    this.paint();
  }

  private paint(): void {
    const offset = trackOffset(fraction(this.current, this.options.min, this.options.max));
    this.fill.style.width = offset;
    this.thumb.style.left = offset;
    const text = this.options.format(Math.round(this.current));
    if (text !== this.valueText) {
      this.valueText = text;
      this.input.setAttribute("aria-valuetext", text);
    }
  }

  private stopGlide(): void {
    if (this.glideFrame !== null) cancelAnimationFrame(this.glideFrame);
    this.glideFrame = null;
    this.root.classList.remove("is-moving");
  }

  private beginDrag(): void {
    if (this.dragging) return;
    this.stopGlide();
    this.dragging = true;
    this.dragStart = this.current;
    this.root.classList.add("is-moving");
  }

  private endDrag(): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.root.classList.remove("is-moving");
    if (this.current !== this.dragStart) this.options.onCommit?.(this.current);
  }

  private listen(): void {
    const input = this.input;
    input.addEventListener("pointerdown", () => this.beginDrag());
    input.addEventListener("keydown", (event) => {
      if (DRAG_KEYS.has(event.key)) this.beginDrag();
    });
    input.addEventListener("input", () => {
      this.beginDrag();
      this.current = Number(input.value);
      this.paint();
      this.options.onInput?.(this.current);
    });
    for (const type of ["pointerup", "pointercancel", "keyup", "blur", "change"] as const) {
      input.addEventListener(type, () => this.endDrag());
    }
  }
}
