// The live page in BROWSERS Chromium processes for SECONDS (bench/live_page.sh): on the first,
// the wall-clock time (ms since the epoch) of each frame of the screen on which the page's
// loudness rises out of silence (the instantaneous loudness of its latest frame from below
// 0.1 sone to above 1 sone), one a line, to OUT.
//
//   node bench/live_page.mjs URL SECONDS BROWSERS OUT
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tests", "browser", "package.json"));
const { chromium } = require("playwright-core");
const [url, seconds, count, out] = process.argv.slice(2);
const browsers = [];
for (let k = 0; k < Number(count); k++) {
  const browser = await chromium.launch({ executablePath: process.env.KADMIRE_CHROMIUM || "chromium", args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1300, height: 1400 } });
  await page.goto(url);
  browsers.push({ browser, page });
}
await browsers[0].page.evaluate(() => {
  const rises = window.rises = [];
  let quiet = false;
  const look = () => {
    const f = window.kadmireLive && window.kadmireLive.figures;
    if (f && f.instantaneous_sone != null) {
      if (f.instantaneous_sone < 0.1) quiet = true;
      else if (quiet && f.instantaneous_sone > 1) { rises.push(Date.now()); quiet = false; }
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
});
await new Promise(r => setTimeout(r, Number(seconds) * 1000));
const rises = await browsers[0].page.evaluate(() => window.rises);
const dropped = await Promise.all(browsers.map(b => b.page.evaluate(() => window.kadmireLive.dropped)));
fs.writeFileSync(out, rises.join("\n") + "\n");
console.log("updates missed by each page: " + dropped.join(", "));
for (const b of browsers) await b.browser.close();
