// Pictures of the browser view on the demo flight, at the window sizes the
// page is laid out for: desktop, laptop, tablet (also upright), a small window,
// a phone held upright. Tavolir and the demo's samples as in the tests; the target is
// Sochi, chosen by a tap on the map.
//
//   node tests/web/screenshots.mjs [FOLDER]      pictures into FOLDER (default build/screenshots)
//   node tests/web/screenshots.mjs --docs        the map's pictures in the README and
//                                                docs/browser-view.md (laptop, tablet)
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startTavolir, telemetry, launchBrowser, openView, sleep, buildDir, root } from "./support.mjs";

const docs = process.argv.includes("--docs");
const folder = docs ? path.join(root, "docs")
  : path.resolve(process.argv.slice(2).find((a) => !a.startsWith("--")) || path.join(buildDir, "../screenshots"));
mkdirSync(folder, { recursive: true });

const sizes = [
  { name: "desktop-1920x1080", viewport: { width: 1920, height: 1080 } },
  { name: "laptop-1366x768", viewport: { width: 1366, height: 768 }, docs: "browser-view-map.png" },
  { name: "tablet-1024x768", viewport: { width: 1024, height: 768 }, docs: "browser-view-tablet.png" },
  { name: "small-700x460", viewport: { width: 700, height: 460 } },
  { name: "tablet-upright-768x1024", viewport: { width: 768, height: 1024 } },
  { name: "phone-390x844", viewport: { width: 390, height: 844 }, mobile: true },
];

// The demo flight from its cruise towards Sochi on: the first samples fast,
// for a trail behind the aircraft, then at the export script's 2 a second.
const demo = spawnSync(path.join(buildDir, "tavolir-sim"), ["--demo", "--print", "--duration", "1100"],
  { encoding: "utf8" }).stdout.trim().split("\n").slice(1600);

const tav = await startTavolir();
const link = await telemetry(tav.telemetryPort);
const browser = await launchBrowser();
let sending = true;
const sender = (async () => {
  for (let i = 0; sending && i < demo.length; i++) await link.send(demo[i], i < 300 ? 25 : 500);
})();
try {
  const setup = await openView(browser, tav.url, { width: 1366, height: 768 });
  await setup.waitForFunction(() => tavolir.map.state.samples > 200, null, { timeout: 30000 });
  // The demo's failures switch to the failure page: back to the flight page.
  if (await setup.evaluate(() => tavolir.map.state.sample.page !== 1)) {
    await setup.keyboard.press("1");
    await setup.waitForFunction(() => tavolir.map.state.sample.page === 1, null, { timeout: 5000 });
  }
  await setup.click('#places [data-kind="airfield"][data-index="19"] rect');
  await setup.waitForFunction(() => tavolir.map.state.sample.target.index === 19, null, { timeout: 15000 });
  await setup.close();
  for (const size of sizes) {
    const page = await browser.newPage({ viewport: size.viewport, isMobile: !!size.mobile,
      hasTouch: !!size.mobile, deviceScaleFactor: 1 });
    await page.goto(tav.url);
    await page.waitForFunction(() => document.body.classList.contains("live") && tavolir.frames > 1,
      null, { timeout: 5000 });
    await sleep(1500);
    const file = path.join(folder, docs ? size.docs || "" : size.name + ".png");
    if (!docs || size.docs) {
      await page.screenshot({ path: file });
      console.log(file);
    }
    await page.close();
  }
} finally {
  sending = false;
  await sender;
  link.close();
  await browser.close();
  await tav.stop();
}
