// The map beside the LCD in Chromium against a real tavolir: aircraft, route
// and labels where the samples put them, the trail of the demo flight, zoom
// and follow, the fuel strip's warning exactly when the LCD inverts its fuel
// row, the phone's LCD-only layout, the page's size, and no request leaving
// Tavolir. Also the /telemetry socket's rules.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import {
  sample, startTavolir, telemetry, render, recordedFrames, launchBrowser, openView,
  waitForCanvas, tempDir, sleep, buildDir, rawRequest, upgradeRequest, WebSocket,
} from "./support.mjs";

let browser, tmp;
before(async () => { browser = await launchBrowser(); tmp = tempDir(); });
after(async () => { await browser?.close(); tmp?.remove(); });

const DESKTOP = { width: 1280, height: 720 };

// Where a point lies on the map, worked out here from the map's centre and
// scale: north up, longitudes shortened by the cosine of 44 degrees.
function expectedAt(view, lat, lon) {
  const k = Math.cos(44 * Math.PI / 180);
  return [(lon - view.centre.lon) * k * view.scale + view.w / 2,
          (view.centre.lat - lat) * view.scale + view.h / 2];
}

async function mapView(page) {
  return page.evaluate(() => {
    const s = tavolir.map.state, svg = document.getElementById("map");
    return { centre: { ...s.centre }, scale: s.scale, w: svg.clientWidth, h: svg.clientHeight };
  });
}

// The aircraft's red centre dot, and both ends of the route line, as drawn.
async function drawn(page) {
  return page.evaluate(() => {
    const box = document.getElementById("map").getBoundingClientRect();
    const dot = document.querySelector("#aircraft circle").getBoundingClientRect();
    const route = document.getElementById("route");
    const length = route.getTotalLength();
    const end = (p) => [p.x, p.y];
    return {
      aircraft: [dot.x + dot.width / 2 - box.x, dot.y + dot.height / 2 - box.y],
      transform: document.getElementById("aircraft").getAttribute("transform"),
      routeFrom: length ? end(route.getPointAtLength(0)) : null,
      routeTo: length ? end(route.getPointAtLength(length)) : null,
      course: document.getElementById("route-course").textContent,
      distance: document.getElementById("route-distance").textContent,
    };
  });
}

const near = (a, b, what, tolerance = 1) =>
  assert.ok(Math.abs(a[0] - b[0]) <= tolerance && Math.abs(a[1] - b[1]) <= tolerance,
    `${what}: drawn at ${a.map((v) => v.toFixed(2))}, expected ${b.map((v) => v.toFixed(2))}`);

// Keys one at a time, each given time to arrive: the media keys are polled,
// and two in one poll would be taken in the poll's order, not the user's.
async function pressApart(page, ...keys) {
  for (const key of keys) { await page.keyboard.press(key); await sleep(250); }
}

async function waitSamples(page, count) {
  await page.waitForFunction((n) => tavolir.map.state.samples >= n, count, { timeout: 5000 });
}

