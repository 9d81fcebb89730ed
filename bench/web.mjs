// The page's converter against the native one on one thread, side by side in one run: each JPEG
// converted on the page in headless Chromium (the conversion's own time in the worker, and the
// time from picking the file to its result shown on the page, as the page measures them) and natively (whole process, output on
// /dev/shm, TEMBRO_THREADS=1), medians of paired runs, alternating.
//   node bench/web.mjs [--runs N] [--mode -m0] FILE.jpg...
// Needs the page built (tools/build_web.sh), the native build (build/tembro), web/node_modules
// (npm ci in web/) and Debian's chromium. Settings as for web/test/page.test.mjs.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web/package.json"));
const puppeteer = (await import(pathToFileURL(require.resolve("puppeteer-core")).href)).default;
const site = path.resolve(process.env.TEMBRO_SITE ?? path.join(root, "build-wasm/site"));
const native = path.resolve(process.env.TEMBRO_NATIVE ?? path.join(root, "build/tembro"));

const args = process.argv.slice(2);
let runs = 7, mode = "-m0";
const files = [];
for (let k = 0; k < args.length; ++k) {
  if (args[k] === "--runs") runs = Number(args[++k]);
  else if (args[k] === "--mode") mode = args[++k];
  else files.push(path.resolve(args[k]));
}
if (files.length === 0) {
  console.error("usage: node bench/web.mjs [--runs N] [--mode -m0] FILE.jpg...");
  process.exit(2);
}

const chromium = process.env.CHROMIUM ?? spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
const server = http.createServer((req, res) => {
  const file = path.join(site, new URL(req.url, "http://x").pathname.replace(/\/$/, "/index.html"));
  if (!file.startsWith(site) || !fs.existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
  res.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tembro-web-bench-"));
const asRoot = typeof process.getuid === "function" && process.getuid() === 0;
const browser = await puppeteer.launch({
  executablePath: chromium, headless: true, userDataDir: path.join(work, "profile"),
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", ...(asRoot ? ["--no-sandbox"] : [])],
});
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
await page.select("#mode", mode.slice(2));
await page.select("#info", "0");
await page.waitForFunction(() => document.getElementById("engine").dataset.state === "ready", { timeout: 60000 });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
let converted = 0;
const shm = fs.mkdtempSync("/dev/shm/tembro-web-bench-");
console.log(`| picture | mode | native 1 thread s | page conversion s | ratio | page, file to result s | ratio |`);
console.log(`|---|---|---|---|---|---|---|`);
for (const file of files) {
  const nat = [], conv = [], whole = [];
  for (let r = 0; r < runs; ++r) {
    fs.rmSync(path.join(shm, "out.q0"), { force: true });
    const t0 = process.hrtime.bigint();
    spawnSync(native, [mode, "-i0", file, path.join(shm, "out")], { env: { ...process.env, TEMBRO_THREADS: "1" } });
    nat.push(Number(process.hrtime.bigint() - t0) / 1e9);
    const input = await page.$("#files");
    await input.uploadFile(file);
    converted += 1;
    await page.waitForFunction((n) => Number(document.body.dataset.converted || 0) >= n, { timeout: 120000 }, converted);
    // The page's own time from the file picked to its result shown, with the preview drawn:
    // the browser's handing over of the file is the user's, the tool's round trips are not.
    whole.push(Number(await page.$eval("#results .result", (a) => a.dataset.milliseconds)) / 1000);
    const text = await page.$eval("#results .result .status", (p) => p.textContent);
    conv.push(Number(/\((\d+) ms\)/.exec(text)[1]) / 1000);
    // The page keeps each result; drop them so that memory does not grow with the runs.
    await page.$eval("#results", (s) => { s.replaceChildren(); });
  }
  const n = median(nat), c = median(conv), w = median(whole);
  console.log(`| ${path.basename(file)} | ${mode} | ${n.toFixed(3)} | ${c.toFixed(3)} | ${(c / n).toFixed(2)} | ${w.toFixed(3)} | ${(w / n).toFixed(2)} |`);
}
await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
fs.rmSync(shm, { recursive: true, force: true });
