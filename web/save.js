// Saving: each result's zip link, the zip of everything ("Download all"),
// and saving into a folder that the user picks; the packing of a result's
// records as a zip's part, which the page does between choices.

// Writing into a folder that the user picks (the File System Access
// API); not in a frame, where the picker is refused.
const canPickFolder = typeof window.showDirectoryPicker === 'function' &&
    window.self === window.top;

// The address of the zip of everything, while it lasts.
let allUrl = null;
let allTimer = null;


// The results whose records wait to be packed as a zip's part, which the
// page does between choices, one an idle moment: a zip asked for later is
// made at once, of every image as of one.
let packing = [];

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
  // A folder kept below a walked one ("trip/slot 1/save") names its zip
  // with its whole path, as one name.
  link.download = item.folder.split('/').join('_') + '.zip';
  link.addEventListener('click', () => {
    if (item.url === null) {
      item.url = URL.createObjectURL(zipOf([pack(item)]));
      link.href = item.url;
    }
  });
  return link;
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
/** The zip of every folder among the results, made when its link is clicked. */
function zipAll(link) {
  dropAllZip();
  const folders = results.filter(saveable).map(pack);
  allUrl = URL.createObjectURL(zipOf(folders));
  link.href = allUrl;
  // Released when the download has had its time; made again when asked.
  allTimer = setTimeout(() => {
    dropAllZip();
    link.href = '#';
  }, 60000);
}
