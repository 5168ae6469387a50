// The interactive pages in a real browser: the system's Chromium, driven headless by
// playwright-core (no browser is downloaded). One test per run of this script:
//
//   node page_test.mjs TEST WORK_DIR KADMIRE KADMIRE_TABLE KADMIRE_BATCH SOURCE_DIR
//   node page_test.mjs --list      (the names of the tests, one a line)
//
// TEST is one of
//   table      a page from kadmire-table: no console error, no request; the read-out at three
//              times equals the CSV's rows; zooming to one second shows that second
//   heat_map   a page from kadmire-batch of a 1 kHz tone: the heat map's strongest cell lies at
//              the tone's Cam, within the tone; the corpus page sorts, filters and links, and
//              shows the columns --percentiles adds with the summary's values
//   index      the corpus index at 1400 px: the first columns in view, failed rows and a clipped
//              row marked and filterable, rounded figures with the summary's full
//              values, the file column in view when the table scrolls sideways
//   page_details  a page from Python: the heat map's read-out equals the specific loudness
//              Python's result holds (written to a CSV), the heading, the banner, the floor
//              of the phon scale shaded, "from" after "to" refused, the ears' line styles
//              (KADMIRE_PYTHON: an interpreter that imports the built module)
//   listening  a batch page plays its recording (linked, and inside the page with
//              --embed-audio); the cursors follow currentTime; a click on the plot seeks
//   compare    kadmire-table --html OUT --compare A B: A minus B equals the two CSVs' difference,
//              from two reports and from the two CSVs; the page says why it has no heat map
//   compare_heat  Result.compare(other).to_html from Python: the read-out's A minus B of the series
//              and of the heat map at cells equal the difference of the CSVs Python writes of the
//              two results, and each cell is drawn in the diverging scale's colour of its value
//              (red above zero, blue below) (KADMIRE_PYTHON as for page_details)
//   compare_runs  kadmire-batch --compare: the index at 1400 px with A, B and A minus B of the
//              maxima, N5 and N10 in view, sorting by A minus B, the unmatched file marked, a
//              pair's link to its page, whose A minus B equals the two runs' CSVs' difference
//              and whose heat map of A minus B the difference of the two runs' pages' cells
//   one_hour   a page of an hour of loudness (a report of music, repeated): under 30 MB, loads
//              in under 3 s
//   long_page  a page of twelve minutes: each series kept as the smallest and largest value of
//              each stretch of 3 ms, equal to those of the CSV's rows; the page says so, and its
//              read-out gives the stretch under the cursor
//   hostile_names  an index of files named to break links (a scheme such as javascript: in mixed
//              case, '#', '?', '%', '\\', a line feed, quotes, bytes that are not UTF-8): each link
//              clicked leads to its file's page and nowhere else, no dialog opens, and a
//              javascript: link put into the page runs nothing (its Content-Security-Policy)
//   screenshot the page of a piece of music, as a picture
// KADMIRE_SCREENSHOT_DIR names a folder that receives the pictures of the pages these tests
// draw (docs/ when refreshing the README's pictures): index_page.png, interactive_page.png,
// comparison_page.png.
// KADMIRE_CHROMIUM names the browser (default: chromium on PATH).
import { chromium } from "playwright-core";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath, pathToFileURL } from "node:url";

const [test, work, kadmire, kadmireTable, kadmireBatch, sourceDir] = process.argv.slice(2);
const RATE = 32000;

function fail(message) {
  console.error("FAIL: " + message);
  process.exit(1);
}
function check(condition, message) {
  if (!condition) fail(message);
}

function run(program, args, options = {}) {
  // In the work folder: kadmire leaves its working files (mono_left.wav, ...) where it runs.
  const done = spawnSync(program, args, { encoding: "utf8", maxBuffer: 1 << 30, cwd: work, ...options });
  if (done.status !== 0) fail(`${program} ${args.join(" ")}: status ${done.status}\n${done.stderr}`);
  return done.stdout;
}

// A 16-bit stereo WAV file at 32000 Hz from two arrays of samples in [-1, 1].
function writeWav(file, left, right) {
  const n = left.length, data = Buffer.alloc(44 + 4 * n);
  data.write("RIFF", 0); data.writeUInt32LE(36 + 4 * n, 4); data.write("WAVE", 8);
  data.write("fmt ", 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(2, 22);
  data.writeUInt32LE(RATE, 24); data.writeUInt32LE(4 * RATE, 28); data.writeUInt16LE(4, 32); data.writeUInt16LE(16, 34);
  data.write("data", 36); data.writeUInt32LE(4 * n, 40);
  const q = x => Math.max(-32768, Math.min(32767, Math.round(x * 32767)));
  for (let i = 0; i < n; i++) { data.writeInt16LE(q(left[i]), 44 + 4 * i); data.writeInt16LE(q(right[i]), 46 + 4 * i); }
  fs.writeFileSync(file, data);
}

// A little piece of music that never repeats: plucked notes of random pitch (a pentatonic
// scale), length and strength, with harmonics, over a soft chord that changes every two
// seconds; the melody louder at the left ear; now and then a rest.
function music(seconds) {
  const n = Math.round(seconds * RATE), left = new Float64Array(n), right = new Float64Array(n);
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const scale = [0, 2, 4, 7, 9, 12, 14, 16, 19, 21];
  const roots = [130.8, 146.8, 110.0, 174.6];
  let start = 0, length = 0, f = 0, strength = 0;
  for (let i = 0; i < n; i++) {
    if (i >= start + length) {
      start = i;
      length = Math.round(RATE * (0.12 + 0.4 * random()));
      f = random() < 0.12 ? 0 : 261.63 * Math.pow(2, scale[Math.floor(random() * scale.length)] / 12);
      strength = 0.1 + 0.25 * random();
    }
    const t = i / RATE, age = (i - start) / RATE;
    let m = 0;
    if (f > 0) {
      for (let h = 1; h <= 6; h++) m += Math.sin(2 * Math.PI * f * h * t) / (h * h);
      m *= strength * Math.exp(-age * 7) * Math.min(1, age * 400);
    }
    const root = roots[Math.floor(t / 2) % roots.length];
    const chord = 0.015 * (Math.sin(2 * Math.PI * root * t) + Math.sin(2 * Math.PI * root * 1.26 * t) +
                           Math.sin(2 * Math.PI * root * 1.5 * t));
    const breath = 0.004 * (random() - 0.5);
    left[i] = m + chord + breath;
    right[i] = 0.5 * m + chord + breath;
  }
  return [left, right];
}

function readCsv(file) {
  const lines = fs.readFileSync(file, "utf8").split("\n").filter(l => l && !l.startsWith("#"));
  const header = lines[0].split(",");
  const rows = new Map();
  for (const line of lines.slice(1)) {
    const cells = line.split(",");
    rows.set(Number(cells[0]), Object.fromEntries(header.map((h, i) => [h, cells[i]])));
  }
  return { header, rows };
}

function onPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const file = path.join(dir, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch { /* not here */ }
  }
  return "";
}

async function openBrowser() {
  const executablePath = process.env.KADMIRE_CHROMIUM || onPath("chromium");
  check(executablePath, "no chromium on PATH (Debian: apt-get install chromium)");
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "kadmire-chromium-"));
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
                "--disable-quic", "--disable-gpu", "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath, headless: true, args, viewport: { width: 1200, height: 900 }, deviceScaleFactor: 1,
  });
  return { context, close: async () => { await context.close(); fs.rmSync(userDataDir, { recursive: true, force: true }); } };
}

// Opens a page and waits until it has drawn its data; every console error, page error and
// request other than the file itself is recorded.
async function openPage(context, file) {
  const page = await context.newPage();
  const url = pathToFileURL(file).href;
  const problems = [], requests = [];
  page.on("console", m => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", e => problems.push("page error: " + e.message));
  page.on("request", r => { if (r.url() !== url && !r.url().startsWith("data:")) requests.push(r.url()); });
  const start = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => window.kadmirePage && (window.kadmirePage.ready || window.kadmirePage.error),
                             null, { timeout: 20000 });
  const seconds = (Date.now() - start) / 1000;
  const error = await page.evaluate(() => window.kadmirePage.error);
  check(!error, `${file}: the page failed: ${error}`);
  // The one other file a page may read: the recording it plays (a file: URL beside it).
  const audioUrl = await page.evaluate(() => window.kadmirePage.audio ? window.kadmirePage.audio.src : "");
  return { page, problems, requests, seconds, audioUrl };
}

function checkClean(opened, name) {
  check(opened.problems.length === 0, `${name}: ${opened.problems.join("; ")}`);
  const others = opened.requests.filter(r => !(opened.audioUrl && r === opened.audioUrl && r.startsWith("file:")));
  check(others.length === 0, `${name}: requests: ${others.join(", ")}`);
}

// The screen position of time t (seconds) in the loudness plot.
async function plotPoint(page, t) {
  return await page.evaluate(t => {
    const u = window.kadmirePage.plot, box = u.over.getBoundingClientRect();
    return { x: box.left + u.valToPos(t, "x"), y: box.top + box.height / 2 };
  }, t);
}

async function readout(page) {
  return await page.evaluate(() => {
    const out = { time: window.kadmirePage.readoutFrame, values: {} };
    for (const tr of document.querySelectorAll("#readout tr[data-series]"))
      for (const td of tr.querySelectorAll("td[data-unit]")) out.values[tr.dataset.series + " / " + td.dataset.unit] = td.textContent;
    return out;
  });
}

