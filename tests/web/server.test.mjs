// The browser view's server under what a stranger or a broken client sends:
// wrong methods, paths, origins, bodies, messages, too many viewers, and a
// viewer that never reads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import {
  sample, startTavolir, telemetry, launchBrowser, openView, rawRequest, upgradeRequest,
  WebSocket, recordedFrames, residentKiB, tempDir, sleep, root,
} from "./support.mjs";

let browser, tav, link, tmp;
const record = () => tmp.file("server.bin");
before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
  tav = await startTavolir({ extra: ["--lcd", `record:${record()}`] });
  link = await telemetry(tav.telemetryPort);
  await link.send(sample());
});
after(async () => { link?.close(); await tav?.stop(); await browser?.close(); tmp?.remove(); });

function viewer(origin = `http://${tav.host}`) {
  const ws = new WebSocket(`ws://${tav.host}/ws`, { origin });
  ws.frames = 0;
  ws.on("message", () => ws.frames++);
  ws.closed = new Promise((r) => ws.on("close", (code, reason) => r({ code, reason: String(reason) })));
  ws.opened = new Promise((resolve, reject) => { ws.on("open", resolve); ws.on("error", reject); });
  return ws;
}

test("requests: GET only, known paths, same origin, loopback names, no body, bounded head", async () => {
  const host = tav.host;
  const cases = [
    { name: "page", req: `GET / HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`, status: 200 },
    { name: "POST", req: `POST / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 0\r\n\r\n`, status: 405 },
    { name: "DELETE", req: `DELETE /frame.png HTTP/1.1\r\nHost: ${host}\r\n\r\n`, status: 405 },
    { name: "unknown path", req: `GET /etc/passwd HTTP/1.1\r\nHost: ${host}\r\n\r\n`, status: 404 },
    { name: "scale out of range", req: `GET /frame.png?scale=9 HTTP/1.1\r\nHost: ${host}\r\n\r\n`, status: 400 },
    { name: "look unknown", req: `GET /frame.png?look=neon HTTP/1.1\r\nHost: ${host}\r\n\r\n`, status: 400 },
    { name: "foreign origin", req: upgradeRequest(host, { origin: "http://evil.example" }), status: 403 },
    { name: "origin of another port", req: upgradeRequest(host, { origin: "http://127.0.0.1:1" }), status: 403 },
    { name: "no origin", req: upgradeRequest(host, { origin: null }), status: 403 },
    { name: "foreign host name", req: `GET / HTTP/1.1\r\nHost: evil.example:${tav.webPort}\r\n\r\n`, status: 403 },
    { name: "a body", req: `GET / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 5\r\n\r\nhello`, status: 413 },
    { name: "huge head", req: `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Pad: ${"a".repeat(20000)}\r\n\r\n`, status: 431 },
    { name: "garbage", req: "\x16\x03\x01 hello\r\n\r\n", status: 400 },
  ];
  for (const c of cases) {
    const { status, reply } = await rawRequest(tav.webPort, c.req);
    assert.equal(status, c.status, `${c.name}: ${reply.slice(0, 200)}`);
  }
  const { reply } = await rawRequest(tav.webPort, upgradeRequest(host, { origin: "http://evil.example" }));
  assert.match(reply, /origin does not match/);
});

// The key table of src/lcd/device/keys.hpp: identifier -> [name, shortcut].
function keyTable() {
  const text = readFileSync(path.join(root, "src/lcd/device/keys.hpp"), "utf8");
  const rows = [...text.matchAll(/\{TKeyName::\w+, "([^"]+)", "([^"]+)", [^,]+, [^,]+, '(.)'\}/g)];
  return Object.fromEntries(rows.map(([, name, id, shortcut]) => [id, [name, shortcut]]));
}

