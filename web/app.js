"use strict";
// The page: files in, one conversion at a time on the worker, results shown and offered for
// download. Everything stays in this browser.

const meanings = {
  0: "success",
  1: "usage shown, or the FAL file could not be made",
  2: "bad parameter, or a file could not be opened or would be replaced",
  3: "malformed, truncated or unsupported JPEG data",
  4: "unsupported component layout, lack of memory, or a failed write",
};

// The one-file page (tembro.html) hands over its worker as a URL of its own making.
const worker = new Worker(self.tembroWorkerUrl || "worker.js");
const pending = new Map();  // conversion id -> {resolve, progress}
let nextId = 1;
worker.onmessage = (event) => {
  const message = event.data;
  if ("loaded" in message) {
    showEngine(message.loaded, message.error);
    return;
  }
  const waiting = pending.get(message.id);
  if (message.progress) {
    waiting.progress(message.progress);
    return;
  }
  pending.delete(message.id);
  waiting.resolve(message);
};
// The module is fetched and compiled now, not at the first file: the page then converts with
// no network from the first visit on.
worker.postMessage({ load: true });

function showEngine(loaded, error) {
  const engine = document.getElementById("engine");
  engine.dataset.state = loaded ? "ready" : "failed";
  engine.textContent = loaded
    ? "The converter is loaded: files are converted here, with or without a network."
    : "The converter could not be loaded (" + error + "). Reload the page while the network is on.";
  engine.classList.toggle("fault", !loaded);
}

function convertOnWorker(name, bytes, options, progress) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, { resolve, progress });
    worker.postMessage({ id, name, bytes, options }, [bytes]);
  });
}

function chosenOptions() {
  const options = [
    "-m" + document.getElementById("mode").value,
    "-f" + document.getElementById("palette").value,
    "-i" + document.getElementById("info").value,
  ];
  if (document.getElementById("multi").checked) options.push("-y");
  if (document.getElementById("progressive").checked) options.push("-p");
  if (document.getElementById("english").checked) options.push("-e");
  return options;
}

// The command line that does what the page does, for a name (quoted where the shell needs it).
function commandLine(options, name) {
  const quoted = /^[\w.,+@%/-]+$/.test(name) ? name : "'" + name.replace(/'/g, "'\\''") + "'";
  return "tembro " + options.join(" ") + " " + (name.startsWith("-") ? "./" + quoted : quoted);
}

function showCommand() {
  document.getElementById("command").textContent = "As the command line: " + commandLine(chosenOptions(), "FILE.jpg");
}

// Width and height from a FAL file's second line; null where it holds none.
function falSize(bytes) {
  const lines = new TextDecoder("ascii").decode(bytes).split(/\r?\n/);
  const numbers = (lines[1] || "").trim().split(/\s+/).map(Number);
  if (numbers.length < 2 || !numbers.every(Number.isInteger)) return null;
  return { width: numbers[0], height: numbers[1] };
}

// The report's Shift JIS bytes as text, with the file's name as the user gave it: the report
// holds the name as its own bytes (UTF-8 here), which no Shift JIS decoder reads right.
function reportText(report, name) {
  const decoder = new TextDecoder("shift_jis");
  const nameBytes = new TextEncoder().encode(name);
  let text = "", from = 0;
  for (let k = 0; k + nameBytes.length <= report.length; ++k) {
    let same = nameBytes.length > 0;
    for (let j = 0; same && j < nameBytes.length; ++j) same = report[k + j] === nameBytes[j];
    if (!same) continue;
    text += decoder.decode(report.subarray(from, k)) + name;
    from = k + nameBytes.length;
    k = from - 1;
  }
  return text + decoder.decode(report.subarray(from));
}

// The rows the Q0 file holds (a run that ended early shows what it wrote), at most 960 pixels
// wide: a larger picture is sampled, nearest pixel, so that a 12 MP one draws at once. A small
// one is shown larger, its pixels kept square and crisp.
const previewWidth = 960, smallest = 240;
function drawPreview(canvas, q0, size) {
  if (size === null || size.width <= 0) return false;
  const rows = Math.min(size.height, Math.floor(q0.length / (3 * size.width)));
  if (rows <= 0) return false;
  const step = Math.max(1, size.width / previewWidth);
  const w = Math.max(1, Math.floor(size.width / step)), h = Math.max(1, Math.floor(rows / step));
  canvas.width = w;
  canvas.height = h;
  const image = canvas.getContext("2d").createImageData(w, h);
  for (let y = 0, p = 0; y < h; ++y) {
    const row = 3 * size.width * Math.floor(y * step);
    for (let x = 0; x < w; ++x, p += 4) {
      const q = row + 3 * Math.floor(x * step);
      image.data[p] = q0[q];
      image.data[p + 1] = q0[q + 1];
      image.data[p + 2] = q0[q + 2];
      image.data[p + 3] = 255;
    }
  }
  canvas.getContext("2d").putImageData(image, 0, 0);
  const scale = Math.max(w, h) < smallest ? Math.floor(smallest / Math.max(w, h)) : 1;
  if (scale > 1) canvas.style.width = w * scale + "px";
  canvas.dataset.rows = String(rows);
  canvas.hidden = false;
  return true;
}

// ---- PNG, made from the Q0 pixels: 8-bit RGB, each row unfiltered, compressed by fflate.
const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(bytes) {
  let c = 0xffffffff;
  for (let k = 0; k < bytes.length; ++k) c = crcTable[(c ^ bytes[k]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let k = 0; k < 4; ++k) out[4 + k] = type.charCodeAt(k);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}
function makePng(q0, width, rows) {
  const line = 3 * width;
  const raw = new Uint8Array((line + 1) * rows);
  for (let y = 0; y < rows; ++y) raw.set(q0.subarray(y * line, (y + 1) * line), y * (line + 1) + 1);
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, rows);
  header.set([8, 2, 0, 0, 0], 8);  // 8 bits, RGB, deflate, no filter method, no interlace
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", header),
                 pngChunk("IDAT", fflate.zlibSync(raw, { level: 3 })), pngChunk("IEND", new Uint8Array(0))];
  const png = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { png.set(p, at); at += p.length; }
  return png;
}

