// Runs one conversion a message, off the page's thread, in a fresh instance of the converter's
// module: its own memory and in-memory file system, so nothing of one file reaches the next.
// The module is fetched and compiled once, when the page opens ({load: true}); in the one-file
// page (tembro.html) the module's script and bytes come inside this worker's own source.
if (typeof createTembro === "undefined") importScripts("tembro_web.js");

let compiled = null;  // the compiling or compiled WebAssembly module

function compileModule() {
  if (compiled === null) {
    if (typeof self.tembroWasmBase64 === "string") {
      const text = atob(self.tembroWasmBase64);
      const bytes = new Uint8Array(text.length);
      for (let k = 0; k < text.length; ++k) bytes[k] = text.charCodeAt(k);
      compiled = WebAssembly.compile(bytes);
    } else {
      compiled = fetch("tembro_web.wasm").then((response) => {
        if (!response.ok) throw new Error("tembro_web.wasm: HTTP " + response.status);
        return WebAssembly.compileStreaming(response);
      });
    }
    compiled.catch(() => { compiled = null; });  // a later try may find the network back
  }
  return compiled;
}

function instantiate(console) {
  return createTembro({
    noInitialRun: true,
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, done) {
      compileModule().then((m) => WebAssembly.instantiate(m, imports)).then((instance) => done(instance));
      return {};
    },
    preRun: [
      (module) => {
        // The report is Shift JIS bytes: taken one byte at a time, never decoded here.
        module.FS.init(null, (byte) => { if (byte !== null) console.push(byte); }, () => {});
      },
    ],
  });
}

// The in-memory file system grows a large file by an eighth at a time, copying it whole each
// time: a 36 MB Q0 file would be copied some thirty times over. The Q0 file is given the size
// its FAL file names at once; any other file, and a Q0 file past that size, doubles.
function growFiles(FS, MEMFS, base) {
  let size;  // of the picture, once the FAL file is there
  MEMFS.expandFileStorage = (node, wanted) => {
    const room = node.contents ? node.contents.length : 0;
    if (room >= wanted) return;
    let grown = Math.max(wanted, 2 * room, 1 << 16);
    if (node.name === base + ".q0") {
      if (!size) size = falOf(FS, base);
      if (size && 3 * size.width * size.height >= wanted) grown = 3 * size.width * size.height;
    }
    const old = node.contents;
    node.contents = new Uint8Array(grown);
    if (node.usedBytes > 0) node.contents.set(old.subarray(0, node.usedBytes), 0);
  };
}

function falOf(FS, base) {
  try {
    return falSize(FS.readFile(base + ".fal"));
  } catch (e) {
    return null;
  }
}

// Width and height from a FAL file's second line; null where it holds none.
function falSize(bytes) {
  const lines = new TextDecoder("ascii").decode(bytes).split(/\r?\n/);
  const numbers = (lines[1] || "").trim().split(/\s+/).map(Number);
  if (numbers.length < 2 || !numbers.every(Number.isInteger)) return null;
  return { width: numbers[0], height: numbers[1] };
}

// Rows of the Q0 file written so far, posted while the run goes on (at most every 50 ms): the
// FAL file, written before the first row, gives the picture's size.
function reportProgress(FS, MEMFS, id, base) {
  // A file's node takes its operations from this table, made when the file system started.
  const operations = MEMFS.ops_table.file.stream;
  const write = operations.write;
  let last = -Infinity, size = null;
  operations.write = function (stream, ...rest) {
    const written = write.call(this, stream, ...rest);
    if (stream.node.name === base + ".q0") {
      const now = performance.now();
      if (now - last >= 50) {
        last = now;
        if (size === null) size = falOf(FS, base);
        if (size !== null && size.width > 0)
          self.postMessage({ id, progress: { rows: Math.floor(stream.node.usedBytes / (3 * size.width)), height: size.height } });
      }
    }
    return written;
  };
}

// A name the command line takes as a name: one that starts with '-' would be an option.
function argumentFor(name) {
  return name.startsWith("-") ? "./" + name : name;
}

self.onmessage = async (event) => {
  if (event.data.load) {
    try {
      await compileModule();
      self.postMessage({ loaded: true });
    } catch (error) {
      self.postMessage({ loaded: false, error: String(error) });
    }
    return;
  }
  const { id, name, bytes, options } = event.data;
  const console = [];
  try {
    const module = await instantiate(console);
    const FS = module.FS;
    const MEMFS = FS.filesystems.MEMFS;
    const dot = name.lastIndexOf(".");
    const base = dot > 0 ? name.slice(0, dot) : name;
    growFiles(FS, MEMFS, base);
    reportProgress(FS, MEMFS, id, base);
    FS.mkdir("/work");
    FS.chdir("/work");
    FS.writeFile(name, new Uint8Array(bytes));
    const started = performance.now();
    const status = module.callMain([...options, argumentFor(name)]);
    const milliseconds = performance.now() - started;
    const files = {};
    const transfer = [];
    for (const entry of FS.readdir("/work")) {
      if (entry === "." || entry === ".." || entry === name) continue;
      // The file's own storage, handed over without a copy: this instance is not used again.
      // A small file's storage may be a slice of the module's signed heap view: every file goes
      // out as bytes (Uint8Array), which is what the zip and the downloads take.
      const node = FS.lookupPath("/work/" + entry).node;
      const data = node.contents ? new Uint8Array(node.contents.buffer, node.contents.byteOffset, node.usedBytes) : new Uint8Array(0);
      files[entry] = data;
      if (!transfer.includes(data.buffer)) transfer.push(data.buffer);
    }
    const report = new Uint8Array(console);
    transfer.push(report.buffer);
    self.postMessage({ id, status, report, files, milliseconds }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
