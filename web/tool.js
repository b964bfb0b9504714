// Running the tool. toolCode holds what runs where the tool runs, a worker
// of the page's own or the page's thread: the system that the tool's
// WebAssembly calls (our own file layer: the image in, the record files and
// the two streams out, byte for byte), one run of the tool on one image, and
// the helpers' rules. The pool below hands each image to a worker made from
// that same code (worker.js), and where the engine refuses such a worker, runs
// it on the page's thread, an image at a time.

/**
 * What runs the tool, given as its own source to a worker (see poolOf): it
 * uses nothing from outside itself. Returns {rulesOf, runImage, check}.
 */
function toolCode() {
  const RECORD_INDEXES = 64;
  // The image's path for the tool: the page's own, so that any name the
  // user's file has is fine; the user sees their own name.
  const IMAGE_PATH = '/image/1';
  // The C library's numbers (Emscripten's: WASI's errors, Linux's flags).
  const E = {ACCES: 2, BADF: 8, INVAL: 28, NOENT: 44, NOTDIR: 54, NOTTY: 59, SPIPE: 70};
  const O_ACCMODE = 3;
  const O_CREAT = 0o100;
  const O_TRUNC = 0o1000;
  const O_APPEND = 0o2000;
  const AT_REMOVEDIR = 0x200;
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();

  /** The end of a run by exit(), thrown through the tool's frames. */
  class Exit {
    constructor(status) {
      this.status = status;
    }
  }

  /**
   * The system under one instance: the image (bytes) readable at IMAGE_PATH,
   * an empty working folder in which the tool makes its files, and its two
   * streams kept byte for byte. Returns the imports by their names (both
   * Emscripten's older and newer ones), and bind(instance) to be called
   * once the instance is made.
   */
  function systemOf(image) {
    let exports = null;
    const streams = {1: [], 2: []};
    // The working folder: name -> {chunks, size}.
    const files = new Map();
    const open = new Map();
    let nextFd = 3;
    let tempRet0 = 0;
    const heap = () => new Uint8Array(exports.memory.buffer);
    const view = () => new DataView(exports.memory.buffer);
    const text = (at) => {
      const bytes = heap();
      let end = at;
      while (bytes[end] !== 0) {
        ++end;
      }
      return decoder.decode(bytes.subarray(at, end));
    };
    const whole = (file) => {
      if (file.chunks.length !== 1) {
        const bytes = new Uint8Array(file.size);
        let at = 0;
        for (const chunk of file.chunks) {
          bytes.set(chunk, at);
          at += chunk.length;
        }
        file.chunks = [bytes];
      }
      return file.chunks[0] || new Uint8Array(0);
    };
    // What a path names: the image, a file of the working folder (a name
    // with no folder in it), or nothing.
    const place = (path) => {
      if (path === IMAGE_PATH) {
        return {image: true};
      }
      const name = path.replace(/^\.\//, '');
      return /^[^/]+$/.test(name) && name !== '.' && name !== '..' ? {name} : null;
    };
    const openAt = (path, flags) => {
      const at = place(path);
      const writing = (flags & O_ACCMODE) !== 0;
      if (at === null) {
        return writing || (flags & O_CREAT) ? -E.ACCES : -E.NOENT;
      }
      if (at.image) {
        if (writing || (flags & O_CREAT)) {
          return -E.ACCES;
        }
        open.set(nextFd, {bytes: () => image, at: 0});
        return nextFd++;
      }
      let file = files.get(at.name);
      if (file === undefined) {
        if (!(flags & O_CREAT)) {
          return -E.NOENT;
        }
        file = {chunks: [], size: 0};
        files.set(at.name, file);
      } else if (flags & O_TRUNC) {
        file.chunks = [];
        file.size = 0;
      }
      open.set(nextFd, {file, bytes: () => whole(file), at: 0, writing,
        append: (flags & O_APPEND) !== 0});
      return nextFd++;
    };
    const unlinkAt = (path, flags) => {
      const at = place(path);
      if (at === null || !at.name || !files.has(at.name)) {
        return at !== null && at.image ? -E.ACCES : -E.NOENT;
      }
      if (flags & AT_REMOVEDIR) {
        return -E.NOTDIR;
      }
      files.delete(at.name);
      return 0;
    };
    // The tool asks of a stat only whether its image is a folder, and the
    // image never is one: the fields are zero (mode 0, no folder), in the
    // part that both of Emscripten's layouts of the struct have.
    const statOf = (known, buffer) => {
      if (!known) {
        return -E.NOENT;
      }
      heap().fill(0, buffer, buffer + 64);
      return 0;
    };
    const seek = (fd, offset, whence, result) => {
      const stream = open.get(fd);
      if (stream === undefined) {
        return fd <= 2 ? E.SPIPE : E.BADF;
      }
      const size = stream.file ? stream.file.size : image.length;
      const base = whence === 0 ? 0 : whence === 1 ? stream.at : whence === 2 ? size : NaN;
      const to = base + offset;
      if (!(to >= 0)) {
        return E.INVAL;
      }
      stream.at = to;
      view().setUint32(result, to % 0x100000000, true);
      view().setUint32(result + 4, Math.floor(to / 0x100000000), true);
      return 0;
    };
    const write = (fd, iov, count, written) => {
      const stream = open.get(fd);
      if (!(fd in streams) && (stream === undefined || !stream.writing)) {
        return E.BADF;
      }
      let total = 0;
      for (let i = 0; i < count; ++i) {
        const at = view().getUint32(iov + 8 * i, true);
        const length = view().getUint32(iov + 8 * i + 4, true);
        total += length;
        // An empty piece (stdio's empty buffer) is not kept: a file
        // written in one piece is kept as it is, not copied.
        if (length === 0) {
          continue;
        }
        const bytes = heap().slice(at, at + length);
        if (fd in streams) {
          streams[fd].push(bytes);
          continue;
        }
        const file = stream.file;
        const start = stream.append ? file.size : stream.at;
        if (start === file.size) {
          file.chunks.push(bytes);
          file.size += length;
        } else {
          const grown = new Uint8Array(Math.max(file.size, start + length));
          grown.set(whole(file));
          grown.set(bytes, start);
          file.chunks = [grown];
          file.size = grown.length;
        }
        stream.at = start + length;
      }
      view().setUint32(written, total, true);
      return 0;
    };
    const read = (fd, iov, count, got) => {
      const stream = open.get(fd);
      let total = 0;
      if (stream !== undefined && !stream.writing) {
        const bytes = stream.bytes();
        for (let i = 0; i < count; ++i) {
          const at = view().getUint32(iov + 8 * i, true);
          const length = view().getUint32(iov + 8 * i + 4, true);
          const part = bytes.subarray(Math.min(stream.at, bytes.length),
              Math.min(stream.at + length, bytes.length));
          heap().set(part, at);
          stream.at += part.length;
          total += part.length;
          if (part.length < length) {
            break;
          }
        }
      } else if (fd !== 0) {
        return E.BADF;
      }
      view().setUint32(got, total, true);
      return 0;
    };
    // The end of the run: exit's work that the older Emscripten leaves to
    // its own JavaScript (the handlers, then the streams' buffers).
    const ending = () => {
      if (typeof exports.__funcs_on_exit === 'function') {
        exports.__funcs_on_exit();
      }
      if (typeof exports.__stdio_exit === 'function') {
        exports.__stdio_exit();
      } else if (typeof exports.fflush === 'function') {
        exports.fflush(0);
      }
    };
    const env = {
      __syscall_open: (path, flags) => openAt(text(path), flags),
      __syscall_openat: (dirfd, path, flags) => openAt(text(path), flags),
      __syscall_fcntl64: () => 0,
      __syscall_ioctl: () => -E.NOTTY,
      __syscall_fstat64: (fd, buffer) => statOf(fd <= 2 || open.has(fd), buffer),
      __syscall_stat64: (path, buffer) => statOf(place(text(path)) !== null, buffer),
      __syscall_lstat64: (path, buffer) => statOf(place(text(path)) !== null, buffer),
      __syscall_fstatat64: (dirfd, path, buffer) => statOf(place(text(path)) !== null, buffer),
      __syscall_newfstatat: (dirfd, path, buffer) => statOf(place(text(path)) !== null, buffer),
      __syscall_unlink: (path) => unlinkAt(text(path), 0),
      __syscall_rmdir: (path) => unlinkAt(text(path), AT_REMOVEDIR),
      __syscall_unlinkat: (dirfd, path, flags) => unlinkAt(text(path), flags),
      emscripten_memcpy_big: (to, from, size) => {
        heap().copyWithin(to, from, from + size);
        return to;
      },
      _emscripten_memcpy_js: (to, from, size) => {
        heap().copyWithin(to, from, from + size);
      },
      emscripten_resize_heap: () => 0,
      setTempRet0: (value) => {
        tempRet0 = value;
      },
      getTempRet0: () => tempRet0,
      exit: (status) => {
        ending();
        throw new Exit(status);
      },
      abort: () => {
        throw new WebAssembly.RuntimeError('abort');
      },
      _abort_js: () => {
        throw new WebAssembly.RuntimeError('abort');
      },
    };
    const wasi = {
      fd_write: write,
      fd_read: read,
      fd_close: (fd) => (open.delete(fd) || fd <= 2 ? 0 : E.BADF),
      // The offset as two halves (the older build) or one BigInt.
      fd_seek: (fd, ...rest) => rest.length === 4 ?
        seek(fd, (rest[0] >>> 0) + rest[1] * 0x100000000, rest[2], rest[3]) :
        seek(fd, Number(rest[0]), rest[1], rest[2]),
      proc_exit: (status) => {
        throw new Exit(status);
      },
    };
    return {
      imports: {env, wasi_snapshot_preview1: wasi},
      bind(instance) {
        exports = instance.exports;
        if (typeof exports.__wasm_call_ctors === 'function') {
          exports.__wasm_call_ctors();
        }
      },
      ending,
      Exit,
      output: () => join(streams[1]),
      error: () => join(streams[2]),
      file: (name) => (files.has(name) ? whole(files.get(name)) : null),
    };
  }

  /** Chunks as one array of bytes. */
  function join(chunks) {
    let size = 0;
    for (const chunk of chunks) {
      size += chunk.length;
    }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  /**
   * The names of the module's imports that the system does not answer: an
   * Emscripten of another version may ask for more.
   */
  function check(module) {
    const {imports} = systemOf(new Uint8Array(0));
    return WebAssembly.Module.imports(module)
        .filter((each) => each.kind === 'function' &&
          typeof (imports[each.module] || {})[each.name] !== 'function')
        .map((each) => `${each.module}.${each.name}`);
  }

  /**
   * A fresh instance of the module on a system of its own; a promise of
   * {instance, system}, which fails when it cannot be made or is not made in
   * seconds (an Error named 'TimeoutError').
   */
  function instantiate(module, image, seconds) {
    const system = systemOf(image);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const late = new Error(`not made within ${seconds} seconds`);
        late.name = 'TimeoutError';
        reject(late);
      }, seconds * 1000);
      WebAssembly.instantiate(module, system.imports).then((instance) => {
        clearTimeout(timer);
        system.bind(instance);
        resolve({instance, system});
      }, (e) => {
        clearTimeout(timer);
        reject(e);
      });
    });
  }

  /** The rules' functions of an instance, with JavaScript strings in and out. */
  function rulesOf(instance) {
    const exports = instance.exports;
    const heap = () => new Uint8Array(exports.memory.buffer);
    // Each argument is copied into the instance's memory for the call.
    function call(name, ...args) {
      const blocks = [];
      const values = args.map((arg) => {
        if (typeof arg === 'number' || typeof arg === 'boolean') {
          return Number(arg);
        }
        const bytes = typeof arg === 'string' ? encoder.encode(arg) : arg;
        const block = exports.malloc(bytes.length + 1);
        heap().set(bytes, block);
        heap()[block + bytes.length] = 0;
        blocks.push(block);
        return block;
      });
      const result = exports['quiltavo_web_' + name](...values);
      blocks.forEach((block) => exports.free(block));
      return result;
    }
    const text = (name, ...args) => {
      const at = call(name, ...args);
      const bytes = heap();
      let end = at;
      while (bytes[end] !== 0) {
        ++end;
      }
      return decoder.decode(bytes.subarray(at, end));
    };
    const line = (name, ...args) => text(name, ...args).replace(/\n$/, '');
    // The rules' own numbers, by name: the page writes none of them out.
    const value = (name) => call(name);
    const values = {
      place: {made: value('place_made'), freeFolder: value('place_free_folder'),
        recordFolder: value('place_record_folder'), file: value('place_file'),
        failed: value('place_failed')},
      search: {found: value('search_found'), failed: value('search_failed'),
        noFreeName: value('search_no_free_name')},
      verdict: {unpacked: value('verdict_unpacked'), unfinished: value('verdict_unfinished')},
      ask: {whatIs: value('ask_what_is'), probe: value('ask_probe'), run: value('ask_run'),
        removeIfEmpty: value('ask_remove_if_empty'), nothing: value('ask_nothing')},
      kind: {missing: value('kind_missing'), folder: value('kind_folder'), file: value('kind_file'),
        unreadable: value('kind_unreadable')},
      outcome: {unpacked: value('outcome_unpacked'), failed: value('outcome_failed'),
        skipped: value('outcome_skipped')},
      ending: {unreadableFolder: value('ending_unreadable_folder'), noImage: value('ending_no_image'),
        missing: value('ending_missing'), isFolder: value('ending_is_folder'),
        unreadable: value('ending_unreadable'), noFolder: value('ending_no_folder'),
        noFreeName: value('ending_no_free_name'), noTool: value('ending_no_tool'),
        stopped: value('ending_stopped'), ran: value('ending_ran')},
    };
    return {
      values,
      imageSize: () => call('image_size'),
      isRecordFileName: (name) => call('is_record_file_name', name) !== 0,
      isJapanese: (tag) => call('is_japanese', tag) !== 0,
      // The search for a free folder name, whose every answer is probe's:
      // what is at a name (values.place), maybe after a while. Returns the
      // name found and what probe gave for it, or the line of the failure.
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
      // One image's run as the rules take it, each of their questions
      // answered by system, maybe after a while: whatIs() what lies at the
      // path (values.kind), probe(folder) what stands at a folder's name
      // (values.place), run(folder) the run of the tool ({started, stopped,
      // status, output}), removeIfEmpty(folder). image: {position, count,
      // found ('image', 'unreadable' or 'no-image'), path, below, reason}.
      // Returns how it ended, {outcome (values.outcome), ending
      // (values.ending), folder ('' where none was found), base}; null where
      // whatIs answered null: the run is given up.
      async takeImage(image, system) {
        const id = call('image_start', image.position, image.count, image.found, image.path,
            image.below, image.reason);
        try {
          for (let ask = call('image_ask', id); ask !== values.ask.nothing;
            ask = call('image_ask', id)) {
            if (ask === values.ask.whatIs) {
              const kind = await system.whatIs();
              if (kind === null) {
                return null;
              }
              call('image_what_is', id, kind);
            } else if (ask === values.ask.probe) {
              call('image_probed', id, await system.probe(text('image_probe_name', id)));
            } else if (ask === values.ask.run) {
              const ran = await system.run(text('image_folder', id));
              call('image_ran', id, ran.started, ran.stopped, ran.status, ran.output,
                  ran.output.length);
            } else if (ask === values.ask.removeIfEmpty) {
              await system.removeIfEmpty(text('image_folder', id));
              call('image_removed', id);
            } else {
              throw new Error(`the rules ask ${ask}, which the page does not know`);
            }
          }
          return {outcome: call('image_outcome', id), ending: call('image_ending', id),
            folder: text('image_folder', id), base: text('image_base', id)};
        } finally {
          call('image_free', id);
        }
      },
      // Judges a run; its verdict and announced records follow.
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
      missingLine: (ja, image) => line('missing_line', ja, image),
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

  /** An instance for the rules alone, made once. */
  async function rulesInstance(module, seconds) {
    return rulesOf((await instantiate(module, new Uint8Array(0), seconds)).instance);
  }

  /**
   * Runs the tool on one image in a fresh instance, as one process on the
   * command line. Returns {run}: its exit status, output and error bytes,
   * verdict and record files ({name, bytes}), and where the tool stopped
   * inside (a trap, an abort), why: stopped; or {instance}: why no instance
   * was made ({memory}: no memory for it, {late}: not in time, {message}).
   */
  async function runImage(module, rules, bytes, seconds) {
    let made;
    try {
      made = await instantiate(module, bytes, seconds);
    } catch (e) {
      return {instance: {memory: e instanceof RangeError, late: e && e.name === 'TimeoutError',
        message: String(e && e.message || e)}};
    }
    const {instance, system} = made;
    const exports = instance.exports;
    let status = null;
    let stopped = null;
    try {
      // argv: the program's name and the image's path, on the tool's heap.
      const args = ['quiltavo', IMAGE_PATH].map((arg) => encoder.encode(arg + '\0'));
      const argv = exports.malloc(4 * (args.length + 1));
      const heap = new Uint8Array(exports.memory.buffer);
      const words = new DataView(exports.memory.buffer);
      args.forEach((arg, i) => {
        const at = exports.malloc(arg.length);
        heap.set(arg, at);
        words.setUint32(argv + 4 * i, at, true);
      });
      words.setUint32(argv + 4 * args.length, 0, true);
      // main(argc, argv) is exported as "main" by Debian 12's Emscripten
      // and as "__main_argc_argv" by Debian 13's.
      const main = exports.main || exports.__main_argc_argv;
      status = main(args.length, argv);
      system.ending();
    } catch (e) {
      if (e instanceof system.Exit) {
        status = e.status;
      } else {
        stopped = String(e && e.message || e);
      }
    }
    const output = system.output();
    const error = system.error();
    if (stopped !== null) {
      return {run: {status: -1, output, error, verdict: rules.values.verdict.unfinished,
        records: [], stopped}};
    }
    const verdict = rules.judge(output, status);
    const records = [];
    for (let index = 0; index < RECORD_INDEXES; ++index) {
      if (rules.announced(index)) {
        const name = rules.recordFileName(index);
        // An announced file that is not there is not offered.
        const file = system.file(name);
        if (file !== null) {
          records.push({name, bytes: file});
        }
      }
    }
    return {run: {status, output, error, verdict, records, stopped: null}};
  }

  return {IMAGE_PATH, check, rulesInstance, runImage};
}


// ---- The pool: workers of the page's own, or the page's thread --------------

/** What runs the tool on this thread: for the rules, and where no worker is. */
const TOOL = toolCode();

// A file given as empty is read whole, to see that it is one: a pipe or a
// device is given as empty too (size 0). WebKitGTK 2.50 refuses to read one
// (NotFoundError) and reads an empty file; Chromium 156 reads either as
// empty, so there the two cannot be told apart. Firefox 153 reads a device
// without end, and a pipe that no program writes never, every later read of
// a file in the browser (in every tab) waiting behind it until one does: a
// file given as empty is not read in Firefox. A read that does not end in
// READ_SECONDS fails its image.
const readsEmptyWhole = !/\) Gecko\/\d/.test(navigator.userAgent);

