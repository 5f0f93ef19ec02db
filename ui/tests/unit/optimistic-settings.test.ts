import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { OptimisticSettings } from "../../src/views/optimistic-settings";
import type { Settings } from "../../src/types";

interface Snap {
  readonly settings: Settings;
}

const base = { followSun: true, transitionSeconds: 30 } as unknown as Settings;
const snap = (transitionSeconds: number): Snap => ({ settings: { ...base, transitionSeconds } });

function deferred(): { promise: Promise<null>; resolve: () => void } {
  let resolve = (): void => {};
  const promise = new Promise<null>((r) => {
    resolve = () => r(null);
  });
  return { promise, resolve };
}

const tick = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function setUp() {
  const saved: number[] = [];
  const pending: Array<() => void> = [];
  const errors: unknown[] = [];
  let current: Snap | null = snap(30);
  const o = new OptimisticSettings<Snap>({
    save: (s) => {
      saved.push(s.transitionSeconds);
      const d = deferred();
      pending.push(d.resolve);
      return d.promise;
    },
    current: () => current,
    onError: (e) => errors.push(e),
  });
  const answer = async (): Promise<void> => {
    pending.shift()?.();
    await tick();
  };
  return { o, saved, answer, errors, setCurrent: (s: Snap) => (current = s) };
}

const bump = (by: number) => (s: Settings): Settings => ({ ...s, transitionSeconds: s.transitionSeconds + by });

describe("optimistic settings", () => {
  it("sends one save at a time and only the newest copy queued meanwhile", async () => {
    const { o, saved, answer } = setUp();
    const s0 = snap(30);
    o.edit(s0, bump(1));
    o.edit(s0, bump(1));
    o.edit(s0, bump(1));
    assert.equal(o.effective(s0).transitionSeconds, 33, "edits build on the local copy");
    assert.deepEqual(saved, [31]);
    await answer();
    assert.deepEqual(saved, [31, 33]);
    await answer();
    assert.deepEqual(saved, [31, 33]);
  });

  it("keeps the copy while saving and until a snapshot other than the noted one arrives", async () => {
    const { o, answer, setCurrent } = setUp();
    const before = snap(30);
    o.edit(before, bump(5));
    const duringSave = snap(30);
    o.arrived(duringSave);
    assert.equal(o.effective(duringSave).transitionSeconds, 35, "a snapshot during the save is not confirmation");
    setCurrent(duringSave);
    await answer();
    o.arrived(duringSave);
    assert.equal(o.effective(duringSave).transitionSeconds, 35, "the noted snapshot is not confirmation");
    const confirmed = snap(35);
    o.arrived(confirmed);
    assert.equal(o.hasLocal(), false);
    assert.equal(o.effective(confirmed).transitionSeconds, 35);
  });

  it("logs a failed save and carries on; a reset drops the copy and what was queued", async () => {
    const { o, saved, answer, errors } = setUp();
    const s0 = snap(30);
    const failing = new OptimisticSettings<Snap>({
      save: () => Promise.reject("could not save"),
      current: () => s0,
      onError: (e) => errors.push(e),
    });
    failing.edit(s0, bump(1));
    await tick();
    assert.deepEqual(errors, ["could not save"]);

    o.edit(s0, bump(1));
    o.edit(s0, bump(1));
    o.drop();
    assert.equal(o.effective(s0).transitionSeconds, 30);
    await answer();
    assert.deepEqual(saved, [31], "the queued copy was not sent");
    o.edit(s0, bump(2));
    assert.deepEqual(saved, [31, 32], "a later edit starts from the snapshot");
  });
});
