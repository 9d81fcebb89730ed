// The page in a real Chromium (puppeteer-core, Debian's chromium, headless), served on
// 127.0.0.1: files picked on it, options chosen, and every file it offers for download compared
// with what the native converter writes for the same file and options, byte for byte, with the
// report's bytes and the exit status; its PNG decoded and compared with the Q0 pixels; the zip
// unpacked; the page used offline after one visit, and the one-file page opened from disk.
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
import { unzipSync, unzlibSync } from "fflate";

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

let server, port, origin, browser, page, work;
const sockets = new Set();

// The network taken away and given back: nothing answers on the page's address meanwhile.
async function serverDown() {
  await new Promise((resolve) => { server.close(resolve); for (const s of sockets) s.destroy(); });
}
async function serverUp() {
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
}
const requests = [], missing = [];

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tembro-page-"));
  server = http.createServer((req, res) => {
    let name = decodeURIComponent(new URL(req.url, "http://x").pathname);
    // Under /broken/ the page is served without its module.
    if (name.startsWith("/broken/")) {
      name = name.slice("/broken".length);
      if (name.endsWith(".wasm")) return res.writeHead(404).end();
    }
    const file = path.join(site, name.replace(/\/$/, "/index.html"));
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      missing.push(req.url);
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  server.on("connection", (socket) => { sockets.add(socket); socket.on("close", () => sockets.delete(socket)); });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;
  origin = `http://127.0.0.1:${port}`;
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
  await engineReady(page);
});

// A page in a browser context of its own, which no earlier visit's service worker holds.
async function freshPage() {
  const context = await (browser.createBrowserContext ? browser.createBrowserContext() : browser.createIncognitoBrowserContext());
  return { context, p: await context.newPage() };
}

async function engineReady(p) {
  await p.waitForFunction(() => document.getElementById("engine").dataset.state !== "loading", { timeout: 60000 });
  assert.equal(await p.$eval("#engine", (e) => e.dataset.state), "ready");
}

// The pixels of an 8-bit RGB PNG without interlace, every row's filter undone: an independent
// reading of the file the page makes.
function decodePng(bytes) {
  const b = Buffer.from(bytes);
  assert.ok(b.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), "PNG signature");
  let at = 8, width = 0, height = 0;
  const idat = [];
  while (at < b.length) {
    const length = b.readUInt32BE(at), type = b.toString("latin1", at + 4, at + 8), data = b.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([...data.subarray(8, 13)], [8, 2, 0, 0, 0], "8-bit RGB, no interlace");
    } else if (type === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const raw = unzlibSync(new Uint8Array(Buffer.concat(idat)));
  const line = 3 * width, pixels = Buffer.alloc(line * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (line + 1)];
    for (let x = 0; x < line; ++x) {
      const v = raw[y * (line + 1) + 1 + x], a = x >= 3 ? pixels[y * line + x - 3] : 0, up = y > 0 ? pixels[(y - 1) * line + x] : 0;
      const c = x >= 3 && y > 0 ? pixels[(y - 1) * line + x - 3] : 0;
      const p = a + up - c, pa = Math.abs(p - a), pb = Math.abs(p - up), pc = Math.abs(p - c);
      const predicted = [0, a, up, (a + up) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? up : c][filter];
      pixels[y * line + x] = (v + predicted) & 0xff;
    }
  }
  return { width, height, pixels };
}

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
  await page.$eval("#progressive", (box, on) => { box.checked = on; box.dispatchEvent(new Event("change")); }, options.includes("-p"));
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
  let png = null;
  // A click taken twice may leave a second copy beside the first: the page's names are read.
  for (const f of wanted) {
    if (!fs.existsSync(path.join(downloads, f))) continue;
    if (f.endsWith(".png")) png = fs.readFileSync(path.join(downloads, f));
    else files[f] = fs.readFileSync(path.join(downloads, f));
  }
  const card = await article.evaluate((a) => ({
    command: a.querySelector(".command").textContent,
    links: [...a.querySelectorAll(".downloads a")].map((l) => l.textContent),
    hint: a.querySelector(".hint").hidden ? "" : a.querySelector(".hint").textContent,
    progressed: Number(a.querySelector(".progress").value),
    reportAtEnd: (() => { const r = a.querySelector(".report"); return r.scrollTop + r.clientHeight >= r.scrollHeight - 1; })(),
    shownWidth: a.querySelector(".preview").getBoundingClientRect().width,
    drawnWidth: a.querySelector(".preview").width,
  }));
  return { status, files, png, card, text: await article.$eval(".report", (p) => p.textContent) };
}

