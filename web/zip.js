// The zip writer: CRC-32 and stored entries, an image's records packed as
// the part of a zip that does not depend on where it stands (packOf), and
// the zip of packed images (zipOf). Nothing of the page's at load time: Node
// loads it too.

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

if (typeof module === 'object' && module.exports) {
  module.exports = {crc32, header, packOf, zipOf};
}
