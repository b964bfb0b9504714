// The page: the tool's own run, on the user's machine, plus a thin layer:
// the tool runs in a worker (runImage, tool.js), showItem (view.js) shows a
// run, save.js saves (a zip, or a picked folder). The helpers' rules, in the
// tool's WebAssembly (src/web_rules.cpp), name and judge; the page asks.
//
// Every image gets a result of its own (a failure fails that image alone),
// kept until Clear; a zip is made at its link's first click, revoked with it.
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
// {n, given (what was chosen or dropped), entries and passed (what it holds,
// from gather), at, shown, stopped, stop, stopping, summary}.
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
      // The images of a folder not yet walked are not known: it counts as one.
      const count = (choice.entries !== null ? choice.entries : choice.given).length;
      chosen += count;
      stopped += count - choice.shown;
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

// ---- A folder stands for its images ---------------------------------------

/**
 * What a drop holds, taken during the event (its items are gone after it):
 * each file, with the way to its tree where it may be a folder: a handle of
 * the File System Access API (Chromium) and the older entry (every engine).
 */
function droppedGiven(dataTransfer) {
  const files = Array.from(dataTransfer.files);
  const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
  return files.map((file, i) => {
    const item = items.length === files.length ? items[i] : null;
    let handle = null;
    if (item !== null && typeof item.getAsFileSystemHandle === 'function') {
      handle = item.getAsFileSystemHandle();
      if (handle) {
        handle.catch(() => {});
      }
    }
    const entry = item !== null && typeof item.webkitGetAsEntry === 'function' ?
      item.webkitGetAsEntry() : null;
    return {file, handle, entry, tree: null};
  });
}

/** A tree's node: {name, kind ('folder', 'file', 'other'), children, error, file()}. */
const folderNode = (name) => ({name, kind: 'folder', children: [], error: null});
const reasonOf = (e) => String(e && e.message || e);

/** A folder's tree from its handle (File System Access API). */
async function treeOfHandle(handle) {
  if (handle.kind !== 'directory') {
    return {name: handle.name, kind: 'file', file: () => handle.getFile()};
  }
  const node = folderNode(handle.name);
  try {
    for await (const child of handle.values()) {
      node.children.push(await treeOfHandle(child));
    }
  } catch (e) {
    node.children = [];
    node.error = reasonOf(e);
  }
  return node;
}

/** A folder's tree from its entry (webkitGetAsEntry). */
async function treeOfEntry(entry) {
  if (!entry.isDirectory) {
    return {name: entry.name, kind: entry.isFile ? 'file' : 'other',
      file: () => new Promise((done, fail) => entry.file(done, fail))};
  }
  const node = folderNode(entry.name);
  try {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((done, fail) => reader.readEntries(done, fail));
      if (batch.length === 0) {
        break;
      }
      for (const child of batch) {
        node.children.push(await treeOfEntry(child));
      }
    }
  } catch (e) {
    node.children = [];
    node.error = reasonOf(e);
  }
  return node;
}

/** The trees of a folder chosen by "Choose a folder": its files' webkitRelativePath. */
function treesOfPaths(files) {
  const roots = [];
  const folders = new Map();
  const folderAt = (path) => {
    if (!folders.has(path)) {
      const cut = path.lastIndexOf('/');
      const node = folderNode(path.slice(cut + 1));
      (cut < 0 ? roots : folderAt(path.slice(0, cut)).children).push(node);
      folders.set(path, node);
    }
    return folders.get(path);
  };
  for (const file of files) {
    const path = file.webkitRelativePath || file.name;
    const cut = path.lastIndexOf('/');
    const node = {name: path.slice(cut + 1), kind: 'file', file: () => Promise.resolve(file)};
    if (cut < 0) {
      roots.push(node);
    } else {
      folderAt(path.slice(0, cut)).children.push(node);
    }
  }
  return roots;
}

/**
 * What a choice holds, in order: a file an image, a folder its images by
 * the rules' walk (a folder the engine cannot read: a folder). Each entry:
 * {kind ('image', 'folder', 'unreadable', 'no-image'), name, below, file,
 * size (now: a file that goes or shrinks later fails), failed, reason}; and
 * the line of what the walks passed over (null where none was walked).
 */