// What the page converted: each result's files, and its PNG once made, for the zip.
let results = [];

// A download link whose file is handed to the browser when it is first clicked: a Blob of a
// 36 MB Q0 file is a copy, which the result need not wait for. `bytes` may be a function that
// makes them then.
function downloadLink(name, bytes, text, type = "application/octet-stream") {
  const a = document.createElement("a");
  a.href = "#";
  a.download = name;
  a.textContent = text;
  a.className = "download";
  a.addEventListener("click", (event) => {
    if (a.href.startsWith("blob:")) return;
    event.preventDefault();
    a.href = URL.createObjectURL(new Blob([typeof bytes === "function" ? bytes() : bytes], { type }));
    a.click();
  });
  return a;
}

function fileLink(name, bytes, note) {
  return downloadLink(name, bytes, name + " (" + bytes.length.toLocaleString("en") + " bytes" + (note ? ", " + note : "") + ")");
}

function pngLink(result) {
  return downloadLink(result.pngName, () => pngOf(result), result.pngName + " (PNG of the rows written)", "image/png");
}

function pngOf(result) {
  if (!result.png) result.png = makePng(result.files[result.q0], result.size.width, result.rows);
  return result.png;
}

// A card for the file, shown at once: busy, with a bar that the worker's progress fills.
function startCard(name, options) {
  const article = document.getElementById("result").content.firstElementChild.cloneNode(true);
  article.querySelector(".name").textContent = name;
  article.querySelector(".command").textContent = commandLine(options, name);
  article.classList.add("busy");
  article.setAttribute("aria-busy", "true");
  article.querySelector(".status").textContent = "Converting...";
  document.getElementById("results").prepend(article);
  return article;
}

function showProgress(article, progress) {
  const bar = article.querySelector(".progress");
  bar.hidden = false;
  bar.max = Math.max(1, progress.height);
  bar.value = Math.min(progress.rows, progress.height);
  bar.textContent = progress.rows + " of " + progress.height + " rows";
}

const progressiveHint = "This is a progressive JPEG file: with -p ticked above, the converter reads it too.";

