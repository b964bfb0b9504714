// The page: the tool's own run, on the user's machine, plus a thin layer.
// One place runs the tool on one image and returns its output and record
// files (runTool); one place turns a run into what the user sees (showRun);
// one place saves (a zip everywhere, a chosen folder where the browser can).
// The folder's name, the judgement of a run and the lines about it are the
// helpers' rules, in the same WebAssembly as the tool (src/web_rules.cpp).
//
// Built into quiltavo.html by web/build_page.mjs, after fflate (the zip) and
// the tool's Emscripten module (createQuiltavo, QUILTAVO_WASM).
/* global fflate, createQuiltavo, QUILTAVO_WASM */
'use strict';

(() => {
  // The tool reads no more than an image's first 1.5 MiB.
  const IMAGE_SIZE = 0x180000;
  const RECORD_INDEXES = 64;

  // ---- What the browser can do, asked once --------------------------------

  // Writing into a folder that the user picks (the File System Access
  // API); not in a frame, where the picker is refused.
  const canPickFolder = typeof window.showDirectoryPicker === 'function' &&
      window.self === window.top;

  // ---- The page's own words -----------------------------------------------

  const WORDS = {
    en: {
      lead: 'Unpacks the record files of memory images on this device. ' +
          'Nothing is sent anywhere: the tool runs here, in the page.',
      dropHint: 'Drop images here, or choose them.',
      pick: 'Choose images',
      loading: 'Loading the tool…',
      ready: 'Ready.',
      results: 'Results',
      output: 'Console output',
      zip: (name) => `Download ${name}`,
      save: 'Save into a folder…',
      saving: 'Saving…',
      saved: 'Saved.',
      notSaved: (reason) => `Not saved: ${reason}`,
      offline: 'This page works offline, opened straight from disk, and makes no ' +
          'network request: its own rules forbid every connection.',
      broken: (reason) => `The tool could not be loaded: ${reason}`,
      stopped: (reason) => `The tool stopped: ${reason}`,
    },
    ja: {
      lead: 'この端末の上で、メモリイメージからレコードファイルを展開します。' +
          'どこにも送信しません。ツールはこのページの中で動きます。',
      dropHint: 'ここにイメージをドロップするか、選んでください。',
      pick: 'イメージを選ぶ',
      loading: 'ツールを読み込んでいます…',
      ready: '準備ができました。',
      results: '結果',
      output: 'コンソールの出力',
      zip: (name) => `${name} をダウンロード`,
      save: 'フォルダーに保存…',
      saving: '保存しています…',
      saved: '保存しました。',
      notSaved: (reason) => `保存しませんでした: ${reason}`,
      offline: 'このページは、ディスクから直接開いてもオフラインで動き、' +
          'ネットワークへの要求を一切しません。ページ自身の設定がすべての接続を禁じています。',
      broken: (reason) => `ツールを読み込めませんでした: ${reason}`,
      stopped: (reason) => `ツールが止まりました: ${reason}`,
    },
  };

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

  /** A fresh instance of the module; returns a promise of it. */
  function instantiate(compiled, settings) {
    return createQuiltavo(Object.assign({
      noInitialRun: true,
      // The module is compiled already: nothing is loaded from anywhere.
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
        return {};
      },
      print() {},
      printErr() {},
    }, settings));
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
      folderName: (image) => text('folder_name', image),
      folderCandidate: (base, attempt) => text('folder_candidate', base, attempt),
      maxFolderTries: () => call('max_folder_tries'),
      isRecordFileName: (name) => call('is_record_file_name', name) !== 0,
      isJapanese: (tag) => call('is_japanese', tag) !== 0,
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
      noFolderLine: (ja, image, reason) => line('no_folder_line', ja, image, reason),
      noFreeNameLine: (ja, image, base) => line('no_free_name_line', ja, image, base),
      summary: (ja, count, unpacked, skipped) =>
        text('summary', ja, count, unpacked, skipped).trim(),
      toolText: (bytes) => text('tool_text', bytes, bytes.length),
    };
  }

  // ---- One run of the tool ---------------------------------------------------

  /**
   * Runs the tool on one image in a fresh instance, as one process on the
   * command line; returns its exit status, output bytes and record files.
   */
  async function runTool(compiled, rules, name, bytes) {
    const out = [];
    const err = [];
    let status = null;
    const settings = {
      // The tool's streams, byte for byte.
      preRun: [(module) => module.FS.init(null, (b) => out.push(b), (b) => err.push(b))],
      onExit(code) {
        status = code;
      },
    };
    const module = await instantiate(compiled, settings);
    const fs = module.FS;
    fs.mkdir('/image');
    fs.mkdir('/run');
    // The image lies in a folder of its own and is named by its absolute
    // path, so that no name is taken for an option ("-h.img").
    const path = '/image/' + name;
    fs.writeFile(path, bytes);
    fs.chdir('/run');
    try {
      module.callMain([path]);
    } catch (e) {
      if (status === null) {
        throw e;
      }
    }
    const output = Uint8Array.from(out);
    // A run that never reached its end has no exit status of its own.
    const exitStatus = status === null ? -1 : status;
    const verdict = rules.judge(output, exitStatus);
    const records = [];
    for (let index = 0; index < RECORD_INDEXES; ++index) {
      const file = rules.recordFileName(index);
      if (rules.announced(index)) {
        // An announced file that is not there is not offered.
        try {
          records.push({name: file, bytes: fs.readFile('/run/' + file)});
        } catch (e) {
          continue;
        }
      }
    }
    return {status: exitStatus, output, error: Uint8Array.from(err), verdict, records};
  }

  // ---- The page --------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const languages = navigator.languages && navigator.languages.length ?
    navigator.languages : [navigator.language || 'en'];
  let japanese = false;
  let words = WORDS.en;

  /** Every element's own words, in the page's language. */
  function translate() {
    document.documentElement.lang = japanese ? 'ja' : 'en';
    for (const element of document.querySelectorAll('[data-text]')) {
      element.textContent = words[element.dataset.text];
    }
  }

  /** The zip of one image's folder: NAME/EX00.KMV ...; returns a Blob. */
  function zipOf(folder, records) {
    const files = {};
    for (const record of records) {
      files[folder + '/' + record.name] = [record.bytes, {level: 0}];
    }
    return new Blob([fflate.zipSync(files)], {type: 'application/zip'});
  }

  /** One image's part of the results: name, console text, verdict, zip. */
  function showRun(rules, item, run) {
    const li = document.createElement('li');
    const heading = document.createElement('h3');
    heading.textContent = item.name;
    const verdict = document.createElement('p');
    verdict.className = 'verdict';
    verdict.textContent = rules.resultLine(japanese, run, item.name, item.folder);
    li.className = run.verdict === 0 ? 'unpacked' : 'failed';
    const output = document.createElement('pre');
    output.className = 'console';
    output.setAttribute('aria-label', words.output + ': ' + item.name);
    output.textContent = rules.toolText(run.output) + rules.toolText(run.error);
    li.append(heading, verdict);
    if (run.records.length > 0) {
      const link = document.createElement('a');
      const blob = zipOf(item.folder, run.records);
      link.className = 'zip';
      link.href = URL.createObjectURL(blob);
      link.download = item.folder + '.zip';
      link.textContent = words.zip(link.download);
      link.quiltavoZip = blob;
      li.append(link);
    }
    li.append(output);
    return li;
  }

  /** Writes each run's records into a folder that the user picks. */
  async function saveIntoFolder(rules, runs) {
    const log = $('save-log');
    const lines = [];
    const say = (line) => {
      lines.push(line);
      log.textContent = lines.join('\n');
    };
    log.hidden = false;
    let root;
    try {
      root = await window.showDirectoryPicker({mode: 'readwrite', id: 'quiltavo'});
    } catch (e) {
      say(words.notSaved(e.message));
      return;
    }
    say(words.saving);
    const withRecords = runs.filter(({run}) => run.records.length > 0);
    let number = 0;
    for (const {item, run} of withRecords) {
      say(rules.imageLine(japanese, ++number, withRecords.length, item.name));
      try {
        const folder = await freeFolder(rules, root, item, say);
        if (folder === null) {
          continue;
        }
        for (const record of run.records) {
          await writeNew(folder.handle, record);
        }
        say(rules.resultLine(japanese, run, item.name, folder.name));
      } catch (e) {
        say(rules.noFolderLine(japanese, item.name, e.message));
      }
    }
    say(words.saved);
  }

  /**
   * The image's folder under root by the helpers' rule: the first name that
   * is free, or a folder that holds no record file; null where none is.
   */
  async function freeFolder(rules, root, item, say) {
    let taken = null;
    for (let attempt = 1; attempt <= rules.maxFolderTries(); ++attempt) {
      const name = rules.folderCandidate(item.folder, attempt);
      let handle = null;
      try {
        handle = await root.getDirectoryHandle(name);
      } catch (e) {
        if (e.name === 'TypeMismatchError') {
          taken = taken === null ? 1 : taken;
          continue;
        }
        if (e.name !== 'NotFoundError') {
          throw e;
        }
      }
      if (handle !== null && await holdsRecords(rules, handle)) {
        taken = taken === null ? 0 : taken;
        continue;
      }
      if (handle === null) {
        handle = await root.getDirectoryHandle(name, {create: true});
      }
      say(taken === null ? rules.folderLine(japanese, name) :
          rules.folderTakenLine(japanese, name, item.folder, taken));
      return {name, handle};
    }
    say(rules.noFreeNameLine(japanese, item.name, item.folder));
    return null;
  }

  /** Whether a folder holds a record file. */
  async function holdsRecords(rules, folder) {
    for await (const name of folder.keys()) {
      if (rules.isRecordFileName(name)) {
        return true;
      }
    }
    return false;
  }

  /** Writes one record file, never over a file that is there. */
  async function writeNew(folder, record) {
    try {
      await folder.getFileHandle(record.name);
      throw new Error(record.name);
    } catch (e) {
      if (e.name !== 'NotFoundError') {
        throw e;
      }
    }
    const file = await folder.getFileHandle(record.name, {create: true});
    const writable = await file.createWritable();
    await writable.write(record.bytes);
    await writable.close();
  }

  /** Unpacks each image in order, each in a run of its own. */
  async function unpackAll(compiled, rules, files) {
    const started = performance.now();
    const list = $('list');
    const progress = $('progress');
    const state = $('state');
    const runs = [];
    list.replaceChildren();
    $('results').hidden = false;
    $('save-row').hidden = true;
    $('save-log').hidden = true;
    $('summary').textContent = '';
    progress.max = files.length;
    progress.value = 0;
    progress.hidden = false;
    let unpacked = 0;
    let recordsReady = 0;
    // Only what the tool reads is read: a large file is never loaded whole.
    // The next image is read while the tool runs on this one.
    const read = (file) => file.slice(0, IMAGE_SIZE).arrayBuffer();
    let next = read(files[0]);
    for (let i = 0; i < files.length; ++i) {
      const file = files[i];
      state.textContent = rules.imageLine(japanese, i + 1, files.length, file.name);
      const item = {name: file.name, folder: rules.folderName(file.name)};
      const bytes = new Uint8Array(await next);
      next = i + 1 < files.length ? read(files[i + 1]) : null;
      const run = await runTool(compiled, rules, file.name, bytes);
      recordsReady = performance.now() - started;
      if (run.verdict === 0) {
        ++unpacked;
      }
      runs.push({item, run});
      list.append(showRun(rules, item, run));
      progress.value = i + 1;
    }
    const summary = $('summary');
    summary.textContent = rules.summary(japanese, files.length, unpacked, 0);
    // For the benchmark: from the files given to the last image's records
    // read out of its run, and to the summary.
    summary.dataset.recordsMilliseconds = String(recordsReady);
    summary.dataset.milliseconds = String(performance.now() - started);
    progress.hidden = true;
    state.textContent = words.ready;
    if (canPickFolder && runs.some(({run}) => run.records.length > 0)) {
      $('save-row').hidden = false;
      $('save').onclick = () => saveIntoFolder(rules, runs);
    }
    document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
  }

  /** Loads the tool and connects the file button and the drop area. */
  async function start() {
    const state = $('state');
    state.textContent = WORDS.en.loading;
    let compiled;
    let rules;
    try {
      compiled = await WebAssembly.compile(wasmBytes());
      rules = rulesOf(await instantiate(compiled, {}));
    } catch (e) {
      state.textContent = WORDS.en.broken(e.message);
      return;
    }
    japanese = rules.isJapanese(languages[0]);
    words = japanese ? WORDS.ja : WORDS.en;
    translate();
    // One choice at a time, in the order given.
    let busy = Promise.resolve();
    const take = (files) => {
      const list = Array.from(files);
      if (list.length > 0) {
        busy = busy.then(() => unpackAll(compiled, rules, list)).catch((e) => {
          $('progress').hidden = true;
          $('state').textContent = words.stopped(e.message);
        });
      }
    };
    const pick = $('pick');
    pick.addEventListener('change', () => {
      take(pick.files);
      pick.value = '';
    });
    // A file dropped beside the area is not opened in place of the page.
    for (const type of ['dragover', 'drop']) {
      window.addEventListener(type, (e) => e.preventDefault());
    }
    const drop = $('drop');
    drop.addEventListener('dragover', (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      take(e.dataTransfer.files);
    });
    pick.disabled = false;
    state.textContent = words.ready;
    performance.mark('quiltavo-ready');
    document.body.dataset.ready = 'true';
  }

  start();
})();