const csvNames = {
  "instantaneous_sone": "instantaneous, both ears / sone", "instantaneous_phon": "instantaneous, both ears / phon",
  "short_term_sone": "short-term, both ears / sone", "short_term_phon": "short-term, both ears / phon",
  "long_term_sone": "long-term, both ears / sone", "long_term_phon": "long-term, both ears / phon",
};

async function tablePage(browser) {
  const report = path.join(work, "tone.txt");
  fs.writeFileSync(report, run(kadmire, ["-i", path.join(sourceDir, "examples", "tone_1k_70dB_CdB(100,100).wav")]));
  const html = path.join(work, "tone.html"), csv = path.join(work, "tone.csv");
  run(kadmireTable, ["--html", html, "--csv", csv, report]);
  const table = readCsv(csv);
  const opened = await openPage(browser.context, html);
  const { page } = opened;
  // Zoom to one second by dragging across it: 0.5 s to 1.5 s.
  const a = await plotPoint(page, 0.5), b = await plotPoint(page, 1.5);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, a.y, { steps: 4 });
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
  const visible = await page.evaluate(() => ({ ...window.kadmirePage.visible,
                                               min: window.kadmirePage.plot.scales.x.min, max: window.kadmirePage.plot.scales.x.max }));
  // A pixel of the whole plot is about 3 ms: the second shown is 0.5 .. 1.5 s within 5 ms.
  check(Math.abs(visible.from_ms - 500) <= 5 && Math.abs(visible.to_ms - 1499) <= 5,
        `zoom to 0.5..1.5 s shows ${visible.from_ms}..${visible.to_ms} ms`);
  check(Math.abs(visible.min - 0.5) <= 0.005 && Math.abs(visible.max - 1.5) <= 0.006, `x axis ${visible.min}..${visible.max}`);
  check(visible.full && visible.points === visible.to_ms - visible.from_ms + 1,
        `zoomed in, every frame is drawn (${visible.points} points)`);
  // The read-out at three times: the frame the cursor is on, every binaural series as in the CSV.
  for (const t of [0.62, 1.01, 1.37]) {
    const p = await plotPoint(page, t);
    await page.mouse.move(p.x, p.y);
    const shown = await readout(page);
    check(Math.abs(shown.time - t * 1000) <= 2, `the cursor at ${t} s reads frame ${shown.time} ms`);
    const row = table.rows.get(shown.time);
    check(row, `no CSV row for ${shown.time} ms`);
    for (const [column, name] of Object.entries(csvNames)) {
      check(row[column] !== undefined, `the CSV has no column ${column}`);
      check(Number(shown.values[name]) === Number(row[column]) && shown.values[name] !== undefined,
            `${shown.time} ms ${name}: page ${shown.values[name]}, CSV ${row[column]}`);
    }
  }
  // The whole recording again (double-click), then the phons.
  await page.mouse.dblclick(a.x, a.y);
  const whole = await page.evaluate(() => window.kadmirePage.visible);
  check(whole.from_ms === 0 && whole.to_ms === table.rows.size - 1, `double-click shows ${whole.from_ms}..${whole.to_ms}`);
  await page.check("input[name=unit][value=phon]");
  const label = await page.evaluate(() => window.kadmirePage.plot.axes[1].label);
  check(label === "loudness level (phons)", `phon axis: ${label}`);
  checkClean(opened, "kadmire-table page");

  // The fixed listing (phons only) and a report without rows open without a fault too.
  const example = path.join(sourceDir, "examples", "tone_1k_70dB_CdB(100,100).wav");
  for (const [name, args] of [["fixed", ["-4", "-i", example]], ["empty", ["-b", "5000", "-i", example]]]) {
    const text = path.join(work, name + ".txt"), page = path.join(work, name + ".html");
    fs.writeFileSync(text, run(kadmire, args));
    run(kadmireTable, ["--html", page, text]);
    const other = await openPage(browser.context, page);
    const shown = await other.page.evaluate(() => window.kadmirePage.visible);
    if (name === "fixed") {
      check(shown.from_ms === 400 && shown.to_ms === 599, `the fixed listing shows ${shown.from_ms}..${shown.to_ms}`);
      check(await other.page.isChecked("input[name=unit][value=phon]"), "the fixed listing is drawn in phons");
    } else {
      check(shown.points === 0, "a report without rows draws nothing");
    }
    checkClean(other, name + " page");
  }
  console.log(`table page: ${fs.statSync(html).size} bytes, loaded in ${opened.seconds.toFixed(2)} s`);
}

// A 32-bit float stereo WAV file at 32000 Hz: samples beyond [-1, 1] are kept (and clipped
// by the analysis's conversion to 16 bits).
function writeFloatWav(file, left, right) {
  const n = left.length, data = Buffer.alloc(44 + 8 * n);
  data.write("RIFF", 0); data.writeUInt32LE(36 + 8 * n, 4); data.write("WAVE", 8);
  data.write("fmt ", 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(3, 20); data.writeUInt16LE(2, 22);
  data.writeUInt32LE(RATE, 24); data.writeUInt32LE(8 * RATE, 28); data.writeUInt16LE(8, 32); data.writeUInt16LE(32, 34);
  data.write("data", 36); data.writeUInt32LE(8 * n, 40);
  for (let i = 0; i < n; i++) { data.writeFloatLE(left[i], 44 + 8 * i); data.writeFloatLE(right[i], 48 + 8 * i); }
  fs.writeFileSync(file, data);
}

// The records of a CSV file (fields in double quotes may hold commas, quotes and line feeds),
// '#' lines left out, as objects keyed by the header.
function readCsvRecords(file) {
  const text = fs.readFileSync(file, "utf8"), records = [];
  let fields = [], field = "", quoted = false, lineStart = true;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (lineStart && c === "#") { i = text.indexOf("\n", i); if (i < 0) break; continue; }
    lineStart = false;
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") { fields.push(field); field = ""; }
    else if (c === "\n") { fields.push(field); records.push(fields); fields = []; field = ""; lineStart = true; }
    else field += c;
  }
  const [header, ...rows] = records;
  return rows.map(r => Object.fromEntries(header.map((h, i) => [h, r[i]])));
}