/**
 * An empty file's bytes (an empty buffer), read whole; a promise that fails
 * (an Error named 'NotAFileError') where the read fails or gives bytes, or
 * ('TimeoutError') where it does not end in READ_SECONDS.
 */
function emptyOf(file) {
  const failure = (message, name) => Object.assign(new Error(message), {name});
  return new Promise((done, fail) => {
    const reader = file.stream().getReader();
    const timer = setTimeout(() => {
      reader.cancel().catch(() => {});
      fail(failure(`not read within ${READ_SECONDS} seconds`, 'TimeoutError'));
    }, READ_SECONDS * 1000);
    const next = () => reader.read().then(({done: end, value}) => {
      if (end) {
        clearTimeout(timer);
        done(new ArrayBuffer(0));
      } else if (value.length > 0) {
        clearTimeout(timer);
        reader.cancel().catch(() => {});
        fail(failure('a file given as empty holds bytes', 'NotAFileError'));
      } else {
        next();
      }
    }, (e) => {
      clearTimeout(timer);
      fail(failure(String(e && e.message || e), 'NotAFileError'));
    });
    next();
  });
}

/**
 * The bytes of an image that the tool reads (no more), read from its file,
 * whose size was taken at the choice; a promise that fails ({name,
 * message}) where the file cannot be read whole. (An engine may give the
 * size of a file that goes later as 0 if it is first asked then.)
 */
