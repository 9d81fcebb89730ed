// The page in a real Chromium (puppeteer-core, Debian's chromium, headless), served on
// 127.0.0.1: files picked on it, options chosen, and every file it offers for download compared
// with what the native converter writes for the same file and options, byte for byte, with the
// report's bytes and the exit status.
//   node --test web/test/page.test.mjs
// Settings from the environment: TEMBRO_SITE (build-wasm/site), TEMBRO_NATIVE (build/tembro),
// CHROMIUM (chromium on PATH), TEMBRO_SCREENSHOT (build-wasm/page.png).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";
import { unzipSync } from "fflate";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const site = path.resolve(process.env.TEMBRO_SITE ?? path.join(root, "build-wasm/site"));
const native = path.resolve(process.env.TEMBRO_NATIVE ?? path.join(root, "build/tembro"));
const screenshot = process.env.TEMBRO_SCREENSHOT ?? path.join(root, "build-wasm/page.png");
const fixtures = path.join(root, "tests/fixtures");

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).stdout.trim();
    if (found) return found;
  }
  throw new Error("no chromium on PATH: set CHROMIUM");
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm", ".jpg": "image/jpeg" };

let server, origin, browser, page, work;
const requests = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tembro-page-"));
  server = http.createServer((req, res) => {
    const file = path.join(site, decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/$/, "/index.html"));
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
  browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    userDataDir: path.join(work, "profile"),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", ...(asRoot ? ["--no-sandbox"] : [])],
  });
  page = await browser.newPage();
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => { throw e; });
  await page.goto(origin + "/", { waitUntil: "load" });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// What the native converter does with the same file, name and options, in a folder of its own.
function nativeRun(source, name, options) {
  const folder = fs.mkdtempSync(path.join(work, "native-"));
  fs.copyFileSync(source, path.join(folder, name));
  const r = spawnSync(native, [...options, name.startsWith("-") ? "./" + name : name], { cwd: folder, env: { ...process.env, TEMBRO_THREADS: "1" } });
  const files = {};
  for (const f of fs.readdirSync(folder)) if (f !== name) files[f] = fs.readFileSync(path.join(folder, f));
  files[name + ".report.txt"] = r.stdout;
  return { status: r.status, files };
}

// Clicks until `name` is in `downloads`. Headless Chromium now and then drops a click that comes
// straight after another download: where nothing of the file has begun after a second, the
// click is made again (a second copy that may come of it lands under another name).
async function download(click, downloads, name) {
  const file = path.join(downloads, name);
  for (let attempt = 0; attempt < 4 && !fs.existsSync(file); ++attempt) {
    await click();
    for (let k = 0; k < 100 && !fs.existsSync(file); ++k) {
      await new Promise((r) => setTimeout(r, 50));
      if (k >= 20 && !fs.readdirSync(downloads).some((f) => f.endsWith(".crdownload"))) break;
    }
  }
}

let converted = 0;

// Picks the file on the page with the options; returns the status and every file downloaded.
async function pageRun(source, name, options) {
  const [mode, palette, info] = ["-m", "-f", "-i"].map((p) => options.find((o) => o.startsWith(p)).slice(2));
  await page.select("#mode", mode);
  await page.select("#palette", palette);
  await page.select("#info", info);
  await page.$eval("#multi", (box, on) => { box.checked = on; box.dispatchEvent(new Event("change")); }, options.includes("-y"));
  await page.$eval("#english", (box, on) => { box.checked = on; box.dispatchEvent(new Event("change")); }, options.includes("-e"));
  const picked = path.join(fs.mkdtempSync(path.join(work, "pick-")), name);
  fs.copyFileSync(source, picked);
  const input = await page.$("#files");
  await input.uploadFile(picked);
  converted += 1;
  await page.waitForFunction((n) => Number(document.body.dataset.converted || 0) >= n, { timeout: 60000 }, converted);
  const article = await page.$("#results .result");
  const status = Number(await article.$eval(".status", (p) => p.dataset.status));
  const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  const links = await article.$$(".downloads a");
  const wanted = [];
  for (const link of links) {
    const name = await link.evaluate((a) => a.download);
    wanted.push(name);
    await download(() => link.click(), downloads, name);
  }
  await session.detach();
  const files = {};
  // A click taken twice may leave a second copy beside the first: the page's names are read.
  for (const f of wanted) if (fs.existsSync(path.join(downloads, f))) files[f] = fs.readFileSync(path.join(downloads, f));
  return { status, files, text: await article.$eval(".report", (p) => p.textContent) };
}

function truncatedSample() {
  const file = path.join(work, "cut.jpg");
  fs.writeFileSync(file, fs.readFileSync(path.join(root, "sample.jpg")).subarray(0, 9000));
  return file;
}

