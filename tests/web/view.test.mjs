// The browser view in Chromium against a real tavolir: the same pixels as the
// recorder and tavolir-render, keys from buttons and the keyboard, two viewers,
// /frame.png, and a restart of tavolir.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  sample, startTavolir, telemetry, render, recordedFrames, launchBrowser, openView,
  canvasText, waitForCanvas, tempDir, sleep,
} from "./support.mjs";

let browser, tmp;
before(async () => { browser = await launchBrowser(); tmp = tempDir(); });
after(async () => { await browser?.close(); tmp?.remove(); });

// Keeps the display alive (the watchdog resets it after six silent seconds).
function keepSending(link, text) {
  const timer = setInterval(() => link.socket.write(text), 1000);
  return () => clearInterval(timer);
}

test("keys from buttons and the keyboard act as the keyboard's, and the canvas equals the recorder on every page", async () => {
  const record = tmp.file("keys.bin");
  const tav = await startTavolir({ extra: ["--lcd", `record:${record}`] });
  const link = await telemetry(tav.telemetryPort);
  const s = sample();
  await link.send(s);
  const stop = keepSending(link, s);
  const page = await openView(browser, tav.url);
  try {
    // Each step: what the user does, then what tavolir-render says the LCD shows.
    const steps = [
      { name: "flight page", act: async () => {}, expect: [] },
      { name: "button B: airfield page", act: () => page.click('[data-key="B"]'), expect: ["--page", "airfield"] },
      { name: "Next on the airfield page: first airfield", act: () => page.click('[aria-label="Next"]'), expect: ["--page", "airfield", "--airfield", "0"] },
      { name: "key n: the next airfield", act: () => page.keyboard.press("n"), expect: ["--page", "airfield", "--airfield", "1"] },
      { name: "key 3: failure page", act: () => page.keyboard.press("3"), expect: ["--page", "failures"] },
      { name: "button A: flight page", act: () => page.click('[data-key="A"]'), expect: ["--airfield", "1"] },
      // D toggles the bottom line: once per press, so one press shows the time
      // and a second press shows the vertical speed again.
      { name: "key 4 once: time of day", act: () => page.keyboard.press("4"), expect: ["--airfield", "1", "--show-time"] },
      { name: "key 4 again: vertical speed", act: () => page.keyboard.press("4"), expect: ["--airfield", "1"] },
      { name: "button D, held down long: one press", act: async () => {
          await page.locator('[data-key="D"]').hover();
          await page.mouse.down(); await sleep(400); await page.mouse.up();
        }, expect: ["--airfield", "1", "--show-time"] },
    ];
    for (const step of steps) {
      await step.act();
      const expected = render([s], step.expect);
      const shown = await waitForCanvas(page, expected);
      assert.equal(shown, expected, step.name);
      // The recorder saw the same frame last.
      await sleep(100);
      const frames = recordedFrames(record);
      assert.equal(frames.at(-1), shown, step.name + ": recorder");
    }
  } finally {
    stop(); link.close(); await page.close(); await tav.stop();
  }
});

test("two viewers follow every frame, and /frame.png decodes to the same pixels", async () => {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  const pages = [await openView(browser, tav.url), await openView(browser, tav.url, { width: 390, height: 844 })];
  try {
    for (const [i, ias] of [120, 240, 360].entries()) {
      const s = sample({ ias, tsec: 700 + i });
      await link.send(s);
      const expected = render([s]);
      for (const page of pages) assert.equal(await waitForCanvas(page, expected), expected, `ias ${ias}`);
    }
    const shown = await canvasText(pages[0]);
    for (const look of ["mono", "lcd"]) {
      const png = await pages[0].evaluate(async (look) => {
        const blob = await (await fetch(`/frame.png?scale=3&look=${look}`)).blob();
        const bitmap = await createImageBitmap(blob);
        const c = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = c.getContext("2d");
        ctx.drawImage(bitmap, 0, 0);
        const px = ctx.getImageData(0, 0, c.width, c.height).data;
        const rows = [];
        for (let y = 1; y < c.height; y += 3) { // the middle of each scaled pixel
          let row = "";
          for (let x = 1; x < c.width; x += 3) {
            const i = (y * c.width + x) * 4;
            row += px[i] === (look === "mono" ? 0 : 0x1e) ? "#" : ".";
          }
          rows.push(row);
        }
        return { width: bitmap.width, height: bitmap.height, text: rows.join("\n") };
      }, look);
      assert.deepEqual([png.width, png.height], [480, 129]);
      assert.equal(png.text, shown, look);
    }
  } finally {
    link.close(); for (const p of pages) await p.close(); await tav.stop();
  }
});

test("the page reconnects by itself when tavolir restarts", async () => {
  let tav = await startTavolir();
  const port = tav.webPort;
  let link = await telemetry(tav.telemetryPort);
  const first = sample({ ias: 111 });
  await link.send(first);
  const page = await openView(browser, tav.url);
  try {
    assert.equal(await waitForCanvas(page, render([first])), render([first]));
    link.close();
    await tav.stop();
    await page.waitForFunction(() => !document.body.classList.contains("live"), null, { timeout: 3000 });
    assert.match(await page.textContent("#status"), /reconnecting/);
    await sleep(1500); // tavolir is away for a while
    tav = await startTavolir({ webPort: port });
    const back = Date.now();
    link = await telemetry(tav.telemetryPort);
    const second = sample({ ias: 222 });
    await link.send(second);
    await page.waitForFunction(() => document.body.classList.contains("live"), null, { timeout: 3000 });
    assert.equal(await waitForCanvas(page, render([second])), render([second]));
    console.log(`# first frame ${Date.now() - back} ms after tavolir was back`);
    assert.match(await page.textContent("#status"), /connected/);
  } finally {
    link.close(); await page.close(); await tav.stop();
  }
});
