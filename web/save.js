// Saving: each result's zip link, the zip of everything ("Download all")
// streamed into a file that the user picks or offered in parts, and saving
// into a folder that the user picks. A result's records stay as the run
// gave them; what a zip needs besides (their CRCs, the moment) is its pack,
// made between choices, kept apart in item.pack.

// Writing into a folder or a file that the user picks (the File System
// Access API); not in a frame, where the pickers are refused.
const canPickFolder = typeof window.showDirectoryPicker === 'function' &&
    window.self === window.top;
const canPickFile = () => typeof window.showSaveFilePicker === 'function' &&
    window.self === window.top;

// The largest part of the zip of everything where it is offered as links
// (no file picker: Firefox, Safari, Chromium on Android). Each part is one
// Blob, downloaded by its link. Measured here (web/tests/bench_blob.mjs, a
// Blob of that size downloaded by a click, headless): Chromium 156
// completes 480 MiB and cancels 500 MiB and more, as a Blob of arrays or of
// Blobs alike; Firefox ESR 153 completes 2 GiB; WebKitGTK 2.50 completes
// 1 GiB and had not finished 2 GiB after 3 minutes. Reported elsewhere:
// Blob-built zips crash iOS tabs from about 200 MB, and Chromium on Android
// keeps in-memory blobs to 1% of its RAM (not measured here: a phone's
// share may be smaller still). 150 MB (about 96 full images) is below the
// reported iOS bound and under a third of the lowest one measured, while
// a batch of 2,000 images stays at 21 parts. The tests set a smaller size
// (window.quiltavoPartBytes) to see parts without hundreds of images.
const PART_BYTES = 150000000;
const partBytes = () => window.quiltavoPartBytes || PART_BYTES;

// The addresses of the zip of everything (one, or one per part), each
// released a minute after its click; made again when asked.
let allUrls = [];
// The zip of everything being written into a picked file.
let streaming = false;
// What the state line below "Download all" says, again after a language
// switch; and what it says while nothing failed (of the parts, or nothing).
let zipState = null;
let zipLine = null;

// The results whose records wait to be packed, which the page does between
// choices, one an idle moment: a zip asked for earlier packs them at once.
let packing = [];

/** Whether a result has records to save: its folder, a run, a record. */
function saveable(item) {
  return item.folder !== null && item.run !== null && item.run.records.length > 0;
}

/** What a zip needs of a result besides its records: their CRCs and its moment. */
function pack(item) {
  if (item.pack === null && saveable(item)) {
    item.pack = {date: new Date(), crcs: item.run.records.map((record) => crc32(record.bytes))};
  }
  return item.pack;
}

