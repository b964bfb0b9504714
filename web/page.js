// The page: the tool's own run, on the user's machine, plus a thin layer.
// One place runs the tool on one image and returns its output and record
// files (runTool); one place turns a run into what the user sees (showItem);
// one place saves (a zip everywhere, a chosen folder where the browser can).
// The folder's name, the search for a free one, the judgement of a run and
// the lines about it are the helpers' rules, in the same WebAssembly as the
// tool (src/web_rules.cpp); the page only asks and answers.
//
// Every image gets a result of its own: a folder, a file that cannot be
// read, a tool that cannot be started or stops inside fails (or skips) that
// image alone. Results stay until Clear; each zip is made when its link is
// first clicked, and its address is revoked when its result goes.
//
// Built into quiltavo.html by web/build_page.mjs, after the tool's
// Emscripten module (createQuiltavo, QUILTAVO_WASM).
/* global createQuiltavo, QUILTAVO_WASM */
'use strict';

(() => {
  const RECORD_INDEXES = 64;
  // An instance not made in this time fails its image.
  const INSTANCE_SECONDS = 30;
  // The image's path inside the tool's file system: the page's own, so that
  // any name the user's file has is fine; the user sees their own name.
  const IMAGE_PATH = '/image/1';
  // rules::Place and rules::Search, in their order.
  const PLACE = {made: 0, freeFolder: 1, recordFolder: 2, file: 3, failed: 4};
  const SEARCH = {found: 1, failed: 2, noFreeName: 3};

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
      clear: 'Clear',
      zip: (name) => `Download ${name}`,
      zipAll: (count) => count === 1 ? 'Download the folder as one zip' :
        `Download all ${count} folders as one zip`,
      save: 'Save into a folder…',
      saving: 'Saving…',
      saved: 'Saved.',
      notSaved: (reason) => `Not saved: ${reason}`,
      savedSome: (failed, count) => `Not all saved: ${failed} of ${count} folders failed (see above).`,
      writeFailed: (file, folder, reason) => `FAILED: ${file} could not be written in ${folder}: ${reason}`,
      recordThere: (file, folder) => `FAILED: ${folder} holds ${file} already; nothing was written over it`,
      failures: (count) => count === 1 ? '1 image failed:' : `${count} images failed:`,
      progress: (done, count) => `${done} of ${count} images done`,
      unreadable: (image, reason) => `FAILED: ${image} could not be read: ${reason}`,
      trapped: (image, reason) => `FAILED: ${image}: the tool stopped inside the page: ${reason}`,
      noName: 'a file of this name cannot be read here',
      gone: 'the file is no longer there',
      notReadable: 'the browser could not read it (it may have changed or been removed)',
      aborted: 'the reading was stopped',
      memory: 'not enough memory',
      slow: `it did not start within ${INSTANCE_SECONDS} seconds`,
      offline: 'This page works offline, opened straight from disk, and makes no ' +
          'network request: its own rules forbid every connection.',
      broken: (reason) => `The tool could not be loaded: ${reason}`,
      stopped: (reason) => `The tool stopped: ${reason}`,
      language: 'Language',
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
      clear: 'クリア',
      zip: (name) => `${name} をダウンロード`,
      zipAll: (count) => count === 1 ? 'フォルダーを一つの zip でダウンロード' :
        `${count} 個のフォルダーすべてを一つの zip でダウンロード`,
      save: 'フォルダーに保存…',
      saving: '保存しています…',
      saved: '保存しました。',
      notSaved: (reason) => `保存しませんでした: ${reason}`,
      savedSome: (failed, count) =>
        `一部を保存できませんでした: ${count} 個のフォルダーのうち ${failed} 個が失敗しました（上の出力を参照）。`,
      writeFailed: (file, folder, reason) => `失敗: ${folder} に ${file} を書き込めません: ${reason}`,
      recordThere: (file, folder) => `失敗: ${folder} には既に ${file} があります。上書きしていません`,
      failures: (count) => `失敗したイメージ ${count} 個:`,
      progress: (done, count) => `イメージ ${count} 個のうち ${done} 個を処理しました`,
      unreadable: (image, reason) => `失敗: ${image} を読み込めません: ${reason}`,
      trapped: (image, reason) => `失敗: ${image}: ツールがページの中で停止しました: ${reason}`,
      noName: 'この名前のファイルはここでは読み込めません',
      gone: 'ファイルが見つかりません',
      notReadable: 'ブラウザーが読み込めませんでした（変更または削除された可能性があります）',
      aborted: '読み込みが中断されました',
      memory: 'メモリが足りません',
      slow: `${INSTANCE_SECONDS} 秒以内に起動しませんでした`,
      offline: 'このページは、ディスクから直接開いてもオフラインで動き、' +
          'ネットワークへの要求を一切しません。ページ自身の設定がすべての接続を禁じています。',
      broken: (reason) => `ツールを読み込めませんでした: ${reason}`,
      stopped: (reason) => `ツールが止まりました: ${reason}`,
      language: '言語',
    },
  };

  // ---- The page's language: the user's choice, else the browser's ------------

  const languages = navigator.languages && navigator.languages.length ?
    navigator.languages : [navigator.language || 'en'];
  // Storage may be refused (a page opened from disk, a private window).
  const stored = {
    get() {
      try {
        return window.localStorage.getItem('quiltavo-language');
      } catch (e) {
        return null;
      }
    },
    set(value) {
      try {
        window.localStorage.setItem('quiltavo-language', value);
      } catch (e) {
        // Not remembered: the choice holds for this page.
      }
    },
  };
  // Before the tool is loaded the browser's tag is read as the rules read
  // it (a tag "ja" or "ja-..."); the rules' own answer follows.
  let japanese = stored.get() !== null ? stored.get() === 'ja' : /^ja(-|_|$)/i.test(languages[0]);
  let words = japanese ? WORDS.ja : WORDS.en;
  const $ = (id) => document.getElementById(id);

  /** Every element's own words, in the page's language. */
  function translate() {
    document.documentElement.lang = japanese ? 'ja' : 'en';
    for (const element of document.querySelectorAll('[data-text]')) {
      element.textContent = words[element.dataset.text];
    }
    for (const button of document.querySelectorAll('#language button')) {
      button.setAttribute('aria-pressed', String((button.lang === 'ja') === japanese));
    }
  }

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

  // ---- Zips: stored, made here --------------------------------------------

  // CRC-32 (the zip's), eight bytes at a time.
  const CRC_TABLES = (() => {
    const tables = new Uint32Array(8 * 256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) {
        c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      }
      tables[n] = c;
    }
    for (let n = 0; n < 256; ++n) {
      for (let t = 1; t < 8; ++t) {
        const previous = tables[(t - 1) * 256 + n];
        tables[t * 256 + n] = tables[previous & 0xFF] ^ (previous >>> 8);
      }
    }
    return tables;
  })();

  function crc32(bytes) {
    const t = CRC_TABLES;
    let crc = 0xFFFFFFFF;
    let i = 0;
    const end8 = bytes.length - (bytes.length % 8);
    for (; i < end8; i += 8) {
      const a = (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24) ^ crc;
      crc = t[7 * 256 + (a & 0xFF)] ^ t[6 * 256 + ((a >>> 8) & 0xFF)] ^
          t[5 * 256 + ((a >>> 16) & 0xFF)] ^ t[4 * 256 + (a >>> 24)] ^
          t[3 * 256 + bytes[i + 4]] ^ t[2 * 256 + bytes[i + 5]] ^
          t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
    }
    for (; i < bytes.length; ++i) {
      crc = t[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
    }
    return (crc ^ 0xFFFFFFFF) >>> 0;
  }

  /** A little-endian header of size bytes: fields [offset, value, width]. */
  function header(size, fields) {
    const bytes = new Uint8Array(size);
    const view = new DataView(bytes.buffer);
    for (const [at, value, width] of fields) {
      if (width === 2) {
        view.setUint16(at, value, true);
      } else {
        view.setUint32(at, value, true);
      }
    }
    return bytes;
  }

  /**
   * One image's records as the part of a zip that does not depend on where
   * it stands: each record's local header and bytes, FOLDER/EX00.KMV ...,
   * names in UTF-8, no compression, in one Blob that holds the records from
   * now on. Returns {blob, size, entries}: each entry's name, check sum,
   * size and place in the blob, for the central directory and for a save.
   */
  function packOf(folder, records) {
    const encoder = new TextEncoder();
    const now = new Date();
    const time = now.getHours() << 11 | now.getMinutes() << 5 | now.getSeconds() >> 1;
    const date = (Math.max(now.getFullYear(), 1980) - 1980) << 9 | (now.getMonth() + 1) << 5 |
        now.getDate();
    const parts = [];
    const entries = [];
    let size = 0;
    for (const record of records) {
      const name = encoder.encode(folder + '/' + record.name);
      const crc = crc32(record.bytes);
      const length = record.bytes.length;
      // version 20, UTF-8 names (bit 11), stored
      const common = [[4, 20, 2], [6, 0x0800, 2], [8, 0, 2], [10, time, 2], [12, date, 2],
        [14, crc, 4], [18, length, 4], [22, length, 4], [26, name.length, 2], [28, 0, 2]];
      const local = header(30 + name.length, [[0, 0x04034B50, 4], ...common]);
      local.set(name, 30);
      entries.push({file: record.name, name, common, at: size,
        start: size + local.length, length});
      parts.push(local, record.bytes);
      size += local.length + length;
    }
    return {blob: new Blob(parts), size, entries};
  }

  /** The zip of packed images: their parts as they are, and the directory. */
  function zipOf(packs) {
    const parts = [];
    const central = [];
    let offset = 0;
    for (const pack of packs) {
      parts.push(pack.blob);
      for (const entry of pack.entries) {
        const record = header(46 + entry.name.length, [[0, 0x02014B50, 4], [4, 20, 2],
          ...entry.common.map(([at, value, width]) => [at + 2, value, width]),
          [32, 0, 2], [34, 0, 2], [36, 0, 2], [38, 0, 4], [42, offset + entry.at, 4]]);
        record.set(entry.name, 46);
        central.push(record);
      }
      offset += pack.size;
    }
    const count = central.length;
    const centralSize = central.reduce((sum, entry) => sum + entry.length, 0);
    const end = header(22, [[0, 0x06054B50, 4], [8, count, 2], [10, count, 2],
      [12, centralSize, 4], [16, offset, 4]]);
    return new Blob([...parts, ...central, end], {type: 'application/zip'});
  }

  // ---- The page --------------------------------------------------------------

  // Every result shown, in order; each item: {name, folder (null when the
  // image has none), state ('unpacked', 'failed', 'skipped'), run, line,
  // element, url}.
  let results = [];
  // The folders' names given among the results, folded for the systems
  // that do not tell "A" from "a".
  let folderNames = new Set();
  // The address of the zip of everything, while it lasts.
  let allUrl = null;
  let allTimer = null;
  let nextId = 1;

  // The results whose records wait to be packed as a zip's part, which the
  // page does between choices, one an idle moment: a zip asked for later is
  // made at once, of every image as of one.
  let packing = [];
  let choosing = false;

  /** Packs an image's records, if that is not done yet. */
  function pack(item) {
    if (item.pack === null && item.run !== null && item.run.records.length > 0) {
      item.pack = packOf(item.folder, item.run.records);
      item.run.records = item.pack.entries;
    }
    return item.pack;
  }

  /** Packs the results that wait, one at a time, while no choice runs. */
  function packLater() {
    if (choosing || packing.length === 0) {
      return;
    }
    setTimeout(() => {
      if (!choosing && packing.length > 0) {
        pack(packing.shift());
      }
      packLater();
    }, 0);
  }

  /** Asks the rules for a folder of the image's own among the results. */
  async function nameFolder(rules, image) {
    const base = rules.folderName(image);
    const found = await rules.searchFolder(base, async (name) => ({
      place: folderNames.has(name.toLowerCase()) ? PLACE.recordFolder : PLACE.made,
    }));
    if (found.state !== SEARCH.found) {
      // The names tried are the results' own: the line names the results.
      const failure = () => rules.noFreeNameLine(japanese, image, base, words.results);
      return {folder: null, failure};
    }
    folderNames.add(found.name.toLowerCase());
    return {folder: found.name, failure: null};
  }

  /** The reason a file could not be read, in the page's words. */
  function readReason(e) {
    switch (e && e.name) {
      case 'NotFoundError': return words.gone;
      case 'NotReadableError': return words.notReadable;
      case 'AbortError': return words.aborted;
      case 'EncodingError': return words.noName;
      default: return String(e && e.message || e);
    }
  }

  /** The reason an instance could not be made, in the page's words. */
  function instanceReason(e) {
    if (e instanceof RangeError) {
      return words.memory;
    }
    return String(e && e.message || e);
  }

  /** Revokes the zip of everything, if any. */
  function dropAllZip() {
    if (allUrl !== null) {
      URL.revokeObjectURL(allUrl);
      allUrl = null;
    }
    if (allTimer !== null) {
      clearTimeout(allTimer);
      allTimer = null;
    }
  }

  /** A link whose zip is made when it is first clicked. */
  function zipLink(item) {
    const link = document.createElement('a');
    link.className = 'zip';
    link.href = '#';
    link.download = item.folder + '.zip';
    link.addEventListener('click', () => {
      if (item.url === null) {
        item.url = URL.createObjectURL(zipOf([pack(item)]));
        link.href = item.url;
      }
    });
    return link;
  }

  /** The words of one result, in the page's language (again after a switch). */
  function wordItem(item) {
    item.element.querySelector('.verdict').textContent = item.line();
    const summary = item.element.querySelector('summary');
    if (summary) {
      summary.textContent = words.output;
    }
    const link = item.element.querySelector('a.zip');
    if (link) {
      link.textContent = words.zip(link.download);
    }
  }

  /** One image's part of the results: name, console text, verdict, zip. */
  function showItem(rules, item) {
    const li = document.createElement('li');
    li.id = 'result-' + nextId++;
    li.className = item.state;
    const heading = document.createElement('h3');
    heading.textContent = item.name;
    li.append(heading);
    // The console text first, folded but for a failure: the verdict's
    // "(see above)" is right.
    if (item.run !== null) {
      const details = document.createElement('details');
      details.open = item.state === 'failed';
      const summary = document.createElement('summary');
      const output = document.createElement('pre');
      output.className = 'console';
      const shown = rules.toolText(item.run.output) + rules.toolText(item.run.error);
      // The user sees their own name where the tool names its path.
      output.textContent = shown.split(IMAGE_PATH).join(item.name);
      details.append(summary, output);
      li.append(details);
    }
    const verdict = document.createElement('p');
    verdict.className = 'verdict';
    li.append(verdict);
    if (item.run !== null && item.folder !== null && item.run.records.length > 0) {
      li.append(zipLink(item));
    }
    item.element = li;
    wordItem(item);
    return li;
  }

  /** The list of failures, each a link to its result. */
  function showFailures() {
    const failed = results.filter((item) => item.state === 'failed');
    const nav = $('failures');
    nav.hidden = failed.length === 0;
    const list = document.createElement('ul');
    for (const item of failed) {
      const li = document.createElement('li');
      const link = document.createElement('a');
      link.href = '#' + item.element.id;
      link.textContent = item.name;
      li.append(link);
      list.append(li);
    }
    $('failures-heading').textContent = words.failures(failed.length);
    $('failures-list').replaceWith(list);
    list.id = 'failures-list';
  }

  /** What stands beside the results: save links, failures. */
  function showActions() {
    const saveable = results.filter((item) => item.folder !== null && item.run !== null &&
        item.run.records.length > 0);
    $('actions').hidden = results.length === 0;
    const all = $('zip-all');
    all.hidden = saveable.length === 0;
    all.textContent = words.zipAll(saveable.length);
    $('save').hidden = !canPickFolder || saveable.length === 0;
    showFailures();
  }

  /** Removes every result and frees its zips. */
  function clearAll() {
    for (const item of results) {
      if (item.url !== null) {
        URL.revokeObjectURL(item.url);
        item.url = null;
      }
    }
    dropAllZip();
    packing = [];
    results = [];
    folderNames = new Set();
    $('list').replaceChildren();
    $('summary').textContent = '';
    $('save-log').hidden = true;
    $('save-log').textContent = '';
    $('results').hidden = true;
    $('state').textContent = words.ready;
  }

  /** Writes each result's records into a folder that the user picks. */
  async function saveIntoFolder(rules) {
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
    const saving = results.filter((item) => item.folder !== null && item.run !== null &&
        item.run.records.length > 0);
    let number = 0;
    let failed = 0;
    for (const item of saving) {
      say(rules.imageLine(japanese, ++number, saving.length, item.name));
      pack(item);
      const folder = await freeFolder(rules, root, item, say);
      if (folder === null) {
        ++failed;
        continue;
      }
      let written = true;
      for (const record of item.run.records) {
        const failure = await writeNew(folder.handle, record.file,
            item.pack.blob.slice(record.start, record.start + record.length));
        if (failure !== null) {
          say(failure.there ? words.recordThere(record.file, folder.name) :
            words.writeFailed(record.file, folder.name, failure.reason));
          written = false;
          break;
        }
      }
      if (written) {
        say(rules.resultLine(japanese, item.run, item.name, folder.name));
      } else {
        ++failed;
      }
    }
    say(failed === 0 ? words.saved : words.savedSome(failed, saving.length));
  }

  /**
   * The image's folder under root by the helpers' search: the first name
   * that is free, or a folder that holds no record file; null where none
   * is, the line saying why said.
   */
  async function freeFolder(rules, root, item, say) {
    const probe = async (name) => {
      try {
        const handle = await root.getDirectoryHandle(name);
        return {place: await holdsRecords(rules, handle) ? PLACE.recordFolder : PLACE.freeFolder,
          handle};
      } catch (e) {
        if (e.name === 'TypeMismatchError') {
          return {place: PLACE.file};
        }
        if (e.name !== 'NotFoundError') {
          return {place: PLACE.failed, error: e};
        }
      }
      try {
        return {place: PLACE.made, handle: await root.getDirectoryHandle(name, {create: true})};
      } catch (e) {
        return {place: PLACE.failed, error: e};
      }
    };
    const found = await rules.searchFolder(item.folder, probe);
    if (found.state === SEARCH.found) {
      say(found.why < 0 ? rules.folderLine(japanese, found.name) :
        rules.folderTakenLine(japanese, found.name, item.folder, found.why));
      return {name: found.name, handle: found.answer.handle};
    }
    if (found.state === SEARCH.failed) {
      say(rules.noFolderLine(japanese, item.name, found.answer.error.message));
    } else {
      say(rules.noFreeNameLine(japanese, item.name, item.folder, root.name));
    }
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

  /**
   * Writes one record file (bytes: a Blob), never over a file that is
   * there. Returns null, or what went wrong: {there} a file of that name is there, {reason}.
   */
  async function writeNew(folder, name, bytes) {
    try {
      await folder.getFileHandle(name);
      return {there: true};
    } catch (e) {
      if (e.name !== 'NotFoundError') {
        return {there: e.name === 'TypeMismatchError', reason: e.message};
      }
    }
    let writable = null;
    try {
      const file = await folder.getFileHandle(name, {create: true});
      writable = await file.createWritable();
      await writable.write(bytes);
      await writable.close();
      return null;
    } catch (e) {
      if (writable !== null) {
        await writable.abort().catch(() => {});
      }
      return {there: false, reason: e.message};
    }
  }

  /** A moment for the browser between images: input, painting. */
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  const breathe = () => new Promise((done) => {
    waiting.push(done);
    channel.port2.postMessage(0);
  });

  /** Whether each given entry is a folder, where the drop tells. */
  function folderFlags(items, count) {
    const flags = new Array(count).fill(false);
    if (!items) {
      return flags;
    }
    const files = Array.from(items).filter((item) => item.kind === 'file');
    if (files.length !== count) {
      return flags;
    }
    files.forEach((item, i) => {
      const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
      flags[i] = entry !== null && entry.isDirectory === true;
    });
    return flags;
  }

  /** Unpacks each image in order, each in a run of its own. */
  async function unpackAll(tool, rules, choice) {
    const {files, folders, at} = choice;
    const since = () => performance.now() - at;
    choosing = true;
    choice.n = ++choicesMade;
    mark(`quiltavo:choice:${choice.n}:start`, at);
    const list = $('list');
    const progress = $('progress');
    const state = $('state');
    dropAllZip();
    $('results').hidden = false;
    $('summary').textContent = '';
    progress.max = files.length;
    progress.value = 0;
    progress.hidden = false;
    let unpacked = 0;
    let skipped = 0;
    let recordsReady = 0;
    let spoken = -1;
    const imageSize = rules.imageSize();
    // Only what the tool reads is read: a large file is never loaded whole.
    const read = (i) => folders[i] ? null : files[i].slice(0, imageSize).arrayBuffer();
    let next = read(0);
    if (next !== null) {
      next.catch(() => {});
    }
    for (let i = 0; i < files.length; ++i) {
      const file = files[i];
      // The live region speaks in steps of a tenth.
      const step = files.length <= 10 ? i : Math.floor(10 * i / files.length);
      if (step !== spoken) {
        spoken = step;
        state.textContent = files.length <= 10 ?
          rules.imageLine(japanese, i + 1, files.length, file.name) :
          words.progress(i, files.length);
      }
      const item = {name: file.name, folder: null, state: 'failed', run: null, line: null,
        element: null, url: null, pack: null};
      const reading = next;
      // The next image is read while the tool runs on this one.
      next = i + 1 < files.length ? read(i + 1) : null;
      if (next !== null) {
        next.catch(() => {});
      }
      if (folders[i]) {
        item.state = 'skipped';
        item.line = () => rules.isFolderLine(japanese, item.name);
        ++skipped;
      } else {
        await runOne(tool, rules, item, reading);
        if (item.state === 'unpacked') {
          ++unpacked;
        }
      }
      recordsReady = since();
      const id = nextId;
      mark(`quiltavo:image:${id}:records`);
      results.push(item);
      const li = showItem(rules, item);
      li.dataset.id = String(id);
      li.dataset.recordsMs = String(recordsReady);
      list.append(li);
      mark(`quiltavo:image:${id}:shown`);
      li.dataset.shownMs = String(since());
      packing.push(item);
      progress.value = i + 1;
      await breathe();
    }
    const summary = $('summary');
    choice.summary = () => rules.summary(japanese, files.length, unpacked, skipped);
    summary.textContent = choice.summary();
    lastChoice = choice;
    // For the benchmark: from the choice's event to the last image's records
    // read out of its run, and to the summary.
    summary.dataset.recordsMilliseconds = String(recordsReady);
    summary.dataset.milliseconds = String(since());
    progress.hidden = true;
    state.textContent = words.ready;
    showActions();
    choosing = false;
    packLater();
    mark(`quiltavo:choice:${choice.n}:end`);
    document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
  }

  let lastChoice = null;
  // The choices made, for their marks' numbers.
  let choicesMade = 0;

  /** A mark on the page's timeline, for the bench (performance.getEntriesByType). */
  function mark(name, startTime) {
    try {
      performance.mark(name, startTime === undefined ? undefined : {startTime});
    } catch (e) {
      performance.mark(name);
    }
  }

  /** One image: read, named, run, judged; item tells the result. */
  async function runOne(tool, rules, item, reading) {
    let bytes;
    try {
      bytes = new Uint8Array(await reading);
    } catch (e) {
      item.line = () => words.unreadable(item.name, readReason(e));
      return;
    }
    const named = await nameFolder(rules, item.name);
    if (named.folder === null) {
      item.line = named.failure;
      return;
    }
    item.folder = named.folder;
    let instance;
    try {
      instance = await tool.take();
    } catch (e) {
      const reason = instanceReason(e);
      item.line = () => rules.noToolLine(japanese, reason);
      return;
    }
    item.run = runTool(instance.module, instance.io, rules, bytes);
    if (item.run.stopped !== null) {
      item.line = () => words.trapped(item.name, item.run.stopped);
      return;
    }
    item.state = item.run.verdict === 0 ? 'unpacked' : 'failed';
    item.line = () => rules.resultLine(japanese, item.run, item.name, item.folder);
  }

  /** The zip of every folder among the results, made when its link is clicked. */
  function zipAll(link) {
    dropAllZip();
    const folders = results.filter((item) => item.folder !== null && item.run !== null &&
        item.run.records.length > 0).map(pack);
    allUrl = URL.createObjectURL(zipOf(folders));
    link.href = allUrl;
    // Released when the download has had its time; made again when asked.
    allTimer = setTimeout(() => {
      dropAllZip();
      link.href = '#';
    }, 60000);
  }

  /** Sets the page's language and words everything again. */
  function setLanguage(rules, ja) {
    japanese = ja;
    words = japanese ? WORDS.ja : WORDS.en;
    translate();
    if (rules !== null) {
      for (const item of results) {
        wordItem(item);
      }
      if (lastChoice !== null && results.length > 0) {
        $('summary').textContent = lastChoice.summary();
      }
      showActions();
      if ($('pick').disabled === false) {
        $('state').textContent = words.ready;
      }
    }
  }

  /** Loads the tool and connects the file button and the drop area. */
  async function start() {
    const state = $('state');
    translate();
    let rules = null;
    for (const button of document.querySelectorAll('#language button')) {
      button.addEventListener('click', () => {
        stored.set(button.lang);
        setLanguage(rules, button.lang === 'ja');
      });
    }
    state.textContent = words.loading;
    // The words are painted before the WebAssembly is compiled.
    await new Promise((done) => setTimeout(done, 0));
    let compiled;
    try {
      compiled = await WebAssembly.compile(wasmBytes());
      rules = rulesOf(await instantiate(compiled, {}));
    } catch (e) {
      state.textContent = words.broken(e.message);
      return;
    }
    if (stored.get() === null) {
      setLanguage(rules, rules.isJapanese(languages[0]));
    }
    // The instance for the next image is made while the page waits.
    const tool = {
      spare: makeInstance(compiled),
      take() {
        const taken = this.spare;
        this.spare = null;
        return taken.finally(() => {
          this.spare = makeInstance(compiled);
        });
      },
    };
    // One choice at a time, in the order given.
    let busy = Promise.resolve();
    const take = (files, items, at) => {
      const list = Array.from(files);
      if (list.length > 0) {
        const choice = {files: list, folders: folderFlags(items, list.length), at};
        busy = busy.then(() => unpackAll(tool, rules, choice)).catch((e) => {
          choosing = false;
          packLater();
          $('progress').hidden = true;
          $('state').textContent = words.stopped(e.message);
        });
      }
    };
    const pick = $('pick');
    pick.addEventListener('change', (e) => {
      take(pick.files, null, e.timeStamp);
      // The same file may be chosen again.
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
      take(e.dataTransfer.files, e.dataTransfer.items, e.timeStamp);
    });
    $('clear').addEventListener('click', clearAll);
    $('zip-all').addEventListener('click', (e) => zipAll(e.currentTarget));
    $('save').addEventListener('click', () => saveIntoFolder(rules));
    pick.disabled = false;
    state.textContent = words.ready;
    mark('quiltavo:ready');
    document.body.dataset.ready = 'true';
  }

  start();
})();