// The PNG the page made holds the Q0 file's pixels, of the size the FAL file gives.
function assertPngIsQ0(png, q0, fal) {
  const [width, height] = fal.toString("latin1").split(/\r\n/)[1].trim().split(/\s+/).map(Number);
  const picture = decodePng(png);
  assert.equal(picture.width, width);
  assert.equal(picture.height, Math.floor(q0.length / (3 * width)));
  assert.ok(picture.pixels.equals(q0.subarray(0, 3 * width * picture.height)), "the PNG's pixels are the Q0 file's");
  assert.ok(picture.height <= height);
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
  { what: "a progressive file", source: () => path.join(fixtures, "web/progressive.jpg"), name: "progressive.jpg", options: ["-m0", "-f0", "-i1"], status: 3,
    hint: /progressive JPEG file: with -p ticked/ },
  { what: "a progressive file, with -p", source: () => path.join(fixtures, "web/progressive.jpg"), name: "progressive-p.jpg", options: ["-m0", "-f0", "-i2", "-p"], status: 0 },
  { what: "two pictures, multi-image", source: () => path.join(fixtures, "two_images.jpg"), name: "two.jpg", options: ["-m5", "-f0", "-i2", "-y"], status: 0 },
  { what: "the report in English", source: () => path.join(fixtures, "s420_restart.jpg"), name: "english.jpg", options: ["-m0", "-f0", "-i5", "-e"], status: 0 },
  { what: "a truncated file, in English", source: truncatedSample, name: "cut-en.jpg", options: ["-m0", "-f0", "-i1", "-e"], status: 3 },
];

