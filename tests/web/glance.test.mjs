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

// The keys table of docs/headless.md: key name -> [flight, airfield, failure].
function docsKeys() {
  const text = readFileSync(path.join(root, "docs/headless.md"), "utf8");
  const table = text.slice(text.indexOf("## Keys")).split("\n").filter((l) => l.startsWith("| ")).slice(1);
  const names = { A: "a", B: "b", C: "c", D: "d", Next: "next", Previous: "previous",
                  "Play/Pause": "playpause", Stop: "stop" };
  return Object.fromEntries(table.map((row) => {
    const [key, ...pages] = row.split("|").slice(1, -1).map((c) => c.trim());
    return [names[key], pages];
  }));
}

test("the LCD at 3x at least with the key legend under it: the docs' words for the page shown, the airfield hint while none is chosen", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const sender = keepSending(link, sample(), 500);
  const page = await openView(browser, tav.url, { width: 1366, height: 768 });
  const docs = docsKeys();
  assert.equal(Object.keys(docs).length, 8, "eight keys in the docs' table");
  try {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await sleep(200);
      const box = await page.evaluate(() => {
        const r = (id) => document.getElementById(id).getBoundingClientRect();
        return { scale: tavolir.scale, lcd: r("lcd"), legend: r("legend"), soft: r("soft"), map: r("map") };
      });
      const where = `${width}x${height}`;
      assert.ok(box.scale >= 3 && Math.round(box.lcd.width) === 160 * box.scale, `${where}: scale ${box.scale}`);
      assert.ok(box.legend.top >= box.soft.bottom && box.legend.left <= box.lcd.left + 20 &&
                box.legend.height > 60, `${where}: the legend under the LCD`);
      assert.ok(box.map.width >= 300 && box.map.height >= 200, `${where}: the map ${box.map.width}x${box.map.height}`);
    }
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.waitForFunction(() => tavolir.map.state.samples > 0, null, { timeout: 5000 });
    const legend = () => page.evaluate(() => ({
      page: document.getElementById("legend-page").textContent,
      hint: document.getElementById("hint").textContent,
      keys: Object.fromEntries([...document.querySelectorAll("#legend-keys dd")].map((d) => [d.dataset.legend, d.textContent])),
    }));
    const column = (i) => Object.fromEntries(Object.entries(docs).map(([k, v]) => [k, v[i]]));
    const waitPage = (n, airfield) => page.waitForFunction(([n, a]) => {
      const s = tavolir.map.state.sample;
      return s.page === n && s.airfield === a;
    }, [n, airfield], { timeout: 5000 });
    const steps = [
      { name: "flight page", key: null, page: 1, airfield: -1, column: 0, hint: "" },
      { name: "B: airfield page, none chosen", key: "2", page: 2, airfield: -1, column: 1, hint: "Next / Previous choose an airfield" },
      { name: "Next: Anapa", key: "n", page: 2, airfield: 0, column: 1, hint: "" },
      { name: "Previous: none again", key: "p", page: 2, airfield: -1, column: 1, hint: "Next / Previous choose an airfield" },
      { name: "C: failure page", key: "3", page: 3, airfield: -1, column: 2, hint: "" },
      { name: "A: flight page", key: "1", page: 1, airfield: -1, column: 0, hint: "" },
    ];
    for (const step of steps) {
      if (step.key) await page.keyboard.press(step.key);
      await waitPage(step.page, step.airfield);
      const shown = await legend();
      assert.equal(shown.page, ["Flight page", "Airfield page", "Failure page"][step.column], step.name);
      assert.deepEqual(shown.keys, column(step.column), step.name);
      assert.equal(shown.hint, step.hint, step.name);
    }
    // The hint is beside the LCD, never on it: the LCD's pixels are the keyboard's.
    await page.keyboard.press("2");
    await waitPage(2, -1);
    const lcd = render([sample()], ["--page", "airfield"]);
    assert.equal(await waitForCanvas(page, lcd), lcd);
  } finally {
    sender.stop(); link.close(); await page.close(); await tav.stop();
  }
});

