// Running the tool: the WebAssembly compiled once and instantiated for each
// run, the helpers' rules called in their own instance, and one run of the
// tool on one image (runTool), its output and record files out.

const RECORD_INDEXES = 64;
// The image's path inside the tool's file system: the page's own, so that
// any name the user's file has is fine; the user sees their own name.
const IMAGE_PATH = '/image/1';
// rules::Place and rules::Search, in their order.
const PLACE = {made: 0, freeFolder: 1, recordFolder: 2, file: 3, failed: 4};
const SEARCH = {found: 1, failed: 2, noFreeName: 3};

// ---- The WebAssembly: compiled once, instantiated for each run ------------

/** Decodes the inlined WebAssembly; returns its bytes. */
function wasmBytes() {
  const text = atob(QUILTAVO_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    bytes[i] = text.charCodeAt(i);
  }
  return bytes;
}

/**
 * A fresh instance of the module; returns a promise of it, which fails
 * when the instance cannot be made or is not made in time.
 */
function instantiate(compiled, settings) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(words.slow)), INSTANCE_SECONDS * 1000);
    const fail = (e) => {
      clearTimeout(timer);
      reject(e);
    };
    createQuiltavo(Object.assign({
      noInitialRun: true,
      // The module is compiled already: nothing is loaded from anywhere.
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled), fail);
        return {};
      },
      print() {},
      printErr() {},
    }, settings)).then((module) => {
      clearTimeout(timer);
      resolve(module);
    }, fail);
  });
}

// ---- The helpers' rules, called in their own instance ---------------------

/** The rules' functions, with JavaScript strings in and out. */
function rulesOf(module) {
  const encoder = new TextEncoder();
  // Each argument is copied into the module's memory for the call.
  function call(name, ...args) {
    const blocks = [];
    const values = args.map((arg) => {
      if (typeof arg === 'number' || typeof arg === 'boolean') {
        return Number(arg);
      }
      const bytes = typeof arg === 'string' ? encoder.encode(arg) : arg;
      const block = module._malloc(bytes.length + 1);
      module.writeArrayToMemory(bytes, block);
      module.writeArrayToMemory([0], block + bytes.length);
      blocks.push(block);
      return block;
    });
    const result = module['_quiltavo_web_' + name](...values);
    blocks.forEach((block) => module._free(block));
    return result;
  }
  const text = (name, ...args) => module.UTF8ToString(call(name, ...args));
  const line = (name, ...args) => text(name, ...args).replace(/\n$/, '');
  return {
    imageSize: () => call('image_size'),
    folderName: (image) => text('portable_name', text('folder_name', image)),
    portableName: (name) => text('portable_name', name),
    isRecordFileName: (name) => call('is_record_file_name', name) !== 0,
    isJapanese: (tag) => call('is_japanese', tag) !== 0,
    // The search for a free folder name, whose every answer is probe's:
    // what is at a name (PLACE), maybe after a while. Returns the name
    // found and what probe gave for it, or the line of the failure.
    async searchFolder(base, probe) {
      const id = call('folder_search_start', base);
      try {
        let answer;
        do {
          answer = await probe(text('folder_search_name', id));
        } while (call('folder_search_next', id, answer.place) !== 0);
        const name = text('folder_search_name', id);
        return {state: call('folder_search_state', id), why: call('folder_search_why', id),
          name, answer};
      } finally {
        call('folder_search_free', id);
      }
    },
    // Judges a run; its verdict (0 unpacked) and announced records follow.
    judge: (out, status) => call('judge', out, out.length, status),
    announced: (index) => call('announced', index) !== 0,
    recordFileName: (index) => text('record_file_name', index),
    resultLine: (ja, run, image, folder) =>
      line('result_line', run.output, run.output.length, run.status, ja, image, folder),
    imageLine: (ja, number, count, image) => line('image_line', ja, number, count, image),
    folderLine: (ja, folder) => line('folder_line', ja, folder),
    folderTakenLine: (ja, folder, first, why) =>
      line('folder_taken_line', ja, folder, first, why),
    isFolderLine: (ja, image) => line('is_folder_line', ja, image),
    noFolderLine: (ja, image, reason) => line('no_folder_line', ja, image, reason),
    noFreeNameLine: (ja, image, base, folder) =>
      line('no_free_name_line', ja, image, base, folder),
    noToolLine: (ja, reason) => line('no_tool_line', ja, 'quiltavo', reason),
    summary: (ja, count, unpacked, skipped) =>
      text('summary', ja, count, unpacked, skipped).trim(),
    toolText: (bytes) => text('tool_text', bytes, bytes.length),
    // A folder stands for its images: the rules' walk of the trees that
    // the page read (each {name, kind 'folder', 'file' or 'other',
    // children, error}), in the order given. Returns each tree's items,
    // {found: 'image', 'unreadable' or 'no-image', path, below, reason},
    // and the line of what the walks passed over in both languages.
    walkTrees(trees) {
      const id = call('walk_start');
      try {
        const found = [];
        let count = 0;
        for (const tree of trees) {
          const hand = (node, path) => {
            call('walk_listing', id, path, node.error === null, node.error || '');
            for (const child of node.children) {
              call('walk_name', id, path, child.name,
                  child.kind === 'folder' ? 'folder' : child.kind === 'file' ? 'file' : 'other');
              if (child.kind === 'folder') {
                hand(child, path + '/' + child.name);
              }
            }
          };
          hand(tree, tree.name);
          const total = call('walk', id, tree.name);
          const items = [];
          for (; count < total; ++count) {
            items.push({found: text('walk_found', id, count), path: text('walk_path', id, count),
              below: text('walk_below', id, count), reason: text('walk_reason', id, count)});
          }
          found.push(items);
        }
        return {found, passed: {en: line('walk_passed_over_line', id, false),
          ja: line('walk_passed_over_line', id, true)}};
      } finally {
        call('walk_free', id);
      }
    },
    unreadableFolderLine: (ja, folder, reason) =>
      line('unreadable_folder_line', ja, folder, reason),
    noImageInFolderLine: (ja, folder) => line('no_image_in_folder_line', ja, folder),
  };
}