// The corpus index at 1400 px: the first columns in view with failed rows and a clipped row marked and filterable; rounded figures carry the summary's full values; the
// file column stays in view when the table is scrolled sideways.
async function indexPage(browser) {
  const folder = path.join(work, "corpus");
  fs.mkdirSync(folder, { recursive: true });
  const n = RATE, tone = amplitude => Float64Array.from({ length: n }, (_, i) => amplitude * Math.sin(2 * Math.PI * 1000 * i / RATE));
  writeWav(path.join(folder, "a_plain_tone_CdB(90,90).wav"), tone(0.1), tone(0.1));
  writeFloatWav(path.join(folder, "b_clipped_tone_CdB(90,90).wav"), tone(1.5), tone(0.5));
  writeWav(path.join(folder, "c_no_tag.wav"), tone(0.1), tone(0.1));
  fs.writeFileSync(path.join(folder, "d_broken_CdB(90,90).wav"), "RIFF, but not a WAV file at all");
  const out = path.join(work, "corpus_out");
  const done = spawnSync(kadmireBatch, ["--html", "-q", "--out", "corpus_out", "corpus"], { encoding: "utf8", cwd: work });
  check(done.status === 1, `a batch with a failed file ends with status 1, not ${done.status}: ${done.stderr}`);
  const summary = readCsvRecords(path.join(out, "summary.csv"));
  check(summary.length === 4, `four rows in summary.csv: ${summary.length}`);
  const clippedOf = r => ["clipped_conversion_left", "clipped_conversion_right", "clipped_prefilter_left",
                          "clipped_prefilter_right"].reduce((sum, c) => sum + Number(r[c] || 0), 0);
  const failed = summary.filter(r => r.status !== "ok"), clipped = summary.filter(r => r.status === "ok" && clippedOf(r) > 0);
  // A file without a calibration fails in a batch, as an unreadable one does.
  check(failed.length === 2 && failed.every(r => r.error !== "") && clipped.length === 1 && clipped[0].file.includes("b_clipped"),
        "the corpus has two failed files and one clipped");

  const opened = await openPage(browser.context, path.join(out, "index.html"));
  const { page } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  const first = ["file", "status", "duration_s", "max_short_term_sone", "max_short_term_phon", "n5_sone", "n10_sone",
                 "max_long_term_sone", "clipped"];
  const layout = async () => page.evaluate(() => ({
    headings: [...document.querySelectorAll("#corpus th")].map(th => {
      const r = th.getBoundingClientRect();
      return { column: th.dataset.column, left: r.left, right: r.right, position: getComputedStyle(th).position };
    }),
    rows: [...document.querySelectorAll("#corpus tbody tr")].map(tr => ({
      file: tr.cells[0].title, failed: tr.classList.contains("failed"), warned: tr.classList.contains("warned"),
      status: tr.querySelector("td.status").textContent,
      cells: Object.fromEntries([...tr.cells].filter(td => td.dataset.column).map(td => [td.dataset.column, { text: td.textContent, title: td.title }])),
      colour: getComputedStyle(tr.cells[1]).backgroundColor,
    })),
    width: document.documentElement.clientWidth,
  }));
  let shown = await layout();
  for (const name of first) {
    const h = shown.headings.find(x => x.column === name);
    check(h && h.left >= 0 && h.right <= shown.width, `column ${name} in view at 1400 px: ${JSON.stringify(h)}`);
  }
  check(!shown.headings.some(h => h.column === "error" || h.column === "peak_left_db"), "the other columns wait behind 'more columns'");
  check(shown.headings.every(h => h.position === "sticky"), "the heading row is sticky");
  check(shown.rows.length === 4, `four rows on the page: ${shown.rows.length}`);
  const plain = shown.rows.find(r => r.file.includes("a_plain"));
  for (const record of summary) {
    const row = shown.rows.find(r => r.file === record.file);
    check(row, `${record.file} is on the page`);
    const isFailed = record.status !== "ok", isWarned = clippedOf(record) > 0 || record.calibration_source === "default";
    check(row.failed === isFailed && row.warned === isWarned && !(isFailed && isWarned && false),
          `${record.file}: marked failed ${row.failed}, warned ${row.warned}`);
    if (isFailed) check(row.status.includes(record.error), `the failed row shows its reason: ${row.status}`);
    if (isFailed || isWarned) check(row.colour !== plain.colour, `${record.file}'s row is coloured (${row.colour})`);
    if (!isFailed) {
      check(Number(row.cells.clipped.text) === clippedOf(record), `${record.file}: clipped ${row.cells.clipped.text}`);
      if (clippedOf(record) > 0) check(row.status.includes("clipped"), `the clipped row says so: ${row.status}`);
      // Every figure rounded for reading, its full value (the summary's text) in its title.
      for (const name of ["duration_s", "max_short_term_sone", "max_short_term_phon", "n5_sone", "n10_sone", "max_long_term_sone"]) {
        const c = row.cells[name], full = record[name];
        check(c.text.length <= 6 && (c.title === "" ? c.text === full : c.title.split(" ")[0] === full) &&
              Math.abs(Number(c.text) - Number(full)) <= 0.005 * Math.abs(Number(full)) + 0.05,
              `${record.file} ${name}: shown ${c.text} (${c.title}), summary ${full}`);
      }
    }
  }
  check(await page.getAttribute("#facts a", "href") === "summary.csv", "the index links to summary.csv");
  // The filters: with warnings, failed.
  for (const [which, expected] of [["warned", summary.filter(r => r.status === "ok" && (clippedOf(r) > 0 || r.calibration_source === "default"))],
                                   ["failed", failed]]) {
    await page.selectOption("#show", which);
    const files = (await layout()).rows.map(r => r.file).sort();
    check(JSON.stringify(files) === JSON.stringify(expected.map(r => r.file).sort()), `show ${which}: ${files}`);
  }
  await page.selectOption("#show", "all");
  // More columns: the table is wider than the window; scrolled to its right end, the file
  // column is still at the left edge of its box.
  await page.check("#more input");
  shown = await layout();
  check(shown.headings.some(h => h.column === "error") && shown.headings.some(h => h.column === "peak_left_db"),
        "more columns shows the summary's other columns");
  const scrolled = await page.evaluate(() => {
    const box = document.getElementById("corpus-box");
    box.scrollLeft = box.scrollWidth;
    const file = document.querySelector("#corpus tbody td:first-child").getBoundingClientRect();
    return { scrolled: box.scrollLeft, boxLeft: box.getBoundingClientRect().left, fileLeft: file.left };
  });
  check(scrolled.scrolled > 200 && Math.abs(scrolled.fileLeft - scrolled.boxLeft) <= 2,
        `scrolled sideways by ${scrolled.scrolled} px, the file column at ${scrolled.fileLeft} (box ${scrolled.boxLeft})`);
  checkClean(opened, "corpus index");
  if (process.env.KADMIRE_SCREENSHOT_DIR) {
    await page.evaluate(() => { document.getElementById("corpus-box").scrollLeft = 0; });
    await page.uncheck("#more input");
    await page.screenshot({ path: path.join(process.env.KADMIRE_SCREENSHOT_DIR, "index_page.png"), fullPage: true });
  }
  console.log(`index: ${summary.length} rows, first ${first.length} columns within ${shown.width} px`);
}

// The Cam of a frequency: 21.366 log10(4.368 f / 1000 + 1) (the ERB-number scale).
const camOf = hz => 21.366 * Math.log10(4.368 * hz / 1000 + 1);

async function heatMapPage(browser) {
  // A 1 kHz tone at 70 dB SPL from 0.4 s to 1.2 s in both ears, silence around it.
  const n = 1.6 * RATE, x = new Float64Array(n);
  for (let i = 0.4 * RATE; i < 1.2 * RATE; i++) x[i] = 0.0316 * Math.SQRT2 * Math.sin(2 * Math.PI * 1000 * i / RATE);
  const folder = path.join(work, "tones");
  fs.mkdirSync(folder, { recursive: true });
  writeWav(path.join(folder, "tone_1k_CdB(100,100).wav"), x, x);
  writeWav(path.join(folder, "soft_tone_1k_CdB(80,80).wav"), x, x);
  const out = path.join(work, "batch");
  run(kadmireBatch, ["--html", "-q", "--percentiles", "50,90", "--json", "--out", out, folder]);
  const pages = fs.readdirSync(out, { recursive: true }).filter(f => String(f).endsWith(".wav.html"));
  check(pages.length === 2, `two pages beside the CSVs: ${pages.join(", ")}`);
  const loud = pages.find(p => String(p).includes("tone_1k_CdB"));
  const opened = await openPage(browser.context, path.join(out, loud));
  for (const ear of [0, 1]) {
    const cell = await opened.page.evaluate(k => window.kadmirePage.strongestCell(k), ear);
    check(Math.abs(cell.cam - camOf(1000)) <= 0.5, `ear ${ear}: the strongest cell is at ${cell.cam} Cam, not near ${camOf(1000).toFixed(2)}`);
    check(cell.from_ms >= 400 && cell.to_ms < 1200, `ear ${ear}: the strongest cell is at ${cell.from_ms} ms, outside the tone`);
  }
  const heatPixels = await opened.page.evaluate(() => {
    const c = document.getElementById("heat"), g = c.getContext("2d");
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let bright = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 150 && d[i + 3] > 0) bright++;
    return bright;
  });
  check(heatPixels > 100, `the heat map draws the tone (${heatPixels} bright pixels)`);
  // The link back to the index.
  const back = await opened.page.evaluate(() => ({ visible: !document.getElementById("back").hidden,
                                                   href: document.getElementById("back-link").href }));
  check(back.visible && fileURLToPath(back.href) === path.join(out, "index.html"), `the back link: ${JSON.stringify(back)}`);
  checkClean(opened, "kadmire-batch page");
  await opened.page.click("#back-link");
  await opened.page.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready);
  check(fileURLToPath(opened.page.url()) === path.join(out, "index.html") &&
        await opened.page.evaluate(() => !document.getElementById("index").hidden), `the back link opened ${opened.page.url()}`);

  // The corpus: sorts by a column, filters by name, links to the pages.
  const index = await openPage(browser.context, path.join(out, "index.html"));
  const names = async () => index.page.evaluate(() => [...document.querySelectorAll("#corpus tbody tr td:first-child")].map(td => td.title));
  await index.page.check("#more input");
  const headings = await index.page.evaluate(() => [...document.querySelectorAll("#corpus th")].map(th => th.dataset.column));
  const column = headings.indexOf("max_short_term_sone");
  check(column > 0, "the corpus table has a max_short_term_sone column");
  // The columns of --percentiles after "error", each cell the summary's value (its JSON lines).
  const added = ["n50_sone", "n50_phon", "n90_sone", "n90_phon", "mean_short_term_sone"];
  check(JSON.stringify(headings.slice(headings.indexOf("error") + 1)) === JSON.stringify(added),
        `the columns after error: ${headings.slice(headings.indexOf("error") + 1)}`);
  // A figure rounded for the index holds its full value in its title.
  const cells = await index.page.evaluate(() => [...document.querySelectorAll("#corpus tbody tr")].map(
      tr => [...tr.cells].map(td => td.cellIndex === 0 ? td.title : td.title && td.dataset.column ? td.title.split(" ")[0] : td.textContent)));
  const summary = fs.readFileSync(path.join(out, "summary.jsonl"), "utf8").trim().split("\n").map(line => JSON.parse(line));
  check(cells.length === 2 && summary.length === 2, `two rows on the page (${cells.length}) and in the summary (${summary.length})`);
  for (const row of cells) {
    const record = summary.find(r => r.file === row[0]);
    check(record !== undefined, `${row[0]} is in the summary`);
    for (const name of added) {
      const shown = row[headings.indexOf(name)];
      check(typeof record[name] === "number" && Number(shown) === record[name], `${row[0]}: ${name} ${shown}, the summary's ${record[name]}`);
    }
  }
  await index.page.click(`#corpus th:nth-child(${column + 1})`);
  const up = await names();
  await index.page.click(`#corpus th:nth-child(${column + 1})`);
  const down = await names();
  check(up.length === 2 && up[0].includes("soft") && down[0].includes("tone_1k_CdB"), `sorting: ${up} then ${down}`);
  await index.page.fill("#filter", "soft");
  const filtered = await names();
  check(filtered.length === 1 && filtered[0].includes("soft"), `filter: ${filtered}`);
  checkClean(index, "corpus page");
  await index.page.click("#corpus tbody a");
  await index.page.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready);
  check(index.page.url().endsWith(encodeURI("soft_tone_1k_CdB(80,80).wav.html").replace(/\(/g, "(")) ||
        decodeURIComponent(index.page.url()).endsWith("soft_tone_1k_CdB(80,80).wav.html"), `the link opens ${index.page.url()}`);
  console.log(`batch page: ${fs.statSync(path.join(out, loud)).size} bytes, loaded in ${opened.seconds.toFixed(2)} s`);
}