/** The zip entries of a result: FOLDER/EX00.KMV ..., its own bytes. */
function zipEntries(item) {
  const {crcs} = pack(item);
  return item.run.records.map((record, k) => ({name: `${item.folder}/${record.name}`,
    bytes: record.bytes, crc: crcs[k]}));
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

/** The Blob of the zip of these results' entries, moment as given. */
function zipBlob(items, moment) {
  return new Blob(zipPieces(items.flatMap(zipEntries), moment), {type: 'application/zip'});
}

/** Says what the zip of everything does (a function of the words), or nothing. */
function sayZip(line) {
  zipState = line;
  const state = $('zip-state');
  state.hidden = line === null;
  state.textContent = line === null ? '' : line();
}

/** Revokes the zip of everything, if any, and takes its parts away. */
function dropAllZip() {
  for (const {url, timer} of allUrls) {
    URL.revokeObjectURL(url);
    clearTimeout(timer);
  }
  allUrls = [];
  const parts = $('zip-parts');
  parts.replaceChildren();
  parts.hidden = true;
  zipLine = null;
  if (!streaming) {
    sayZip(null);
  }
  $('zip-all').href = '#';
  delete $('zip-all').dataset.zip;
}

/**
 * Makes link's zip (make() gives its Blob) on the click, before the
 * browser follows it. A zip that cannot be made says so.
 */
function zipOnClick(link, make, keep) {
  try {
    const url = URL.createObjectURL(make());
    link.href = url;
    keep(url);
    return true;
  } catch (e) {
    sayZip(() => words.zipNotMade(String(e && e.message || e)));
    return false;
  }
}

/** A link whose zip is made when it is first clicked: one image's, made at once. */
function zipLink(item) {
  const link = document.createElement('a');
  link.className = 'zip';
  link.href = '#';
  // A folder kept below a walked one ("trip/slot 1/save") names its zip
  // with its whole path, as one name.
  link.download = item.folder.split('/').join('_') + '.zip';
  link.addEventListener('click', (e) => {
    if (item.url === null && !zipOnClick(link, () => zipBlob([item], pack(item).date), (url) => {
      item.url = url;
    })) {
      e.preventDefault();
    }
  });
  return link;
}

/**
 * The Blob of the zip of these results, made a result at a time between
 * tasks: each result's pieces become a Blob of their own (the one copy),
 * and the zip a Blob of those, which holds them without a copy. A Blob of
 * 150 MB made at once held the main thread for 0.1-0.2 s in Chromium and
 * Firefox and 0.8 s in WebKitGTK.
 */
async function zipBlobLater(items, moment) {
  const zip = zipper(moment);
  const pieces = [];
  for (const item of items) {
    pieces.push(new Blob(zipEntries(item).flatMap((e) => zip.entry(e.name, e.bytes, e.crc))));
    await breathe();
  }
  pieces.push(new Blob(zip.end()));
  const blob = new Blob(pieces, {type: 'application/zip'});
  // A Blob that the browser could not keep cannot be read, and its
  // download is cancelled with nothing said: Chromium 156, given parts of
  // 150 MB one after another at once, kept four and refused the rest
  // (NotReadableError) until it had freed the memory of those before.
  try {
    await blob.slice(Math.max(0, blob.size - 1)).arrayBuffer();
  } catch (e) {
    throw new Error(words.zipNotHeld);
  }
  return blob;
}

/**
 * Keeps the address of a zip of everything (or of a part) for a minute, or
 * until the next one is made, whichever comes first; then done() too. The
 * browser keeps the Blob of a download that has begun: what the page holds
 * after a click is one zip at a time. Chromium 156 cancelled the fourth part
 * of 150 MB, at once and with no byte written, while the three before were
 * held by their addresses (parts 1-3 of a 1,000-image batch saved, 4-11 not).
 */
function keepAll(url, done) {
  for (const earlier of allUrls) {
    clearTimeout(earlier.timer);
    URL.revokeObjectURL(earlier.url);
    earlier.done();
  }
  const entry = {url, done, timer: setTimeout(() => {
    URL.revokeObjectURL(url);
    allUrls = allUrls.filter((other) => other !== entry);
    done();
  }, 60000)};
  allUrls = [entry];
}

/**
 * A click on link whose zip (of items) is made first, between tasks: the
 * click is held, and given again once the zip is there, the browser then
 * following it to the Blob, whose address lasts a minute. A zip that
 * cannot be made says so.
 */
function zipLater(event, link, items, moment) {
  if (link.dataset.zip === 'ready') {
    return;
  }
  event.preventDefault();
  if (link.dataset.zip === 'making') {
    return;
  }
  link.dataset.zip = 'making';
  // Clear, or a new choice, takes this zip away (dropAllZip): a zip made
  // for results no longer shown is not offered, not even to a click made
  // again since on the same link.
  const making = {};
  link.making = making;
  zipBlobLater(items, moment).then((blob) => {
    if (link.making !== making || link.dataset.zip !== 'making' || !link.isConnected) {
      return;
    }
    const url = URL.createObjectURL(blob);
    link.href = url;
    keepAll(url, () => {
      if (link.href === url) {
        link.href = '#';
      }
    });
    // Made, after one that could not be: the line of the parts again.
    if (zipState !== zipLine) {
      sayZip(zipLine);
    }
    // This click the browser follows; the next one makes the zip again.
    link.dataset.zip = 'ready';
    link.click();
    delete link.dataset.zip;
  }, (e) => {
    if (link.making !== making) {
      return;
    }
    delete link.dataset.zip;
    sayZip(() => words.zipNotMade(String(e && e.message || e)));
  });
}

/**
 * "Download all": where a file can be picked, the zip of every folder is
 * streamed into it; elsewhere it is one Blob or, past a part's size,
 * offered as parts, each a whole zip of whole folders, each Blob made
 * when its link is clicked.
 */
function zipAll(event) {
  const link = event.currentTarget;
  const items = results.filter(saveable);
  if (canPickFile()) {
    event.preventDefault();
    if (!streaming) {
      streamAll(link.download, items);
    }
    return;
  }
  if (link.dataset.zip !== undefined) {
    // Ready (the browser follows it), or being made.
    zipLater(event, link, items, null);
    return;
  }
  dropAllZip();
  const base = link.download.replace(/\.zip$/, '');
  const folders = items.map((item) => ({name: item.folder, entries: item.run.records}));
  const parts = splitIntoParts(folders, partBytes());
  const moment = new Date();
  if (parts.length <= 1) {
    zipLater(event, link, items, moment);
    return;
  }
  event.preventDefault();
  const list = $('zip-parts');
  parts.forEach((indexes, k) => {
    const li = document.createElement('li');
    const part = document.createElement('a');
    part.className = 'zip';
    part.href = '#';
    part.download = partName(base, k + 1, parts.length);
    part.dataset.folders = String(indexes.length);
    const partItems = indexes.map((i) => items[i]);
    part.addEventListener('click', (e) => zipLater(e, part, partItems, moment));
    li.append(part);
    list.append(li);
  });
  list.hidden = false;
  wordZipParts();
  zipLine = () => words.zipParts(parts.length);
  sayZip(zipLine);
}

/** The words of the parts' links, in the page's language. */
function wordZipParts() {
  for (const part of $('zip-parts').querySelectorAll('a.zip')) {
    part.textContent = words.zipPart(part.download, Number(part.dataset.folders));
  }
  if (zipState !== null) {
    $('zip-state').textContent = zipState();
  }
}

/**
 * The zip of every folder streamed into a file that the user picks, one
 * result at a time, each write awaited: memory stays flat. A failed write
 * or close is said, and the file is left as the browser leaves an aborted
 * one.
 */
async function streamAll(suggested, items) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({suggestedName: suggested, id: 'quiltavo-zip',
      types: [{description: 'Zip', accept: {'application/zip': ['.zip']}}]});
  } catch (e) {
    sayZip(() => words.notSaved(e.message));
    return;
  }
  streaming = true;
  const name = handle.name;
  sayZip(() => words.zipSaving(name));
  let writable = null;
  try {
    writable = await handle.createWritable();
    const moment = new Date();
    await writeZip(writable, (function* entries() {
      for (const item of items) {
        yield* zipEntries(item);
      }
    })(), moment);
    await writable.close();
    writable = null;
    sayZip(() => words.zipSaved(name, items.length));
  } catch (e) {
    if (writable !== null) {
      await writable.abort().catch(() => {});
    }
    const reason = String(e && e.message || e);
    sayZip(() => words.zipNotSaved(name, reason));
  } finally {
    streaming = false;
  }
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
  const saving = results.filter(saveable);
  let number = 0;
  let failed = 0;
  for (const item of saving) {
    say(rules.imageLine(japanese, ++number, saving.length, item.name));
    const folder = await freeFolder(rules, root, item, say);
    if (folder === null) {
      ++failed;
      continue;
    }
    let written = true;
    for (const record of item.run.records) {
      const failure = await writeNew(folder.handle, record.name, record.bytes);
      if (failure !== null) {
        say(failure.there ? words.recordThere(record.name, folder.name) :
          words.writeFailed(record.name, folder.name, failure.reason));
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
 * is, the line saying why said. A folder kept below a walked one
 * ("trip/slot 1/save") is searched for below the same folders under root,
 * which are made where they are not there.
 */
async function freeFolder(rules, root, item, say) {
  const path = item.folder.split('/');
  const first = path.pop();
  const below = path.map((part) => part + '/').join('');
  let at = root;
  for (const part of path) {
    try {
      at = await at.getDirectoryHandle(part, {create: true});
    } catch (e) {
      say(rules.noFolderLine(japanese, item.name, e.message));
      return null;
    }
  }
  const probe = async (name) => {
    try {
      const handle = await at.getDirectoryHandle(name);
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
      return {place: PLACE.made, handle: await at.getDirectoryHandle(name, {create: true})};
    } catch (e) {
      return {place: PLACE.failed, error: e};
    }
  };
  const found = await rules.searchFolder(first, probe);
  if (found.state === SEARCH.found) {
    const name = below + found.name;
    say(found.why < 0 ? rules.folderLine(japanese, name) :
      rules.folderTakenLine(japanese, name, below + first, found.why));
    return {name, handle: found.answer.handle};
  }
  if (found.state === SEARCH.failed) {
    say(rules.noFolderLine(japanese, item.name, found.answer.error.message));
  } else {
    say(rules.noFreeNameLine(japanese, item.name, first,
        [root.name, ...path].join('/')));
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
 * Writes one record file (bytes: a Uint8Array), never over a file that is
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