function imageBytesOf(file, size, imageSize) {
  if (size === 0 && readsEmptyWhole) {
    return emptyOf(file).catch((e) => {
      throw {name: e && e.name, message: String(e && e.message || e)};
    });
  }
  const wanted = Math.min(size, imageSize);
  // Whole where it can be: Chromium's slice asks the browser, synchronously,
  // for the file's size (1-3 ms of the page's thread). Empty: read nothing.
  const part = size > 0 && size <= imageSize ? file : file.slice(0, wanted);
  return part.arrayBuffer().then((buffer) => {
    // A file that went or shrank since the choice may be read short (one
    // that grew, long: its first bytes).
    if (buffer.byteLength < wanted) {
      throw new DOMException('The file is shorter than when it was chosen.', 'NotReadableError');
    }
    return buffer.byteLength === wanted ? buffer : buffer.slice(0, wanted);
  }).catch((e) => {
    throw {name: e && e.name, message: String(e && e.message || e)};
  });
}

// A worker given this much (about 20 full images) is replaced once the
// pool is idle (retire in poolOf); the tests set less.
const RETIRE_BYTES = 32 * 1024 * 1024;
const retireBytes = () => window.quiltavoRetireBytes || RETIRE_BYTES;

/**
 * The pool that runs the tool on images: up to size workers, each made from
 * the page's own code and given the compiled module once; where the engine
 * makes none, the page's own thread runs the images, one at a time with a
 * moment for the browser before each. Each image is read here (a worker of
 * WebKitGTK's cannot read a File it is given) and its bytes handed over, as
 * the record files are handed back: transferred, not copied; a few images
 * are read ahead. run(file, size, owner) gives a promise of the job's answer
 * (TOOL.runImage's, {read: why} for a file that could not be read, or
 * {broke: why} for a worker that failed under it); cancel(owner) drops the
 * owner's jobs not yet begun, whose promises never settle. onChange(workers)
 * is told how many workers there are (0: the page's thread) once those being
 * made have started, at the start and after a worker is replaced.
 */
