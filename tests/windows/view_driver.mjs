// Chromium on the Windows applet's browser view, for wine_e2e.py: one JSON
// command per line on standard input, one JSON answer per line on standard
// output. Commands: open {url}, canvas, wait {expected, timeout}, click {key},
// shot {path}, quit.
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
