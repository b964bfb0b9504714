// The page: the tool's own run, on the user's machine, plus a thin layer.
// One place runs the tool on one image and returns its output and record
// files (runJob in tool.js, in a worker); one place turns a run into what the
// user sees (showItem, view.js); one place saves (save.js: a zip everywhere, a
// chosen folder where the browser can). The folder's name, the search for a
// free one, the judgement of a run and the lines about it are the helpers'
// rules, in the same WebAssembly as the tool (src/web_rules.cpp); the page
// only asks and answers.
//
// Every image gets a result of its own: a folder, a file that cannot be
// read, a tool that cannot be started or stops inside fails (or skips) that
// image alone. Results stay until Clear; each zip is made when its link is
// first clicked, and its address is revoked when its result goes.
//
// This file: the state (the choices and their results), choosing, Clear and
// the start; it comes last in the page's script (see build_page.mjs).

// ---- The state, all of it ---------------------------------------------------

// Every result shown, in order, until Clear; each item: {id, name, folder
// (null when the image has none), state ('unpacked', 'failed', 'skipped'),
// run, line, element, url, pack}.
let results = [];
// The folders' names given among the results, folded for the systems
// that do not tell "A" from "a".
let folderNames = new Set();
// The choices: the one that runs, those that wait for it (in the order
// made), the last one ended (whose summary stands), and their count. Each:
// {n, files, sizes, folders, at, shown, stopped, stop, stopping, summary}.
const choices = {running: null, waiting: [], last: null, made: 0};
// A choice that Clear stopped, what the state line says of it.
let stoppedNote = null;
// While a choice runs, save.js packs nothing.
let choosing = false;
// The number of each result, its data-id.
let nextId = 1;

