// The one module that knows how the document reaches the backend.
//
// Protocol (JSON objects, the same over both transports):
//   document → backend  {"kind":"invoke","id":n,"command":name,"args":{…}}
//   backend → document  {"kind":"reply","id":n,"ok":true,"value":v}
//                       {"kind":"reply","id":n,"ok":false,"error":"text"}
//   document → backend  {"kind":"window","op":"minimize"|"toggleMaximize"|"close"}
//   backend → document  {"kind":"event","event":name,"payload":p}
//
// Transports: inside WebView2 the host's chrome.webview channel; on the
// simulated desktop a WebSocket to /bridge on the page's own host, carrying
// the window label and the per-run token from the page's query string.
// Everything else in the document calls the command wrapper, never this.

export type WindowOp = "minimize" | "toggleMaximize" | "close";
export type Platform = "windows" | "other";

interface HostInfo {
  readonly label?: string;
  readonly platform?: string;
  /** The window manager draws this window's title bar and borders. */
  readonly framed?: boolean;
}

interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    __AMBRELLE__?: HostInfo;
    chrome?: { webview?: WebViewChannel };
  }
}

type Outgoing =
  | { kind: "invoke"; id: number; command: string; args: Record<string, unknown> }
  | { kind: "window"; op: WindowOp };

interface Transport {
  send(message: Outgoing): void;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type EventHandler = (payload: unknown) => void;

/** Ends every call still waiting when the connection to the backend drops. */
const CONNECTION_LOST = "the connection to Ambrelle was lost";

let transport: Transport | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<EventHandler>>();

function hostInfo(): HostInfo {
  return window.__AMBRELLE__ ?? {};
}

function queryParam(name: string): string {
  return new URLSearchParams(window.location.search).get(name) ?? "";
}

let label: string | null = null;

/** The label the backend gave this window ("panel", "menu", "identify-4-2"…), read once. */
export function windowLabel(): string {
  label ??= hostInfo().label ?? queryParam("window");
  return label;
}

/** The operating system the program runs on, as the host declares it. */
export function platform(): Platform {
  return hostInfo().platform === "windows" ? "windows" : "other";
}

/** Whether the host's window manager draws this window's title bar, so the document draws none. */
export function framedByHost(): boolean {
  return hostInfo().framed === true;
}

function receive(raw: unknown): void {
  let message: unknown = raw;
  if (typeof raw === "string") {
    try {
      message = JSON.parse(raw);
    } catch {
      console.warn("ignoring a backend message that is not JSON");
      return;
    }
  }
  if (typeof message !== "object" || message === null) return;
  const m = message as Record<string, unknown>;
  if (m["kind"] === "reply" && typeof m["id"] === "number") {
    const call = pending.get(m["id"]);
    if (!call) return;
    pending.delete(m["id"]);
    if (m["ok"] === true) call.resolve(m["value"] ?? null);
    else call.reject(typeof m["error"] === "string" ? m["error"] : String(m["error"]));
  } else if (m["kind"] === "event" && typeof m["event"] === "string") {
    for (const handler of [...(listeners.get(m["event"]) ?? [])]) {
      try {
        handler(m["payload"]);
      } catch (error) {
        console.error(`a handler of ${m["event"]} failed`, error);
      }
    }
  }
}

function failPending(reason: string): void {
  const calls = [...pending.values()];
  pending.clear();
  for (const call of calls) call.reject(reason);
}

function webViewTransport(channel: WebViewChannel): Transport {
  channel.addEventListener("message", (event) => receive(event.data));
  return { send: (message) => channel.postMessage(message) };
}

/**
 * A WebSocket that queues messages until it is open and reconnects after a
 * drop (the backend may be restarted while the page lives on). Calls that
 * were waiting when it dropped fail; calls made later wait for the new socket.
 */
function socketTransport(): Transport {
  const scheme = window.location.protocol === "https:" ? "wss" : "ws";
  const query = new URLSearchParams({ window: windowLabel(), token: queryParam("token") });
  const url = `${scheme}://${window.location.host}/bridge?${query.toString()}`;
  const queue: string[] = [];
  let socket: WebSocket | null = null;
  let retryMs = 250;

  const connect = (): void => {
    const ws = new WebSocket(url);
    socket = ws;
    ws.addEventListener("open", () => {
      retryMs = 250;
      for (const text of queue.splice(0)) ws.send(text);
    });
    ws.addEventListener("message", (event) => receive(event.data));
    ws.addEventListener("close", () => {
      if (socket !== ws) return;
      socket = null;
      // Calls not yet sent fail with the rest, so none runs after its caller gave up.
      queue.length = 0;
      failPending(CONNECTION_LOST);
      window.setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 5000);
    });
  };
  connect();

  return {
    send(message) {
      const text = JSON.stringify(message);
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
      else queue.push(text);
    },
  };
}

function connection(): Transport {
  if (!transport) {
    const channel = window.chrome?.webview;
    transport = channel ? webViewTransport(channel) : socketTransport();
  }
  return transport;
}

/** Invokes a backend command; rejects with the backend's error text. */
export function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const link = connection();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      link.send({ kind: "invoke", id, command, args });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

/** Listens to a backend event; resolves to the function that stops it. */
export function listen(event: string, handler: EventHandler): Promise<() => void> {
  try {
    connection();
  } catch (error) {
    return Promise.reject(error);
  }
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const own = set;
  const entry: EventHandler = (payload) => handler(payload);
  own.add(entry);
  return Promise.resolve(() => {
    own.delete(entry);
  });
}

/** Minimises, maximises or closes this document's own window. */
export function windowAction(op: WindowOp): void {
  connection().send({ kind: "window", op });
}