// ---- One run of the tool ---------------------------------------------------

/** The bytes of a file in the tool's file system, as a view (no copy). */
function fileBytes(fs, path) {
  const node = fs.lookupPath(path).node;
  if (node.contents instanceof Uint8Array) {
    return node.contents.subarray(0, node.usedBytes);
  }
  return fs.readFile(path);
}

/**
 * Runs the tool on one image in a fresh instance, as one process on the
 * command line; returns its exit status, output bytes and record files,
 * and where the tool stopped inside (a trap, an abort), why: stopped.
 */
function runTool(module, io, rules, bytes) {
  const fs = module.FS;
  let stopped = null;
  try {
    fs.mkdir('/image');
    fs.mkdir('/run');
    // The image is the file system's own now: no copy.
    fs.writeFile(IMAGE_PATH, bytes, {canOwn: true});
    fs.chdir('/run');
    module.callMain([IMAGE_PATH]);
  } catch (e) {
    if (io.status === null) {
      stopped = String(e && e.message || e);
    }
  }
  if (io.status === null && io.aborted !== null) {
    stopped = io.aborted;
  }
  const output = Uint8Array.from(io.out);
  const error = Uint8Array.from(io.err);
  if (stopped !== null) {
    return {status: -1, output, error, verdict: 3, records: [], stopped};
  }
  // A run that never reached its end has no exit status of its own.
  const exitStatus = io.status === null ? -1 : io.status;
  const verdict = rules.judge(output, exitStatus);
  const records = [];
  for (let index = 0; index < RECORD_INDEXES; ++index) {
    if (rules.announced(index)) {
      const file = rules.recordFileName(index);
      // An announced file that is not there is not offered.
      try {
        records.push({name: file, bytes: fileBytes(fs, '/run/' + file)});
      } catch (e) {
        continue;
      }
    }
  }
  return {status: exitStatus, output, error, verdict, records, stopped: null};
}

/** The settings of a fresh instance, with the streams it writes to. */
function makeInstance(compiled) {
  const io = {out: [], err: [], status: null, aborted: null};
  const settings = {
    // The tool's streams, byte for byte.
    preRun: [(module) => module.FS.init(null, (b) => io.out.push(b), (b) => io.err.push(b))],
    onExit(code) {
      io.status = code;
    },
    onAbort(what) {
      io.aborted = String(what || 'abort');
    },
  };
  const made = instantiate(compiled, settings).then((module) => ({module, io}));
  // A spare that nobody asks for again fails unseen.
  made.catch(() => {});
  return made;
}