// A page's parts checked against what made it, with Python's analysis as the independent
// source of the specific loudness: the heat map's read-out at three cells equals the value of
// that frame and Cam in a CSV that Python writes of result.specific_inhibited; the heading is
// to_html's title=, and a page of an array without one still has a heading; the default
// calibration and clipping are in the banner; the -25-phon floor is shaded and not drawn;
// "from" after "to" is refused with a note; each ear has its own line style in the legend.
async function pageDetails(browser) {
  const python = process.env.KADMIRE_PYTHON;
  check(python, "KADMIRE_PYTHON names no interpreter (the Python module is needed)");
  const n = 1.6 * RATE, x = new Float64Array(n);
  for (let i = 0.4 * RATE; i < 1.2 * RATE; i++) x[i] = 0.0316 * Math.SQRT2 * Math.sin(2 * Math.PI * 1000 * i / RATE);
  const wav = path.join(work, "tone.wav");
  writeWav(wav, x, x);
  const page = path.join(work, "tone.html"), csv = path.join(work, "specific_left.csv"), plain = path.join(work, "array.html");
  const script = `
import sys, warnings
import numpy as np
import kadmire
wav, page, csv, plain = sys.argv[1:5]
r = kadmire.analyse_file(wav, calibration_db=(90, 90), specific=True)
r.to_html(page, title="A 1 kHz tone, with its heading")
np.savetxt(csv, np.column_stack([r.time_ms, r.specific_inhibited[0]]), fmt="%.9g", delimiter=",",
           header="time_ms," + ",".join("%.2f" % c for c in r.cams), comments="")
t = np.arange(16000) / 32000.0
loud = np.column_stack([1.5 * np.sin(2 * np.pi * 500 * t), 0.1 * np.sin(2 * np.pi * 500 * t)])
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    kadmire.analyse(loud).to_html(plain)
`;
  run(python, ["-c", script, wav, page, csv, plain]);
  const table = fs.readFileSync(csv, "utf8").trim().split("\n").map(l => l.split(","));
  const cams = table[0].slice(1).map(Number), specific = new Map(table.slice(1).map(r => [Number(r[0]), r.slice(1).map(Number)]));
  const opened = await openPage(browser.context, page);
  const p = opened.page;
  check(await p.textContent("h1") === "A 1 kHz tone, with its heading", `the heading is ${await p.textContent("h1")}`);
  check(await p.isHidden("#banner") && await p.isHidden("#back"), "a calibrated page without clipping has no banner and no back link");
  const view = await p.evaluate(() => window.kadmirePage.visible);
  // Three cells: in the tone at its Cam (about 15.6), in the tone far above it, after the tone;
  // each seen zoomed in to a tenth of a second (about 10 pixels a frame).
  for (const [ms, cam] of [[700, 15.5], [1000, 25.0], [1300, 15.5]]) {
    const k = cams.findIndex(c => Math.abs(c - cam) < 0.01);
    check(k >= 0, `Cam ${cam} is a point of the grid`);
    await p.evaluate(t => window.kadmirePage.show(t - 0.05, t + 0.05), ms / 1000);
    const zoomed = await p.evaluate(() => window.kadmirePage.visible);
    const geometry = await p.evaluate(() => window.kadmirePage.heatGeometry());
    await p.locator("#heat").scrollIntoViewIfNeeded();
    const box = await p.locator("#heat").boundingBox();
    const frames = zoomed.to_ms - zoomed.from_ms + 1;
    const px = box.x + geometry.left + (ms - zoomed.from_ms + 0.5) / frames * geometry.width;
    const py = box.y + (cams.length - 1 - k + 0.5) / cams.length * geometry.rows;
    await p.mouse.move(px, py);
    const shown = await p.evaluate(() => ({ ...window.kadmirePage.heatReadout,
      text: Object.fromEntries([...document.querySelectorAll("#heat-readout [data-field]")].map(e => [e.dataset.field, e.textContent])) }));
    check(shown.from_ms === ms && shown.to_ms === ms, `the read-out at ${ms} ms is of ${shown.from_ms}..${shown.to_ms} ms`);
    const expected = specific.get(ms)[k];
    const hz = (Math.pow(10, cam / 21.366) - 1) * 1000 / 4.368;
    check(parseFloat(shown.text.cam) === cam && Math.abs(parseFloat(shown.text.hz) - hz) <= 0.01 * hz + 1,
          `${ms} ms: the read-out says ${shown.text.cam}, ${shown.text.hz}; the grid point is ${cam} Cam, ${hz.toFixed(0)} Hz`);
    check(Math.abs(Number(shown.text.value) - expected) <= 5e-4 * Math.abs(expected) + 1e-12 &&
          Math.abs(shown.value - expected) <= 1e-6 * Math.abs(expected) + 1e-12,
          `${ms} ms, ${cam} Cam: the read-out ${shown.text.value} (${shown.value}), the CSV ${expected}`);
  }
  check((await p.textContent("#heat-note")).includes("every frame"), "the heat map says it holds every frame");
  await p.evaluate(() => window.kadmirePage.show(0, 10));
  // The floor: silence before 0.4 s is shaded and the phon axis does not reach down to it.
  await p.check("input[name=unit][value=phon]");
  const floor = await p.evaluate(() => {
    const u = window.kadmirePage.plot, g = u.ctx, x = Math.round(u.valToPos(0.1, "x", true)), y = Math.round(u.bbox.top + 3);
    const drawnAtFloor = u.data.slice(1).reduce((n, ys) => n + ys.filter(v => v !== null && v <= -25).length, 0);
    return { min: u.scales.y.min, drawnAtFloor, stretches: window.kadmirePage.inaudible(), pixel: [...g.getImageData(x, y, 1, 1).data],
             key: !document.getElementById("inaudible-key").hidden };
  });
  // (A long-term level falls through the levels just above the floor: the axis reaches a
  // little below them, not down to the floor and beyond.)
  check(floor.drawnAtFloor === 0 && floor.min > -30, `${floor.drawnAtFloor} values at the floor drawn, the phon axis from ${floor.min}`);
  check(floor.stretches.length >= 1 && floor.stretches[0][0] === 0 && floor.stretches[0][1] >= 300 && floor.key,
        `the stretches at the floor: ${JSON.stringify(floor.stretches)}`);
  // Grey (#e0e0e0, or darker where a grid line crosses it), not the plot's white.
  check(floor.pixel[0] === floor.pixel[1] && floor.pixel[1] === floor.pixel[2] && floor.pixel[0] >= 190 && floor.pixel[0] <= 224,
        `the silence is not shaded grey: ${floor.pixel}`);
  // Every phon series with the same decimals in the read-out.
  const point = await plotPoint(p, 0.8);
  await p.mouse.move(point.x, point.y);
  const decimals = await p.evaluate(() => [...document.querySelectorAll("#readout td[data-unit=phon]")].map(td => (td.textContent.split(".")[1] || "").length));
  check(decimals.length >= 3 && decimals.every(d => d === decimals[0]), `decimals of the phon series: ${decimals}`);
  // "from" after "to": refused, with a note, and the view stays.
  await p.fill("#from", "1.2");
  await p.fill("#to", "0.5");
  await p.click("#apply");
  const refused = await p.evaluate(() => ({ note: document.getElementById("range-note").textContent, visible: window.kadmirePage.visible }));
  check(refused.note.includes("before") && await p.isVisible("#range-note") && JSON.stringify(refused.visible) === JSON.stringify(view),
        `"from" after "to": ${JSON.stringify(refused)}`);
  // Each ear its own line in the plot and the legend.
  await p.check("#groups input[value='left ear']");
  await p.check("#groups input[value='right ear']");
  const styles = await p.evaluate(() => {
    const u = window.kadmirePage.plot;
    return u.series.slice(1).map((s, k) => ({ label: s.label, dash: JSON.stringify(s.dash || []), stroke: s._stroke || String(s.stroke(u, k + 1)),
      marker: getComputedStyle(document.querySelectorAll(".u-legend .u-marker")[k + 1] || document.body).borderTopStyle }));
  });
  for (const kind of ["short-term", "long-term"]) {
    const of = who => styles.find(s => s.label === `${kind}, ${who}`);
    const both = of("both ears"), left = of("left ear"), right = of("right ear");
    check(both && left && right, `${kind}: three series drawn`);
    check(new Set([both.dash, left.dash, right.dash]).size === 3 && new Set([both.marker, left.marker, right.marker]).size === 3,
          `${kind}: the ears' lines and legend markers differ: ${JSON.stringify([both, left, right])}`);
  }
  checkClean(opened, "Python page");
  // A page of an array: a heading all the same, and the banner says what to distrust.
  const other = await openPage(browser.context, plain);
  const heading = await other.page.textContent("h1"), banner = await other.page.textContent("#banner");
  check(heading === "samples given to kadmire.analyse()", `the page of an array is headed ${JSON.stringify(heading)}`);
  check(await other.page.isVisible("#banner") && /default/.test(banner) && /clipped by the conversion to 16 bits \(left [1-9]/.test(banner),
        `the banner: ${banner}`);
  checkClean(other, "Python page of an array");
  console.log("page details: heat-map read-out at three cells, heading, banner, floor, range, ear styles");
}

// Listening while looking: a batch page plays its recording (linked by its relative path, or
// inside the page with --embed-audio), the cursor on the plot and the heat map is at the
// audio's currentTime as it plays, and a click on the plot plays from there.
async function listening(browser) {
  const [left, right] = music(4);
  fs.mkdirSync(path.join(work, "sounds"), { recursive: true });
  const wav = path.join(work, "sounds", "music_CdB(90,90).wav");
  writeWav(wav, left, right);
  run(kadmireBatch, ["--html", "-q", "--out", "linked", "sounds"], { cwd: work });
  run(kadmireBatch, ["--html", "--embed-audio", "-q", "--out", "embedded", "sounds"], { cwd: work });
  for (const kind of ["linked", "embedded"]) {
    const file = path.join(work, kind, "sounds", "music_CdB(90,90).wav.html");
    const opened = await openPage(browser.context, file);
    const p = opened.page;
    check(await p.isVisible("#listen audio"), `${kind}: the page has an audio element`);
    const src = await p.evaluate(() => window.kadmirePage.audio.src);
    if (kind === "linked") {
      check(fileURLToPath(src) === wav, `the page links ${src}, not ${wav}`);
    } else {
      const prefix = "data:audio/wav;base64,";
      check(src.startsWith(prefix) && Buffer.from(src.slice(prefix.length), "base64").equals(fs.readFileSync(wav)),
            "the embedded recording is the file's bytes");
    }
    await p.evaluate(() => window.kadmirePage.audio.play());
    await p.waitForFunction(() => window.kadmirePage.audio.currentTime > 0.4, null, { timeout: 15000 });
    // The cursor's time follows currentTime, and both cursors are drawn at that time.
    let last = -1;
    for (let k = 0; k < 3; k++) {
      await p.waitForTimeout(250);
      const at = await p.evaluate(() => {
        const s = window.kadmirePage, u = s.plot, head = document.getElementById("plot-playhead"), heat = document.getElementById("heat-playhead");
        const box = document.getElementById("chart-box").getBoundingClientRect(), over = u.over.getBoundingClientRect();
        return { current: s.audio.currentTime, time: s.playhead.time, paused: s.audio.paused,
                 headX: parseFloat(head.style.left) - (over.left - box.left), expectedX: u.valToPos(s.playhead.time, "x"),
                 heatX: parseFloat(heat.style.left), heatExpected: s.heatGeometry().left + (s.playhead.time * 1000 - s.visible.from_ms) /
                   (s.visible.to_ms + 1 - s.visible.from_ms) * s.heatGeometry().width, shown: !head.hidden && !heat.hidden };
      });
      check(!at.paused && at.shown && Math.abs(at.time - at.current) < 0.1 && at.time > last,
            `${kind}: the cursor at ${at.time} s, the audio at ${at.current} s (before ${last})`);
      check(Math.abs(at.headX - at.expectedX) <= 1 && Math.abs(at.heatX - at.heatExpected) <= 1,
            `${kind}: the cursors at ${at.headX} and ${at.heatX} px, not ${at.expectedX} and ${at.heatExpected}`);
      last = at.time;
    }
    await p.evaluate(() => window.kadmirePage.audio.pause());
    // A click on the plot at 2.5 s plays from there.
    const point = await plotPoint(p, 2.5);
    await p.mouse.click(point.x, point.y);
    await p.waitForFunction(() => !window.kadmirePage.audio.seeking, null, { timeout: 5000 });
    const seeked = await p.evaluate(() => ({ current: window.kadmirePage.audio.currentTime, visible: window.kadmirePage.visible }));
    check(Math.abs(seeked.current - 2.5) <= 0.01 && seeked.visible.from_ms === 0, `a click at 2.5 s: the audio at ${seeked.current} s`);
    checkClean(opened, `${kind} page`);
    if (kind === "embedded") check(opened.requests.length === 0, `the embedded page asked for ${opened.requests}`);
  }
  console.log("listening: the linked and the embedded recording play, the cursor follows them");
}

// Two analyses side by side: kadmire-table --html OUT --compare A B of the example tone at two
// calibrations; the read-out's A minus B equals A's CSV minus B's at three times.
async function comparePage(browser) {
  const example = path.join(sourceDir, "examples", "tone_1k_70dB_CdB(100,100).wav");
  const reports = [], tables = [];
  for (const [name, level] of [["a", "(100,100)"], ["b", "(90,90)"]]) {
    const report = path.join(work, name + ".txt"), csv = path.join(work, name + ".csv");
    fs.writeFileSync(report, run(kadmire, ["-i", example, "-c", level]));
    run(kadmireTable, ["--csv", csv, report]);
    reports.push(report);
    tables.push(readCsv(csv));
  }
  const html = path.join(work, "compare.html");
  run(kadmireTable, ["--html", html, "--compare", ...reports]);
  const opened = await openPage(browser.context, html);
  const p = opened.page;
  const groups = await p.evaluate(() => [...document.querySelectorAll("#groups input")].map(i => [i.value, i.checked]));
  check(JSON.stringify(groups) === JSON.stringify([["A", true], ["B", true], ["A minus B", true]]), `the groups: ${JSON.stringify(groups)}`);
  for (const t of [0.3, 1.1, 2.4]) {
    const point = await plotPoint(p, t);
    await p.mouse.move(point.x, point.y);
    const shown = await readout(p);
    const a = tables[0].rows.get(shown.time), b = tables[1].rows.get(shown.time);
    check(a && b, `no CSV row for ${shown.time} ms`);
    for (const [column, kind, unit] of [["short_term_sone", "short-term", "sone"], ["short_term_phon", "short-term", "phon"],
                                        ["long_term_sone", "long-term", "sone"], ["long_term_phon", "long-term", "phon"]]) {
      const decimals = (a[column].split(".")[1] || "").length;
      const expected = Number(a[column]) - Number(b[column]);
      const got = Number(shown.values[`${kind}, A minus B / ${unit}`]);
      check(Math.abs(got - expected) <= 0.5 * Math.pow(10, -decimals) + 1e-9 &&
            Number(shown.values[`${kind}, A / ${unit}`]) === Number(a[column]) && Number(shown.values[`${kind}, B / ${unit}`]) === Number(b[column]),
            `${shown.time} ms ${kind} ${unit}: A minus B ${got}, the CSVs' ${a[column]} - ${b[column]}`);
    }
  }
  // Reports hold no specific loudness: the page says so where the heat map would be.
  check(await p.isVisible("#heat-note") && !(await p.isVisible("#heat-box")) &&
        (await p.textContent("#heat-note")).startsWith("The difference of the specific loudness cannot be drawn: A (read from "),
        `the heat map's note: ${await p.textContent("#heat-note")}`);
  checkClean(opened, "comparison page");
  // The two CSVs compared give the page of the two reports (the same series, the same values).
  const fromCsv = path.join(work, "compare_csv.html");
  run(kadmireTable, ["--html", fromCsv, "--compare", path.join(work, "a.csv"), path.join(work, "b.csv")]);
  const second = await openPage(browser.context, fromCsv);
  const point = await plotPoint(second.page, 1.1);
  await second.page.mouse.move(point.x, point.y);
  const shown = await readout(second.page), a = tables[0].rows.get(shown.time), b = tables[1].rows.get(shown.time);
  check(a && b && Number(shown.values["short-term, A minus B / sone"]).toFixed(2) === (Number(a.short_term_sone) - Number(b.short_term_sone)).toFixed(2),
        `from the CSVs, ${shown.time} ms: A minus B ${shown.values["short-term, A minus B / sone"]}`);
  checkClean(second, "comparison page of two CSVs");
  console.log("compare: A minus B equals the CSVs' difference at three times, from reports and from CSVs");
}

// The value of a table of numbers (CSV with a heading row, first column the time in ms) at a
// time and a column.
function readTable(file) {
  const lines = fs.readFileSync(file, "utf8").trim().split("\n").map(l => l.split(","));
  const header = lines[0];
  return { header, rows: new Map(lines.slice(1).map(r => [Number(r[0]), r.map(Number)])) };
}

// The page of two results from Python, with the specific loudness: A is a 1 kHz tone with a
// soft 3 kHz one, B the 1 kHz tone softer and the 3 kHz one louder, so that A minus B is
// positive near 1 kHz and negative near 3 kHz. Python writes each result's series and its left
// ear's specific loudness as CSVs; the test takes their difference.
async function compareHeat(browser) {
  const python = process.env.KADMIRE_PYTHON;
  check(python, "KADMIRE_PYTHON names no interpreter (the Python module is needed)");
  const html = path.join(work, "compare.html");
  const script = `
import sys
import numpy as np
import kadmire
work, html = sys.argv[1:3]
t = np.arange(int(1.2 * 32000)) / 32000.0
def tones(*parts):
    x = sum(a * np.sin(2 * np.pi * f * t) for a, f in parts)
    return np.column_stack([x, x])
results = {"a": kadmire.analyse(tones((0.05, 1000), (0.005, 3000)), calibration_db=(90, 90), specific=True),
           "b": kadmire.analyse(tones((0.02, 1000), (0.03, 3000)), calibration_db=(90, 90), specific=True)}
for name, r in results.items():
    np.savetxt(f"{work}/{name}_series.csv", np.column_stack([r.time_ms, r.short_term_sone, r.long_term_phon]), fmt="%.9g",
               delimiter=",", header="time_ms,short_term_sone,long_term_phon", comments="")
    np.savetxt(f"{work}/{name}_specific.csv", np.column_stack([r.time_ms, r.specific_inhibited[0]]), fmt="%.9g",
               delimiter=",", header="time_ms," + ",".join("%.2f" % c for c in r.cams), comments="")
results["a"].compare(results["b"]).to_html(html, title="A 1 kHz tone louder in A, a 3 kHz one louder in B")
`;
  run(python, ["-c", script, work, html]);
  const series = ["a", "b"].map(k => readTable(path.join(work, k + "_series.csv")));
  const specific = ["a", "b"].map(k => readTable(path.join(work, k + "_specific.csv")));
  const cams = specific[0].header.slice(1).map(Number);
  const opened = await openPage(browser.context, html);
  const p = opened.page;
  // The series: A minus B at the cursor equals the CSVs' difference (to the page's decimals).
  for (const t of [0.05, 0.6]) {
    const point = await plotPoint(p, t);
    await p.mouse.move(point.x, point.y);
    const shown = await readout(p), a = series[0].rows.get(shown.time), b = series[1].rows.get(shown.time);
    check(a && b, `no CSV row for ${shown.time} ms`);
    for (const [k, name, decimals] of [[1, "short-term, A minus B / sone", 2], [2, "long-term, A minus B / phon", 2]]) {
      const got = Number(shown.values[name]);
      check(Math.abs(got - (a[k] - b[k])) <= 0.5 * Math.pow(10, -decimals) + 1e-9, `${shown.time} ms ${name}: ${got}, the CSVs' ${a[k]} - ${b[k]}`);
    }
  }
  // The heat map opens on A minus B (left ear) with a diverging scale: zoomed in to a fifth of a
  // second, so that each pixel is one frame, the read-out at three cells is the CSVs' difference
  // at that frame and Cam, and the pixel there is the scale's colour of that value.
  check(await p.evaluate(() => document.querySelector("input[name=ear]:checked").parentElement.textContent.trim()) === "A minus B, left ear",
        "the heat map shown first is A minus B, left ear");
  await p.evaluate(() => window.kadmirePage.show(0.5, 0.7));
  const signs = new Set();
  for (const [t, cam] of [[0.55, 15.5], [0.6, 24.5], [0.65, 36.0]]) {
    const spot = await p.evaluate(([t, cam]) => {
      document.getElementById("heat").scrollIntoView();
      const gm = window.kadmirePage.heatGeometry(), u = window.kadmirePage.plot, box = document.getElementById("heat").getBoundingClientRect();
      const x = gm.left + (u.valToPos(t, "x") - 0), points = 150, p = Math.round((cam - 1.75) / 0.25);
      const y = (points - 1 - p + 0.5) / points * gm.rows;
      return { x: box.left + x, y: box.top + y, cx: x, cy: y };
    }, [t, cam]);
    await p.mouse.move(spot.x, spot.y);
    const at = await p.evaluate(() => window.kadmirePage.heatReadout);
    check(at && at.from_ms === at.to_ms, `one frame under the mouse at ${t} s: ${JSON.stringify(at)}`);
    const k = cams.findIndex(c => Math.abs(c - at.cam) < 1e-6);
    const a = specific[0].rows.get(at.from_ms), b = specific[1].rows.get(at.from_ms);
    check(k >= 0 && a && b, `a CSV cell for ${at.from_ms} ms, ${at.cam} Cam`);
    const expected = a[k + 1] - b[k + 1];
    check(Math.abs(at.value - expected) <= 1e-6 * Math.max(1, Math.abs(expected)), `${at.from_ms} ms, ${at.cam} Cam: ${at.value}, the CSVs' ${expected}`);
    const pixel = await p.evaluate(([x, y]) => {
      const c = document.getElementById("heat"), r = window.devicePixelRatio || 1;
      return [...c.getContext("2d").getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data].slice(0, 3);
    }, [spot.cx, spot.cy]);
    const colour = await p.evaluate(v => window.kadmirePage.heatColour(window.kadmirePage.heatEar(), v), expected);
    check(pixel.every((c, i) => Math.abs(c - colour[i]) <= 2), `the pixel at ${at.from_ms} ms, ${at.cam} Cam is ${pixel}, the scale's ${colour} for ${expected}`);
    signs.add(Math.abs(expected) < 1e-3 ? "zero" : expected > 0 ? "red" : "blue");
    if (expected > 1e-3) check(pixel[0] > pixel[2] + 40, `a positive difference is red: ${pixel}`);
    if (expected < -1e-3) check(pixel[2] > pixel[0] + 40, `a negative difference is blue: ${pixel}`);
  }
  check(signs.has("red") && signs.has("blue"), `cells of both signs: ${[...signs]}`);
  checkClean(opened, "comparison page from Python");
  await p.evaluate(() => window.kadmirePage.show(0, 1.2));
  const point = await plotPoint(p, 0.6);
  await p.mouse.move(point.x, point.y);
  if (process.env.KADMIRE_SCREENSHOT_DIR)
    await p.screenshot({ path: path.join(process.env.KADMIRE_SCREENSHOT_DIR, "comparison_page.png"), fullPage: true });
  console.log("compare_heat: A minus B of the series and of the heat map equal the CSVs' difference");
}

// kadmire-batch --compare of two runs: before/ (a louder tone, a file only there) and after/.
async function compareRuns(browser) {
  const n = 1.0 * RATE;
  const tone = amplitude => { const x = new Float64Array(n); for (let i = 0; i < n; i++) x[i] = amplitude * Math.sin(2 * Math.PI * 1000 * i / RATE); return x; };
  for (const [side, loud] of [["before", 0.05], ["after", 0.02]]) {
    fs.mkdirSync(path.join(work, side), { recursive: true });
    writeWav(path.join(work, side, "tone_CdB(90,90).wav"), tone(loud), tone(loud));
    writeWav(path.join(work, side, "steady_CdB(90,90).wav"), tone(0.03), tone(0.03));
    run(kadmireBatch, ["-q", "--html", "--out", "run_" + side, side]);
  }
  writeWav(path.join(work, "before", "only_before_CdB(90,90).wav"), tone(0.03), tone(0.03));
  run(kadmireBatch, ["-q", "--html", "--out", "run_before", "before"]);
  run(kadmireBatch, ["--compare", "run_before", "run_after", "--html", "compared"]);
  const opened = await openPage(browser.context, path.join(work, "compared", "index.html"));
  const p = opened.page;
  await p.setViewportSize({ width: 1400, height: 900 });
  // A, B and A minus B of the maxima, N5 and N10 in view at 1400 px.
  const inView = await p.evaluate(() => [...document.querySelectorAll("#corpus th")].filter(th => {
    const r = th.getBoundingClientRect();
    return r.right <= window.innerWidth && r.width > 0;
  }).map(th => th.dataset.column));
  for (const column of ["file", "status", "a_max_short_term_sone", "b_max_short_term_sone", "a_minus_b_max_short_term_sone",
                        "a_minus_b_n5_sone", "a_minus_b_n10_sone"])
    check(inView.includes(column), `${column} in view at 1400 px: ${inView}`);
  // Sorted by A minus B of the maximum, from the largest: the louder tone first.
  const column = await p.evaluate(() => [...document.querySelectorAll("#corpus th")].findIndex(th => th.dataset.column === "a_minus_b_max_short_term_sone"));
  await p.click(`#corpus th:nth-child(${column + 1})`);
  await p.click(`#corpus th:nth-child(${column + 1})`);
  const rows = await p.evaluate(() => [...document.querySelectorAll("#corpus tbody tr")].map(tr => ({
    file: tr.cells[0].title, status: tr.querySelector("td.status").textContent, failed: tr.classList.contains("failed"),
    unmatched: tr.classList.contains("unmatched") })));
  check(rows.length === 3 && rows[0].file === "tone_CdB(90,90).wav" && rows[1].file === "steady_CdB(90,90).wav",
        `sorted by A minus B, down: ${JSON.stringify(rows)}`);
  const lonely = rows.find(r => r.file === "only_before_CdB(90,90).wav");
  check(lonely && lonely.status === "only in A" && lonely.unmatched && !lonely.failed,
        `the file only in A is marked as such, not as failed: ${JSON.stringify(lonely)}`);
  // Counted apart from failures: the count line and the failure filter hold no failure.
  const counts = await p.evaluate(() => ({ line: document.getElementById("count").textContent,
    failed: document.querySelector("#show option[value=failed]").textContent }));
  check(counts.line.endsWith("3 of 3 recordings, 1 in one run only") && counts.failed === "failed (0)",
        `the counts: ${JSON.stringify(counts)}`);
  checkClean(opened, "comparison index");
  // The pair's page: its A minus B equals the difference of the two runs' CSVs.
  await p.click("#corpus tbody a");
  await p.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready && window.kadmirePage.plot);
  check(decodeURIComponent(p.url()).endsWith("compared/tone_CdB(90,90).wav.html"), `the link opened ${p.url()}`);
  const tables = ["before", "after"].map(side => readCsv(path.join(work, "run_" + side, side, "tone_CdB(90,90).wav.csv")));
  for (const t of [0.2, 0.7]) {
    const point = await plotPoint(p, t);
    await p.mouse.move(point.x, point.y);
    const shown = await readout(p), a = tables[0].rows.get(shown.time), b = tables[1].rows.get(shown.time);
    check(a && b, `no CSV row for ${shown.time} ms`);
    for (const [name, key] of [["short_term_sone", "short-term, A minus B / sone"], ["long_term_phon", "long-term, A minus B / phon"]]) {
      const got = Number(shown.values[key]), expected = Number(a[name]) - Number(b[name]);
      check(Math.abs(got - expected) <= 0.005 + 1e-9, `${shown.time} ms ${key}: ${got}, the CSVs' ${a[name]} - ${b[name]}`);
    }
  }
  // The heat map of A minus B from the two runs' pages: at a cell under the mouse, A's page's
  // value there minus B's.
  await p.evaluate(() => window.kadmirePage.show(0.4, 0.6));
  const spot = await p.evaluate(() => {
    document.getElementById("heat").scrollIntoView();
    const gm = window.kadmirePage.heatGeometry(), u = window.kadmirePage.plot, box = document.getElementById("heat").getBoundingClientRect();
    const y = (150 - 1 - Math.round((15.5 - 1.75) / 0.25) + 0.5) / 150 * gm.rows;
    return { x: box.left + gm.left + u.valToPos(0.5, "x"), y: box.top + y };
  });
  await p.mouse.move(spot.x, spot.y);
  const at = await p.evaluate(() => window.kadmirePage.heatReadout);
  check(at && at.who === "A minus B, left ear" && at.from_ms === at.to_ms, `the heat map's read-out: ${JSON.stringify(at)}`);
  const cells = [];
  for (const side of ["before", "after"]) {
    const own = await openPage(browser.context, path.join(work, "run_" + side, side, "tone_CdB(90,90).wav.html"));
    cells.push(await own.page.evaluate(([ms, cam]) => window.kadmirePage.heatCell(0, ms, cam), [at.from_ms, at.cam]));
    await own.page.close();
  }
  check(Math.abs(at.value - (cells[0] - cells[1])) <= 1e-6 * Math.max(1, Math.abs(cells[0])) && at.value > 0.01,
        `${at.from_ms} ms, ${at.cam} Cam: A minus B ${at.value}, the pages' ${cells[0]} - ${cells[1]}`);
  const back = await p.evaluate(() => document.getElementById("back-link").href);
  check(fileURLToPath(back) === path.join(work, "compared", "index.html"), `the back link: ${back}`);
  console.log("compare_runs: the index sorts by A minus B, marks the unmatched file, links to the pair's page");
}

