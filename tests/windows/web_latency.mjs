#!/usr/bin/env node
// Latency of the Windows applet's browser view, for a running tavolir64.exe
// (under Wine here): a sample written to port 7070 until its frame arrives on
// a raw viewer's WebSocket at 127.0.0.1:7080, at 60 samples/s. Prints p50/p99;
// asserts nothing.   node tests/windows/web_latency.mjs [--seconds 20]
import net from "node:net";
import { sample, WebSocket, sleep } from "../web/support.mjs";

const i = process.argv.indexOf("--seconds");
const seconds = i > 0 ? Number(process.argv[i + 1]) : 20;
const now = () => performance.now();

const ws = new WebSocket("ws://127.0.0.1:7080/ws", { origin: "http://127.0.0.1:7080" });
await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
const arrivals = [];
ws.on("message", () => arrivals.push(now()));
const link = net.connect(7070, "127.0.0.1");
await new Promise((resolve) => link.once("connect", resolve));

const latencies = [];
const end = now() + seconds * 1000;
for (let n = 0; now() < end; n++) {
  const seen = arrivals.length;
  const sent = now();
  // A new altitude each time, so every sample changes the frame.
  link.write(sample({ asl: 1000 + n }));
  while (arrivals.length === seen && now() - sent < 500) await sleep(1);
  if (arrivals.length > seen) latencies.push(arrivals[seen] - sent);
  await sleep(Math.max(0, 1000 / 60 - (now() - sent)));
}
latencies.sort((a, b) => a - b);
const p = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
console.log(`${latencies.length} frames: p50 ${p(0.5).toFixed(2)} ms, p99 ${p(0.99).toFixed(2)} ms`);
link.destroy();
ws.close();
