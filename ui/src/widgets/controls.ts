// Small shared controls: buttons, links, toggles, fields and the spinner.

import { h, uid } from "./dom";
import { icon, type IconName } from "./icon";

export type ButtonKind = "plain" | "primary" | "danger" | "link";

export interface ButtonOptions {
  readonly kind?: ButtonKind;
  readonly id?: string;
  /** Disabled, showing a spinner and `busyText` instead of the text. */
  readonly busy?: boolean;
  readonly busyText?: string;
  readonly disabled?: boolean;
  readonly onClick?: (event: MouseEvent) => void;
}

export function spinner(): HTMLSpanElement {
  return h("span", { class: "spinner", "aria-hidden": "true" });
}

/** A text button; a link is a button styled as a text link. */
export function button(text: string, options: ButtonOptions = {}): HTMLButtonElement {
  const kind = options.kind ?? "plain";
  const busy = options.busy === true;
  const el = h(
    "button",
    {
      type: "button",
      class: kind === "link" ? "link" : `button button-${kind}`,
      id: options.id,
      disabled: busy || options.disabled === true,
      "aria-busy": busy ? "true" : null,
    },
    busy ? spinner() : null,
    busy ? (options.busyText ?? text) : text,
  );
  if (options.onClick) el.addEventListener("click", options.onClick);
  return el;
}

export function link(text: string, onClick: () => void): HTMLButtonElement {
  return button(text, { kind: "link", onClick });
}

/** A square button holding only an icon; `label` is its name and tooltip. */
export function iconButton(
  name: IconName,
  label: string,
  onClick: (event: MouseEvent) => void,
  size = 16,
): HTMLButtonElement {
  const el = h("button", { type: "button", class: "icon-button", "aria-label": label, title: label });
  el.append(icon(name, size));
  el.addEventListener("click", onClick);
  return el;
}

export interface ToggleOptions {
  readonly id?: string;
  readonly hint?: string;
  readonly disabled?: boolean;
}

/** A switch-styled checkbox with its label text and optional hint. */
export function toggle(
  text: string,
  checked: boolean,
  onChange: (checked: boolean) => void,
  options: ToggleOptions = {},
): { readonly root: HTMLLabelElement; readonly input: HTMLInputElement } {
  const labelId = uid("toggle-label");
  const hintId = options.hint === undefined ? null : uid("toggle-hint");
  const input = h("input", {
    type: "checkbox",
    class: "switch",
    id: options.id,
    "aria-labelledby": labelId,
    "aria-describedby": hintId,
    disabled: options.disabled === true,
  });
  input.checked = checked;
  input.addEventListener("change", () => onChange(input.checked));
  const root = h(
    "label",
    { class: options.disabled ? "toggle is-disabled" : "toggle" },
    h(
      "span",
      { class: "toggle-text" },
      h("span", { class: "toggle-label", id: labelId, text }),
      hintId === null ? null : h("span", { class: "toggle-hint", id: hintId, text: options.hint }),
    ),
    input,
  );
  return { root, input };
}

/** Follows a toggle's state after it was built. */
export function updateToggle(
  toggle: { readonly root: HTMLLabelElement; readonly input: HTMLInputElement },
  checked: boolean,
  disabled = false,
): void {
  if (toggle.input.checked !== checked) toggle.input.checked = checked;
  toggle.input.disabled = disabled;
  toggle.root.classList.toggle("is-disabled", disabled);
}

/**
 * Puts a model value into a form control when the model changed since the
 * value was last put there. A control the user is in keeps what they typed
 * or chose; the change reaches it with the first update after they leave.
 */
export function syncValue(control: HTMLInputElement | HTMLSelectElement, value: string): void {
  const last = control.dataset["synced"];
  if (last === value) return;
  if (last !== undefined && document.activeElement === control) return;
  control.dataset["synced"] = value;
  if (control.value !== value) control.value = value;
}

/** A row with a label text that labels the control it holds. */
export function field(text: string, control: HTMLInputElement | HTMLSelectElement): HTMLDivElement {
  const id = control.id || uid("field");
  control.id = id;
  return h("div", { class: "field" }, h("label", { class: "field-label", for: id, text }), control);
}

export interface ChoiceCard {
  readonly root: HTMLDivElement;
  readonly button: HTMLButtonElement;
}

/** Follows a choice card's selection after it was built. */
export function selectChoiceCard(card: ChoiceCard, selected: boolean): void {
  card.button.setAttribute("aria-checked", selected ? "true" : "false");
  card.button.tabIndex = selected ? 0 : -1;
  card.root.classList.toggle("is-selected", selected);
}

/**
 * A radio-like card: a dot, a title and a description, and optionally a body
 * shown under it while it is selected.
 */
export function choiceCard(
  title: string,
  description: string,
  selected: boolean,
  onSelect: () => void,
  options: { readonly id?: string; readonly body?: Node | null } = {},
): ChoiceCard {
  const descriptionId = uid("choice-desc");
  const button = h(
    "button",
    {
      type: "button",
      role: "radio",
      class: "choice-card-button",
      id: options.id,
      "aria-checked": selected ? "true" : "false",
      "aria-describedby": descriptionId,
      tabindex: selected ? 0 : -1,
    },
    h("span", { class: "choice-dot", "aria-hidden": "true" }),
    h(
      "span",
      { class: "choice-text" },
      h("span", { class: "choice-title", text: title }),
      h("span", { class: "choice-description", id: descriptionId, text: description }),
    ),
  );
  button.addEventListener("click", onSelect);
  const root = h(
    "div",
    { class: selected ? "choice-card is-selected" : "choice-card" },
    button,
    selected && options.body ? h("div", { class: "choice-body" }, options.body) : null,
  );
  return { root, button };
}

/**
 * A group of choice cards: Down/Right select the next card, Up/Left the
 * previous one, wrapping, by focusing and clicking it.
 */
export function choiceGroup(label: string, cards: readonly ChoiceCard[]): HTMLDivElement {
  const group = h("div", { class: "choice-group", role: "radiogroup", "aria-label": label });
  for (const card of cards) group.append(card.root);
  group.addEventListener("keydown", (event) => {
    const step =
      event.key === "ArrowDown" || event.key === "ArrowRight"
        ? 1
        : event.key === "ArrowUp" || event.key === "ArrowLeft"
          ? -1
          : 0;
    if (step === 0) return;
    const index = cards.findIndex((c) => c.button === document.activeElement);
    if (index < 0) return;
    event.preventDefault();
    const target = cards[(index + step + cards.length) % cards.length];
    target?.button.focus();
    target?.button.click();
  });
  return group;
}