// The page's files come from web/, embedded at build time, and /keys.js, the
// key names written by the server from its key table. Served with nosniff, a
// file with the wrong type is refused by the browser, so the types matter.
test("the page loads every file of web/, each served as it is there with its type, and the server's /keys.js; other paths are 404", async () => {
  const types = { html: "text/html; charset=utf-8", css: "text/css; charset=utf-8",
    js: "text/javascript; charset=utf-8", json: "application/json" };
  const files = readdirSync(path.join(root, "web")).filter((f) => !f.startsWith("."));
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } }); // room for the map
  const loaded = new Map(), problems = [];
  page.on("response", async (r) => loaded.set(new URL(r.url()).pathname, { r, body: r.body() }));
  page.on("requestfailed", (r) => problems.push(`${r.url()} failed`));
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  try {
    await page.goto(tav.url);
    await page.waitForFunction(() => window.tavolir?.map?.state.tables, null, { timeout: 5000 });
    await page.evaluate(() => tavolir.map.coastline);
    assert.ok((await page.getAttribute("#land", "d")).length > 1000, "the coastline is drawn");
    assert.deepEqual(problems, []);
    // Beside them it asks /status (what the telemetry listener hears), once a second.
    assert.deepEqual([...loaded.keys()].filter((p) => p !== "/status").sort(),
      [...files.map((f) => (f === "index.html" ? "/" : "/" + f)), "/keys.js"].sort(),
      "what the page loads is web/ and /keys.js");
    const keys = await page.evaluate(async () => {
      const { Key, Shortcuts } = await import("/keys.js");
      return { Key, Shortcuts };
    });
    const table = keyTable();
    assert.equal(Object.keys(table).length, 8, "the key table read from keys.hpp");
    assert.deepEqual(keys.Key, Object.fromEntries(Object.entries(table).map(([id, [name]]) => [id, name])), "Key");
    assert.deepEqual(keys.Shortcuts, Object.fromEntries(Object.values(table).map(([name, s]) => [s, name])), "Shortcuts");
    let total = 0;
    for (const file of [...files, "keys.js"]) {
      const { r, body } = loaded.get(file === "index.html" ? "/" : "/" + file);
      const headers = r.headers(), bytes = await body;
      assert.equal(r.status(), 200, file);
      assert.equal(headers["content-type"], types[path.extname(file).slice(1)], file);
      assert.equal(headers["x-content-type-options"], "nosniff", file);
      assert.equal(headers["cache-control"], "no-store", file);
      if (file !== "keys.js")
        assert.ok(bytes.equals(readFileSync(path.join(root, "web", file))), `${file} as it is in web/`);
      total += bytes.length;
    }
    console.log(`# the page and its ${files.length} files: ${total} bytes`);
    assert.ok(total < 300 * 1024, `${total} bytes`);
  } finally {
    await page.close();
  }
  for (const p of ["/index.html", "/style.css?v=2"]) {
    const { status } = await rawRequest(tav.webPort, `GET ${p} HTTP/1.1\r\nHost: ${tav.host}\r\nConnection: close\r\n\r\n`);
    assert.equal(status, 200, p);
  }
  for (const p of ["/nope.js", "/style.css/", "/STYLE.CSS", "/web/style.css", "//style.css", "/./lcd.js",
    "/../index.html", "/lcd.js%00", "/coastline", "/map.js.map", "/favicon.ico", "/index.htm"]) {
    const { status } = await rawRequest(tav.webPort, `GET ${p} HTTP/1.1\r\nHost: ${tav.host}\r\nConnection: close\r\n\r\n`);
    assert.equal(status, 404, p);
  }
});

test("a bad message closes only the viewer that sent it", async () => {
  const page = await openView(browser, tav.url);
  const bystander = viewer();
  await bystander.opened;
  try {
    const cases = [
      { name: "1 MB message", send: (ws) => ws.send("A".repeat(1 << 20)) },
      { name: "33 bytes", send: (ws) => ws.send("n".repeat(33)) },
      { name: "binary message", send: (ws) => ws.send(Buffer.from("next")) },
      { name: "unknown key name", send: (ws) => ws.send("E") },
      { name: "empty message", send: (ws) => ws.send("") },
    ];
    for (const c of cases) {
      const ws = viewer();
      await ws.opened;
      c.send(ws);
      const { code } = await ws.closed;
      assert.equal(code, 1008, c.name);
    }
    // The others stayed and still follow.
    const counts = [bystander.frames, await page.evaluate(() => window.tavolir.frames)];
    await link.send(sample({ ias: 333 }));
    await sleep(300);
    assert.equal(bystander.readyState, WebSocket.OPEN);
    assert.ok(bystander.frames > counts[0]);
    assert.ok(await page.evaluate(() => window.tavolir.frames) > counts[1]);
    assert.equal(await page.evaluate(() => window.tavolir.connects), 1);
  } finally {
    bystander.close();
    await page.close();
  }
});