test("in a browser whose language is not Japanese the report is in English at first, and the command line says so", async () => {
  const [language, english, command] = await page.evaluate(() => [navigator.language, document.getElementById("english").checked, document.getElementById("command").textContent]);
  assert.ok(!language.startsWith("ja"), language);
  assert.equal(english, true);
  assert.match(command, / -p -e FILE\.jpg$/);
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
    // The report shown is the Shift JIS bytes decoded, its end in view.
    assert.equal(got.text, new TextDecoder("shift_jis").decode(expected.files[c.name + ".report.txt"]));
    assert.ok(got.card.reportAtEnd, "the report's last line is in view");
    assert.equal(got.card.command, "tembro " + c.options.join(" ") + " " + c.name);
    const q0 = Object.keys(expected.files).find((f) => f.endsWith(".q0"));
    const fal = Object.keys(expected.files).find((f) => f.endsWith(".fal"));
    if (expected.files[q0].length > 0) {
      assertPngIsQ0(got.png, expected.files[q0], expected.files[fal]);
      assert.ok(got.card.progressed > 0, "the rows written were shown while the run went on");
    } else {
      assert.equal(got.png, null);
      assert.ok(got.card.links.some((l) => l.startsWith(q0 + " (0 bytes, empty")), got.card.links.join(" | "));
    }
    if (c.hint) assert.match(got.card.hint, c.hint);
    else assert.equal(got.card.hint, "");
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

test("a name outside ASCII shows in the report as the user named it, and a small picture is drawn larger", async () => {
  const got = await pageRun(path.join(fixtures, "s420.jpg"), "写真 café.jpg", ["-m0", "-f0", "-i1"]);
  assert.equal(got.status, 0);
  assert.ok(got.text.includes("ファイル名 = 写真 café.jpg\n"), got.text);
  assert.equal(got.card.command, "tembro -m0 -f0 -i1 '写真 café.jpg'");
  // 77 x 53 pixels, shown three times as large, pixels kept square.
  assert.equal(got.card.drawnWidth, 77);
  assert.ok(got.card.shownWidth >= 3 * 77, String(got.card.shownWidth));
});

test("the zip holds every file of the list, byte for byte, and the list can be cleared", async () => {
  await page.click("#clear");
  assert.equal(await page.$$eval("#results .result", (all) => all.length), 0);
  assert.equal(await page.$eval("#zip", (b) => b.disabled), true);
  const runs = [
    { source: path.join(root, "sample.jpg"), name: "sample.jpg", options: ["-m0", "-f0", "-i1"] },
    { source: path.join(fixtures, "web/palette.jpg"), name: "palette.jpg", options: ["-m1", "-f2", "-i3"] },
    { source: truncatedSample(), name: "cut.jpg", options: ["-m2", "-f0", "-i1", "-e"] },
  ];
  const expected = {};
  for (const r of runs) {
    await pageRun(r.source, r.name, r.options);
    Object.assign(expected, nativeRun(r.source, r.name, r.options).files);
  }
  const downloads = fs.mkdtempSync(path.join(work, "zip-"));
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  await download(() => page.click("#zip"), downloads, "tembro-output.zip");
  await session.detach();
  const entries = unzipSync(new Uint8Array(fs.readFileSync(path.join(downloads, "tembro-output.zip"))));
  const pngs = Object.keys(entries).filter((f) => f.endsWith(".png")).sort();
  assert.deepEqual(Object.keys(entries).filter((f) => !f.endsWith(".png")).sort(), Object.keys(expected).sort());
  for (const [name, bytes] of Object.entries(expected)) assert.ok(Buffer.from(entries[name]).equals(bytes), `${name} differs in the zip`);
  assert.deepEqual(pngs, ["cut.png", "palette.png", "sample.png"]);
  for (const png of pngs) {
    const base = png.slice(0, -4);
    assertPngIsQ0(entries[png], expected[base + ".q0"], expected[base + ".fal"]);
  }
  assert.match(await page.$eval("#zip-done", (p) => p.textContent), /^tembro-output\.zip: 13 files, /);
});

test("after one visit the page opens and converts with no network at all", async () => {
  const p = await browser.newPage();
  await p.goto(origin + "/", { waitUntil: "load" });
  await p.evaluate(() => navigator.serviceWorker.ready);
  await serverDown();
  try {
    await p.reload({ waitUntil: "load" });
    await engineReady(p);
    assert.ok(await p.evaluate(() => navigator.serviceWorker.controller !== null), "the page came from its service worker");
    await p.select("#info", "1");
    await p.$eval("#english", (box) => { box.checked = false; box.dispatchEvent(new Event("change")); });
    const input = await p.$("#files");
    await input.uploadFile(path.join(root, "sample.jpg"));
    await p.waitForFunction(() => Number(document.body.dataset.converted || 0) >= 1, { timeout: 60000 });
    const text = await p.$eval("#results .result .report", (r) => r.textContent);
    const expected = nativeRun(path.join(root, "sample.jpg"), "sample.jpg", ["-m0", "-f0", "-i1"]);
    assert.equal(text, new TextDecoder("shift_jis").decode(expected.files["sample.jpg.report.txt"]));
  } finally {
    await serverUp();
    await p.close();
  }
});

test("the module is loaded with the page: the network may go before the first file", async () => {
  // A context of its own: no service worker of an earlier visit holds the page.
  const { context, p } = await freshPage();
  try {
    await p.goto(origin + "/", { waitUntil: "load" });
    await engineReady(p);
    await serverDown();
    const input = await p.$("#files");
    await input.uploadFile(path.join(fixtures, "grey.jpg"));
    await p.waitForFunction(() => Number(document.body.dataset.converted || 0) >= 1, { timeout: 60000 });
    assert.equal(await p.$eval("#results .result .status", (s) => s.dataset.status), "0");
  } finally {
    await serverUp();
    await context.close();
  }
});

test("a page whose module cannot be had says so at once", async () => {
  const { context, p } = await freshPage();
  try {
    await p.goto(origin + "/broken/", { waitUntil: "load" });
    await p.waitForFunction(() => document.getElementById("engine").dataset.state !== "loading", { timeout: 60000 });
    const [state, text] = await p.$eval("#engine", (e) => [e.dataset.state, e.textContent]);
    assert.equal(state, "failed");
    assert.match(text, /could not be loaded.*Reload the page while the network is on/);
  } finally {
    await context.close();
  }
});

test("the one-file page converts when opened straight from disk", async () => {
  const folder = fs.mkdtempSync(path.join(work, "disk-"));
  fs.copyFileSync(path.join(site, "tembro.html"), path.join(folder, "tembro.html"));
  const p = await browser.newPage();
  const fetched = [];
  p.on("request", (r) => fetched.push(r.url()));
  try {
    await p.goto("file://" + path.join(folder, "tembro.html"), { waitUntil: "load" });
    await engineReady(p);
    await p.select("#mode", "2");
    const input = await p.$("#files");
    await input.uploadFile(path.join(fixtures, "s444.jpg"));
    await p.waitForFunction(() => Number(document.body.dataset.converted || 0) >= 1, { timeout: 60000 });
    const shown = await p.$eval("#results .result", (a) => [a.querySelector(".status").dataset.status, a.querySelector(".report").textContent]);
    const expected = nativeRun(path.join(fixtures, "s444.jpg"), "s444.jpg", ["-m2", "-f0", "-i1", "-e"]);
    assert.equal(shown[0], "0");
    assert.equal(shown[1], expected.files["s444.jpg.report.txt"].toString("latin1"));
    for (const url of fetched) assert.ok(url.startsWith("file://") || url.startsWith("blob:") || url.startsWith("data:"), url);
  } finally {
    await p.close();
  }
});

test("nothing is fetched from anywhere but the page's own folder, nothing it asks for is missing, and a screenshot is kept", async () => {
  for (const url of requests) assert.ok(url.startsWith(origin + "/") || url.startsWith("blob:") || url.startsWith("data:"), url);
  assert.deepEqual(missing, []);
  fs.mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot, fullPage: true });
  assert.ok(fs.statSync(screenshot).size > 1000);
});