test("aircraft, route and labels where the sample puts them; zoom and follow", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const page = await openView(browser, tav.url, DESKTOP);
  try {
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    const first = sample(); // 44.5 N 38.2 E, heading 1.2 rad; the target is the bullseye at 45 N 37 E
    await link.send(first);
    await waitSamples(page, 1);
    assert.equal(await waitForCanvas(page, render([first])), render([first]), "the LCD beside the map");

    // Following: the aircraft in the middle, turned to its heading.
    let view = await mapView(page);
    let d = await drawn(page);
    near(d.aircraft, [view.w / 2, view.h / 2], "followed aircraft");
    near(d.aircraft, expectedAt(view, 44.5, 38.2), "followed aircraft");
    const turned = /rotate\(([-\d.]+)\)/.exec(d.transform);
    assert.ok(turned && Math.abs(Number(turned[1]) - 1.2 * 180 / Math.PI) < 0.1, d.transform);
    near(d.routeFrom, expectedAt(view, 44.5, 38.2), "route start");
    near(d.routeTo, expectedAt(view, 45, 37), "route end at the bullseye");
    // The LCD's texts for this sample: B|R 299° and 109.8 km.
    assert.equal(d.course, "299°");
    assert.equal(d.distance, "109.8 km");

    // Not following, zoomed in twice: a new position is drawn where it lies,
    // off the middle; the target line ends at the selected airfield.
    await page.click("#follow");
    assert.equal(await page.getAttribute("#follow", "aria-pressed"), "false");
    const before = await mapView(page);
    await page.click("#zoom-in");
    await page.click("#zoom-in");
    view = await mapView(page);
    assert.ok(Math.abs(view.scale / before.scale - 2.25) < 1e-9, `zoom ${before.scale} -> ${view.scale}`);
    await pressApart(page, "s", "n"); // target: airfield; Anapa
    const second = sample({ lat: 44.6, lon: 37.9, hdg: 3.0 });
    await link.send(second);
    await page.waitForFunction(() => tavolir.map.state.sample.target.kind === "airfield" &&
                                     tavolir.map.state.sample.lat === 44.6, null, { timeout: 5000 });
    d = await drawn(page);
    view = await mapView(page);
    assert.deepEqual(view.centre, before.centre, "the map stays put while not following");
    near(d.aircraft, expectedAt(view, 44.6, 37.9), "aircraft off the middle");
    assert.ok(Math.hypot(d.aircraft[0] - view.w / 2, d.aircraft[1] - view.h / 2) > 50, "off the middle");
    near(d.routeFrom, expectedAt(view, 44.6, 37.9), "route start");
    near(d.routeTo, expectedAt(view, 44.999158, 37.35503), "route end at Anapa");
    const lcd = render([second], ["--nav-target", "airfield", "--airfield", "0"]);
    assert.equal(await waitForCanvas(page, lcd), lcd, "the LCD shows URKA");
    const message = await page.evaluate(() => tavolir.map.state.sample.target);
    assert.deepEqual([d.course, d.distance], [message.course, message.distance + " km"]);
    assert.equal(message.name, "URKA");

    // The wheel zooms about the pointer: the place under it stays there.
    const box = await page.locator("#map").boundingBox();
    const at = [200, 150];
    const under = await page.evaluate(([x, y]) => {
      const s = tavolir.map.state, svg = document.getElementById("map");
      return { lat: s.centre.lat - (y - svg.clientHeight / 2) / s.scale,
               lon: s.centre.lon + (x - svg.clientWidth / 2) / (Math.cos(44 * Math.PI / 180) * s.scale) };
    }, at);
    await page.mouse.move(box.x + at[0], box.y + at[1]);
    await page.mouse.wheel(0, -300);
    await page.waitForFunction((s) => tavolir.map.state.scale > s, view.scale);
    const wheeled = await mapView(page);
    near(expectedAt(wheeled, under.lat, under.lon), at, "the place under the pointer");

    // Two fingers spreading to twice their distance zoom in twice as far.
    const pinchFrom = wheeled.scale;
    await page.evaluate(() => {
      const svg = document.getElementById("map"), r = svg.getBoundingClientRect();
      const fire = (type, id, x) => svg.dispatchEvent(new PointerEvent(type, {
        pointerId: id, clientX: r.x + x, clientY: r.y + 200, bubbles: true, pointerType: "touch" }));
      fire("pointerdown", 11, 300); fire("pointerdown", 12, 400);
      fire("pointermove", 12, 500);
      fire("pointerup", 11, 300); fire("pointerup", 12, 500);
    });
    const pinched = await mapView(page);
    assert.ok(Math.abs(pinched.scale / pinchFrom - 2) < 1e-6, `pinch ${pinchFrom} -> ${pinched.scale}`);

    // Following again: back to the aircraft at once.
    await page.click("#follow");
    d = await drawn(page);
    view = await mapView(page);
    near(d.aircraft, [view.w / 2, view.h / 2], "followed again");
  } finally {
    link.close(); await page.close(); await tav.stop();
  }
});

