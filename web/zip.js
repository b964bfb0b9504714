// The page's zip writer: stored entries, UTF-8 names, CRC-32 and DOS dates
// of our own; Zip64 (end record, locator, extra fields) only past a count of
// 65,534 or a size or place of 32 bits: below, the bytes of a plain zip.
//
// A zipper (zipper(date)) gives each entry's pieces (its header and its own
// bytes, never copied), then the end records; a zip goes into a sink
// (writeZip: memory flat; the sink is done with the bytes once its write
// settles) or one Blob's pieces (zipPieces); splitIntoParts splits folders
// into zips of at most a size, a folder never split.
//
// Used by the page (concatenated into its one script, see build_page.mjs)
// and, as a CommonJS module, by web/tests/zip_test.mjs: no DOM here.
'use strict';

// The largest value of a 16-bit and of a 32-bit field; the value itself
// means "see the Zip64 field".
const ZIP_MAX16 = 0xFFFF;
const ZIP_MAX32 = 0xFFFFFFFF;

// CRC-32 (the zip's, reflected 0xEDB88320), eight bytes at a time: table t
// holds the CRC of a byte followed by t zero bytes.
const ZIP_CRC_TABLES = (() => {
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

/**
 * The CRC-32 of bytes; given the CRC of what came before (previous), that of
 * the whole: crc32(b, crc32(a)) is the CRC of a followed by b.
 */
function crc32(bytes, previous = 0) {
  const t = ZIP_CRC_TABLES;
  let crc = (previous ^ 0xFFFFFFFF) >>> 0;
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

/**
 * A moment as a zip's DOS time and date, in local time as zip tools read
 * them: time = hours << 11 | minutes << 5 | seconds / 2, date =
 * (year - 1980) << 9 | month (1-12) << 5 | day (1-31). A moment before 1980
 * is 1980-01-01 00:00:00, one after 2107 is 2107-12-31 23:59:58, the
 * bounds of the format.
 */
function dosDateTime(moment) {
  const year = moment.getFullYear();
  if (year < 1980) {
    return {time: 0, date: 1 << 5 | 1};
  }
  if (year > 2107) {
    return {time: 23 << 11 | 59 << 5 | 29, date: 127 << 9 | 12 << 5 | 31};
  }
  return {
    time: moment.getHours() << 11 | moment.getMinutes() << 5 | moment.getSeconds() >> 1,
    date: (year - 1980) << 9 | (moment.getMonth() + 1) << 5 | moment.getDate(),
  };
}

/** Writes value (below 2 ** 53) as 8 little-endian bytes at at. */
function zipSet64(view, at, value) {
  view.setUint32(at, value % 0x100000000, true);
  view.setUint32(at + 4, Math.floor(value / 0x100000000), true);
}

/** The length of an entry's data: bytes, or a list of chunks of them. */
function zipDataLength(bytes) {
  if (Array.isArray(bytes)) {
    return bytes.reduce((sum, chunk) => sum + chunk.length, 0);
  }
  return bytes.length;
}

/** The lengths of an entry's local header and central record (name bytes excluded). */
function zipEntryOverhead(size, offset) {
  const bigSize = size >= ZIP_MAX32;
  const bigOffset = offset >= ZIP_MAX32;
  const local = 30 + (bigSize ? 20 : 0);
  const central = 46 + (bigSize || bigOffset ? 4 + (bigSize ? 16 : 0) + (bigOffset ? 8 : 0) : 0);
  return {local, central};
}

/** The length of the end records of a zip of count entries, directory as given. */
function zipEndLength(count, directorySize, directoryOffset) {
  const big = count >= ZIP_MAX16 || directorySize >= ZIP_MAX32 || directoryOffset >= ZIP_MAX32;
  return 22 + (big ? 56 + 20 : 0);
}

/**
 * A zip in the making, every entry dated moment (a Date; now by default).
 * entry(name, bytes, crc) takes a name (a string, or its UTF-8 bytes) and
 * the entry's data (a Uint8Array, or a list of them for data larger than
 * one array can be), and crc if known (else it is computed); it returns the
 * pieces to write, in order: the local header, then the data as given.
 * end() returns the central directory and end records, in pieces.
 * size is the length of everything returned so far.
 */
function zipper(moment = new Date()) {
  const encoder = new TextEncoder();
  const {time, date} = dosDateTime(moment);
  // The central directory, made as entries come, in chunks of a mebibyte.
  const chunks = [];
  let chunk = null;
  let used = 0;
  let count = 0;
  let directorySize = 0;
  const state = {size: 0};

  const room = (length) => {
    if (chunk === null || used + length > chunk.length) {
      if (chunk !== null) {
        chunks.push(chunk.subarray(0, used));
      }
      chunk = new Uint8Array(Math.max(1 << 20, length));
      used = 0;
    }
    const view = new DataView(chunk.buffer, used, length);
    const at = used;
    used += length;
    return {view, bytes: chunk.subarray(at, at + length)};
  };

  state.entry = (name, bytes, crc) => {
    const nameBytes = typeof name === 'string' ? encoder.encode(name) : name;
    const size = zipDataLength(bytes);
    if (crc === undefined) {
      crc = Array.isArray(bytes) ? bytes.reduce((sum, piece) => crc32(piece, sum), 0) :
        crc32(bytes);
    }
    const offset = state.size;
    const bigSize = size >= ZIP_MAX32;
    const bigOffset = offset >= ZIP_MAX32;
    const overhead = zipEntryOverhead(size, offset);
    // Version 2.0, or 4.5 where a Zip64 field is needed; UTF-8 names (bit
    // 11); stored; sizes as the data's, or 0xFFFFFFFF and the extra field.
    const version = bigSize || bigOffset ? 45 : 20;
    const size32 = bigSize ? ZIP_MAX32 : size;
    const fill = (view, at) => {
      view.setUint16(at, version, true);
      view.setUint16(at + 2, 0x0800, true);
      view.setUint16(at + 4, 0, true);
      view.setUint16(at + 6, time, true);
      view.setUint16(at + 8, date, true);
      view.setUint32(at + 10, crc, true);
      view.setUint32(at + 14, size32, true);
      view.setUint32(at + 18, size32, true);
      view.setUint16(at + 22, nameBytes.length, true);
    };
    const local = new Uint8Array(overhead.local + nameBytes.length);
    const view = new DataView(local.buffer);
    view.setUint32(0, 0x04034B50, true);
    fill(view, 4);
    view.setUint16(28, overhead.local - 30, true);
    local.set(nameBytes, 30);
    if (bigSize) {
      const at = 30 + nameBytes.length;
      view.setUint16(at, 0x0001, true);
      view.setUint16(at + 2, 16, true);
      zipSet64(view, at + 4, size);
      zipSet64(view, at + 12, size);
    }
    // Its record in the central directory: made on Unix (3) with a file's
    // mode rw-r--r-- (Info-ZIP's unzip takes the names of a zip made on
    // MS-DOS, as 0 says, for code page 437 whatever bit 11 says, and
    // garbles every name beyond ASCII), the same fields, then no comment,
    // disk 0, its place.
    const record = room(overhead.central + nameBytes.length);
    const rv = record.view;
    rv.setUint32(0, 0x02014B50, true);
    rv.setUint16(4, 3 << 8 | version, true);
    fill(rv, 6);
    rv.setUint16(30, overhead.central - 46, true);
    rv.setUint32(38, 0o100644 << 16 >>> 0, true);
    rv.setUint32(42, bigOffset ? ZIP_MAX32 : offset, true);
    record.bytes.set(nameBytes, 46);
    if (bigSize || bigOffset) {
      let at = 46 + nameBytes.length;
      rv.setUint16(at, 0x0001, true);
      rv.setUint16(at + 2, overhead.central - 46 - 4, true);
      at += 4;
      if (bigSize) {
        zipSet64(rv, at, size);
        zipSet64(rv, at + 8, size);
        at += 16;
      }
      if (bigOffset) {
        zipSet64(rv, at, offset);
      }
    }
    ++count;
    directorySize += record.bytes.length;
    state.size += local.length + size;
    return Array.isArray(bytes) ? [local, ...bytes] : [local, bytes];
  };

  state.end = () => {
    if (chunk !== null) {
      chunks.push(chunk.subarray(0, used));
      chunk = null;
    }
    const directoryOffset = state.size;
    const length = zipEndLength(count, directorySize, directoryOffset);
    const end = new Uint8Array(length);
    const view = new DataView(end.buffer);
    let at = 0;
    if (length > 22) {
      // The Zip64 end record (its size after the first 12 bytes; made by
      // and needed: 4.5; disks 0), and the locator that points to it.
      const zip64At = directoryOffset + directorySize;
      view.setUint32(0, 0x06064B50, true);
      zipSet64(view, 4, 56 - 12);
      view.setUint16(12, 45, true);
      view.setUint16(14, 45, true);
      zipSet64(view, 24, count);
      zipSet64(view, 32, count);
      zipSet64(view, 40, directorySize);
      zipSet64(view, 48, directoryOffset);
      view.setUint32(56, 0x07064B50, true);
      zipSet64(view, 64, zip64At);
      view.setUint32(72, 1, true);
      at = 76;
    }
    // The end record, each field that overflows as its largest value.
    const count16 = count >= ZIP_MAX16 ? ZIP_MAX16 : count;
    view.setUint32(at, 0x06054B50, true);
    view.setUint16(at + 8, count16, true);
    view.setUint16(at + 10, count16, true);
    view.setUint32(at + 12, directorySize >= ZIP_MAX32 ? ZIP_MAX32 : directorySize, true);
    view.setUint32(at + 16, directoryOffset >= ZIP_MAX32 ? ZIP_MAX32 : directoryOffset, true);
    const pieces = [...chunks, end];
    chunks.length = 0;
    state.size += directorySize + length;
    return pieces;
  };
  return state;
}

/**
 * The pieces of the zip of entries ({name, bytes, crc?} each, in order), for
 * new Blob(pieces): the entries' own bytes are among them, not copied.
 */
function zipPieces(entries, moment = new Date()) {
  const zip = zipper(moment);
  const pieces = [];
  for (const {name, bytes, crc} of entries) {
    pieces.push(...zip.entry(name, bytes, crc));
  }
  pieces.push(...zip.end());
  return pieces;
}

/**
 * Writes the zip of entries into sink, whose write(Uint8Array) may return a
 * promise (awaited before the next write: memory stays flat). entries: an
 * iterable or async iterable of {name, bytes, crc?}. Pieces below a sixth
 * of a mebibyte are gathered into one write of about a mebibyte; larger
 * ones are written as they are. Returns the zip's length. The sink is not
 * closed here.
 */
async function writeZip(sink, entries, moment = new Date()) {
  const zip = zipper(moment);
  const GATHER = 1 << 20;
  // One buffer, reused once a write settles: a new one per write left
  // gigabytes of garbage (Chromium grew 11% streaming 2,000 images).
  const gathered = new Uint8Array(GATHER);
  let used = 0;
  const flush = async () => {
    if (used > 0) {
      const out = gathered.subarray(0, used);
      used = 0;
      await sink.write(out);
    }
  };
  const put = async (pieces) => {
    for (const piece of pieces) {
      if (piece.length < GATHER / 6) {
        if (used + piece.length > GATHER) {
          await flush();
        }
        gathered.set(piece, used);
        used += piece.length;
      } else {
        await flush();
        await sink.write(piece);
      }
    }
  };
  for await (const {name, bytes, crc} of entries) {
    await put(zip.entry(name, bytes, crc));
  }
  await put(zip.end());
  await flush();
  return zip.size;
}

/**
 * The length of the zip of entries ({name (string or UTF-8 bytes), size}
 * each, in order), as zipper writes it.
 */
function zipLength(entries) {
  const encoder = new TextEncoder();
  let offset = 0;
  let directory = 0;
  let count = 0;
  for (const {name, size} of entries) {
    const nameLength = typeof name === 'string' ? encoder.encode(name).length : name.length;
    const overhead = zipEntryOverhead(size, offset);
    offset += overhead.local + nameLength + size;
    directory += overhead.central + nameLength;
    ++count;
  }
  return offset + directory + zipEndLength(count, directory, offset);
}

/**
 * A batch of folders split into zips of at most limit bytes each: each
 * folder is {name, entries}, its entries {name, size} or {name, bytes}
 * (a record), named FOLDER/NAME in the zip; the result, a list of parts,
 * each the indexes of its folders in order. A folder is never split: one
 * larger than limit alone is a part of its own (and larger). Folders keep
 * their order across the parts. It runs in the click on "Download all",
 * so it keeps no list of sizes (1,000 images: 12 ms in Chromium).
 */
function splitIntoParts(folders, limit) {
  const encoder = new TextEncoder();
  const lengths = new Map();
  const parts = [];
  let indexes = [];
  let offset = 0;
  let directory = 0;
  let count = 0;
  // The part's offset and directory size once folder is added to it.
  let grownOffset = 0;
  let grownDirectory = 0;
  const grow = (folder) => {
    const prefix = encoder.encode(`${folder.name}/`).length;
    grownOffset = offset;
    grownDirectory = directory;
    for (const entry of folder.entries) {
      let nameLength = lengths.get(entry.name);
      if (nameLength === undefined) {
        nameLength = encoder.encode(entry.name).length;
        lengths.set(entry.name, nameLength);
      }
      const size = entry.size !== undefined ? entry.size : entry.bytes.length;
      const overhead = zipEntryOverhead(size, grownOffset);
      grownOffset += overhead.local + prefix + nameLength + size;
      grownDirectory += overhead.central + prefix + nameLength;
    }
  };
  for (let index = 0; index < folders.length; ++index) {
    const folder = folders[index];
    grow(folder);
    const grownCount = count + folder.entries.length;
    if (indexes.length > 0 &&
        grownOffset + grownDirectory + zipEndLength(grownCount, grownDirectory, grownOffset) >
            limit) {
      parts.push(indexes);
      indexes = [];
      offset = 0;
      directory = 0;
      count = 0;
      grow(folder);
    }
    offset = grownOffset;
    directory = grownDirectory;
    count += folder.entries.length;
    indexes.push(index);
  }
  if (indexes.length > 0) {
    parts.push(indexes);
  }
  return parts;
}

/** The file name of part number (from 1) of count parts of the zip name.zip. */
function partName(name, number, count) {
  return count === 1 ? `${name}.zip` : `${name} part ${number} of ${count}.zip`;
}

if (typeof module === 'object' && module.exports) {
  module.exports = {crc32, dosDateTime, zipper, zipPieces, writeZip, zipLength, splitIntoParts,
    partName, ZIP_MAX16, ZIP_MAX32};
}
