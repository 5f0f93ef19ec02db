// A place in a built view whose content is rebuilt only when its key
// changes: for the parts whose shape follows the state (a card that comes
// and goes, a button row that turns busy). Everything else in a built view
// is updated in place, so an element the user is working in stays put.

export class Slot {
  private node: ChildNode = document.createComment("");
  private key: string | null = null;

  /** What stands in the DOM for the slot now; put this in the parent. */
  get anchor(): ChildNode {
    return this.node;
  }

  /** Builds the content anew when `key` differs from the last one; true when it did. */
  fill(key: string, build: () => Element | null): boolean {
    if (key === this.key) return false;
    this.key = key;
    const next = build() ?? document.createComment("");
    this.node.replaceWith(next);
    this.node = next;
    return true;
  }
}

/** A built part of a view and how it follows later state. */
export interface Part {
  readonly root: HTMLElement;
  update(): void;
}