// A report of `ms` rows, written to `file`: twenty seconds of music analysed, its rows repeated
// (a stretch longer than the compressor's memory, so that a page of every frame is as large as
// one of a recording that never repeats; a page of a recording longer than ten minutes keeps
// fewer values, which then repeat within the compressor's memory: bench/html_memory.sh measures
// the pages of long noise).
function longReport(file, ms) {
  const [left, right] = music(20);
  const wav = path.join(work, "music_CdB(90,90).wav");
  writeWav(wav, left, right);
  const report = run(kadmire, ["-i", wav]);
  const lines = report.split("\n");
  const rowPattern = /^ *(\d+)(:.*)$/;
  const first = lines.findIndex(l => rowPattern.test(l));
  let last = first;
  while (last + 1 < lines.length && rowPattern.test(lines[last + 1])) last++;
  const rows = lines.slice(first, last + 1).map(l => rowPattern.exec(l)[2]);
  const width = lines[first].indexOf(":");
  const pieces = [lines.slice(0, first).join("\n") + "\n"];
  for (let t = 0; t < ms; t++) pieces.push(String(t).padStart(width, " ") + rows[t % rows.length] + "\n");
  pieces.push(lines.slice(last + 1).join("\n"));
  fs.writeFileSync(file, pieces.join(""));
}