const cases = [
  { what: "sample.jpg", source: () => path.join(root, "sample.jpg"), name: "sample.jpg", options: ["-m0", "-f0", "-i1"], status: 0 },
  { what: "4:2:0 at half size", source: () => path.join(fixtures, "s420.jpg"), name: "s420.jpg", options: ["-m2", "-f0", "-i3"], status: 0 },
  { what: "grey, one eighth", source: () => path.join(fixtures, "grey.jpg"), name: "grey.jpg", options: ["-m8", "-f0", "-i2"], status: 0 },
  { what: "restart markers", source: () => path.join(fixtures, "s420_restart.jpg"), name: "restart.jpg", options: ["-m0", "-f0", "-i5"], status: 0 },
  { what: "a palette file", source: () => path.join(fixtures, "web/palette.jpg"), name: "palette.jpg", options: ["-m1", "-f2", "-i3"], status: 0 },
  { what: "a truncated file", source: truncatedSample, name: "cut.jpg", options: ["-m0", "-f0", "-i1"], status: 3 },
  { what: "a progressive file", source: () => path.join(fixtures, "web/progressive.jpg"), name: "progressive.jpg", options: ["-m0", "-f0", "-i1"], status: 3 },
  { what: "two pictures, multi-image", source: () => path.join(fixtures, "two_images.jpg"), name: "two.jpg", options: ["-m5", "-f0", "-i2", "-y"], status: 0 },
  { what: "the report in English", source: () => path.join(fixtures, "s420_restart.jpg"), name: "english.jpg", options: ["-m0", "-f0", "-i5", "-e"], status: 0 },
  { what: "a truncated file, in English", source: truncatedSample, name: "cut-en.jpg", options: ["-m0", "-f0", "-i1", "-e"], status: 3 },
];

test("in a browser whose language is not Japanese the report is in English at first, and the command line says so", async () => {
  const [language, english, command] = await page.evaluate(() => [navigator.language, document.getElementById("english").checked, document.getElementById("command").textContent]);
  assert.ok(!language.startsWith("ja"), language);
  assert.equal(english, true);
  assert.match(command, / -e FILE\.jpg$/);
  await page.$eval("#english", (box) => { box.checked = false; box.dispatchEvent(new Event("change")); });
  assert.doesNotMatch(await page.$eval("#command", (p) => p.textContent), / -e /);
});

for (const c of cases) {
  test(`the page gives the native bytes: ${c.what}`, async () => {
    const expected = nativeRun(c.source(), c.name, c.options);
    assert.equal(expected.status, c.status);
    const got = await pageRun(c.source(), c.name, c.options);
    assert.equal(got.status, expected.status);
    assert.deepEqual(Object.keys(got.files).sort(), Object.keys(expected.files).sort());
    for (const f of Object.keys(expected.files)) assert.ok(got.files[f].equals(expected.files[f]), `${f} differs`);
    // The report shown is the Shift JIS bytes decoded.
    assert.equal(got.text, new TextDecoder("shift_jis").decode(expected.files[c.name + ".report.txt"]));
  });
}

test("files dropped on the page are converted, each as the native build does", async () => {
  const names = ["sample.jpg", "grey.jpg"];
  const sources = [path.join(root, "sample.jpg"), path.join(fixtures, "grey.jpg")];
  const payload = sources.map((s, k) => ({ name: names[k], bytes: [...fs.readFileSync(s)] }));
  await page.select("#mode", "0");
  await page.select("#palette", "0");
  await page.select("#info", "1");
  await page.$eval("#multi", (box) => { box.checked = false; box.dispatchEvent(new Event("change")); });
  await page.$eval("#english", (box) => { box.checked = false; box.dispatchEvent(new Event("change")); });
  await page.$eval("#drop", (zone, files) => {
    const transfer = new DataTransfer();
    for (const f of files) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: "image/jpeg" }));
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
  converted += 2;
  await page.waitForFunction((n) => Number(document.body.dataset.converted || 0) >= n, { timeout: 60000 }, converted);
  // The newest result stands first.
  const shown = await page.$$eval("#results .result", (all) => all.slice(0, 2).map((a) => [a.querySelector(".name").textContent, a.querySelector(".report").textContent]));
  assert.deepEqual(shown.map((r) => r[0]), [...names].reverse());
  for (const [name, text] of shown) {
    const expected = nativeRun(sources[names.indexOf(name)], name, ["-m0", "-f0", "-i1"]);
    assert.equal(text, new TextDecoder("shift_jis").decode(expected.files[name + ".report.txt"]));
  }
});

test("the zip holds every file the page converted", async () => {
  const downloads = fs.mkdtempSync(path.join(work, "zip-"));
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  await download(() => page.click("#zip"), downloads, "tembro-output.zip");
  const file = path.join(downloads, "tembro-output.zip");
  await session.detach();
  const entries = unzipSync(new Uint8Array(fs.readFileSync(file)));
  const expected = nativeRun(path.join(root, "sample.jpg"), "sample.jpg", ["-m0", "-f0", "-i1"]);
  assert.ok(Buffer.from(entries["sample.q0"]).equals(expected.files["sample.q0"]));
  assert.ok(Object.keys(entries).length >= 2 * cases.length);
});

test("nothing is fetched from anywhere but the page's own folder, and a screenshot is kept", async () => {
  for (const url of requests) assert.ok(url.startsWith(origin + "/") || url.startsWith("blob:") || url.startsWith("data:"), url);
  fs.mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
  assert.ok(fs.statSync(screenshot).size > 1000);
});
