// The simulated desktop page. It draws what the program says (screens,
// taskbars, the tray icon, windows as frames at physical pixel positions)
// and reports what the user does: tray clicks with their screen position,
// clicks on the desktop outside every window, clicks into a window, and
// drags of a window's drag region. Nothing here decides anything.

const token = new URLSearchParams(location.search).get("token") ?? "";
const desktop = document.getElementById("desktop");
const offline = document.getElementById("offline");

let picture = null;
let socket = null;
let viewScale = 1;
let origin = { x: 0, y: 0 };
let lastFocused = null;
const frames = new Map(); // label → {box, iframe, src}

const tray = document.createElement("button");
tray.id = "tray";
tray.type = "button";
tray.dataset.testid = "tray";
const trayCanvas = document.createElement("canvas");
tray.append(trayCanvas);
const tooltip = document.createElement("div");
tooltip.id = "tray-tooltip";
tooltip.hidden = true;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

// A point of the page in the screens' physical pixels.
function physicalPoint(clientX, clientY) {
  const box = desktop.getBoundingClientRect();
  return {
    x: (clientX - box.left) / viewScale + origin.x,
    y: (clientY - box.top) / viewScale + origin.y,
  };
}

function place(element, rect) {
  element.style.left = `${rect.x - origin.x}px`;
  element.style.top = `${rect.y - origin.y}px`;
  element.style.width = `${rect.width}px`;
  element.style.height = `${rect.height}px`;
}

function fitToViewport() {
  if (!picture) return;
  let right = -Infinity;
  let bottom = -Infinity;
  origin = { x: Infinity, y: Infinity };
  for (const screen of picture.screens) {
    origin.x = Math.min(origin.x, screen.area.x);
    origin.y = Math.min(origin.y, screen.area.y);
    right = Math.max(right, screen.area.x + screen.area.width);
    bottom = Math.max(bottom, screen.area.y + screen.area.height);
  }
  const width = right - origin.x;
  const height = bottom - origin.y;
  viewScale = Math.min(innerWidth / width, innerHeight / height, 1);
  desktop.style.width = `${width}px`;
  desktop.style.height = `${height}px`;
  desktop.style.transform = `scale(${viewScale})`;
}

function drawScreens() {
  for (const old of desktop.querySelectorAll(".screen, .taskbar")) old.remove();
  picture.screens.forEach((screen, index) => {
    const box = document.createElement("div");
    box.className = "screen";
    box.dataset.name = screen.name;
    place(box, screen.area);
    const label = document.createElement("div");
    label.className = "screen-label";
    label.textContent = `${index + 1}  ${screen.area.width}×${screen.area.height} @ ${screen.scale * 100}%`;
    box.append(label);
    desktop.append(box);
    if (screen.taskbar) {
      const bar = document.createElement("div");
      bar.className = "taskbar";
      place(bar, screen.taskbar);
      desktop.append(bar);
    }
  });
}

function drawTray() {
  if (!picture.tray || !picture.tray.rect) {
    tray.remove();
    tooltip.remove();
    return;
  }
  place(tray, picture.tray.rect);
  tray.title = "";
  tray.setAttribute("aria-label", picture.tray.tooltip);
  tray.dataset.tooltip = picture.tray.tooltip;
  tooltip.textContent = picture.tray.tooltip;
  if (!tray.isConnected) desktop.append(tray, tooltip);
}

function drawIcon(message) {
  const bytes = Uint8ClampedArray.from(atob(message.rgba), (c) => c.charCodeAt(0));
  trayCanvas.width = message.width;
  trayCanvas.height = message.height;
  trayCanvas.getContext("2d").putImageData(new ImageData(bytes, message.width, message.height), 0, 0);
  tray.dataset.iconVersion = String(message.version);
}

function frameUrl(win) {
  const query = new URLSearchParams({ window: win.label, token });
  return `index.html?${query.toString()}${win.route}`;
}

// Clicks and drags inside a window's document (same origin, so reachable).
function watchDocument(label, iframe) {
  const doc = iframe.contentDocument;
  if (!doc) return;
  doc.addEventListener(
    "pointerdown",
    (event) => {
      send({ kind: "activate", window: label });
      const region = event.target instanceof Element ? event.target.closest("[data-drag-region]") : null;
      if (!region || event.button !== 0) return;
      const win = picture.windows.find((w) => w.label === label);
      if (!win) return;
      const start = { x: event.screenX, y: event.screenY, left: win.rect.x, top: win.rect.y };
      region.setPointerCapture(event.pointerId);
      const move = (e) => {
        // Screen pixels of the browser are CSS pixels of the page; the desktop
        // is drawn at viewScale, so one of them is 1 / viewScale physical.
        send({
          kind: "move",
          window: label,
          x: Math.round(start.left + (e.screenX - start.x) / viewScale),
          y: Math.round(start.top + (e.screenY - start.y) / viewScale),
        });
      };
      const end = () => {
        region.removeEventListener("pointermove", move);
        region.removeEventListener("pointerup", end);
        region.removeEventListener("pointercancel", end);
      };
      region.addEventListener("pointermove", move);
      region.addEventListener("pointerup", end);
      region.addEventListener("pointercancel", end);
    },
    true,
  );
}