// The series of a page as it keeps them, decoded here (node's own inflate): for each, its kind,
// whose, unit, decimals and whole numbers of units.
function pageSeries(file) {
  const text = fs.readFileSync(file, "utf8");
  const json = /<script id="page-data" type="application\/json">([\s\S]*?)<\/script>/.exec(text)[1];
  const data = JSON.parse(json);
  const series = data.series.map(s => {
    let bytes = Buffer.from(s.data, "base64");
    if (data.compressed) bytes = zlib.inflateSync(bytes);
    const steps = s.bits === 16 ? new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2)
                                : new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    const units = [];
    let v = 0;
    for (const d of steps) units.push(v += d);
    return { kind: s.kind, who: s.who, unit: s.unit, decimals: s.decimals, units };
  });
  return { frames: data.frames, stretch: data.stretch, series };
}

async function longPage(browser) {
  // Twelve minutes and 1 ms: longer than a page keeps at full resolution (ten minutes), so each
  // series is kept as the smallest and largest of each stretch of 3 ms (the last one 1 ms).
  const frames = 12 * 60000 + 1;
  const report = path.join(work, "long.txt"), html = path.join(work, "long.html"), csv = path.join(work, "long.csv");
  longReport(report, frames);
  run(kadmireTable, ["--html", html, "--csv", csv, report]);
  const table = readCsv(csv);
  check(table.rows.size === frames, `the CSV has ${table.rows.size} rows`);
  const kept = pageSeries(html);
  check(kept.frames === frames && kept.stretch === 3, `the page keeps ${kept.frames} frames in stretches of ${kept.stretch}`);
  const columns = { "instantaneous sone": "instantaneous_sone", "instantaneous phon": "instantaneous_phon",
                    "short-term sone": "short_term_sone", "short-term phon": "short_term_phon",
                    "long-term sone": "long_term_sone", "long-term phon": "long_term_phon" };
  check(kept.series.length === 6, `the page has ${kept.series.length} series`);
  // Each stretch's smallest and largest value, computed here from every row of the CSV.
  const stretches = Math.ceil(frames / kept.stretch);
  for (const s of kept.series) {
    const column = columns[s.kind + " " + s.unit];
    check(column && table.header.includes(column), `no CSV column for ${s.kind} ${s.unit}`);
    check(s.units.length === 2 * stretches, `${column}: ${s.units.length} values for ${stretches} stretches`);
    const scale = Math.pow(10, s.decimals);
    for (let c = 0; c < stretches; c++) {
      let lo = Infinity, hi = -Infinity;
      for (let t = c * kept.stretch; t < Math.min(frames, (c + 1) * kept.stretch); t++) {
        const v = Math.round(Number(table.rows.get(t)[column]) * scale);
        lo = Math.min(lo, v); hi = Math.max(hi, v);
      }
      if (s.units[2 * c] !== lo || s.units[2 * c + 1] !== hi)
        fail(`${column}, ${c * kept.stretch} ms: the page keeps ${s.units[2 * c]}..${s.units[2 * c + 1]}, the CSV ${lo}..${hi}`);
    }
  }
  // In the browser: the page says what it keeps, and the read-out gives the stretch under the
  // cursor as the CSV's smallest and largest value.
  const opened = await openPage(browser.context, html);
  const { page } = opened;
  const state = await page.evaluate(() => ({ resolution: window.kadmirePage.resolution, visible: window.kadmirePage.visible,
                                             note: document.getElementById("series-note").textContent,
                                             shown: !document.getElementById("series-note").hidden }));
  check(state.resolution.stretch === 3 && state.shown && /every 3 ms, the smallest and the largest/.test(state.note),
        `the page's note: ${JSON.stringify(state)}`);
  check(state.visible.from_ms === 0 && state.visible.to_ms === frames - 1 && !state.visible.full, `shown: ${JSON.stringify(state.visible)}`);
  await page.evaluate(() => window.kadmirePage.show(400.0, 400.2));
  const zoomed = await page.evaluate(() => window.kadmirePage.visible);
  check(zoomed.from_ms === 400000 && zoomed.to_ms === 400199 && zoomed.points === 2 * (Math.ceil(400200 / 3) - Math.floor(400000 / 3)),
        `zoomed to 400.0..400.2 s: ${JSON.stringify(zoomed)}`);
  for (const t of [400.05, 400.11]) {
    const p = await plotPoint(page, t);
    await page.mouse.move(p.x, p.y);
    const shown = await readout(page), stretch = await page.evaluate(() => window.kadmirePage.readoutStretch);
    check(stretch && stretch.to_ms - stretch.from_ms === 2 && stretch.from_ms % 3 === 0 && Math.abs(stretch.from_ms - t * 1000) <= 4,
          `the cursor at ${t} s reads the stretch ${JSON.stringify(stretch)}`);
    for (const [column, name] of Object.entries(csvNames)) {
      const values = [0, 1, 2].map(i => table.rows.get(stretch.from_ms + i)[column]);
      const numbers = values.map(Number), lo = Math.min(...numbers), hi = Math.max(...numbers);
      const [a, b] = shown.values[name].split(" to ").map(Number);
      check(a === lo && (b === undefined ? lo === hi : b === hi),
            `${stretch.from_ms} ms ${name}: the page reads ${shown.values[name]}, the CSV ${values.join(", ")}`);
    }
  }
  await page.check("input[name=unit][value=phon]");
  checkClean(opened, "long page");
  console.log(`long page: ${(fs.statSync(html).size / 1048576).toFixed(1)} MB, opened in ${opened.seconds.toFixed(2)} s`);
}