async function gather(rules, given) {
  // A file's size may be a call to the system in the engine (Chromium's and
  // WebKitGTK's took 0.4-0.8 ms each): a moment for the browser every few
  // milliseconds, so that a choice of thousands holds no task for long.
  let slice = performance.now();
  const share = async () => {
    if (performance.now() - slice > 8) {
      await breathe();
      slice = performance.now();
    }
  };
  const image = async (name, below, file) => {
    try {
      const got = await file();
      return {kind: 'image', name, below, file: got, size: got.size, failed: null};
    } catch (e) {
      return {kind: 'image', name, below, file: null, size: 0, failed: e};
    }
  };
  const parts = [];
  const trees = [];
  for (const one of given) {
    await share();
    let tree = one.tree;
    if (tree === null && one.handle) {
      try {
        const handle = await one.handle;
        if (handle && handle.kind === 'directory') {
          tree = await treeOfHandle(handle);
        }
      } catch (e) {
        // The older entry, below, if any.
      }
    }
    // A folder whose entry gives no way to read it stays a folder.
    const unlisted = tree === null && one.entry && one.entry.isDirectory &&
        typeof one.entry.createReader !== 'function';
    if (tree === null && one.entry && one.entry.isDirectory && !unlisted) {
      tree = await treeOfEntry(one.entry);
    }
    if (tree !== null && tree.kind === 'folder') {
      trees.push(tree);
      parts.push({tree});
    } else if (tree !== null) {
      parts.push({entry: await image(tree.name, '', tree.file)});
    } else if (unlisted) {
      parts.push({entry: {kind: 'folder', name: one.file.name, below: ''}});
    } else {
      parts.push({entry: {kind: 'image', name: one.file.name, below: '', file: one.file,
        size: one.file.size, failed: null}});
    }
  }
  if (trees.length === 0) {
    return {entries: parts.map((part) => part.entry), passed: null};
  }
  const walked = rules.walkTrees(trees);
  const entries = [];
  for (const part of parts) {
    if (part.entry) {
      entries.push(part.entry);
      continue;
    }
    // Each image's node by its path, as the walk names it.
    const files = new Map();
    const index = (node, path) => {
      for (const child of node.children) {
        const at = path + '/' + child.name;
        if (child.kind === 'folder') {
          index(child, at);
        } else {
          files.set(at, child);
        }
      }
    };
    index(part.tree, part.tree.name);
    for (const item of walked.found[trees.indexOf(part.tree)]) {
      await share();
      entries.push(item.found === 'image' ?
        await image(item.path, item.below, () => files.get(item.path).file()) :
        {kind: item.found, name: item.path, below: item.below, reason: item.reason});
    }
  }
  const passed = walked.passed.en === '' ? null : walked.passed;
  return {entries, passed};
}

/** Counts a choice ended, finished or stopped (the tests wait on it). */
function ended() {
  document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
}

/**
 * Takes a choice: it runs at once, or when those made before it have ended.
 * given: what was chosen or dropped, each {file, handle, entry, tree} (see
 * droppedGiven); a folder's tree is read when the choice runs.
 */