function poolOf(module, rules, size, seconds, onChange) {
  const source = `'use strict';\n(${workerCode})((${toolCode})());\n`;
  const blob = new Blob([source], {type: 'text/javascript'});
  const waiting = [];
  const idle = [];
  let workers = 0;
  let starting = 0;
  let onPage = false;
  let pageBusy = false;
  let nextJob = 1;

  // Told once every worker being made has started (or has not).
  const told = () => {
    if (starting === 0) {
      onChange(onPage ? 0 : workers);
    }
  };

  // A worker that could not be made, or did not start: where none is left,
  // the page's thread takes the jobs.
  function refused(worker) {
    if (worker !== null) {
      worker.terminate();
    }
    --starting;
    if (starting === 0 && workers === 0) {
      onPage = true;
    }
    told();
    pump();
  }

  /** Ends a worker that was ready: it is counted no more, nor idle. */
  function endWorker(worker) {
    worker.terminate();
    --workers;
    const index = idle.indexOf(worker);
    if (index >= 0) {
      idle.splice(index, 1);
    }
    worker.dead = true;
  }

  /** Starts a worker; it joins the idle ones once it says it is ready. */
  function startWorker() {
    ++starting;
    let worker = null;
    const url = URL.createObjectURL(blob);
    try {
      worker = new Worker(url);
    } catch (e) {
      URL.revokeObjectURL(url);
      refused(null);
      return;
    }
    let ready = false;
    const timer = setTimeout(() => {
      URL.revokeObjectURL(url);
      refused(worker);
    }, seconds * 1000);
    // A worker that fails under a job fails that job alone, and another
    // takes its place.
    const broke = (reason) => {
      if (!ready) {
        clearTimeout(timer);
        URL.revokeObjectURL(url);
        refused(worker);
        return;
      }
      endWorker(worker);
      if (worker.job && worker.job.resolve) {
        worker.job.resolve({broke: reason});
      }
      worker.job = null;
      told();
      startWorker();
    };
    worker.addEventListener('error', (e) => {
      e.preventDefault();
      broke(String(e.message || 'the worker stopped'));
    });
    worker.addEventListener('messageerror', () => broke('a message could not be read'));
    worker.addEventListener('message', (e) => {
      const message = e.data;
      if (message.kind === 'ready') {
        ready = true;
        clearTimeout(timer);
        URL.revokeObjectURL(url);
        --starting;
        ++workers;
        told();
        idle.push(worker);
        pump();
      } else if (message.kind === 'broken') {
        broke(message.message);
      } else if (message.kind === 'done' && worker.job && worker.job.id === message.id) {
        const job = worker.job;
        worker.job = null;
        idle.push(worker);
        job.resolve(message.answer);
        pump();
      }
    });
    worker.job = null;
    worker.given = 0;
    worker.postMessage({kind: 'start', module, seconds});
  }

  /** Reads the next few waiting images ahead of their turn. */
  function readAhead() {
    const ahead = Math.min(waiting.length, Math.max(workers, 1) + 1);
    for (let i = 0; i < ahead; ++i) {
      if (waiting[i].bytes === null) {
        waiting[i].bytes = imageBytesOf(waiting[i].file, waiting[i].size, rules.imageSize());
        waiting[i].bytes.catch(() => {});
      }
    }
  }

  /**
   * The next waiting job, its image read; null when its file cannot be read,
   * or when Clear took the jobs away before the page's own thread came to it.
   */
  async function nextRead() {
    if (waiting.length === 0) {
      return null;
    }
    readAhead();
    const job = waiting.shift();
    try {
      job.buffer = await job.bytes;
      return job;
    } catch (e) {
      job.resolve({read: e});
      return null;
    } finally {
      readAhead();
    }
  }

  /**
   * Once the pool is idle, each worker given retireBytes() of images is
   * replaced by a fresh one, its heap given back at once (Firefox collects
   * it seconds later). One given less is kept: a fresh worker's first run
   * is slower.
   */
  function retire() {
    if (waiting.length > 0 || starting > 0 || idle.length !== workers) {
      return;
    }
    for (const worker of idle.filter((each) => each.given >= retireBytes())) {
      endWorker(worker);
      startWorker();
    }
  }

  /** Gives the waiting jobs, in order, to whatever is free to run them. */
  function pump() {
    // Even while the workers start.
    readAhead();
    while (idle.length > 0 && waiting.length > 0) {
      // The one given most: its engine compiled most of its code.
      const worker = idle.reduce((a, b) => b.given > a.given ? b : a);
      idle.splice(idle.indexOf(worker), 1);
      // Taken while its image is read.
      worker.job = {resolve: null};
      nextRead().then((job) => {
        if (worker.dead) {
          // It failed meanwhile: the image goes to the next one free.
          if (job !== null) {
            job.bytes = Promise.resolve(job.buffer);
            waiting.unshift(job);
          }
        } else if (job === null) {
          worker.job = null;
          idle.push(worker);
        } else {
          worker.job = job;
          worker.given += job.buffer.byteLength;
          worker.postMessage({kind: 'run', id: job.id, bytes: job.buffer}, [job.buffer]);
          job.buffer = null;
        }
        pump();
      });
    }
    if (onPage && !pageBusy && waiting.length > 0) {
      pageBusy = true;
      breathe().then(nextRead).then((job) => job === null ? null :
        TOOL.runImage(module, rules, new Uint8Array(job.buffer), seconds).then((answer) => {
          job.buffer = null;
          job.resolve(answer);
        }, (e) => {
          job.resolve({broke: String(e && e.message || e)});
        })).finally(() => {
        pageBusy = false;
        pump();
      });
    }
    retire();
  }

  for (let i = 0; i < size; ++i) {
    startWorker();
  }
  return {
    run(file, size, owner) {
      return new Promise((resolve) => {
        waiting.push({id: nextJob++, file, size, owner, resolve, bytes: null, buffer: null});
        pump();
      });
    },
    cancel(owner) {
      for (let i = waiting.length - 1; i >= 0; --i) {
        if (waiting[i].owner === owner) {
          waiting.splice(i, 1);
        }
      }
    },
  };
}

/** The number of workers for this device: one for each core, one at least, four at most. */
function poolSize() {
  const cores = Number(navigator.hardwareConcurrency) || 1;
  return Math.max(1, Math.min(4, Math.floor(cores)));
}

/** Decodes the inlined WebAssembly; returns its bytes. */
function wasmBytes() {
  const text = atob(QUILTAVO_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    bytes[i] = text.charCodeAt(i);
  }
  return bytes;
}

// The rules' numbers that the page passes to them and compares (rules::Place
// and rules::Search), read from the WebAssembly at the start (see rulesOf).
let PLACE = null;
let SEARCH = null;