async function oneHourPage(browser) {
  // An hour of rows (3.6 million).
  const hour = 3600 * 1000;
  const long = path.join(work, "hour.txt");
  longReport(long, hour);
  const html = path.join(work, "hour.html");
  const started = Date.now();
  run(kadmireTable, ["--html", html, long]);
  const writing = (Date.now() - started) / 1000;
  const size = fs.statSync(html).size;
  check(size < 30 * 1024 * 1024, `the page of an hour is ${size} bytes`);
  const opened = await openPage(browser.context, html);
  const visible = await opened.page.evaluate(() => window.kadmirePage.visible);
  check(visible.from_ms === 0 && visible.to_ms === hour - 1 && !visible.full, `an hour is shown reduced: ${JSON.stringify(visible)}`);
  check(opened.seconds < 3, `the page of an hour opened in ${opened.seconds.toFixed(2)} s`);
  const heap = await opened.page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : 0);
  const timings = await opened.page.evaluate(() => window.kadmirePage.timings);
  console.log("one-hour page, ms: " + Object.entries(timings).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(", "));
  checkClean(opened, "one-hour page");
  console.log(`one-hour page: ${(size / 1048576).toFixed(1)} MB, written in ${writing.toFixed(1)} s, ` +
              `opened in ${opened.seconds.toFixed(2)} s, script heap ${(heap / 1048576).toFixed(0)} MB`);
}

