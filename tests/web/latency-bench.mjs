#!/usr/bin/env node
// Latency of the browser view: a sample written to the telemetry port until its
// frame is painted in Chromium (the page's requestAnimationFrame after drawing,
// on the same wall clock as the sender), at 60 samples/s over 30 s with 1 and
// with 10 viewers. Prints p50/p99; asserts nothing.
//   node tests/web/latency-bench.mjs [--seconds 30] [--rate 60] [--viewers 1,10]
import {
  sample, startTavolir, telemetry, launchBrowser, openView, WebSocket, sleep,
} from "./support.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const seconds = Number(arg("--seconds", 30));
const rate = Number(arg("--rate", 60));
const viewerCounts = arg("--viewers", "1,10").split(",").map(Number);
const now = () => performance.timeOrigin + performance.now();

function hash(bytes) {
  let h = 2166136261;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function run(browser, viewers) {
  const tav = await startTavolir();
  const link = await telemetry(tav.telemetryPort);
  await link.send(sample());
  const pages = [];
  for (let i = 0; i < viewers; i++) {
    const page = await openView(browser, tav.url, { width: 800, height: 300 });
    await page.evaluate(() => {
      window.painted = [];
      window.tavolir.onFrame = (bytes) => {
        let h = 2166136261;
        for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
        requestAnimationFrame(() => window.painted.push([h, performance.timeOrigin + performance.now()]));
      };
    });
    pages.push(page);
  }
  // Which sample each frame shows: the newest one sent before a reader in
  // this process saw the frame.
  const reference = new WebSocket(`ws://${tav.host}/ws`, { origin: `http://${tav.host}` });
  await new Promise((r) => reference.on("open", r));
  const sent = [];
  const sampleOf = new Map(); // frame hash -> [{ index, at }]
  reference.on("message", (data) => {
    const h = hash(data);
    if (!sent.length) return;
    const entry = { index: sent.length - 1, at: sent.at(-1) };
    const list = sampleOf.get(h) ?? [];
    if (!list.length || list.at(-1).index !== entry.index) list.push(entry);
    sampleOf.set(h, list);
  });
  await sleep(500);

  const start = now();
  for (let i = 0; now() - start < seconds * 1000; i++) {
    const at = now();
    // Every frame of the run differs: the altitude goes up a metre a sample.
    link.socket.write(sample({ asl: 1000 + i, tsec: 1000 + i }));
    sent.push(at);
    await sleep(Math.max(0, start + ((i + 1) * 1000) / rate - now()));
  }
  await sleep(500);

  const latencies = [];
  let unmatched = 0;
  for (const page of pages) {
    for (const [h, paintedAt] of await page.evaluate(() => window.painted)) {
      const candidates = (sampleOf.get(h) ?? []).filter((e) => e.at <= paintedAt);
      if (!candidates.length) { unmatched++; continue; }
      latencies.push(paintedAt - candidates.at(-1).at);
    }
    await page.close();
  }
  reference.close();
  link.close();
  await tav.stop();
  latencies.sort((a, b) => a - b);
  const frames = latencies.length / viewers;
  console.log(`${viewers} viewer(s): ${sent.length} samples, ${frames.toFixed(0)} frames painted per viewer` +
    `, p50 ${percentile(latencies, 50).toFixed(1)} ms, p99 ${percentile(latencies, 99).toFixed(1)} ms` +
    `, max ${latencies.at(-1).toFixed(1)} ms${unmatched ? `, ${unmatched} unmatched` : ""}`);
}

const browser = await launchBrowser();
try {
  for (const viewers of viewerCounts) await run(browser, viewers);
} finally {
  await browser.close();
}
