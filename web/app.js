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

const worker = new Worker("worker.js");
const pending = new Map();  // conversion id -> its resolver
let nextId = 1;
worker.onmessage = (event) => {
  const resolve = pending.get(event.data.id);
  pending.delete(event.data.id);
  resolve(event.data);
};

function convertOnWorker(name, bytes, options) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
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
  if (document.getElementById("english").checked) options.push("-e");
  return options;
}

function showCommand() {
  document.getElementById("command").textContent = "As the command line: tembro " + chosenOptions().join(" ") + " FILE.jpg";
}

// Width and height from a FAL file's second line; null where it holds none.
function falSize(bytes) {
  const lines = new TextDecoder("ascii").decode(bytes).split(/\r?\n/);
  const numbers = (lines[1] || "").trim().split(/\s+/).map(Number);
  if (numbers.length < 2 || !numbers.every(Number.isInteger)) return null;
  return { width: numbers[0], height: numbers[1] };
}

// The rows the Q0 file holds (a run that ended early shows what it wrote), at most 960 pixels
// wide: a larger picture is sampled, nearest pixel, so that a 12 MP one draws at once.
const previewWidth = 960;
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
  canvas.dataset.rows = String(rows);
  canvas.hidden = false;
  return true;
}

const allOutputs = [];  // [zip path, bytes] of every conversion, for the zip

function downloadLink(name, bytes) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  a.download = name;
  a.textContent = name + " (" + bytes.length.toLocaleString("en") + " bytes)";
  a.className = "download";
  return a;
}

function showResult(name, result) {
  const article = document.getElementById("result").content.firstElementChild.cloneNode(true);
  article.querySelector(".name").textContent = name;
  const status = article.querySelector(".status");
  if (result.error) {
    status.textContent = "The converter could not run: " + result.error;
    status.classList.add("fault");
  } else {
    status.textContent = "Exit status " + result.status + ": " + (meanings[result.status] || "unknown") +
                         " (" + result.milliseconds.toFixed(0) + " ms)";
    status.dataset.status = String(result.status);
    if (result.status !== 0) status.classList.add("fault");
    article.querySelector(".report").textContent = new TextDecoder("shift_jis").decode(result.report);
    const names = Object.keys(result.files).sort();
    const downloads = article.querySelector(".downloads");
    if (names.length === 0) downloads.append("No file was written. ");
    for (const file of names) {
      downloads.append(downloadLink(file, result.files[file]));
      allOutputs.push([file, result.files[file]]);
    }
    // The report as the converter wrote it, Shift JIS bytes.
    downloads.append(downloadLink(name + ".report.txt", result.report));
    allOutputs.push([name + ".report.txt", result.report]);
    const fal = names.find((n) => n.toLowerCase().endsWith(".fal"));
    const q0 = names.find((n) => n !== fal && !/\.(rgb|pal)$/i.test(n));
    const size = fal ? falSize(result.files[fal]) : null;
    if (q0 && drawPreview(article.querySelector(".preview"), result.files[q0], size))
      article.querySelector(".size").textContent = size.width + " x " + size.height + " pixels" +
        (Number(article.querySelector(".preview").dataset.rows) < size.height ? ", of which the rows written are shown" : "");
  }
  document.getElementById("results").prepend(article);
  document.getElementById("zip").disabled = allOutputs.length === 0;
}

let queue = Promise.resolve();
function convertFiles(fileList) {
  const options = chosenOptions();
  for (const file of fileList) {
    queue = queue.then(async () => {
      const bytes = await file.arrayBuffer();
      showResult(file.name, await convertOnWorker(file.name, bytes, options));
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
for (const id of ["mode", "palette", "info", "multi", "english"]) document.getElementById(id).addEventListener("change", showCommand);
showCommand();

document.getElementById("zip").addEventListener("click", () => {
  const entries = {};
  for (const [name, bytes] of allOutputs) {
    let path = name;
    for (let k = 2; path in entries; ++k) path = name.replace(/(\.[^.]*)?$/, "-" + k + "$1");
    entries[path] = bytes;
  }
  const zip = fflate.zipSync(entries, { level: 6 });
  const a = downloadLink("tembro-output.zip", zip);
  a.click();
});
