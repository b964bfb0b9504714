// A folder that the user picks, in memory: the File System Access API's
// directory and file handles as far as the page uses them. The browser test
// puts it in place of window.showDirectoryPicker before the page starts,
// with a folder that holds what the test gives it. Its writes may be made to
// fail: failing = {at: 'write' or 'close', message}, the failure coming
// later, as a disk's does, so that a write whose await is dropped is seen.
// A folder's look-up may be refused too: failing = {at: 'look-up', entry,
// error, message}, getDirectoryHandle(entry) in any folder rejecting with a
// DOMException named error (NotAllowedError, as a browser refuses a folder
// that the user's system keeps from the page), whether or not it is there.
(() => {
  const refuse = (name) => new DOMException(name, name);
  // A failure of the kind asked for, a moment after the call.
  const later = async (at, entry = null) => {
    await new Promise((done) => setTimeout(done, 1));
    const failing = window.quiltavoFakeFolder.failing;
    if (failing && failing.at === at && (entry === null || failing.entry === entry)) {
      throw new DOMException(failing.message, failing.error || 'QuotaExceededError');
    }
  };
  function file(name, bytes) {
    const handle = {kind: 'file', name, bytes};
    handle.createWritable = async () => {
      const parts = [];
      return {
        async write(data) {
          await later('write');
          parts.push(new Uint8Array(data instanceof Blob ? await data.arrayBuffer() : data));
        },
        async abort() {
          parts.length = 0;
        },
        async close() {
          await later('close');
          const size = parts.reduce((sum, part) => sum + part.length, 0);
          handle.bytes = new Uint8Array(size);
          let at = 0;
          for (const part of parts) {
            handle.bytes.set(part, at);
            at += part.length;
          }
        },
      };
    };
    return handle;
  }
  function folder(name) {
    const entries = new Map();
    const get = (kind, make) => async (entry, {create = false} = {}) => {
      if (kind === 'directory') {
        await later('look-up', entry);
      }
      const found = entries.get(entry);
      if (found) {
        if (found.kind !== kind) {
          throw refuse('TypeMismatchError');
        }
        return found;
      }
      if (!create) {
        throw refuse('NotFoundError');
      }
      const made = make(entry);
      entries.set(entry, made);
      return made;
    };
    return {
      kind: 'directory', name, entries,
      getDirectoryHandle: get('directory', folder),
      getFileHandle: get('file', (entry) => file(entry, new Uint8Array(0))),
      async* keys() {
        yield* entries.keys();
      },
    };
  }
  const root = folder('picked');
  // What the picked folder holds before the page writes: "PATH": "text"
  // for a file, "PATH/": a folder.
  window.quiltavoFakeFolder = {
    root,
    failing: null,
    add(path, text) {
      const parts = path.split('/');
      let at = root;
      for (const part of parts.slice(0, -1)) {
        if (!at.entries.has(part)) {
          at.entries.set(part, folder(part));
        }
        at = at.entries.get(part);
      }
      const last = parts[parts.length - 1];
      if (last !== '') {
        at.entries.set(last, file(last, new TextEncoder().encode(text)));
      }
    },
    // Every file under the folder: "PATH": its bytes as base64.
    list() {
      const files = {};
      const walk = (at, prefix) => {
        for (const [name, entry] of at.entries) {
          if (entry.kind === 'directory') {
            files[prefix + name + '/'] = null;
            walk(entry, prefix + name + '/');
          } else {
            files[prefix + name] = btoa(String.fromCharCode(...entry.bytes));
          }
        }
      };
      walk(root, '');
      return files;
    },
  };
  window.showDirectoryPicker = async () => root;
})();