function choose(pool, rules, given, at) {
  if (given.length === 0) {
    return;
  }
  choices.waiting.push({n: ++choices.made, given, entries: null, passed: null, at, shown: 0,
    stopped: false, summary: null, stop: null, stopping: null});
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
    if (choice.stopped) {
      // Stopped by Clear: nothing of it is packed, and between choices the
      // page packs again.
      choosing = false;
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
  choosing = true;
  stoppedNote = null;
  mark(`quiltavo:choice:${choice.n}:start`, choice.at);
  // Not in the event's task, the browser's (it made the Files in it).
  await breathe();
  // The files given, and the images of the folders given, in their order.
  Object.assign(choice, await gather(rules, choice.given));
  if (choice.stopped) {
    return;
  }
  const files = choice.entries;
  const list = $('list');
  const progress = $('progress');
  const state = $('state');
  dropAllZip();
  // Shown running with its first result (or 100 ms without one), results
  // added at most every 100 ms: each frame painted takes the tool's core.
  let line = null;
  const show = () => {
    clearTimeout(soon);
    if (line !== null && choices.running === choice && !choice.stopped) {
      $('results').hidden = false;
      $('summary').textContent = '';
      progress.max = files.length;
      progress.value = 0;
      progress.hidden = false;
      state.textContent = line;
      line = null;
    }
  };
  const soon = setTimeout(show, 100);
  const held = [];
  let drawnAt = 0;
  let later = null;
  const draw = () => {
    clearTimeout(later);
    later = null;
    if (choices.running !== choice || choice.stopped) {
      return;
    }
    show();
    list.append(...held.map((item) => item.element));
    for (const item of held) {
      packing.push(item);
      mark(`quiltavo:image:${item.id}:shown`);
    }
    choice.shown += held.length;
    progress.value = choice.shown;
    held.length = 0;
    drawnAt = performance.now();
  };
  let unpacked = 0;
  let skipped = 0;
  let spoken = -1;
  const ids = files.map(() => nextId++);
  const answers = files.map((file, i) => file.kind !== 'image' || file.failed ? null :
    pool.run(file.file, file.size, choice).then((answer) => {
      mark(`quiltavo:image:${ids[i]}:records`);
      return answer;
    }));
  for (let i = 0; i < files.length; ++i) {
    const file = files[i];
    // The live region speaks in steps of a tenth.
    const step = files.length <= 10 ? i : Math.floor(10 * i / files.length);
    if (step !== spoken) {
      spoken = step;
      const now = files.length <= 10 ?
        rules.imageLine(japanese, i + 1, files.length, file.name) :
        words.progress(i, files.length);
      if (i === 0) {
        line = now;
      } else {
        state.textContent = now;
      }
    }
    const item = {id: ids[i], name: file.name, below: file.below, folder: null, state: 'failed',
      run: null, line: null, element: null, url: null, pack: null};
    if (!await takeImage(rules, choice, item, file, answers[i], i + 1, files.length)) {
      return;
    }
    unpacked += item.state === 'unpacked' ? 1 : 0;
    skipped += item.state === 'skipped' ? 1 : 0;
    if (choice.stopped) {
      return;
    }
    results.push(item);
    showItem(rules, item);
    held.push(item);
    if (i === files.length - 1 || performance.now() - drawnAt >= 100) {
      draw();
    } else if (later === null) {
      later = setTimeout(draw, drawnAt + 100 - performance.now());
    }
    await breathe();
    if (choice.stopped) {
      return;
    }
  }
  // The summary counts images, and says what the walks passed over.
  const passed = choice.passed;
  choice.summary = () => [rules.summary(japanese, files.length, unpacked, skipped),
    passed === null ? '' : passed[japanese ? 'ja' : 'en']].filter((text) => text !== '')
      .join(japanese ? '' : ' ');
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

/**
 * One image's run, as the rules take it (rules.takeImage): the page answers
 * what lies at its path, whether a folder's name is taken among the results
 * (folded) and the run in the pool (job: its answer's promise, or null); the
 * rules say how it ended, the page words it into item. False where Clear
 * stopped the choice meanwhile.
 */
async function takeImage(rules, choice, item, file, job, position, count) {
  const {kind, place, outcome, ending} = rules.values;
  let answer = null;
  const taken = await rules.takeImage({position, count,
    found: file.kind === 'folder' ? 'image' : file.kind, path: file.name, below: file.below,
    reason: file.reason || ''}, {
    async whatIs() {
      if (file.kind === 'folder') {
        return kind.folder;
      }
      if (file.failed) {
        return kind.unreadable;
      }
      answer = await Promise.race([job, choice.stopping]);
      // Drawn in a task of its own, not in the worker's message's.
      await breathe();
      if (choice.stopped) {
        return null;
      }
      return answer.read ? kind.unreadable : kind.file;
    },
    probe(folder) {
      if (folderNames.has(folder.toLowerCase())) {
        return place.recordFolder;
      }
      folderNames.add(folder.toLowerCase());
      return place.made;
    },
    run() {
      if (answer.instance || answer.broke || answer.run.stopped !== null) {
        // Not started, or stopped inside: no exit status, nothing judged.
        return {started: !answer.instance, stopped: !answer.instance, status: -1,
          output: new Uint8Array(0)};
      }
      return {started: true, stopped: false, status: answer.run.status, output: answer.run.output};
    },
    // A result keeps its folder's name until Clear, records or none.
    removeIfEmpty() {},
  });
  if (taken === null) {
    return false;
  }
  item.state = taken.outcome === outcome.unpacked ? 'unpacked' :
    taken.outcome === outcome.skipped ? 'skipped' : 'failed';
  item.folder = taken.folder === '' ? null : taken.folder;
  const stopped = answer !== null && (answer.broke || answer.run && answer.run.stopped);
  // The console text of a run that ended, inside or not.
  if (taken.ending === ending.ran || taken.ending === ending.stopped && !answer.broke) {
    item.run = answer.run;
  }
  // Read at once, as the page's language is now.
  const reason = answer !== null && answer.instance ? instanceReason(answer.instance) : '';
  const lines = new Map([
    [ending.unreadableFolder, () => rules.unreadableFolderLine(japanese, item.name, file.reason)],
    [ending.noImage, () => rules.noImageInFolderLine(japanese, item.name)],
    [ending.missing, () => rules.missingLine(japanese, item.name)],
    [ending.isFolder, () => rules.isFolderLine(japanese, item.name)],
    [ending.unreadable,
      () => words.unreadable(item.name, readReason(file.failed || answer.read))],
    [ending.noFolder, () => rules.noFolderLine(japanese, item.name, '')],
    // The names tried are the results' own: the line names the results.
    [ending.noFreeName,
      () => rules.noFreeNameLine(japanese, item.name, taken.base, words.results)],
    [ending.noTool, () => rules.noToolLine(japanese, reason)],
    [ending.stopped, () => words.trapped(item.name, stopped)],
    [ending.ran, () => rules.resultLine(japanese, item.run, item.name, item.folder)],
  ]);
  item.line = lines.get(taken.ending);
  if (item.line === undefined) {
    throw new Error(`the rules end a run as ${taken.ending}, which the page does not word`);
  }
  return true;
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
    choose(pool, rules, Array.from(pick.files,
        (file) => ({file, handle: null, entry: null, tree: null})), e.timeStamp);
    // The same file may be chosen again.
    pick.value = '';
  });
  // "Choose a folder", where the engine lets a page choose one.
  const pickFolder = $('pick-folder');
  if ('webkitdirectory' in pickFolder) {
    pickFolder.hidden = false;
    $('pick-folder-label').hidden = false;
    pickFolder.addEventListener('change', (e) => {
      choose(pool, rules, treesOfPaths(Array.from(pickFolder.files)).map((tree) =>
        ({file: null, handle: null, entry: null, tree})), e.timeStamp);
      pickFolder.value = '';
    });
    pickFolder.disabled = false;
  }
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
    choose(pool, rules, droppedGiven(e.dataTransfer), e.timeStamp);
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