test("the demo flight leaves a growing trail behind the aircraft", async () => {
  // The demo from its climb on (100 s in), when the aircraft moves fast.
  const demo = spawnSync(path.join(buildDir, "tavolir-sim"),
    ["--demo", "--print", "--rate", "20", "--duration", "130"], { encoding: "utf8" });
  const climb = tmp.file("climb.txt");
  writeFileSync(climb, demo.stdout.split("\n").slice(2000).join("\n"));
  const tav = await startTavolir();
  const sim = spawn(path.join(buildDir, "tavolir-sim"),
    ["--replay", climb, "--port", String(tav.telemetryPort), "--rate", "20"], { stdio: "ignore" });
  const page = await openView(browser, tav.url, DESKTOP);
  try {
    // Past the take-off run, so that the aircraft moves.
    await waitSamples(page, 5);
    const points = async () => page.evaluate(() => {
      const d = document.getElementById("trail").getAttribute("d") || "";
      return { drawn: (d.match(/[ML]/g) || []).length, kept: tavolir.map.state.trail.length };
    });
    const early = await points();
    await sleep(3000);
    const later = await points();
    assert.ok(later.kept > early.kept, `trail ${early.kept} -> ${later.kept}`);
    assert.equal(later.drawn, later.kept, "every kept point drawn");
    // The newest trail point is where the aircraft is.
    const ends = await page.evaluate(() => {
      const t = tavolir.map.state.trail.at(-1), s = tavolir.map.state.sample;
      return { trail: [t.lat, t.lon], aircraft: [s.lat, s.lon] };
    });
    near(ends.trail, ends.aircraft, "trail head", 0.001);
  } finally {
    sim.kill(); await page.close(); await tav.stop();
  }
});

test("the fuel strip warns exactly when the LCD inverts its fuel row, as the recorder shows", async () => {
  const record = tmp.file("bingo.bin");
  const tav = await startTavolir({ extra: ["--lcd", `record:${record}`] });
  const link = await telemetry(tav.telemetryPort);
  const page = await openView(browser, tav.url, DESKTOP);
  try {
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    await pressApart(page, "s", "n"); // target: airfield; Anapa, about 87 km away
    // Last recorded frame: is the fuel value's field inverted (its blank top row lit)?
    const inverted = () => {
      const row = recordedFrames(record).at(-1).split("\n")[21];
      return row.slice(100, 139) === "#".repeat(39);
    };
    const steps = [
      // Burning 10 kg a sample: 1,200 kg a minute needs far more than is left.
      { name: "first", fuel: 500, warn: false },
      { name: "second", fuel: 490, warn: false },
      { name: "bingo", fuel: 480, warn: true },
      { name: "still bingo", fuel: 470, warn: true },
      { name: "refuelled", fuel: 9000, warn: false },
      { name: "burning again", fuel: 460, warn: true },
      { name: "fuel mode FEx", fuel: 450, warn: false, key: " " },
    ];
    let n = 0;
    for (const step of steps) {
      if (step.key) await pressApart(page, step.key);
      await link.send(sample({ tki: step.fuel, tke: 0, tsec: 800 + n }));
      n++;
      await page.waitForFunction((t) => tavolir.map.state.sample.fuel === t, step.fuel, { timeout: 5000 });
      await sleep(150);
      const warning = await page.evaluate(() => document.getElementById("fuel").classList.contains("warning"));
      assert.equal(inverted(), step.warn, `${step.name}: the LCD`);
      assert.equal(warning, step.warn, `${step.name}: the fuel strip`);
    }
    // A warning colour, not a shade of the normal strip.
    await pressApart(page, " ", " ", " ");
    await link.send(sample({ tki: 440, tke: 0 }));
    await link.send(sample({ tki: 430, tke: 0 }));
    await link.send(sample({ tki: 420, tke: 0 }));
    await page.waitForFunction(() => document.getElementById("fuel").classList.contains("warning"), null, { timeout: 5000 });
    const colour = await page.evaluate(() => getComputedStyle(document.getElementById("fuel")).backgroundColor);
    assert.equal(colour, "rgb(192, 24, 24)");
    const texts = await page.evaluate(() => Object.fromEntries(
      ["total", "flow", "bingo", "margin", "left"].map((k) => [k, document.getElementById("fuel-" + k).textContent])));
    assert.equal(texts.total, "420 kg");
    assert.equal(texts.flow, "1,200 kg/min");
    assert.match(texts.bingo, /^[\d,]+ kg \(URKA\)$/);
    assert.match(texts.margin, /^-[\d,]+ kg$/);
    assert.equal(texts.left, "0 min");
  } finally {
    link.close(); await page.close(); await tav.stop();
  }
});

