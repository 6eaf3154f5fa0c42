// The LCD view: the frames from /ws drawn pixel for pixel on the canvas, the
// soft and media keys (buttons and keyboard shortcuts) sent back as key names,
// and the layout fitted to the window, with the map (map.js) beside or below
// the LCD when there is room for it.
import { createMap } from "./map.js";
import { Key, Shortcuts } from "./keys.js";

const W = 160, H = 43, ROW = W / 8;
const LIT = [0x1e, 0x2a, 0x1c], UNLIT = [0x9e, 0xb8, 0x8a];
const canvas = document.getElementById("lcd");
const ctx = canvas.getContext("2d");
const image = ctx.createImageData(W, H);
const status = document.getElementById("status");
// For tests and the latency bench: frames drawn, connections made, and hooks
// called after each frame and after each sample the map has drawn.
const view = window.tavolir = { frames: 0, connects: 0, onFrame: null, onSample: null, link: null };

function draw(bytes) {
  const px = image.data;
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const c = bytes[y * ROW + (x >> 3)] & (0x80 >> (x & 7)) ? LIT : UNLIT;
      const i = (y * W + x) * 4;
      px[i] = c[0]; px[i + 1] = c[1]; px[i + 2] = c[2]; px[i + 3] = 255;
    }
  ctx.putImageData(image, 0, 0);
  view.frames++;
  if (view.onFrame) view.onFrame(bytes);
}
draw(new Uint8Array(ROW * H)); // an unlit LCD until the first frame

// The map shows when the window has room for it beside or below the LCD;
// ?map=on or ?map=off decides instead.
const mapChoice = new URLSearchParams(location.search).get("map");
function wantMap() {
  if (mapChoice === "on") return true;
  if (mapChoice === "off") return false;
  return innerWidth >= 700 && innerHeight >= 460;
}

// The layout: the LCD at the largest whole-number scale that fits. With the
// map, never below 3 where 3 fits the window at all: beside the map while the
// map keeps MAP_MIN_W pixels of width, else the map goes below (the page then
// scrolls if it must). Under the LCD, the key legend and the fuel strip.
const MAP_MIN_W = 380, MAP_MIN_H = 300, GAP = 10;
const panel = document.getElementById("panel"), device = document.getElementById("device");
function setScale(scale) {
  canvas.style.width = W * scale + "px";
  canvas.style.height = H * scale + "px";
  panel.style.width = "";
  if (document.body.classList.contains("map")) panel.style.width = device.offsetWidth + "px";
}
function fit() {
  const showMap = wantMap();
  const body = document.body;
  body.classList.toggle("map", showMap);
  body.classList.remove("stack");
  document.getElementById("mapbox").style.height = "";
  let scale;
  if (!showMap) {
    const portrait = innerHeight > innerWidth;
    const media = document.getElementById("media");
    const extraW = 2 * 10 + 2 * 6 + 2 * 8 + (portrait ? 0 : media.offsetWidth + 10);
    const extraH = 2 * 10 + 2 * 6 + 2 * 8 + 44 + 10 + 20 + 10 + (portrait ? 44 + 10 : 0);
    scale = Math.max(1, Math.floor(Math.min((innerWidth - extraW) / W, (innerHeight - extraH) / H)));
    setScale(scale);
  } else {
    // Side by side: the largest scale whose panel fits the height and leaves
    // the map its width (up to about half the window for the LCD).
    const fitsSide = (s) => {
      setScale(s);
      const w = panel.offsetWidth;
      return panel.offsetHeight + 2 * GAP <= innerHeight &&
             innerWidth - w - 3 * GAP >= MAP_MIN_W && (s === 3 || w <= innerWidth * 0.5);
    };
    for (scale = 8; scale >= 3 && !fitsSide(scale); scale--);
    if (scale < 3) {
      // Stacked: the largest scale whose panel fits the width, 3 at least
      // where 3 fits; the map below fills the rest of the height.
      body.classList.add("stack");
      const fitsWidth = (s) => { setScale(s); return panel.offsetWidth + 2 * GAP <= innerWidth; };
      for (scale = 8; scale > 1 && !fitsWidth(scale); scale--);
      if (scale > 3 && panel.offsetHeight + MAP_MIN_H + 3 * GAP > innerHeight)
        for (; scale > 3 && (setScale(scale), panel.offsetHeight + MAP_MIN_H + 3 * GAP > innerHeight); scale--);
      setScale(scale);
      document.getElementById("mapbox").style.height =
        Math.max(MAP_MIN_H, innerHeight - panel.offsetHeight - 3 * GAP) + "px";
    }
  }
  view.scale = scale;
  if (view.map) view.map.shown(showMap);
}
addEventListener("resize", fit);

let socket = null, delay = 100;
function connect() {
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.onopen = () => {
    delay = 100;
    view.connects++;
    document.body.classList.add("live");
    document.body.classList.remove("stale");
    showStatus();
    pollStatus();
  };
  ws.onmessage = (e) => {
    if (e.data instanceof ArrayBuffer && e.data.byteLength === ROW * H) draw(new Uint8Array(e.data));
  };
  ws.onclose = (e) => {
    if (socket !== ws) return;
    socket = null;
    document.body.classList.remove("live");
    document.body.classList.add("stale");
    status.textContent = e.code === 1008 ? "closed by Tavolir (" + (e.reason || "policy") + "), reconnecting…"
                                        : "reconnecting…";
    // Quick first tries, then every half second: back within a second.
    setTimeout(connect, delay);
    delay = Math.min(delay * 2, 500);
  };
}
connect();

