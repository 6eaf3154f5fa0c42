// What a pilot glancing at the browser view relies on, in Chromium against a
// real tavolir: map labels that never overlap or leave the map, the LCD at 3x
// at least beside its key legend (the words of docs/headless.md), taps that
// act at once at the export script's 2 samples a second, and an aircraft that
// moves between samples and lands where each sample puts it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import {
  sample, startTavolir, telemetry, render, launchBrowser, openView, waitForCanvas, sleep,
  buildDir, root,
} from "./support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const SIZES = [[1366, 768], [1920, 1080], [1024, 768], [700, 460]];

// Sends a sample every interval until stopped; the latest one can be swapped.
function keepSending(link, first, interval) {
  let current = first;
  link.socket.write(current);
  const timer = setInterval(() => link.socket.write(current), interval);
  return { set(s) { current = s; }, stop() { clearInterval(timer); } };
}

// Every label shown on the map and every symbol, as the page draws them.
async function labelBoxes(page) {
  return page.evaluate(() => {
    const map = document.getElementById("map").getBoundingClientRect();
    const rel = (r) => ({ x: r.x - map.x, y: r.y - map.y, w: r.width, h: r.height });
    const shown = (e) => e.getAttribute("visibility") !== "hidden" && e.textContent !== "";
    const labels = [];
    for (const t of document.querySelectorAll("#places text, #rings text"))
      if (shown(t)) labels.push({ name: t.textContent, ...rel(t.getBoundingClientRect()) });
    if (document.getElementById("route-tag").getAttribute("visibility") !== "hidden")
      labels.push({ name: "route " + document.getElementById("route-label").textContent,
                    ...rel(document.getElementById("route-box").getBoundingClientRect()) });
    const symbols = [];
    for (const p of document.querySelectorAll("#places .place")) {
      const r = rel(p.querySelector("rect, circle").getBoundingClientRect());
      if (r.x + r.w > 0 && r.y + r.h > 0 && r.x < map.width && r.y < map.height)
        symbols.push({ name: "symbol " + p.querySelector("title").textContent, ...r });
    }
    const ac = document.getElementById("aircraft");
    if (ac.getAttribute("visibility") !== "hidden")
      symbols.push({ name: "aircraft", ...rel(ac.querySelector("path").getBoundingClientRect()) });
    const selected = document.querySelector("#places .selected text");
    return { w: map.width, h: map.height, labels, symbols,
             selected: selected && shown(selected) ? selected.textContent : null };
  });
}

const overlap = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

test("labels never overlap each other or a symbol and stay inside the map, at every size and zoom, for every target", async () => {
  // The extras on: all five bullseye points take part.
  const tavx = await startTavolir({ zumtax: true });
  const link = await telemetry(tavx.telemetryPort);
  // Five points of the demo flight, Anapa to Sochi and back.
  const demo = spawnSync(path.join(buildDir, "tavolir-sim"), ["--demo", "--print", "--duration", "3000"],
    { encoding: "utf8", maxBuffer: 1 << 24 }).stdout.trim().split("\n");
  const points = [400, 1500, 2600, 3700, 5200].map((i) => demo[i]);
  const page = await openView(browser, tavx.url, { width: 1366, height: 768 });
  const problems = [];
  try {
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const [p, point] of points.entries()) {
        await link.send(point);
        await page.waitForFunction((n) => tavolir.map.state.samples >= n, p + 1, { timeout: 5000 });
        for (const zoom of [240, 60, 1200]) {
          // Every target in turn, as a sample naming it would: the page's own
          // drawing of its own state, without waiting for samples.
          for (let t = 0; t < 26; t++) {
            const kind = t < 21 ? "airfield" : "bullseye", index = t < 21 ? t : t - 21;
            await page.evaluate(([kind, index, zoom]) => {
              const m = tavolir.map, s = m.state.sample;
              m.state.motion = null;
              m.state.scale = zoom;
              s.page = 1;
              s.target = { ...s.target, kind, index, course: "123°", distance: "45.6" };
              m.redraw();
            }, [kind, index, zoom]);
            const b = await labelBoxes(page);
            const where = `${width}x${height}, point ${p}, scale ${zoom}, ${kind} ${index}`;
            if (b.selected === null) problems.push(`${where}: the target's label missing`);
            for (const [i, l] of b.labels.entries()) {
              if (l.x < 0 || l.y < 0 || l.x + l.w > b.w || l.y + l.h > b.h)
                problems.push(`${where}: "${l.name}" crosses the map's edge`);
              for (const o of b.labels.slice(i + 1))
                if (overlap(l, o)) problems.push(`${where}: "${l.name}" overlaps "${o.name}"`);
              for (const s of b.symbols)
                if (overlap(l, s)) problems.push(`${where}: "${l.name}" over ${s.name}`);
            }
          }
        }
      }
    }
    assert.deepEqual(problems.slice(0, 20), [], `${problems.length} problems`);
  } finally {
    link.close(); await page.close(); await tavx.stop();
  }
});
