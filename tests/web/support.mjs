// What the browser-view tests share: a real tavolir on free ports, a telemetry
// sender, Chromium, and frames read back from the page's canvas.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
export const buildDir = process.env.TAVOLIR_BUILD_DIR || path.join(root, "build/default");
export const W = 160, H = 43;
export const LIT = [0x1e, 0x2a, 0x1c], UNLIT = [0x9e, 0xb8, 0x8a];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A flight sample without failures; overrides replace values by key.
export function sample(overrides = {}) {
  const values = {
    asl: 1234.5, agl: 800, mbr: 0, vvi: 5.2, ias: 150, tas: 160, tki: 3000, tke: 1200,
    rpl: 87.4, rpr: 88.1, bea: 0.1, lat: 44.5, lon: 38.2, hdg: 1.2, mod: "NAV", sub: 0,
    acs: "OFF", wpt: 1, wpx: 0, wpy: 0, wpz: 0, wpn: 0, tstart: 36000, tsec: 754, mawa: 0,
    flen: 0, fren: 0, fhyd: 0, facs: 0, frad: 0, feos: 0, fmlw: 0, frws: 0, fecm: 0, fgea: 0,
    fmfd: 0, fhud: 0, fhel: 0, fftd: 0, fauf: 0, fcan: 0, ...overrides,
  };
  return "src=export.lua;" + Object.entries(values).map(([k, v]) => `${k}=${v};`).join("");
}

export function tempDir() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tavolir-web-"));
  return { dir, file: (name) => path.join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts tavolir with the browser view on a free port (or the given one) and
// the telemetry listener on another; resolves once both are listening.
// zumtax: the navigation extras on (their switch must come first).
export async function startTavolir({ webPort = 0, extra = [], zumtax = false } = {}) {
  const args = [...(zumtax ? ["-zumtax"] : []),
    "--bind", "127.0.0.1", "--port", "0", "--lcd", `web:127.0.0.1:${webPort}`, ...extra];
  const child = spawn(path.join(buildDir, "tavolir"), args, {
    stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, LC_ALL: "C" },
  });
  let log = "";
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("tavolir did not start:\n" + log)), 10000);
    child.stderr.on("data", (d) => {
      log += d;
      const tcp = /listening on [\d.]+:(\d+)/.exec(log);
      const web = /browser view at (http:\/\/[^\s]+)/.exec(log);
      if (tcp && web) {
        clearTimeout(timer);
        resolve({ telemetryPort: Number(tcp[1]), url: web[1] });
      }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`tavolir exited (${code}):\n${log}`)); });
  });
  const info = await ready;
  const url = new URL(info.url);
  const exited = new Promise((r) => child.once("exit", (code, signal) => r(code ?? signal)));
  return {
    ...info, child, exited, webPort: Number(url.port), host: url.host, log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

// A telemetry connection; send() writes one sample and waits a little, so
// that each write is read as one sample.
export async function telemetry(port) {
  const socket = net.connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("error", reject); });
  socket.on("error", () => {});
  return {
    socket,
    async send(text, pause = 30) { socket.write(text); await sleep(pause); },
    close() { socket.destroy(); },
  };
}

// Expected frame (160 x 43 '#'/'.' lines joined) from tavolir-render.
export function render(samples, renderArgs = []) {
  const tmp = tempDir();
  writeFileSync(tmp.file("samples.txt"), samples.join("\n") + "\n");
  const out = spawnSync(path.join(buildDir, "tavolir-render"),
    [tmp.file("samples.txt"), "--format", "text", ...renderArgs],
    { encoding: "utf8", env: { ...process.env, LC_ALL: "C" } });
  tmp.remove();
  if (out.status !== 0) throw new Error("tavolir-render failed: " + out.stderr);
  return out.stdout.trimEnd();
}

// The recorder's frames (6,880 bytes each, 0 unlit) as text art.
export function recordedFrames(file) {
  if (!existsSync(file)) return [];
  const bytes = readFileSync(file);
  const frames = [];
  for (let i = 0; i + W * H <= bytes.length; i += W * H) frames.push(bytesToText(bytes.subarray(i, i + W * H)));
  return frames;
}

function bytesToText(pixels) {
  const lines = [];
  for (let y = 0; y < H; y++) {
    let line = "";
    for (let x = 0; x < W; x++) line += pixels[y * W + x] ? "#" : ".";
    lines.push(line);
  }
  return lines.join("\n");
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TAVOLIR_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

export async function openView(browser, url, viewport = { width: 900, height: 400 }) {
  const page = await browser.newPage({ viewport });
  await page.goto(url);
  await page.waitForFunction(() => document.body.classList.contains("live"), null, { timeout: 5000 });
  return page;
}

// The canvas as text art; throws if a pixel is neither LCD colour.
export async function canvasText(page) {
  const { data, error } = await page.evaluate(([lit, unlit]) => {
    const c = document.getElementById("lcd");
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let i = 0; i < px.length; i += 4) {
      const rgb = [px[i], px[i + 1], px[i + 2]];
      if (rgb.every((v, k) => v === lit[k])) out.push(1);
      else if (rgb.every((v, k) => v === unlit[k])) out.push(0);
      else return { error: `pixel ${i / 4} is rgb(${rgb})` };
    }
    return { data: out };
  }, [LIT, UNLIT]);
  if (error) throw new Error(error);
  return bytesToText(data);
}

// Waits until the page shows the expected text art; returns what it shows.
export async function waitForCanvas(page, expected, timeout = 3000) {
  const end = Date.now() + timeout;
  let shown;
  do {
    shown = await canvasText(page);
    if (shown === expected) return shown;
    await sleep(50);
  } while (Date.now() < end);
  return shown;
}

// A WebSocket viewer outside the browser (for what a browser will not send).
export { default as WebSocket } from "ws";

// One raw HTTP exchange; resolves with the status line and the whole reply.
export function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.write(text));
    let reply = "";
    socket.on("data", (d) => { reply += d; });
    socket.on("end", () => resolve({ status: Number(reply.split(" ")[1]), reply }));
    socket.on("error", reject);
    socket.setTimeout(5000, () => { socket.destroy(); resolve({ status: 0, reply }); });
  });
}

export function upgradeRequest(host, { origin = `http://${host}`, path: p = "/ws" } = {}) {
  return `GET ${p} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n` +
    (origin ? `Origin: ${origin}\r\n` : "") + "\r\n";
}

export function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}