// What Tavolir's telemetry listener hears (/status), first on the status line,
// asked for once a second while the view is connected.
function showStatus() {
  const words = view.link && view.link.text;
  const where = "connected to Tavolir at " + location.host;
  status.textContent = words ? words + " \u00b7 " + where : where;
  status.title = status.textContent;
  status.classList.toggle("warning", !!(view.link && view.link.warning));
  if (view.map) view.map.link(view.link);
}
async function pollStatus() {
  try {
    const reply = await fetch("/status", { cache: "no-store" });
    if (!reply.ok) return;
    const link = await reply.json();
    showAddresses(link.addresses);
    if (!socket || socket.readyState !== WebSocket.OPEN || !link.text) return;
    view.link = link;
    showStatus();
  } catch { /* Tavolir away: the socket's close says so */ }
}
setInterval(() => { if (socket && socket.readyState === WebSocket.OPEN) pollStatus(); }, 1000);

// Off loopback, the machine's own addresses that a phone or tablet can open
// (this page may be on 127.0.0.1, which they cannot), from /status.
function showAddresses(urls) {
  const line = document.getElementById("addresses");
  const text = urls && urls.length ? "on a phone or tablet: " + urls.join("  ") : "";
  if (line.textContent === text) return;
  line.textContent = text;
  line.hidden = !text;
  fit();
}

function send(name, button) {
  if (socket && socket.readyState === WebSocket.OPEN) {
    socket.send(name);
    if (view.legend) view.legend.pressed(name);
  }
  if (button) {
    button.classList.add("down");
    setTimeout(() => button.classList.remove("down"), 120);
  }
}
// The buttons name their key by its identifier in Key (data-key="Next") and
// show its shortcut, both from keys.js.
const buttons = {};
for (const button of document.querySelectorAll("[data-key]")) {
  const name = Key[button.dataset.key];
  buttons[name] = button;
  const key = Object.keys(Shortcuts).find((k) => Shortcuts[k] === name);
  const label = button.querySelector("small");
  if (label && key) label.textContent = key === " " ? "space" : key;
  button.addEventListener("click", (e) => { e.preventDefault(); send(name); button.blur(); });
}
function shortcut(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  return Shortcuts[e.key.length === 1 ? e.key.toLowerCase() : e.key] || null;
}
addEventListener("keydown", (e) => {
  const name = shortcut(e);
  if (!name) return;
  e.preventDefault();
  if (!e.repeat) send(name, buttons[name]);
});
addEventListener("keyup", (e) => { if (shortcut(e)) e.preventDefault(); });

// What each key does on the page shown: the words of the keys table in
// docs/headless.md, one column per page. Told by the map's samples.
const PAGES = ["Flight page", "Airfield page", "Failure page"];
const LEGEND = [
  [Key.A, "metric ⇄ imperial", "back to the flight page", "back to the flight page"],
  [Key.Previous, "previous airfield (airfield target) or bullseye point (extras)", "previous airfield", "—"],
  [Key.B, "airfield page", "this page again", "airfield page"],
  [Key.PlayPause, "fuel figure: total, external, flow per minute, bingo", "last airfield", "—"],
  [Key.C, "failure page", "failure page", "this page again"],
  [Key.Stop, "target: airfield ⇄ bullseye", "first airfield", "—"],
  [Key.D, "bottom line: vertical speed/autopilot ⇄ time of day", "—", "—"],
  [Key.Next, "next airfield (airfield target) or bullseye point (extras)", "next airfield", "—"],
];
const legendKeys = document.getElementById("legend-keys");
for (const [key] of LEGEND) {
  const button = buttons[key];
  const dt = document.createElement("dt");
  const icon = button.querySelector("svg");
  if (icon) dt.appendChild(icon.cloneNode(true)); else dt.textContent = button.dataset.key;
  dt.title = button.getAttribute("aria-label") || button.dataset.key;
  const dd = document.createElement("dd");
  dd.dataset.legend = key;
  legendKeys.append(dt, dd);
}
let shownPage = 0, shownHint = null, known = { page: 1, airfield: -1 };
function showLegend(page, airfield) {
  known = { page, airfield };
  const hint = page === 2 && airfield < 0 ? "Next / Previous choose an airfield" : "";
  if (page === shownPage && hint === shownHint) return;
  shownPage = page; shownHint = hint;
  document.getElementById("legend-page").textContent = PAGES[page - 1];
  for (const [key, ...texts] of LEGEND) {
    const dd = legendKeys.querySelector('[data-legend="' + key + '"]');
    dd.textContent = texts[page - 1];
    dd.classList.toggle("none", texts[page - 1] === "—");
  }
  document.getElementById("hint").textContent = hint;
}
showLegend(1, -1);
// A key pressed here changes the page at once, while the next sample may be
// half a second away (or never come): the legend follows the key table until
// a sample says otherwise.
view.legend = {
  pressed(name) {
    let { page, airfield } = known;
    if (name === Key.A && page !== 1) page = 1;
    else if (name === Key.B) page = 2;
    else if (name === Key.C) page = 3;
    else if (page === 2 && name === Key.Next) airfield = Math.min(20, airfield + 1);
    else if (page === 2 && name === Key.Previous) airfield = Math.max(-1, airfield - 1);
    else if (page === 2 && name === Key.Stop) airfield = 0;
    else if (page === 2 && name === Key.PlayPause) airfield = 20;
    showLegend(page, airfield);
  },
};

view.map = createMap(send, (s) => {
  showLegend(s.page, s.airfield);
  if (view.onSample) view.onSample(s);
}, () => showLegend(1, -1));
fit();
