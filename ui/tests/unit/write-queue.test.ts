import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { SPACING_MS, WriteQueue } from "../../src/views/write-queue";

/** A call the test answers by hand, recording what was sent and when. */
class Backend {
  readonly sent: Array<{ key: string; value: number }> = [];
  private readonly waiting: Array<{ resolve(): void; reject(e: unknown): void }> = [];
  inFlight = 0;
  maxInFlight = 0;

  call(key: string, value: number) {
    return (): Promise<void> => {
      this.sent.push({ key, value });
      this.inFlight++;
      this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
      return new Promise<void>((resolve, reject) => {
        this.waiting.push({
          resolve: () => { this.inFlight--; resolve(); },
          reject: (e) => { this.inFlight--; reject(e); },
        });
      });
    };
  }

  answer(): void {
    this.waiting.shift()?.resolve();
  }

  fail(error: unknown): void {
    this.waiting.shift()?.reject(error);
  }
}

const tick = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

function harness() {
  const backend = new Backend();
  const sleeps: number[] = [];
  const idle: string[] = [];
  const errors: Array<[string, unknown]> = [];
  const queue = new WriteQueue({
    sleep: async (ms) => { sleeps.push(ms); },
    onIdle: (key) => idle.push(key),
    onError: (key, error) => errors.push([key, error]),
  });
  return { backend, sleeps, idle, errors, queue };
}

describe("write queue", () => {
  it("sends the first value at once and then only the latest, one at a time", async () => {
    const { backend, sleeps, idle, queue } = harness();
    for (const v of [10, 11, 12, 13]) queue.queue("brightness a", backend.call("brightness a", v));
    await tick();
    assert.deepEqual(backend.sent.map((s) => s.value), [10]);
    assert.ok(queue.isBusy("brightness a"));
    backend.answer();
    await tick();
    assert.deepEqual(backend.sent.map((s) => s.value), [10, 13]);
    assert.deepEqual(sleeps, [SPACING_MS]);
    queue.queue("brightness a", backend.call("brightness a", 14));
    backend.answer();
    await tick();
    backend.answer();
    await tick();
    assert.deepEqual(backend.sent.map((s) => s.value), [10, 13, 14]);
    assert.equal(backend.maxInFlight, 1);
    assert.deepEqual(idle, ["brightness a"]);
    assert.ok(!queue.isBusy("brightness a"));
  });

  it("does not wait between calls when nothing new was queued", async () => {
    const { backend, sleeps, queue } = harness();
    queue.queue("k", backend.call("k", 1));
    await tick();
    backend.answer();
    await tick();
    assert.deepEqual(sleeps, []);
  });

  it("keeps keys independent", async () => {
    const { backend, idle, queue } = harness();
    queue.queue("brightness a", backend.call("brightness a", 1));
    queue.queue("contrast a", backend.call("contrast a", 2));
    await tick();
    assert.equal(backend.sent.length, 2);
    assert.equal(backend.maxInFlight, 2);
    backend.answer();
    await tick();
    assert.deepEqual(idle, ["brightness a"]);
    assert.ok(queue.isBusy("contrast a"));
  });

  it("drops what is pending after a failure, ends the loop and reports it", async () => {
    const { backend, idle, errors, queue } = harness();
    queue.queue("color  all", backend.call("color  all", 3000));
    await tick();
    queue.queue("color  all", backend.call("color  all", 3100));
    backend.fail("this screen would not take that colour");
    await tick();
    assert.deepEqual(backend.sent.map((s) => s.value), [3000]);
    assert.deepEqual(errors, [["color  all", "this screen would not take that colour"]]);
    assert.deepEqual(idle, ["color  all"]);
    queue.queue("color  all", backend.call("color  all", 3200));
    await tick();
    assert.deepEqual(backend.sent.map((s) => s.value), [3000, 3200]);
  });

  it("survives a call that throws before returning a promise", async () => {
    const { errors, idle, queue } = harness();
    queue.queue("k", () => { throw new Error("bridge gone"); });
    await tick();
    assert.equal(errors.length, 1);
    assert.deepEqual(idle, ["k"]);
  });
});
