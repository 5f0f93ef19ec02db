// A stand-in for the program's backend on the simulated desktop: serves the
// built document over HTTP on 127.0.0.1 and speaks the bridge protocol on a
// WebSocket at /bridge, with a per-run token like the real one. Commands
// are recorded; each can be answered by a scripted handler.

import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { randomBytes } from "node:crypto";
import { WebSocketServer, type WebSocket } from "ws";

export interface RecordedCall {
  readonly window: string;
  readonly command: string;
  readonly args: Record<string, unknown>;
  /** Milliseconds since the backend started, when the call arrived. */
  readonly at: number;
}

/** Answers a command: a value, or throw a string to fail it. */
export type Handler = (args: Record<string, unknown>, window: string) => unknown;

const TYPES: Readonly<Record<string, string>> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export class TestBackend {
  readonly token = randomBytes(12).toString("hex");
  readonly calls: RecordedCall[] = [];
  readonly windowOps: Array<{ window: string; op: string }> = [];
  /** What get_state answers unless a handler says otherwise. */
  state: unknown = null;
  private readonly handlers = new Map<string, Handler>();
  private readonly sockets = new Map<WebSocket, string>();
  private readonly started = Date.now();
  private server: Server | null = null;
  private wss: WebSocketServer | null = null;
  private port = 0;

  constructor(private readonly dist: string) {}

  async start(): Promise<void> {
    const server = createServer((req, res) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const name = url.pathname === "/" ? "/index.html" : url.pathname;
      if (!/^\/(index\.html|app\.js|app\.css)$/.test(name)) {
        res.writeHead(404).end();
        return;
      }
      readFile(join(this.dist, name))
        .then((body) => {
          res.writeHead(200, { "content-type": TYPES[extname(name)] ?? "application/octet-stream" });
          res.end(body);
        })
        .catch(() => res.writeHead(404).end());
    });
    const wss = new WebSocketServer({ noServer: true });
    server.on("upgrade", (req, socket, head) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (url.pathname !== "/bridge" || url.searchParams.get("token") !== this.token) {
        socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
        return;
      }
      const label = url.searchParams.get("window") ?? "";
      wss.handleUpgrade(req, socket, head, (ws) => {
        this.sockets.set(ws, label);
        ws.on("close", () => this.sockets.delete(ws));
        ws.on("message", (data) => this.receive(ws, label, String(data)));
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address();
    this.port = typeof address === "object" && address ? address.port : 0;
    this.server = server;
    this.wss = wss;
  }

  async stop(): Promise<void> {
    for (const ws of this.sockets.keys()) ws.terminate();
    this.wss?.close();
    await new Promise<void>((resolve) => this.server?.close(() => resolve()) ?? resolve());
  }

  /** The address a window of this label loads. */
  url(label: string, hash: string): string {
    const query = new URLSearchParams({ window: label, token: this.token });
    return `http://127.0.0.1:${this.port}/index.html?${query.toString()}${hash}`;
  }

  handle(command: string, handler: Handler): void {
    this.handlers.set(command, handler);
  }

  /** Sends an event to every window, or to the windows with `label`. */
  emit(event: string, payload: unknown, label?: string): void {
    const text = JSON.stringify({ kind: "event", event, payload });
    for (const [ws, own] of this.sockets) if (label === undefined || own === label) ws.send(text);
  }

  connected(label: string): boolean {
    return [...this.sockets.values()].includes(label);
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  reset(): void {
    this.calls.length = 0;
    this.windowOps.length = 0;
    this.handlers.clear();
  }

  private receive(ws: WebSocket, label: string, text: string): void {
    const message = JSON.parse(text) as Record<string, unknown>;
    if (message["kind"] === "window") {
      this.windowOps.push({ window: label, op: String(message["op"]) });
      return;
    }
    if (message["kind"] !== "invoke") return;
    const id = message["id"];
    const command = String(message["command"]);
    const args = (message["args"] ?? {}) as Record<string, unknown>;
    this.calls.push({ window: label, command, args, at: Date.now() - this.started });
    const handler = this.handlers.get(command) ?? ((a: Record<string, unknown>) => this.defaultAnswer(command, a));
    Promise.resolve()
      .then(() => handler(args, label))
      .then(
        (value) => ({ kind: "reply", id, ok: true, value: value ?? null }),
        (error: unknown) => ({ kind: "reply", id, ok: false, error: String(error) }),
      )
      .then((reply) => {
        if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(reply));
      });
  }

  private defaultAnswer(command: string, args: Record<string, unknown>): unknown {
    if (command === "get_state") return this.state;
    if (command === "fit_window") return Math.min(640, Math.max(72, Number(args["height"])));
    return null;
  }
}