function showResult(article, name, options, result, startedAt) {
  article.classList.remove("busy");
  article.removeAttribute("aria-busy");
  article.querySelector(".progress").hidden = true;
  const status = article.querySelector(".status");
  if (result.error) {
    status.textContent = "The converter could not run: " + result.error;
    status.classList.add("fault");
    return;
  }
  status.textContent = "Exit status " + result.status + ": " + (meanings[result.status] || "unknown") +
                       " (" + result.milliseconds.toFixed(0) + " ms)";
  status.dataset.status = String(result.status);
  if (result.status !== 0) status.classList.add("fault");
  const report = article.querySelector(".report");
  report.textContent = reportText(result.report, name);
  // The last line is the one that says how the run ended.
  report.scrollTop = report.scrollHeight;
  if (result.status === 3 && /\(194\)/.test(report.textContent)) {
    const hint = article.querySelector(".hint");
    hint.textContent = progressiveHint;
    hint.hidden = false;
  }
  const names = Object.keys(result.files).sort();
  const downloads = article.querySelector(".downloads");
  if (names.length === 0) downloads.append("No file was written. ");
  const kept = { files: {}, png: null };
  for (const file of names) {
    const bytes = result.files[file];
    downloads.append(fileLink(file, bytes, bytes.length === 0 ? "empty: nothing was written to it" : ""));
    kept.files[file] = bytes;
  }
  // The report as the converter wrote it, Shift JIS bytes.
  const reportName = name + ".report.txt";
  downloads.append(fileLink(reportName, result.report));
  kept.files[reportName] = result.report;
  const fal = names.find((n) => n.toLowerCase().endsWith(".fal"));
  const q0 = names.find((n) => n !== fal && !/\.(rgb|pal)$/i.test(n));
  const size = fal ? falSize(result.files[fal]) : null;
  const preview = article.querySelector(".preview");
  if (q0 && drawPreview(preview, result.files[q0], size)) {
    const rows = Number(preview.dataset.rows);
    article.querySelector(".size").textContent = size.width + " x " + size.height + " pixels" +
      (rows < size.height ? ", of which the rows written are shown" : "");
    Object.assign(kept, { q0, size, rows, pngName: q0.replace(/\.[^.]*$/, "") + ".png" });
    downloads.append(pngLink(kept));
  }
  results.push(kept);
  article.dataset.milliseconds = (performance.now() - startedAt).toFixed(1);
  document.getElementById("zip").disabled = false;
  document.getElementById("clear").disabled = false;
}

let queue = Promise.resolve();
function convertFiles(fileList) {
  const startedAt = performance.now();
  const options = chosenOptions();
  for (const file of fileList) {
    const article = startCard(file.name, options);
    queue = queue.then(async () => {
      const bytes = await file.arrayBuffer();
      const result = await convertOnWorker(file.name, bytes, options, (p) => showProgress(article, p));
      showResult(article, file.name, options, result, startedAt);
      document.body.dataset.converted = String(Number(document.body.dataset.converted || 0) + 1);
    });
  }
}

document.getElementById("files").addEventListener("change", (event) => {
  convertFiles([...event.target.files]);
  event.target.value = "";
});
const drop = document.getElementById("drop");
drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  convertFiles([...event.dataTransfer.files]);
});
// The report in English unless the browser's language is Japanese.
document.getElementById("english").checked = !(navigator.languages || [navigator.language]).some((l) => /^ja\b/i.test(l || ""));
for (const id of ["mode", "palette", "info", "multi", "progressive", "english"]) document.getElementById(id).addEventListener("change", showCommand);
showCommand();

document.getElementById("zip").addEventListener("click", () => {
  const entries = {};
  const add = (name, bytes, level) => {
    let path = name;
    for (let k = 2; path in entries; ++k) path = name.replace(/(\.[^.]*)?$/, "-" + k + "$1");
    entries[path] = [bytes, { level }];
  };
  for (const r of results) {
    for (const [name, bytes] of Object.entries(r.files)) add(name, bytes, 6);
    if (r.q0) add(r.pngName, pngOf(r), 0);  // compressed already
  }
  const zip = fflate.zipSync(entries);
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([zip], { type: "application/zip" }));
  a.download = "tembro-output.zip";
  a.click();
  const done = document.getElementById("zip-done");
  done.textContent = "tembro-output.zip: " + Object.keys(entries).length + " files, " + zip.length.toLocaleString("en") + " bytes.";
  done.hidden = false;
});

document.getElementById("clear").addEventListener("click", () => {
  for (const a of document.querySelectorAll("#results a[href^='blob:']")) URL.revokeObjectURL(a.href);
  document.querySelectorAll("#results .result:not(.busy)").forEach((card) => card.remove());
  results = [];
  document.getElementById("zip").disabled = true;
  document.getElementById("clear").disabled = true;
  document.getElementById("zip-done").hidden = true;
});

// Kept for use offline: the page's files, once served, are cached by a service worker.
if ("serviceWorker" in navigator && location.protocol.startsWith("http")) navigator.serviceWorker.register("sw.js");
