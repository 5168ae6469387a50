// How long the interactive pages take to open in Chromium: each page given is opened in a fresh
// tab of one headless browser (the system's Chromium, driven by the playwright-core that
// tests/browser installs: `npm ci` there), `--runs` times, and the time from the request to the
// page's data drawn (window.kadmirePage.ready) printed with the page's size, the page's own
// timings of its steps (of the last run) and the script heap.
//
//   node bench/page_open.mjs [--runs N] [--screenshot DIR] PAGE.html...
//
// KADMIRE_CHROMIUM names the browser (default: chromium on PATH). --screenshot DIR keeps a
// picture of each page as DIR/NAME.png.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "browser", "package.json"));
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
let runs = 3, shots = "";
const pages = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--runs") runs = Number(args[++i]);
  else if (args[i] === "--screenshot") shots = args[++i];
  else pages.push(args[i]);
}
if (!pages.length) {
  console.error("usage: node bench/page_open.mjs [--runs N] [--screenshot DIR] PAGE.html...");
  process.exit(2);
}

// The browser: KADMIRE_CHROMIUM, else chromium on PATH.
const onPath = name => (process.env.PATH || "").split(path.delimiter).map(d => path.join(d, name)).find(f => fs.existsSync(f));
const executablePath = process.env.KADMIRE_CHROMIUM || onPath("chromium") || onPath("chromium-browser");
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "kadmire-bench-chromium-"));
const launchArgs = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
                    "--disable-gpu", "--disable-dev-shm-usage", "--enable-precise-memory-info"];
if (process.getuid && process.getuid() === 0) launchArgs.push("--no-sandbox");
let context;
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath, headless: true, args: launchArgs, viewport: { width: 1400, height: 900 }, deviceScaleFactor: 1,
  });
} catch (e) {
  fs.rmSync(userDataDir, { recursive: true, force: true });
  throw e;
}
try {
  console.log(["page", "MB", "open s (each run)", "steps of the last run (ms)", "heap MB"].join(" | "));
  for (const file of pages) {
    const times = [];
    let timings = {}, heap = 0;
    for (let r = 0; r < runs; r++) {
      const page = await context.newPage();
      const start = Date.now();
      await page.goto(pathToFileURL(path.resolve(file)).href);
      await page.waitForFunction(() => window.kadmirePage && (window.kadmirePage.ready || window.kadmirePage.error),
                                 null, { timeout: 120000, polling: 20 });
      times.push((Date.now() - start) / 1000);
      const error = await page.evaluate(() => window.kadmirePage.error);
      if (error) throw new Error(`${file}: ${error}`);
      timings = await page.evaluate(() => window.kadmirePage.timings);
      heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : 0);
      if (shots && r === runs - 1) {
        fs.mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: path.join(shots, path.basename(file, ".html") + ".png"), fullPage: true });
      }
      await page.close();
    }
    console.log([path.basename(file), (fs.statSync(file).size / 1048576).toFixed(1), times.map(t => t.toFixed(2)).join(", "),
                 Object.entries(timings).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", "),
                 (heap / 1048576).toFixed(0)].join(" | "));
  }
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
