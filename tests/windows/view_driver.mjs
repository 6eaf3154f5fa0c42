// Chromium on the Windows applet's browser view, for wine_e2e.py: one JSON
// command per line on standard input, one JSON answer per line on standard
// output. Commands: open {url}, canvas, wait {expected, timeout}, click {key},
// shot {path}, map {url} (a desktop window with the map, not following the
// aircraft, once the tables are in), mapwait {lat, timeout} (the map's state
// once a sample at that latitude is drawn), quit.
import readline from "node:readline";
import { launchBrowser, openView, canvasText, waitForCanvas } from "../web/support.mjs";

const browser = await launchBrowser();
let page = null;

const commands = {
  async open({ url }) {
    if (page) await page.close();
    page = await openView(browser, url, { width: 900, height: 420 });
    return {};
  },
  async canvas() {
    return { text: await canvasText(page) };
  },
  async wait({ expected, timeout = 5000 }) {
    return { text: await waitForCanvas(page, expected, timeout) };
  },
  async click({ key }) {
    await page.click(`[data-key="${key}"]`);
    return {};
  },
  async map({ url }) {
    if (page) await page.close();
    page = await openView(browser, url, { width: 1280, height: 720 });
    await page.waitForFunction(() => tavolir.map.state.tables !== null, null, { timeout: 5000 });
    await page.click("#follow");
    return page.evaluate(() => {
      const t = tavolir.map.state.tables;
      return { airfields: t.airfields.map((a) => a.name), bullseyes: t.bullseyes.map((b) => b.name) };
    });
  },
  async mapwait({ lat, timeout = 5000 }) {
    await page.waitForFunction((l) => tavolir.map.state.sample?.lat === l, lat, { timeout });
    return page.evaluate(() => {
      const s = tavolir.map.state, box = document.getElementById("map").getBoundingClientRect();
      const dot = document.querySelector("#aircraft circle").getBoundingClientRect();
      return {
        lat: s.sample.lat, lon: s.sample.lon, fuel: s.sample.fuel, samples: s.samples,
        trail: s.trail.length, tablesCount: s.tablesCount,
        bullseyes: s.tables.bullseyes.map((b) => [b.lat, b.lon]),
        bullseyes: s.tables.bullseyes.map((b) => [b.lat, b.lon]),
        aircraft: [dot.x + dot.width / 2 - box.x, dot.y + dot.height / 2 - box.y],
        fuelText: document.getElementById("fuel-total").textContent,
      };
    });
  },
  async shot({ path }) {
    await page.screenshot({ path });
    return {};
  },
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const request = JSON.parse(line);
  if (request.cmd === "quit") break;
  let answer;
  try {
    answer = await commands[request.cmd](request);
  } catch (error) {
    answer = { error: String(error && error.stack || error) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