/** A mark on the page's timeline, for the bench (performance.getEntries). */
function mark(name, startTime) {
  try {
    performance.mark(name, startTime === undefined ? undefined : {startTime});
  } catch (e) {
    performance.mark(name);
  }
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

/**
 * Removes every result and frees its zips. A choice that runs is stopped,
 * and those that wait are dropped: nothing of theirs is run or shown later.
 */
function clearAll(pool) {
  let chosen = 0;
  let stopped = 0;
  for (const choice of [choices.running, ...choices.waiting]) {
    if (choice !== null) {
      choice.stopped = true;
      choice.stop();
      pool.cancel(choice);
      chosen += choice.files.length;
      stopped += choice.files.length - choice.shown;
    }
  }
  const dropped = choices.waiting.length;
  choices.waiting = [];
  for (let i = 0; i < dropped; ++i) {
    ended();
  }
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
  choices.last = null;
  $('list').replaceChildren();
  $('summary').textContent = '';
  $('save-log').hidden = true;
  $('save-log').textContent = '';
  $('results').hidden = true;
  $('progress').hidden = true;
  stoppedNote = stopped > 0 ? () => words.cleared(stopped, chosen) : null;
  $('state').textContent = stoppedNote !== null ? stoppedNote() : words.ready;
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

/** Counts a choice ended, finished or stopped (the tests wait on it). */
function ended() {
  document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
}

/** Takes a choice: it runs at once, or when those made before it have ended. */
function choose(pool, rules, files, items, at) {
  const list = Array.from(files);
  if (list.length === 0) {
    return;
  }
  // Each file's size as it is now: a file that goes or shrinks later is
  // then read short, and fails.
  choices.waiting.push({n: ++choices.made, files: list, sizes: list.map((file) => file.size),
    folders: folderFlags(items, list.length), at, shown: 0, stopped: false, summary: null, stop: null, stopping: null});
  const choice = choices.waiting[choices.waiting.length - 1];
  choice.stopping = new Promise((done) => {
    choice.stop = done;
  });
  if (choices.running === null) {
    runChoices(pool, rules);
  }
}

/** Runs the choices that wait, one after another. */
async function runChoices(pool, rules) {
  while (choices.waiting.length > 0) {
    const choice = choices.waiting.shift();
    choices.running = choice;
    try {
      await unpackAll(pool, rules, choice);
    } catch (e) {
      choosing = false;
      packLater();
      $('progress').hidden = true;
      $('state').textContent = words.stopped(e.message);
    }
    choices.running = null;
    ended();
  }
}

/**
 * Unpacks each image of a choice: all are given to the pool at once, which
 * runs them side by side; the results are shown in the order given.
 */
async function unpackAll(pool, rules, choice) {
  const {files, folders} = choice;
  choosing = true;
  stoppedNote = null;
  mark(`quiltavo:choice:${choice.n}:start`, choice.at);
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
  let spoken = -1;
  const ids = files.map(() => nextId++);
  const answers = files.map((file, i) => folders[i] ? null :
    pool.run(file, choice.sizes[i], choice).then((answer) => {
      mark(`quiltavo:image:${ids[i]}:records`);
      return answer;
    }));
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
    const item = {id: ids[i], name: file.name, folder: null, state: 'failed', run: null,
      line: null, element: null, url: null, pack: null};
    if (folders[i]) {
      item.state = 'skipped';
      item.line = () => rules.isFolderLine(japanese, item.name);
      ++skipped;
    } else {
      const answer = await Promise.race([answers[i], choice.stopping]);
      if (choice.stopped) {
        return;
      }
      await takeAnswer(rules, item, answer);
      if (item.state === 'unpacked') {
        ++unpacked;
      }
    }
    if (choice.stopped) {
      return;
    }
    results.push(item);
    list.append(showItem(rules, item));
    mark(`quiltavo:image:${item.id}:shown`);
    choice.shown = i + 1;
    packing.push(item);
    progress.value = i + 1;
    await breathe();
    if (choice.stopped) {
      return;
    }
  }
  choice.summary = () => rules.summary(japanese, files.length, unpacked, skipped);
  $('summary').textContent = choice.summary();
  choices.last = choice;
  progress.hidden = true;
  state.textContent = words.ready;
  showActions();
  choosing = false;
  packLater();
  mark(`quiltavo:choice:${choice.n}:end`);
  try {
    performance.measure(`quiltavo:choice:${choice.n}`, `quiltavo:choice:${choice.n}:start`,
        `quiltavo:choice:${choice.n}:end`);
  } catch (e) {
    // An engine that takes no marks' names here: the marks stand.
  }
}

/** One image's answer from the pool, named and judged; item tells the result. */
async function takeAnswer(rules, item, answer) {
  if (answer.read) {
    item.line = () => words.unreadable(item.name, readReason(answer.read));
    return;
  }
  const named = await nameFolder(rules, item.name);
  if (named.folder === null) {
    item.line = named.failure;
    return;
  }
  item.folder = named.folder;
  if (answer.instance) {
    const reason = instanceReason(answer.instance);
    item.line = () => rules.noToolLine(japanese, reason);
    return;
  }
  if (answer.broke) {
    item.line = () => words.trapped(item.name, answer.broke);
    return;
  }
  item.run = answer.run;
  if (item.run.stopped !== null) {
    item.line = () => words.trapped(item.name, item.run.stopped);
    return;
  }
  item.state = item.run.verdict === rules.values.verdict.unpacked ? 'unpacked' : 'failed';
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
    if (choices.last !== null && results.length > 0) {
      $('summary').textContent = choices.last.summary();
    }
    showActions();
    if ($('pick').disabled === false && choices.running === null) {
      $('state').textContent = stoppedNote !== null ? stoppedNote() : words.ready;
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
  let module;
  try {
    module = await WebAssembly.compile(wasmBytes());
    const missing = TOOL.check(module);
    if (missing.length > 0) {
      throw new Error(`the page does not answer its calls ${missing.join(', ')}`);
    }
    rules = await TOOL.rulesInstance(module, INSTANCE_SECONDS);
  } catch (e) {
    state.textContent = words.broken(e.name === 'TimeoutError' ? words.slow : e.message);
    return;
  }
  PLACE = rules.values.place;
  SEARCH = rules.values.search;
  if (stored.get() === null) {
    setLanguage(rules, rules.isJapanese(languages[0]));
  }
  const pool = poolOf(module, rules, poolSize(), INSTANCE_SECONDS, (workers) => {
    document.body.dataset.workers = String(workers);
  });
  const pick = $('pick');
  pick.addEventListener('change', (e) => {
    choose(pool, rules, pick.files, null, e.timeStamp);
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
    choose(pool, rules, e.dataTransfer.files, e.dataTransfer.items, e.timeStamp);
  });
  $('clear').addEventListener('click', () => clearAll(pool));
  $('zip-all').addEventListener('click', zipAll);
  $('save').addEventListener('click', () => saveIntoFolder(rules));
  pick.disabled = false;
  state.textContent = words.ready;
  mark('quiltavo:ready');
  document.body.dataset.ready = 'true';
}

start();