test("a tap acts at once at 2 samples a second: Sochi from Anapa within a second, an airfield on the airfield page, a word on the failure page", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const s = sample();
  const sender = keepSending(link, s, 500);
  const page = await openView(browser, tav.url, { width: 1366, height: 768 });
  const target = () => page.evaluate(() => tavolir.map.state.sample.target);
  try {
    await page.waitForFunction(() => tavolir.map.state.samples > 0, null, { timeout: 5000 });
    await page.keyboard.press("s"); await sleep(100); await page.keyboard.press("n");
    await page.waitForFunction(() => tavolir.map.state.sample.target.kind === "airfield" &&
                                     tavolir.map.state.sample.target.index === 0, null, { timeout: 5000 });
    // Sochi, nineteen airfields on: selected within a second, so the first
    // sample a second after the tap shows it.
    const tapped = await page.evaluate(() => performance.now());
    await page.click('#places [data-kind="airfield"][data-index="19"] rect');
    const shown = await page.evaluate((t) => new Promise((resolve) => {
      const before = tavolir.onSample;
      tavolir.onSample = (m) => {
        if (performance.now() - t < 1000) return;
        tavolir.onSample = before;
        resolve(m.target);
      };
    }), tapped);
    assert.deepEqual([shown.kind, shown.index, shown.name], ["airfield", 19, "URSS"]);
    const lcd = render([s], ["--nav-target", "airfield", "--airfield", "19"]);
    assert.equal(await waitForCanvas(page, lcd), lcd, "the LCD shows Sochi");

    // On the airfield page the tap shows that airfield on the LCD.
    await page.keyboard.press("2");
    await page.waitForFunction(() => tavolir.map.state.sample.page === 2, null, { timeout: 5000 });
    await page.click('#places [data-kind="airfield"][data-index="3"] rect');
    const gelendzhik = render([s], ["--page", "airfield", "--airfield", "3"]);
    assert.equal(await waitForCanvas(page, gelendzhik, 1000), gelendzhik, "the airfield page shows Gelendzhik");

    // On the failure page a tap says why it does nothing, and nothing changes.
    await page.keyboard.press("3");
    await page.waitForFunction(() => tavolir.map.state.sample.page === 3, null, { timeout: 5000 });
    await page.click('#places [data-kind="airfield"][data-index="19"] rect');
    const note = await page.textContent("#map-note");
    assert.match(note, /failure page/);
    assert.ok(await page.isVisible("#map-note"));
    await sleep(1200);
    assert.equal((await target()).index, 3, "the selection stays");
  } finally {
    sender.stop(); link.close(); await page.close(); await tav.stop();
  }
});

test("between samples the aircraft moves on by dead reckoning and lands where each sample puts it", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  // 300 m/s north-east, a sample every half second: 150 m apart.
  const at = (i) => {
    const d = 150 * i * Math.SQRT1_2;
    return sample({ lat: 44.5 + d / 111320, lon: 38.2 + d / (111320 * Math.cos(44.5 * Math.PI / 180)),
                    hdg: Math.PI / 4, tas: 300 });
  };
  const page = await openView(browser, tav.url, { width: 1366, height: 768 });
  try {
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    await link.send(at(0));
    await page.waitForFunction(() => tavolir.map.state.samples >= 1, null, { timeout: 5000 });
    await page.click("#follow");
    for (let i = 0; i < 7; i++) await page.click("#zoom-in"); // 4,000 pixels a degree
    // Each sample as drawn when it arrives, and the projection of its position.
    await page.evaluate(() => {
      tavolir.arrivals = [];
      tavolir.onSample = (s) => {
        const dot = () => {
          const box = document.getElementById("map").getBoundingClientRect();
          const r = document.querySelector("#aircraft circle").getBoundingClientRect();
          return [r.x + r.width / 2 - box.x, r.y + r.height / 2 - box.y];
        };
        tavolir.arrivals.push({ drawn: dot(), expected: tavolir.map.project(s.lat, s.lon), later: null });
        setTimeout(() => { tavolir.arrivals.at(-1).later = dot(); }, 250);
      };
    });
    let next = Date.now();
    for (let i = 1; i <= 4; i++) {
      next += 500;
      await sleep(next - Date.now());
      link.socket.write(at(i));
    }
    await page.waitForFunction(() => tavolir.arrivals.length >= 4 && tavolir.arrivals[3].later, null, { timeout: 5000 });
    const arrivals = await page.evaluate(() => tavolir.arrivals);
    for (const [i, a] of arrivals.entries()) {
      assert.ok(Math.abs(a.drawn[0] - a.expected[0]) <= 1 && Math.abs(a.drawn[1] - a.expected[1]) <= 1,
        `sample ${i + 1}: drawn at ${a.drawn}, its position at ${a.expected}`);
      if (i === 0) continue; // the first interval is known only from the second sample on
      const dx = a.later[0] - a.drawn[0], dy = a.later[1] - a.drawn[1];
      // A quarter second at 300 m/s: 75 m, about 2.7 pixels up and right.
      assert.ok(dx > 1 && dy < -1, `sample ${i + 1}: moved by ${dx.toFixed(2)}, ${dy.toFixed(2)}`);
    }
  } finally {
    link.close(); await page.close(); await tav.stop();
  }
});

test("without samples the legend follows the keys pressed here", async () => {
  const tav = await startTavolir();
  const page = await openView(browser, tav.url, { width: 1366, height: 768 });
  const shows = (name, hint) => page.waitForFunction(([n, h]) =>
    document.getElementById("legend-page").textContent === n &&
    document.getElementById("hint").textContent === h, [name, hint], { timeout: 2000 });
  try {
    await shows("Flight page", "");
    await page.keyboard.press("2");
    await shows("Airfield page", "Next / Previous choose an airfield");
    const lcd = render([], ["--page", "airfield"]);
    assert.equal(await waitForCanvas(page, lcd), lcd, "the LCD agrees");
    await page.click('[aria-label="Next"]');
    await shows("Airfield page", "");
    await page.keyboard.press("3");
    await shows("Failure page", "");
    await page.click('[data-key="A"]');
    await shows("Flight page", "");
  } finally {
    await page.close(); await tav.stop();
  }
});