test("tapping an airfield or the bullseye selects it as Stop, Next and Previous would", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const s = sample();
  const timer = setInterval(() => link.socket.write(s), 100);
  const page = await openView(browser, tav.url, DESKTOP);
  const target = () => page.evaluate(() => tavolir.map.state.sample?.target);
  const waitTarget = (kind, index) => page.waitForFunction(([k, i]) => {
    const t = tavolir.map.state.sample?.target;
    return t && t.kind === k && t.index === i;
  }, [kind, index], { timeout: 10000 });
  try {
    await waitSamples(page, 1);
    assert.equal((await target()).kind, "bullseye");
    // Sochi, the 20th airfield: Stop, then twenty Next presses.
    await page.click('#places [data-kind="airfield"][data-index="19"] rect');
    await waitTarget("airfield", 19);
    assert.equal((await target()).name, "URSS");
    // Back down to Gelendzhik with Previous, then the bullseye with Stop.
    await page.click('#places [data-kind="airfield"][data-index="3"] rect');
    await waitTarget("airfield", 3);
    await page.click('#places [data-kind="bullseye"][data-index="0"] circle');
    await waitTarget("bullseye", 0);
    await sleep(300);
    const lcd = render([s], ["--airfield", "3"]);
    assert.equal(await waitForCanvas(page, lcd), lcd, "the LCD agrees: bullseye target, Gelendzhik selected");
  } finally {
    clearInterval(timer); link.close(); await page.close(); await tav.stop();
  }
});

test("a phone held upright keeps the LCD-only view and opens no telemetry socket", async () => {
  const tav = await startTavolir();
  const phone = { width: 390, height: 844 };
  const layout = async (url) => {
    const page = await browser.newPage({ viewport: phone });
    const sockets = [];
    page.on("websocket", (ws) => sockets.push(new URL(ws.url()).pathname));
    await page.goto(url);
    await page.waitForFunction(() => document.body.classList.contains("live"), null, { timeout: 5000 });
    await sleep(300);
    const boxes = await page.evaluate(() => Object.fromEntries(
      ["device", "lcd", "soft", "media", "status", "mapbox"].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [id, [r.x, r.y, r.width, r.height]];
      })));
    await page.close();
    return { boxes, sockets };
  };
  try {
    const auto = await layout(tav.url);
    const lcdOnly = await layout(tav.url + "?map=off");
    assert.deepEqual(auto.boxes, lcdOnly.boxes);
    assert.deepEqual(auto.boxes.mapbox.slice(2), [0, 0], "no map");
    assert.deepEqual(auto.sockets, ["/ws"]);
    // Asked for, the map shows on the phone too.
    const asked = await layout(tav.url + "?map=on");
    assert.ok(asked.boxes.mapbox[3] > 100, "map shown when asked");
    assert.deepEqual(asked.sockets.sort(), ["/telemetry", "/ws"]);
  } finally {
    await tav.stop();
  }
});

