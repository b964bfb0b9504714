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
//
// This file: the state (the results, the choices), choosing, Clear and
// the start; it comes last in the page's script.
/* global createQuiltavo, QUILTAVO_WASM */

// ---- The page --------------------------------------------------------------

// Every result shown, in order; each item: {name, folder (null when the
// image has none), state ('unpacked', 'failed', 'skipped'), run, line,
// element, url}.
let results = [];
// The folders' names given among the results, folded for the systems
// that do not tell "A" from "a".
let folderNames = new Set();
let nextId = 1;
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
let choosing = false;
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
