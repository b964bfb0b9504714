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
/**
 * Asks the rules for a folder of the image's own among the results; below:
 * the folders between a walked folder and the image ("trip/slot 1/"),
 * which the folder keeps ("trip/slot 1/save"), each name made portable.
 */
async function nameFolder(rules, image, below = '') {
  // A walked image's own name follows its folders; a name given may hold "/".
  const base = rules.folderName(below === '' ? image : image.slice(image.lastIndexOf('/') + 1));
  const tree = below.split('/').filter((part) => part !== '')
      .map((part) => rules.portableName(part) + '/').join('');
  const found = await rules.searchFolder(base, async (name) => ({
    place: folderNames.has((tree + name).toLowerCase()) ? PLACE.recordFolder : PLACE.made,
  }));
  if (found.state !== SEARCH.found) {
    // The names tried are the results' own: the line names the results.
    const failure = () => rules.noFreeNameLine(japanese, image, base, words.results);
    return {folder: null, failure};
  }
  folderNames.add((tree + found.name).toLowerCase());
  return {folder: tree + found.name, failure: null};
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
 * What a choice holds, in its order: each file given an image, each folder
 * given its images by the rules' walk (or its failure, or its having none),
 * a folder that the engine does not let the page read skipped as a folder.
 * Each entry: {kind ('image', 'folder', 'unreadable', 'no-image'), name,
 * below, read() (an image's first bytes), reason}; and the line of what the
 * walks passed over, in both languages (null where nothing was walked).
 */
async function gather(rules, given, imageSize) {
  const firstBytes = (file) => file.slice(0, imageSize).arrayBuffer();
  const parts = [];
  const trees = [];
  for (const one of given) {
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
      parts.push({entry: {kind: 'image', name: tree.name, below: '',
        read: () => tree.file().then(firstBytes)}});
    } else {
      parts.push({entry: {kind: unlisted ? 'folder' : 'image', name: one.file.name, below: '',
        read: () => firstBytes(one.file)}});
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
      const node = files.get(item.path);
      entries.push({kind: item.found, name: item.path, below: item.below, reason: item.reason,
        read: () => node.file().then(firstBytes)});
    }
  }
  const passed = walked.passed.en === '' ? null : walked.passed;
  return {entries, passed};
}

/** Unpacks each image in order, each in a run of its own. */
async function unpackAll(tool, rules, choice) {
  const {at} = choice;
  const since = () => performance.now() - at;
  choosing = true;
  choice.n = ++choicesMade;
  mark(`quiltavo:choice:${choice.n}:start`, at);
  const imageSize = rules.imageSize();
  // Only what the tool reads is read: a large file is never loaded whole.
  const {entries, passed} = await gather(rules, choice.given, imageSize);
  const files = entries;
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
  const read = (i) => files[i].kind === 'image' ? files[i].read() : null;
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
    const item = {name: file.name, below: file.below, folder: null, state: 'failed', run: null,
      line: null, element: null, url: null, pack: null};
    const reading = next;
    // The next image is read while the tool runs on this one.
    next = i + 1 < files.length ? read(i + 1) : null;
    if (next !== null) {
      next.catch(() => {});
    }
    if (file.kind === 'folder') {
      item.state = 'skipped';
      item.line = () => rules.isFolderLine(japanese, item.name);
      ++skipped;
    } else if (file.kind === 'no-image') {
      item.state = 'skipped';
      item.line = () => rules.noImageInFolderLine(japanese, item.name);
      ++skipped;
    } else if (file.kind === 'unreadable') {
      item.line = () => rules.unreadableFolderLine(japanese, item.name, file.reason);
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
  // The summary counts images, and says what the walks passed over.
  choice.summary = () => [rules.summary(japanese, files.length, unpacked, skipped),
    passed === null ? '' : passed[japanese ? 'ja' : 'en']].filter((text) => text !== '')
      .join(japanese ? '' : ' ');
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
  const named = await nameFolder(rules, item.name, item.below);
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
  const take = (given, at) => {
    if (given.length > 0) {
      const choice = {given, at};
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
    take(Array.from(pick.files, (file) => ({file, handle: null, entry: null, tree: null})),
        e.timeStamp);
    // The same file may be chosen again.
    pick.value = '';
  });
  // "Choose a folder", where the engine lets a page choose one.
  const pickFolder = $('pick-folder');
  if ('webkitdirectory' in pickFolder) {
    pickFolder.hidden = false;
    $('pick-folder-label').hidden = false;
    pickFolder.addEventListener('change', (e) => {
      take(treesOfPaths(Array.from(pickFolder.files)).map((tree) =>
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
    take(droppedGiven(e.dataTransfer), e.timeStamp);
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