// The bytes of a name as the pages' JSON gives it: each lone surrogate U+DC80..U+DCFF stands for
// the byte that is not UTF-8 (Python's surrogateescape), everything else is UTF-8.
function nameBytes(text) {
  const parts = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    parts.push(c >= 0xdc80 && c <= 0xdcff ? Buffer.from([c - 0xdc00]) : Buffer.from(ch, "utf8"));
  }
  return Buffer.concat(parts);
}

// The bytes of the file a file: URL names (its path percent-decoded byte by byte).
function urlPathBytes(url) {
  const pathname = new URL(url).pathname, parts = [];
  for (let i = 0; i < pathname.length; i++) {
    if (pathname[i] === "%" && /^[0-9A-Fa-f]{2}$/.test(pathname.slice(i + 1, i + 3))) {
      parts.push(Buffer.from([parseInt(pathname.slice(i + 1, i + 3), 16)]));
      i += 2;
    } else {
      parts.push(Buffer.from(pathname[i], "utf8"));
    }
  }
  return Buffer.concat(parts);
}

async function hostileNames(browser) {
  // Given by relative names, as the files of the folder the batch runs in: the first segment
  // of each link is the file's own name.
  const names = ["javascript:alert(8)?.wav", "JaVaScRiPt:alert(9).wav", "data:text,x.wav", "a#b.wav", "q?x=1&y=2.wav",
                 "100%.wav", "%41.wav", "A.wav", "back\\slash.wav", "new\nline.wav", "quote\"'<b>x&lt;.wav",
                 "sp ace+plus.wav"];
  const n = RATE / 4, x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = 0.05 * Math.sin(2 * Math.PI * 440 * i / RATE);
  const here = path.join(work, "names");
  fs.mkdirSync(path.join(here, "latin1"), { recursive: true });
  fs.mkdirSync(path.join(here, "sub:dir#1"), { recursive: true });
  for (const name of names) writeWav(path.join(here, name), x, x);
  // A folder's files: a name that is not UTF-8 (Latin-1 "caf\xe9"), a folder whose name holds ':' and '#'.
  writeWav(Buffer.concat([Buffer.from(path.join(here, "latin1") + "/"), Buffer.from([0x63, 0x61, 0x66, 0xe9]),
                          Buffer.from(".wav")]), x, x);
  writeWav(path.join(here, "sub:dir#1", "javascript:alert(10).wav"), x, x);
  run(kadmireBatch, ["--html", "-q", "--calibration", "100,100", "--out", ".", ...names, "latin1", "sub:dir#1"],
      { cwd: here });
  const indexFile = path.join(here, "index.html");
  const index = await openPage(browser.context, indexFile);
  const dialogs = [];
  index.page.on("dialog", async d => { dialogs.push(d.message()); await d.dismiss(); });
  const rows = await index.page.evaluate(() => [...document.querySelectorAll("#corpus tbody tr")].map(
      tr => ({ file: tr.cells[0].title, links: tr.cells[0].querySelectorAll("a").length })));
  check(rows.length === names.length + 2 && rows.every(r => r.links === 1),
        `a link for each of the ${names.length + 2} files: ${JSON.stringify(rows)}`);
  const navigations = [];
  index.page.on("framenavigated", f => { if (f === index.page.mainFrame()) navigations.push(f.url()); });
  for (let i = 0; i < rows.length; i++) {
    const expected = Buffer.concat([Buffer.from(here + "/"), nameBytes(rows[i].file), Buffer.from(".html")]);
    check(fs.existsSync(expected), `${JSON.stringify(rows[i].file)}: its page ${expected} exists`);
    navigations.length = 0;
    await index.page.locator("#corpus tbody a").nth(i).click();
    await index.page.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready, null, { timeout: 20000 });
    check(navigations.length === 1 && urlPathBytes(navigations[0]).equals(expected),
          `${JSON.stringify(rows[i].file)}: the link went to ${JSON.stringify(navigations)}, not ${expected}`);
    const title = await index.page.evaluate(() => document.getElementById("title").textContent);
    check(title === rows[i].file, `${JSON.stringify(rows[i].file)}: the page opened is that of ${JSON.stringify(title)}`);
    await index.page.goto(pathToFileURL(indexFile).href);
    await index.page.waitForFunction(() => window.kadmirePage && window.kadmirePage.ready);
  }
  check(dialogs.length === 0, `dialogs opened: ${dialogs.join(", ")}`);
  // The policy itself: a javascript: link that got into the page (in mixed case) runs nothing,
  // and the browser reports the policy's refusal.
  const refused = await index.page.evaluate(async () => {
    const seen = [];
    document.addEventListener("securitypolicyviolation", e => seen.push(e.violatedDirective));
    const a = document.createElement("a");
    a.href = "JaVaScRiPt:window.ranScript=1;alert(1)";
    a.textContent = "x";
    document.body.append(a);
    a.click();
    await new Promise(r => setTimeout(r, 300));
    return { seen, ran: window.ranScript === 1 };
  });
  check(!refused.ran && dialogs.length === 0, "a javascript: link ran");
  check(refused.seen.some(d => d.startsWith("script-src")), `no policy refusal was reported: ${refused.seen}`);
  check(fileURLToPath(index.page.url()) === indexFile, `the javascript: link navigated to ${index.page.url()}`);
  console.log(`hostile names: ${rows.length} links, each to its page`);
}

async function screenshot(browser) {
  const [left, right] = music(8);
  const folder = path.join(work, "music");
  fs.mkdirSync(folder, { recursive: true });
  writeWav(path.join(folder, "music_CdB(90,90).wav"), left, right);
  const out = path.join(work, "music_pages");
  run(kadmireBatch, ["--html", "-q", "--out", "music_pages", "music"], { cwd: work });
  const page = fs.readdirSync(out, { recursive: true }).find(f => String(f).endsWith(".wav.html"));
  const opened = await openPage(browser.context, path.join(out, page));
  await opened.page.check("#groups input[value='left ear']");
  await opened.page.check("#groups input[value='right ear']");
  const p = await plotPoint(opened.page, 2.13);
  await opened.page.mouse.move(p.x, p.y);
  const picture = path.join(work, "page.png");
  await opened.page.screenshot({ path: picture, fullPage: true });
  const bytes = fs.readFileSync(picture);
  check(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), "the screenshot is a PNG file");
  // Not blank: the plot and the heat map have many colours.
  const colours = await opened.page.evaluate(() => {
    const seen = new Set();
    for (const c of document.querySelectorAll("canvas")) {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 16) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    }
    return seen.size;
  });
  check(bytes.length > 30000 && colours > 50, `the screenshot is blank (${bytes.length} bytes, ${colours} colours)`);
  checkClean(opened, "music page");
  if (process.env.KADMIRE_SCREENSHOT_DIR) fs.copyFileSync(picture, path.join(process.env.KADMIRE_SCREENSHOT_DIR, "interactive_page.png"));
  console.log(`screenshot: ${bytes.length} bytes, ${colours} colours`);
}

const tests = { table: tablePage, heat_map: heatMapPage, index: indexPage, page_details: pageDetails, listening, compare: comparePage, compare_heat: compareHeat, compare_runs: compareRuns, one_hour: oneHourPage, long_page: longPage, hostile_names: hostileNames, screenshot };
// --list: the tests this script has, one a line (CI checks that CMake registered each).
if (test === "--list") {
  console.log(Object.keys(tests).join("\n"));
  process.exit(0);
}
if (!tests[test]) fail(`unknown test ${test}`);
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const browser = await openBrowser();
try {
  await tests[test](browser);
} catch (e) {
  await browser.close();
  fail(e.stack || String(e));
}
await browser.close();
console.log(`${test}: passed`);