test("at most 32 viewers: the 33rd gets 503 with a clear text, a freed place is taken again", async () => {
  await sleep(300); // earlier viewers have left
  const viewers = Array.from({ length: 32 }, () => viewer());
  try {
    await Promise.all(viewers.map((v) => v.opened));
    const { status, reply } = await rawRequest(tav.webPort, upgradeRequest(tav.host));
    assert.equal(status, 503);
    assert.match(reply, /Too many viewers: at most 32/);
    viewers[0].close();
    await viewers[0].closed;
    await sleep(100);
    const again = viewer();
    viewers.push(again);
    await again.opened;
  } finally {
    for (const v of viewers) v.close();
    await Promise.all(viewers.map((v) => v.closed));
  }
});

// A client that completes the handshake and then does not read, with a small
// receive buffer so that it is full within a second. With resumeAfter it then
// reads for a second and prints how many frames it got and the last one.
function stalledViewer(port, host, resumeAfter = 60) {
  const code = `
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
s.connect(("127.0.0.1", ${port}))
s.sendall(${JSON.stringify(upgradeRequest(host))}.encode())
print("connected", flush=True)
time.sleep(${resumeAfter})
data = b""
s.settimeout(0.2)
end = time.time() + 1
while time.time() < end:
    try:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
    except socket.timeout:
        pass
data = data[data.index(b"\\r\\n\\r\\n") + 4:]
frames, last = 0, b""
while len(data) >= 2:
    opcode, length, at = data[0] & 15, data[1] & 127, 2
    if length == 126: length, at = int.from_bytes(data[2:4], "big"), 4
    if len(data) < at + length: break
    if opcode == 2: frames, last = frames + 1, data[at:at + length]
    data = data[at + length:]
print(frames, last.hex(), flush=True)
`;
  const child = spawn("python3", ["-c", code], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => { out += d; });
  child.connected_ = new Promise((r) => child.stdout.once("data", r));
  child.result = new Promise((r) => child.on("exit", () => {
    const [frames, last] = out.split("\n")[1].split(" ");
    r({ frames: Number(frames), last });
  }));
  return child;
}

test("viewers that never read slow neither a Chromium viewer nor tavolir, and cost bounded memory", async () => {
  const stalled = Array.from({ length: 4 }, () => stalledViewer(tav.webPort, tav.host));
  const slow = stalledViewer(tav.webPort, tav.host, 15); // resumes after the samples

  await Promise.all([...stalled, slow].map((p) => p.connected_));
  const page = await openView(browser, tav.url);
  await page.evaluate(() => {
    window.tavolir.onFrame = (bytes) => {
      window.latestFrame = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    };
  });
  try {
    const rate = 30, seconds = 10;
    const pidMemory = residentKiB(tav.child.pid);
    const uploadsBefore = recordedFrames(record()).length;
    const framesBefore = await page.evaluate(() => window.tavolir.frames);
    let sent = 0;
    const start = Date.now();
    while (Date.now() - start < seconds * 1000) {
      link.socket.write(sample({ tsec: 1000 + sent, ias: 100 + (sent % 500) }));
      sent++;
      await sleep(Math.max(0, start + (sent * 1000) / rate - Date.now()));
    }
    await sleep(300);
    const uploads = recordedFrames(record()).length - uploadsBefore;
    const painted = (await page.evaluate(() => window.tavolir.frames)) - framesBefore;
    const growth = residentKiB(tav.child.pid) - pidMemory;
    console.log(`# ${sent} samples, ${uploads} uploads, ${painted} frames painted, memory +${growth} KiB`);
    assert.ok(uploads >= sent * 0.9, `tavolir uploaded ${uploads} of ${sent} samples`);
    assert.ok(painted >= uploads * 0.9, `the page painted ${painted} of ${uploads} frames`);
    assert.ok(growth < 4096, `tavolir grew by ${growth} KiB`);
    // The viewer that read again after the samples got the newest frame, not a
    // backlog of old ones.
    const { frames, last } = await slow.result;
    const latest = await page.evaluate(() => window.latestFrame);
    console.log(`# a viewer stalled for 15 s then got ${frames} frames`);
    assert.ok(frames < sent / 4, `${frames} frames after the stall`);
    assert.equal(last, latest);
  } finally {
    for (const p of [...stalled, slow]) p.kill();
    await page.close();
  }
});
