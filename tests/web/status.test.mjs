// The browser view says what Tavolir's telemetry listener hears: on the status
// line under the LCD and, while no samples come, in the map's note.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { startTavolir, telemetry, launchBrowser, openView, buildDir } from "./support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function sim(port, rate) {
  const args = ["--demo", "--port", String(port), ...(rate ? ["--rate", String(rate)] : [])];
  const child = spawn(path.join(buildDir, "tavolir-sim"), args, { stdio: "ignore" });
  return { stop: () => new Promise((r) => { child.once("exit", r); child.kill("SIGTERM"); }) };
}

async function waitForText(page, selector, text, timeout = 15000) {
  try {
    await page.waitForFunction(([s, t]) => document.querySelector(s).textContent.includes(t),
      [selector, text], { timeout });
  } catch {
    assert.fail(`${selector} never said "${text}"; it says "${await page.textContent(selector)}"`);
  }
}

test("the status line and the map's note say what Tavolir hears, at each state", async () => {
  const tav = await startTavolir();
  const page = await openView(browser, tav.url, { width: 1280, height: 720 }); // room for the map
  const port = tav.telemetryPort;
  let link, demo;
  try {
    const waiting = `waiting for the simulator on port ${port}`;
    await waitForText(page, "#status", waiting);
    await waitForText(page, "#map-note", waiting);
    assert.match(await page.textContent("#status"), /connected to Tavolir at /);

    // Connected, never a sample (a server that forbids export).
    link = await telemetry(port);
    await waitForText(page, "#status", "connected, no samples for ");
    await waitForText(page, "#map-note", "connected, no samples for ");
    link.close();

    // The demo at its own rate: the map follows it and its note goes.
    demo = sim(port);
    await waitForText(page, "#status", "receiving 2.0 samples/s from 127.0.0.1");
    await page.waitForFunction(() => document.getElementById("map-note").textContent === "",
      null, { timeout: 5000 });
    const warned = () => page.evaluate(() => document.getElementById("status").classList.contains("warning"));
    assert.equal(await warned(), false);
    await demo.stop();
    await waitForText(page, "#status", waiting);

    // Ten times too fast: the warning, marked.
    demo = sim(port, 20);
    await waitForText(page, "#status",
      "receiving 20.0 samples/s from 127.0.0.1; samples arrive at 20/s: fuel flow and bingo assume 2/s");
    assert.equal(await warned(), true);
  } finally {
    link?.close();
    await demo?.stop();
    await page.close();
    await tav.stop();
  }
});
