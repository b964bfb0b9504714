// A strict reader of the page's zips, for the tests: every entry's CRC-32
// checked against its bytes, its DOS date and time read and checked as a
// real moment (month 1-12, day 1-31 of that month, hours, minutes, seconds
// in range), the local header agreeing with the central record, the
// entries lying one after the other from the start, the central directory
// right after them, and Zip64 (end record, locator, extra fields) read
// where it stands and required where a field overflows. Anything else
// throws, naming the entry.
//
//   readZip(bytes)            every entry: {name, bytes, crc, date, offset, size}
//   unzipChecked(bytes, made) {name: bytes} as fflate's unzipSync gives, after readZip's checks,
//                             each entry dated within made ({from, to}) if given
//   readZipFile(path, check)  the same from a file on disk (which may be larger than
//                             memory): the data read only where check(entry) says
import {closeSync, fstatSync, openSync, readSync} from 'node:fs';

const MAX16 = 0xFFFF;
const MAX32 = 0xFFFFFFFF;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    }
    table[n] = c >>> 0;
  }
  return table;
})();

/** The CRC-32 of bytes, a byte at a time (not the page's code), continued from previous. */
export function referenceCrc32(bytes, previous = 0) {
  let crc = (previous ^ 0xFFFFFFFF) >>> 0;
  for (let i = 0; i < bytes.length; ++i) {
    crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  }
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

const get64 = (view, at) => {
  const high = view.getUint32(at + 4, true);
  if (high >= 0x200000) {
    throw new Error('readZip: a 64-bit field past 2 ** 53');
  }
  return high * 0x100000000 + view.getUint32(at, true);
};

/** A DOS date and time as {year, month, day, hours, minutes, seconds}, checked. */
export function dosMoment(date, time, what) {
  const moment = {year: 1980 + (date >> 9), month: (date >> 5) & 15, day: date & 31,
    hours: time >> 11, minutes: (time >> 5) & 63, seconds: 2 * (time & 31)};
  const days = new Date(Date.UTC(moment.year, moment.month, 0)).getUTCDate();
  if (moment.month < 1 || moment.month > 12 || moment.day < 1 || moment.day > days ||
      moment.hours > 23 || moment.minutes > 59 || moment.seconds > 59) {
    throw new Error(`readZip: ${what}: no such moment: ${JSON.stringify(moment)}`);
  }
  return moment;
}

/** The zip read through at(position, length) → Uint8Array, size bytes long. */
function readZipFrom(at, size, check) {
  const view = (position, length) => {
    const bytes = at(position, length);
    if (bytes.length !== length) {
      throw new Error(`readZip: ${length} bytes at ${position} are not there`);
    }
    return new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  };
  // The end record: no comment is written, so it is the last 22 bytes.
  if (size < 22) {
    throw new Error('readZip: too short for a zip');
  }
  const end = view(size - 22, 22);
  if (end.getUint32(0, true) !== 0x06054B50 || end.getUint16(20, true) !== 0) {
    throw new Error('readZip: no end record at the end');
  }
  if (end.getUint16(4, true) !== 0 || end.getUint16(6, true) !== 0) {
    throw new Error('readZip: a disk other than 0');
  }
  let count = end.getUint16(10, true);
  let directorySize = end.getUint32(12, true);
  let directoryOffset = end.getUint32(16, true);
  if (end.getUint16(8, true) !== count) {
    throw new Error('readZip: the counts of the end record disagree');
  }
  let zip64 = false;
  let directoryEnd = size - 22;
  if (size >= 22 + 20 && view(size - 42, 4).getUint32(0, true) === 0x07064B50) {
    const locator = view(size - 42, 20);
    const recordAt = get64(locator, 8);
    if (recordAt !== size - 42 - 56 || locator.getUint32(16, true) !== 1) {
      throw new Error('readZip: the Zip64 locator points elsewhere');
    }
    const record = view(recordAt, 56);
    if (record.getUint32(0, true) !== 0x06064B50 || get64(record, 4) !== 44) {
      throw new Error('readZip: no Zip64 end record where the locator says');
    }
    const count64 = get64(record, 32);
    if (get64(record, 24) !== count64) {
      throw new Error('readZip: the counts of the Zip64 end record disagree');
    }
    // Each field of the end record is its value or, when that overflows, the largest one.
    const agree = (small, large, max) => small === (large >= max ? max : large);
    if (!agree(count, count64, MAX16) || !agree(directorySize, get64(record, 40), MAX32) ||
        !agree(directoryOffset, get64(record, 48), MAX32)) {
      throw new Error('readZip: the end record and the Zip64 end record disagree');
    }
    count = count64;
    directorySize = get64(record, 40);
    directoryOffset = get64(record, 48);
    directoryEnd = recordAt;
    zip64 = true;
  } else if (count === MAX16 || directorySize === MAX32 || directoryOffset === MAX32) {
    throw new Error('readZip: an end record field overflows with no Zip64 end record');
  }
  if (directoryOffset + directorySize !== directoryEnd) {
    throw new Error(`readZip: the directory (${directoryOffset} + ${directorySize}) does not ` +
        `end at ${directoryEnd}`);
  }
  const decoder = new TextDecoder('utf-8', {fatal: true});
  const directory = at(directoryOffset, directorySize);
  const dv = new DataView(directory.buffer, directory.byteOffset, directory.length);
  const entries = [];
  let p = 0;
  let next = 0;
  while (p < directorySize) {
    if (dv.getUint32(p, true) !== 0x02014B50) {
      throw new Error(`readZip: no central record at ${directoryOffset + p}`);
    }
    const fields = directory.subarray(p + 6, p + 30);
    const nameLength = dv.getUint16(p + 28, true);
    const extraLength = dv.getUint16(p + 30, true);
    if (dv.getUint16(p + 32, true) !== 0 || dv.getUint16(p + 34, true) !== 0) {
      throw new Error('readZip: a comment or another disk');
    }
    const nameBytes = directory.subarray(p + 46, p + 46 + nameLength);
    const name = decoder.decode(nameBytes);
    const flags = dv.getUint16(p + 8, true);
    if (flags !== 0x0800 || dv.getUint16(p + 10, true) !== 0) {
      throw new Error(`readZip: ${name}: flags ${flags} or a method other than stored`);
    }
    let size = dv.getUint32(p + 24, true);
    if (dv.getUint32(p + 20, true) !== size) {
      throw new Error(`readZip: ${name}: a stored entry whose two sizes differ`);
    }
    let offset = dv.getUint32(p + 42, true);
    const extra = new DataView(directory.buffer, directory.byteOffset + p + 46 + nameLength,
        extraLength);
    if (size === MAX32 || offset === MAX32) {
      const want = (size === MAX32 ? 16 : 0) + (offset === MAX32 ? 8 : 0);
      if (extraLength !== 4 + want || extra.getUint16(0, true) !== 1 ||
          extra.getUint16(2, true) !== want) {
        throw new Error(`readZip: ${name}: no Zip64 extra field of ${want} bytes`);
      }
      let q = 4;
      if (size === MAX32) {
        size = get64(extra, q);
        if (get64(extra, q + 8) !== size) {
          throw new Error(`readZip: ${name}: Zip64 sizes that differ`);
        }
        q += 16;
      }
      if (offset === MAX32) {
        offset = get64(extra, q);
      }
    } else if (extraLength !== 0) {
      throw new Error(`readZip: ${name}: an extra field where none is needed`);
    }
    const crc = dv.getUint32(p + 16, true);
    const date = dosMoment(dv.getUint16(p + 14, true), dv.getUint16(p + 12, true), name);
    // Entries one after the other, each local header the central record's.
    if (offset !== next) {
      throw new Error(`readZip: ${name} at ${offset}, where the entry before ends at ${next}`);
    }
    const local = view(offset, 30);
    const localNameLength = local.getUint16(26, true);
    const localExtraLength = local.getUint16(28, true);
    const head = at(offset, 30 + localNameLength + localExtraLength);
    if (local.getUint32(0, true) !== 0x04034B50 ||
        !sameBytes(head.subarray(4, 28), fields) ||
        !sameBytes(head.subarray(30, 30 + localNameLength), nameBytes)) {
      throw new Error(`readZip: ${name}: the local header is not the central record's`);
    }
    if (size >= MAX32) {
      const lx = new DataView(head.buffer, head.byteOffset + 30 + localNameLength, localExtraLength);
      if (localExtraLength !== 20 || lx.getUint16(0, true) !== 1 || lx.getUint16(2, true) !== 16 ||
          get64(lx, 4) !== size || get64(lx, 12) !== size) {
        throw new Error(`readZip: ${name}: no Zip64 sizes in the local header`);
      }
    } else if (localExtraLength !== 0) {
      throw new Error(`readZip: ${name}: a local extra field where none is needed`);
    }
    const start = offset + head.length;
    const entry = {name, crc, date, offset, size, start, zip64: size >= MAX32 || offset >= MAX32};
    if (check(entry)) {
      let sum = 0;
      const STEP = 1 << 24;
      let bytes = null;
      for (let done = 0; done < size || (done === 0 && bytes === null); done += STEP) {
        const piece = at(start + done, Math.min(STEP, size - done));
        sum = referenceCrc32(piece, sum);
        bytes = size <= STEP ? piece : null;
      }
      if (sum !== crc) {
        throw new Error(`readZip: ${name}: bad CRC (${sum.toString(16)} where the zip says ` +
            `${crc.toString(16)})`);
      }
      entry.bytes = bytes;
      entry.checked = true;
    }
    entries.push(entry);
    next = start + size;
    p += 46 + nameLength + extraLength;
  }
  if (entries.length !== count) {
    throw new Error(`readZip: the end record says ${count} entries where there are ` +
        `${entries.length}`);
  }
  if (next !== directoryOffset) {
    throw new Error(`readZip: the entries end at ${next}, the directory starts at ${directoryOffset}`);
  }
  const needs64 = count >= MAX16 || directorySize >= MAX32 || directoryOffset >= MAX32;
  if (needs64 !== zip64) {
    throw new Error(`readZip: a Zip64 end record ${zip64 ? 'where none is needed' : 'missing'}`);
  }
  return entries;
}

function sameBytes(a, b) {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

/** Every entry of the zip in bytes (a Uint8Array or Buffer), each CRC and date checked. */
export function readZip(bytes) {
  const all = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return readZipFrom((position, length) => all.subarray(position, position + length),
      all.length, () => true);
}

/**
 * {name: bytes} of a zip, as fflate's unzipSync gives, after readZip's
 * checks; with made ({from, to}, times in ms), every entry's date too, as
 * a local moment between the two (a DOS time is of even seconds, down).
 */
export function unzipChecked(bytes, made = null) {
  const out = {};
  for (const entry of readZip(bytes)) {
    if (entry.name in out) {
      throw new Error(`unzipChecked: ${entry.name} twice`);
    }
    if (made !== null) {
      const {year, month, day, hours, minutes, seconds} = entry.date;
      const at = new Date(year, month - 1, day, hours, minutes, seconds).getTime();
      if (at < made.from - 2000 || at > made.to) {
        throw new Error(`unzipChecked: ${entry.name} dated ${new Date(at)}, not between ` +
            `${new Date(made.from)} and ${new Date(made.to)}`);
      }
    }
    out[entry.name] = entry.bytes;
  }
  return out;
}

/**
 * Every entry of the zip file at path; the data of entry read and its CRC
 * checked where check(entry) says (by default every entry).
 */
export function readZipFile(path, check = () => true) {
  const fd = openSync(path, 'r');
  try {
    const at = (position, length) => {
      const bytes = new Uint8Array(length);
      let done = 0;
      while (done < length) {
        const n = readSync(fd, bytes, done, length - done, position + done);
        if (n === 0) {
          break;
        }
        done += n;
      }
      return bytes.subarray(0, done);
    };
    return readZipFrom(at, fstatSync(fd).size, check);
  } finally {
    closeSync(fd);
  }
}
