// A track: one labelled control row of the panel — icon, label, a line
// saying what the schedule is doing, the value, an optional action and a
// slider. It remembers its target: the last value it was told to move to.

import { h, setText } from "./dom";
import { icon, type IconName } from "./icon";
import { Slider } from "./slider";

/** How long a level takes to glide to a value that changed elsewhere. */
export const GLIDE_MS = 5000;

export interface TrackOptions {
  readonly icon: IconName;
  readonly label: string;
  /** The slider's accessible name. */
  readonly accessibleName: string;
  readonly min: number;
  readonly max: number;
  readonly step: number;
  /** The value shown at first; null shows "unknown" with the slider at `fallback`. */
  readonly value: number | null;
  readonly fallback: number;
  readonly unknownText: string;
  readonly format: (value: number) => string;
  /** Called for every value the user moves to, during and at the end of a drag. */
  readonly onChange: (value: number) => void;
}

export class Track {
  readonly root: HTMLDivElement;
  readonly slider: Slider;
  target: number | null = null;
  /** True while writes from this track are still on their way to the backend. */
  writing = false;
  private readonly valueEl: HTMLSpanElement;
  private readonly scheduledEl: HTMLSpanElement;
  private readonly actionEl: HTMLSpanElement;
  private readonly format: (value: number) => string;
  private lastChange: number | null = null;

  constructor(options: TrackOptions) {
    this.format = options.format;
    this.slider = new Slider({
      min: options.min,
      max: options.max,
      step: options.step,
      value: options.value ?? options.fallback,
      label: options.accessibleName,
      format: options.format,
      onInput: (v) => {
        this.showValue(v);
        this.lastChange = v;
        options.onChange(v);
      },
      // Every input already went out; the end of a drag only needs sending
      // if it somehow differs from the last of them.
      onCommit: (v) => {
        if (v !== this.lastChange) options.onChange(v);
      },
    });
    this.valueEl = h("span", {
      class: "track-value",
      "aria-hidden": "true",
      text: options.value === null ? options.unknownText : options.format(options.value),
    });
    this.scheduledEl = h("span", { class: "track-scheduled" });
    this.actionEl = h("span", { class: "track-action" });
    if (options.value === null) this.slider.describe(options.unknownText);
    this.scheduledEl.hidden = true;
    this.actionEl.hidden = true;
    this.root = h(
      "div",
      { class: "track" },
      h(
        "div",
        { class: "track-head" },
        h("span", { class: "track-label", text: options.label }),
        this.actionEl,
        this.scheduledEl,
      ),
      h(
        "div",
        { class: "track-body" },
        h("span", { class: "track-icon" }, icon(options.icon, 16)),
        this.slider.root,
        this.valueEl,
      ),
    );
  }

  /** Whether values from the backend should leave the slider alone now. */
  get held(): boolean {
    return this.slider.isDragging || this.writing;
  }

  showValue(value: number): void {
    setText(this.valueEl, this.format(Math.round(value)));
  }

  setScheduledText(text: string): void {
    setText(this.scheduledEl, text);
    this.scheduledEl.hidden = text === "";
  }

  setAction(action: Node | null): void {
    this.actionEl.replaceChildren(...(action ? [action] : []));
    this.actionEl.hidden = action === null;
  }

  /**
   * Moves a level to a value the backend reports: the first value jumps,
   * later ones glide over GLIDE_MS with the value text following. Nothing
   * happens while the user holds the slider or when it is already headed there.
   */
  moveTo(value: number): void {
    if (this.held || value === this.target) return;
    const first = this.target === null;
    this.target = value;
    if (first) {
      this.slider.show(value);
      this.showValue(value);
    } else {
      this.slider.glide(value, GLIDE_MS, (v) => this.showValue(v));
    }
  }

  /** Shows a value at once (colour tracks never glide). */
  showAtOnce(value: number): void {
    if (this.held) return;
    this.target = value;
    this.slider.show(value);
    this.showValue(value);
  }
}
