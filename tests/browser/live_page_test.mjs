// The live page of kadmire-live --serve in the system's Chromium (playwright-core, no browser
// downloaded), while the meter runs; started by the JACK test (tests/live/test_live_browser.cpp),
// which plays the sound and checks the log afterwards.
//
//   node live_page_test.mjs URL OUT
//
// Opens the page, waits for some seconds of sound, checks that the plot and both heat maps are
// drawn (canvases that are not blank) and that the page asks nothing of any other address, resets
// the maxima from the page (the figures then say so), opens a second page later and checks that
// it shows the same history (the read-out of the same frames, paused), and writes to OUT the
// read-out of both ears at some frames, as lines of the log ("ms,values"), and the reset's
// frame ("reset_ms N"), for the caller to compare with the log. KADMIRE_SCREENSHOT_DIR names a
// folder for a picture of the page (live_page.png; docs/ for the README's).
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";

const [url, out] = process.argv.slice(2);

function fail(message) {
  console.error("FAIL: " + message);
  process.exit(1);
}
function check(condition, message) {
  if (!condition) fail(message);
}

const browser = await chromium.launch({ executablePath: process.env.KADMIRE_CHROMIUM || "chromium", args: ["--no-sandbox"] });
try {
  const context = await browser.newContext({ viewport: { width: 1300, height: 1500 } });
  const problems = [];
  const origin = new URL(url).origin;
  context.on("request", r => { if (!r.url().startsWith(origin + "/") && !r.url().startsWith("data:")) problems.push("a request to " + r.url()); });
  const open = async () => {
    const page = await context.newPage();
    page.on("console", m => { if (m.type() === "error") problems.push("console: " + m.text()); });
    page.on("pageerror", e => problems.push("page error: " + e.message));
    await page.goto(url);
    await page.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready, null, { timeout: 20000 });
    return page;
  };
  const wait = (page, condition, arg) => page.waitForFunction(condition, arg, { timeout: 30000, polling: 100 });

  const first = await open();
  // Three seconds of sound on the page.
  await wait(first, () => window.kadmireLive.frames >= 300);

  // The plot and both heat maps are drawn: their canvases hold more than one colour.
  const blank = await first.evaluate(() => {
    const colours = canvas => {
      const g = canvas.getContext("2d"), d = g.getImageData(0, 0, canvas.width, canvas.height).data, seen = new Set();
      for (let i = 0; i < d.length && seen.size < 3; i += 4 * 97) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2] | (d[i + 3] << 24));
      return seen.size;
    };
    const plot = document.querySelector("#live-chart canvas");
    return { plot: colours(plot), left: colours(document.getElementById("heat-left")), right: colours(document.getElementById("heat-right")) };
  });
  for (const [what, n] of Object.entries(blank)) check(n > 1, `the ${what} canvas is blank`);

  // A reset from the page: the figures say from which frame the maxima count.
  await first.click("#reset");
  await wait(first, () => window.kadmireLive.figures.reset_at_s != null);
  const resetMs = await first.evaluate(() => Math.round(window.kadmireLive.figures.reset_at_s * 1000));
  await wait(first, at => window.kadmireLive.figures.max_short_term_sone_at_s * 1000 >= at, resetMs);
  check((await first.textContent("#live-loudness")).includes("since the reset at"), "the page does not say the maxima were reset");

  // A second page, two seconds later: once it has caught up, both paused show the same frames.
  await first.waitForTimeout(2000);
  const second = await open();
  const lastMs = await first.evaluate(() => window.kadmireLive.lastMs);
  await wait(second, ms => window.kadmireLive.lastMs >= ms, lastMs);
  for (const p of [first, second]) await p.click("#pause");
  const frames = [];
  for (let ms = 0; ms <= lastMs; ms += 10 * 37) frames.push(ms);
  frames.push(lastMs);
  const readouts = async page => {
    const got = [];
    for (const ms of frames) {
      await page.evaluate(ms => window.kadmireLive.showFrame(ms), ms);
      got.push(await page.evaluate(() => {
        const t = document.querySelector("#live-readout table");
        return { ms: Number(t.dataset.ms), rows: [...t.querySelectorAll("tr")].slice(1).map(r => [...r.querySelectorAll("td")].map(td => td.textContent)) };
      }));
    }
    return got;
  };
  const a = await readouts(first), b = await readouts(second);
  check(JSON.stringify(a) === JSON.stringify(b), "the page opened later shows another history:\n" + JSON.stringify(a[0]) + "\n" + JSON.stringify(b[0]));
  a.forEach((r, k) => check(r.ms === frames[k], `the read-out of frame ${frames[k]} shows frame ${r.ms}`));
  check(problems.length === 0, problems.join("\n"));

  if (process.env.KADMIRE_SCREENSHOT_DIR) {
    await second.click("#pause");
    await second.waitForTimeout(1500);
    await second.screenshot({ path: path.join(process.env.KADMIRE_SCREENSHOT_DIR, "live_page.png"), fullPage: true });
  }
  fs.writeFileSync(out, a.map(r => r.ms + "," + r.rows[0].join(",")).join("\n") + "\nreset_ms " + resetMs + "\n");
} finally {
  await browser.close();
}