function drawWindows() {
  const present = new Set();
  for (const win of picture.windows) {
    present.add(win.label);
    let frame = frames.get(win.label);
    if (!frame) {
      const box = document.createElement("div");
      box.className = "window";
      box.dataset.label = win.label;
      const iframe = document.createElement("iframe");
      iframe.title = win.title;
      iframe.name = win.label;
      iframe.addEventListener("load", () => watchDocument(win.label, iframe));
      box.append(iframe);
      desktop.append(box);
      frame = { box, iframe, src: "" };
      frames.set(win.label, frame);
    }
    const { box, iframe } = frame;
    place(box, win.rect);
    box.dataset.x = String(win.rect.x);
    box.dataset.y = String(win.rect.y);
    box.dataset.width = String(win.rect.width);
    box.dataset.height = String(win.rect.height);
    box.dataset.visible = String(win.visible && !win.minimized);
    box.dataset.focused = String(win.focused);
    box.classList.toggle("hidden", !win.visible);
    box.classList.toggle("minimized", win.minimized);
    box.classList.toggle("click-through", win.ignoreMouse);
    box.classList.toggle("shadow", win.shadow);
    box.classList.toggle("opaque", !win.transparent);
    box.style.zIndex = String((win.alwaysOnTop ? 1000000 : 0) + win.stacking);
    // The document sees logical pixels: the frame is the physical size
    // divided by the scale, drawn magnified by the scale.
    iframe.style.width = `${win.rect.width / win.scale}px`;
    iframe.style.height = `${win.rect.height / win.scale}px`;
    iframe.style.transform = `scale(${win.scale})`;
    const src = frameUrl(win);
    if (frame.src !== src) {
      frame.src = src;
      iframe.src = src;
    }
  }
  for (const [label, frame] of frames) {
    if (!present.has(label)) {
      frame.box.remove();
      frames.delete(label);
    }
  }
  const focused = picture.windows.find((w) => w.focused)?.label ?? null;
  if (focused !== lastFocused) {
    lastFocused = focused;
    if (focused) frames.get(focused)?.iframe.contentWindow?.focus();
  }
}

function draw() {
  fitToViewport();
  drawScreens();
  drawTray();
  drawWindows();
}

function connect() {
  const query = new URLSearchParams({ token });
  const ws = new WebSocket(`ws://${location.host}/desktop?${query.toString()}`);
  socket = ws;
  ws.addEventListener("open", () => {
    offline.hidden = true;
  });
  ws.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    if (message.kind === "icon") {
      drawIcon(message);
    } else if (message.kind === "desktop") {
      picture = message;
      draw();
      document.body.dataset.ready = "true";
    }
  });
  ws.addEventListener("close", () => {
    if (socket !== ws) return;
    socket = null;
    offline.hidden = false;
    setTimeout(connect, 1000);
  });
}

// Tray: a click is reported when the button is released, with where it was.
tray.addEventListener("pointerdown", (event) => {
  event.stopPropagation();
  if (event.button === 1) event.preventDefault(); // no autoscroll
});
tray.addEventListener("pointerup", (event) => {
  event.stopPropagation();
  const button = ["left", "middle", "right"][event.button];
  if (!button) return;
  send({ kind: "tray", button, ...physicalPoint(event.clientX, event.clientY) });
});
tray.addEventListener("contextmenu", (event) => event.preventDefault());
// The wheel over the icon, a notch at a time (a touchpad's small deltas add
// up to one), away from the user positive.
let wheelTravel = 0;
tray.addEventListener("wheel", (event) => {
  event.preventDefault();
  const pixels = event.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? event.deltaY : event.deltaY * 40;
  wheelTravel -= pixels;
  const notches = Math.trunc(wheelTravel / 100);
  if (notches === 0) return;
  wheelTravel -= notches * 100;
  send({ kind: "wheel", notches });
}, { passive: false });
tray.addEventListener("pointerenter", () => {
  if (!picture?.tray?.rect) return;
  const rect = picture.tray.rect;
  tooltip.hidden = false;
  tooltip.style.left = `${rect.x - origin.x}px`;
  tooltip.style.top = `${rect.y - origin.y - 8}px`;
  tooltip.style.transform = "translate(-60%, -100%)";
});
tray.addEventListener("pointerleave", () => {
  tooltip.hidden = true;
});

// Anywhere else on the page (frames swallow their own events): the focused
// window loses focus, as when the user clicks the desktop or the taskbar.
document.addEventListener("pointerdown", () => send({ kind: "blur" }));
document.addEventListener("contextmenu", (event) => event.preventDefault());
addEventListener("resize", () => {
  if (picture) draw();
});

connect();
