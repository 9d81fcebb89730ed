// Runs one conversion a message, off the page's thread, in a fresh instance of the converter's
// module: its own memory and in-memory file system, so nothing of one file reaches the next.
importScripts("tembro_web.js");

let compiled = null;  // the WebAssembly module, compiled once

function instantiate(console) {
  return createTembro({
    noInitialRun: true,
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, done) {
      const ready = compiled
        ? Promise.resolve(compiled)
        : WebAssembly.compileStreaming(fetch("tembro_web.wasm")).then((m) => (compiled = m));
      ready.then((m) => WebAssembly.instantiate(m, imports)).then((instance) => done(instance));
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
// time: a 36 MB Q0 file would be copied some thirty times over. Doubling copies it about twice.
function growFilesByDoubling(MEMFS) {
  MEMFS.expandFileStorage = (node, wanted) => {
    const room = node.contents ? node.contents.length : 0;
    if (room >= wanted) return;
    const old = node.contents;
    node.contents = new Uint8Array(Math.max(wanted, 2 * room, 1 << 16));
    if (node.usedBytes > 0) node.contents.set(old.subarray(0, node.usedBytes), 0);
  };
}

// A name the command line takes as a name: one that starts with '-' would be an option.
function argumentFor(name) {
  return name.startsWith("-") ? "./" + name : name;
}

self.onmessage = async (event) => {
  const { id, name, bytes, options } = event.data;
  const console = [];
  try {
    const module = await instantiate(console);
    const FS = module.FS;
    growFilesByDoubling(FS.filesystems.MEMFS);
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
      const node = FS.lookupPath("/work/" + entry).node;
      const data = node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0);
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
