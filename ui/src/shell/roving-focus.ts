// Roving focus for a group of items (tabs, menu items): the arrow keys of
// the group's direction move to the next or previous item, wrapping; Home
// and End go to the ends; only the focused item is in the tab order.

export type Orientation = "horizontal" | "vertical";

/** The index a key moves focus to, or null when the key does not move it. */
export function rovingTarget(
  key: string,
  orientation: Orientation,
  index: number,
  count: number,
): number | null {
  if (count === 0) return null;
  const next = orientation === "horizontal" ? "ArrowRight" : "ArrowDown";
  const previous = orientation === "horizontal" ? "ArrowLeft" : "ArrowUp";
  if (key === next) return index < 0 ? 0 : (index + 1) % count;
  if (key === previous) return index < 0 ? count - 1 : (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

/** Gives the item at `index` tab index 0 and every other item −1. */
export function setRovingIndex(items: readonly HTMLElement[], index: number): void {
  items.forEach((item, i) => {
    item.tabIndex = i === index ? 0 : -1;
  });
}

/**
 * Handles a key for a group; returns whether it moved focus. `items` is read
 * at key time, so the group may change between keys.
 */
export function handleRovingKey(
  event: KeyboardEvent,
  items: readonly HTMLElement[],
  orientation: Orientation,
): boolean {
  const active = document.activeElement;
  const index = items.findIndex((item) => item === active);
  const target = rovingTarget(event.key, orientation, index, items.length);
  if (target === null) return false;
  event.preventDefault();
  setRovingIndex(items, target);
  items[target]?.focus();
  return true;
}

/** Installs roving focus on a container for the items `select` returns. */
export function installRovingFocus(
  container: HTMLElement,
  select: () => readonly HTMLElement[],
  orientation: Orientation,
): void {
  container.addEventListener("keydown", (event) => {
    handleRovingKey(event, select(), orientation);
  });
}