test("the page with its map data stays small and asks nothing of the world outside", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const page = await browser.newPage({ viewport: DESKTOP });
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("websocket", (ws) => requests.push(ws.url()));
  try {
    const bytes = (await (await fetch(tav.url)).arrayBuffer()).byteLength;
    assert.ok(bytes < 300 * 1024, `page ${bytes} bytes`);
    console.log(`# page ${bytes} bytes`);
    await page.goto(tav.url);
    // The map's socket open (its tables in) before the sample is sent.
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    await link.send(sample());
    await waitSamples(page, 1);
    await page.click("#zoom-out");
    await sleep(500);
    const origin = new URL(tav.url).origin, wsOrigin = origin.replace(/^http/, "ws");
    const outside = requests.filter((u) => !u.startsWith(origin + "/") && !u.startsWith(wsOrigin + "/") && !u.startsWith("data:"));
    assert.deepEqual(outside, []);
    assert.ok(requests.length >= 3, requests.join(" "));
  } finally {
    link.close(); await page.close(); await tav.stop();
  }
});

test("/telemetry: same origin only, tables then the latest sample, no messages from the viewer", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  try {
    for (const origin of ["http://evil.example", null]) {
      const { status } = await rawRequest(tav.webPort, upgradeRequest(tav.host, { origin, path: "/telemetry" }));
      assert.equal(status, 403, `origin ${origin}`);
    }
    const open = () => new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://${tav.host}/telemetry`, { origin: `http://${tav.host}` });
      const messages = [];
      ws.on("message", (m) => messages.push(JSON.parse(String(m))));
      ws.on("open", () => resolve({ ws, messages }));
      ws.on("error", reject);
    });
    const a = await open();
    await sleep(200);
    assert.deepEqual(a.messages.map((m) => m.type), ["tables"]);
    assert.equal(a.messages[0].airfields.length, 21);
    assert.deepEqual(a.messages[0].bullseyes[0], { name: "Bullseye", lat: 45, lon: 37 });
    await link.send(sample({ ias: 100 }));
    await link.send(sample({ ias: 200 }));
    await sleep(200);
    assert.deepEqual(a.messages.map((m) => m.type), ["tables", "sample", "sample"]);
    // A later viewer gets the tables and the latest sample at once.
    const b = await open();
    await sleep(200);
    assert.deepEqual(b.messages.map((m) => m.type), ["tables", "sample"]);
    assert.equal(b.messages[1].ias, 720);
    // A message from the viewer closes it for breaking the rules.
    const closed = new Promise((r) => b.ws.on("close", (code) => r(code)));
    b.ws.send("next");
    assert.equal(await closed, 1008);
    await link.send(sample({ ias: 300 }));
    await sleep(200);
    assert.equal(a.messages.at(-1).ias, 1080, "the other viewer goes on");
    a.ws.close();
  } finally {
    link.close(); await tav.stop();
  }
});

test("/telemetry: at most 32 viewers, counted apart from the LCD's", async () => {
  const tav = await startTavolir();
  const sockets = [];
  const open = (p) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${tav.host}${p}`, { origin: `http://${tav.host}` });
    ws.on("open", () => resolve({ ok: true, ws }));
    ws.on("unexpected-response", (req, res) => resolve({ ok: false, status: res.statusCode }));
    ws.on("error", () => {});
  });
  try {
    for (let i = 0; i < 32; i++) {
      const r = await open("/telemetry");
      assert.ok(r.ok, `map viewer ${i + 1}`);
      sockets.push(r.ws);
    }
    const refused = await open("/telemetry");
    assert.deepEqual(refused, { ok: false, status: 503 });
    const lcd = await open("/ws");
    assert.ok(lcd.ok, "an LCD viewer still gets in");
    sockets.push(lcd.ws);
  } finally {
    for (const ws of sockets) ws.terminate();
    await tav.stop();
  }
});
