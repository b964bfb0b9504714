// The page's zip writer (web/zip.js) under Node, its zips read back by
// others' readers as well as by our own strict one (zip_reader.mjs): unzip
// (-t, the names, the bytes), Python's zipfile (testzip, the names, the
// dates), bsdtar and 7z, each entry's bytes against those given.
//   - 2,000 images' worth of folders, 126,000 entries: past the 65,535 of a
//     plain zip's count, so the Zip64 end record and locator; written
//     streamed into a file and as pieces for a Blob, the same bytes;
//   - a zip past 4 GiB, into a sparse temporary file (its runs of zeros are
//     left as holes, which read back as zeros): entries whose place passes
//     32 bits and one entry whose size does, removed after;
//   - a batch split into parts of at most a size, each part a whole zip,
//     no folder split, no part smaller than the split needs;
//   - DOS dates: January as month 1, a leap day, the seconds' halving, the
//     format's bounds;
//   - a small zip is a plain one: no Zip64 record, no extra field.
//   node zip_test.mjs --out FOLDER   (ZIP_TEST_ONLY=WORDS: only the cases whose name holds them)
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, rmSync, statSync, writeFileSync,
  writeSync} from 'node:fs';
import {createRequire} from 'node:module';
import {join, resolve} from 'node:path';
import {readZip, readZipFile, referenceCrc32} from './zip_reader.mjs';

const require = createRequire(import.meta.url);
const zip = require('../zip.js');

const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const out = resolve(option.out || 'zip-test');
rmSync(out, {recursive: true, force: true});
mkdirSync(out, {recursive: true});

// The readers' names and listings in UTF-8, whatever the caller's locale.
const env = {...process.env, LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8'};
function run(command, args, what) {
  const result = spawnSync(command, args, {env, maxBuffer: 1 << 30});
  if (result.error) {
    throw new Error(`${what}: ${command} could not be run: ${result.error.message}`);
  }
  assert.equal(result.status, 0, `${what}: ${command} ${args.join(' ')} exited ` +
      `${result.status}:\n${result.stdout.toString().slice(-2000)}\n${result.stderr}`);
  return result.stdout;
}

// Python's zipfile on each zip named: {bad: testzip(), names, dates}, and
// the entries' bytes one after the other into PATH.data. With --names, only
// those entries are read (and their CRCs checked).
const PYTHON = `
import json, sys, zipfile
path = sys.argv[1]
only = sys.argv[2:]
with zipfile.ZipFile(path) as z:
    infos = z.infolist()
    bad = z.testzip() if not only else None
    with open(path + '.data', 'wb') as data:
        for info in infos:
            if not only or info.filename in only:
                with z.open(info) as entry:
                    while True:
                        piece = entry.read(1 << 24)
                        if not piece:
                            break
                        data.write(piece)
    json.dump({'bad': bad, 'names': [i.filename for i in infos],
               'dates': sorted(set(i.date_time for i in infos)),
               'sizes': [i.file_size for i in infos]}, sys.stdout)
`;
function python(path, only = []) {
  const answer = JSON.parse(run('python3', ['-c', PYTHON, path, ...only], `zipfile ${path}`));
  answer.data = readFileSync(path + '.data');
  rmSync(path + '.data');
  return answer;
}

/** 7z's listing: each entry's path, modified time and CRC, in order. */
function sevenList(path) {
  const text = run('7z', ['l', '-slt', '-ba', '-sccUTF-8', path], `7z l ${path}`).toString();
  return text.split(/\n\s*\n/).filter((block) => /^Path = /m.test(block)).map((block) => {
    const field = (name) => (block.match(new RegExp(`^${name} = (.*)$`, 'm')) || [])[1];
    return {name: field('Path'), modified: field('Modified'), crc: field('CRC'),
      size: Number(field('Size'))};
  });
}

const concat = (entries) => Buffer.concat(entries.map((e) => e.bytes));
const pad = (n, width = 2) => String(n).padStart(width, '0');
/** A DOS moment as readers print it, YYYY-MM-DD HH:MM:SS. */
const printed = ([y, mo, d, h, mi, s]) => `${y}-${pad(mo)}-${pad(d)} ${pad(h)}:${pad(mi)}:${pad(s)}`;

/** Writes a zip of entries into a file as the page streams one, each write awaited. */
async function streamInto(path, entries, moment) {
  const fd = openSync(path, 'w');
  let writes = 0;
  // The bytes are taken as the write settles, not when it is asked: a
  // writer that changed them before then would be caught.
  const sink = {
    write(bytes) {
      ++writes;
      return new Promise((done) => setImmediate(() => {
        writeSync(fd, bytes);
        done();
      }));
    },
  };
  try {
    const length = await zip.writeZip(sink, entries, moment);
    return {length, writes};
  } finally {
    closeSync(fd);
  }
}

/**
 * Checks a zip file with every reader: unzip -t and its names and bytes,
 * zipfile's testzip, names and dates, bsdtar's names and bytes, 7z t and
 * its names, dates and CRCs; and our own reader. entries: what was given.
 */
function checkEverywhere(path, entries, date, what) {
  const names = entries.map((e) => e.name);
  const data = concat(entries);
  const crcs = entries.map((e) => referenceCrc32(e.bytes).toString(16).toUpperCase().padStart(8, '0'));

  const mine = readZip(readFileSync(path));
  assert.deepEqual(mine.map((e) => e.name), names, `${what}: our reader's names`);
  assert.ok(mine.every((e, i) => Buffer.compare(Buffer.from(e.bytes), entries[i].bytes) === 0),
      `${what}: our reader's bytes`);
  assert.ok(mine.every((e) => printed([e.date.year, e.date.month, e.date.day, e.date.hours,
    e.date.minutes, e.date.seconds]) === printed(date)), `${what}: our reader's dates`);

  const tested = run('unzip', ['-tq', path], `${what}: unzip -t`).toString();
  assert.match(tested, /^No errors detected in compressed data of /, `${what}: unzip -t`);
  assert.deepEqual(run('unzip', ['-Z1', path], `${what}: unzip -Z1`).toString().split('\n')
      .filter(Boolean), names, `${what}: unzip's names`);
  assert.ok(run('unzip', ['-p', path], `${what}: unzip -p`).equals(data), `${what}: unzip's bytes`);

  const py = python(path);
  assert.equal(py.bad, null, `${what}: zipfile's testzip`);
  assert.deepEqual(py.names, names, `${what}: zipfile's names`);
  assert.deepEqual(py.dates, [date], `${what}: zipfile's dates`);
  assert.ok(py.data.equals(data), `${what}: zipfile's bytes`);

  assert.deepEqual(run('bsdtar', ['-tf', path], `${what}: bsdtar -t`).toString().split('\n')
      .filter(Boolean), names, `${what}: bsdtar's names`);
  assert.ok(run('bsdtar', ['-xOf', path], `${what}: bsdtar -xO`).equals(data),
      `${what}: bsdtar's bytes`);

  assert.match(run('7z', ['t', path], `${what}: 7z t`).toString(), /Everything is Ok/,
      `${what}: 7z t`);
  const seven = sevenList(path);
  assert.deepEqual(seven.map((e) => e.name), names, `${what}: 7z's names`);
  assert.ok(seven.every((e) => e.modified === printed(date)), `${what}: 7z's dates`);
  assert.deepEqual(seven.map((e) => e.crc), crcs, `${what}: 7z's CRCs`);
  assert.ok(run('7z', ['x', '-so', path], `${what}: 7z x`).equals(data), `${what}: 7z's bytes`);
}

// Patterned bytes, never all alike, from which entries take their data.
const POOL = new Uint8Array(1 << 21);
for (let i = 0; i < POOL.length; ++i) {
  POOL[i] = (i * 2654435761 >>> 13) & 0xFF;
}
/** An entry's data: length patterned bytes, a place of the pool of its own. */
const dataOf = (n, length) => Buffer.from(POOL.buffer, (n * 977) % (POOL.length - length), length);

const cases = [];
const test = (name, body) => cases.push({name, body});

test('126,000 entries (2,000 images of 63 records): Zip64 end record, every reader', async () => {
  const entries = [];
  for (let image = 1; image <= 2000; ++image) {
    // A few folders with names beyond ASCII, as an image's folder may be.
    const folder = image % 500 === 7 ? `レコード ${image}` : `IMAGE${pad(image, 4)}`;
    for (let record = 0; record < 63; ++record) {
      const n = entries.length;
      // Lengths 0 to 40: below and past the CRC's eight bytes at a time.
      entries.push({name: `${folder}/EX${pad(record)}.KMV`, bytes: dataOf(n, n % 41)});
    }
  }
  // A January moment: month 1, never 0. Odd seconds are halved down.
  const moment = new Date(2026, 0, 5, 10, 20, 31);
  const path = join(out, 'many.zip');
  const {length, writes} = await streamInto(path, entries, moment);
  assert.equal(statSync(path).size, length, 'the length writeZip returns');
  assert.equal(zip.zipLength(entries.map((e) => ({name: e.name, size: e.bytes.length}))), length,
      'zipLength, as written');
  assert.ok(writes < length / (1 << 19), `small pieces gathered into few writes (${writes})`);
  // The pieces for a Blob are the same bytes, the entries' data among them as given.
  const pieces = zip.zipPieces(entries, moment);
  assert.ok(Buffer.concat(pieces).equals(readFileSync(path)), 'zipPieces and writeZip agree');
  assert.ok(entries.every((e, i) => pieces[2 * i + 1] === e.bytes), 'the data not copied');
  const bytes = readFileSync(path);
  const count16 = bytes.readUInt16LE(bytes.length - 12);
  assert.equal(count16, 0xFFFF, 'the end record\'s count says "see Zip64"');
  assert.equal(bytes.readUInt32LE(bytes.length - 42), 0x07064B50, 'the Zip64 locator');
  checkEverywhere(path, entries, [2026, 1, 5, 10, 20, 30], '126,000 entries');
  rmSync(path);
});

test('a zip past 4 GiB: places and a size past 32 bits, into a sparse file', async () => {
  const CHUNK = 1 << 27;  // 128 MiB of zeros, written as a hole
  const zeros = new Uint8Array(CHUNK);
  const zerosCrc = zip.crc32(zeros);
  const path = join(out, 'large.zip');
  const fd = openSync(path, 'w');
  let position = 0;
  const sink = {
    write(bytes) {
      if (bytes !== zeros) {
        writeSync(fd, bytes, 0, bytes.length, position);
      }
      position += bytes.length;
    },
  };
  const small = (name, n, length) => ({name, bytes: dataOf(n, length)});
  // 33 entries of 128 MiB: 4.1 GiB, the entries after them placed past 32 bits.
  const fill = Array.from({length: 33}, (_, k) => ({name: `fill/${pad(k)}.bin`, bytes: zeros,
    crc: zerosCrc}));
  // One entry of 4 GiB and 16 bytes: its size past 32 bits. Its CRC, that
  // of 32 chunks of zeros and 16 patterned bytes, from Python's zlib.
  const tail = dataOf(7, 16);
  const hugeCrc = Number(run('python3', ['-c', 'import sys, zlib\nz = bytes(1 << 27)\nc = 0\n' +
    'for _ in range(32): c = zlib.crc32(z, c)\nprint(zlib.crc32(bytes.fromhex(sys.argv[1]), c))',
  tail.toString('hex')], 'zlib.crc32').toString());
  assert.ok(Number.isInteger(hugeCrc), 'zlib\'s CRC');
  const entries = [small('head/EX00.KMV', 1, 24576), ...fill,
    {name: 'huge/all.bin', bytes: [...Array(32).fill(zeros), tail], crc: hugeCrc},
    small('tail/EX00.KMV', 2, 24576), small('tail/EX01.KMV', 3, 100)];
  const started = Date.now();
  let length;
  try {
    length = await zip.writeZip(sink, entries, new Date(2030, 11, 31, 23, 59, 59));
    ftruncateSync(fd, position);
  } finally {
    closeSync(fd);
  }
  try {
    assert.equal(length, position, 'the length writeZip returns');
    assert.equal(zip.zipLength(entries.map((e) => ({name: e.name,
      size: Array.isArray(e.bytes) ? e.bytes.reduce((s, b) => s + b.length, 0) : e.bytes.length}))),
    length, 'zipLength, as written');
    const smallNames = ['head/EX00.KMV', 'tail/EX00.KMV', 'tail/EX01.KMV'];
    const smalls = entries.filter((e) => smallNames.includes(e.name));
    // Our reader: every structure, and the small entries' CRCs and bytes.
    const mine = readZipFile(path, (e) => e.size < CHUNK);
    assert.deepEqual(mine.map((e) => e.name), entries.map((e) => e.name), 'our reader\'s names');
    const byName = Object.fromEntries(mine.map((e) => [e.name, e]));
    assert.ok(byName['tail/EX00.KMV'].offset > 2 ** 32 + 2 ** 32, 'the tail lies past 8 GiB');
    assert.ok(byName['huge/all.bin'].zip64 && byName['huge/all.bin'].size === 2 ** 32 + 16);
    for (const e of smalls) {
      assert.ok(Buffer.from(byName[e.name].bytes).equals(e.bytes), `our reader: ${e.name}`);
    }
    // Each reader tests the small entries, before and past 4 and 8 GiB, by
    // their places in the directory: reading the 8 GiB of zeros too took
    // unzip -t 46 s and 7z t 3 to 16 s here, for no more certainty.
    assert.match(run('unzip', ['-tq', path, ...smallNames], 'unzip -t').toString(),
        /^No errors detected in .* for the 3 files tested/);
    assert.ok(run('unzip', ['-p', path, ...smallNames], 'unzip -p').equals(concat(smalls)),
        'unzip\'s bytes');
    const py = python(path, smallNames);
    assert.deepEqual(py.names, entries.map((e) => e.name), 'zipfile\'s names');
    assert.equal(py.sizes[34], 2 ** 32 + 16, 'zipfile\'s size of the huge entry');
    assert.deepEqual(py.dates, [[2030, 12, 31, 23, 59, 58]], 'zipfile\'s dates');
    assert.ok(py.data.equals(concat(smalls)), 'zipfile\'s bytes');
    assert.deepEqual(run('bsdtar', ['-tf', path], 'bsdtar -t').toString().split('\n')
        .filter(Boolean), entries.map((e) => e.name), 'bsdtar\'s names');
    assert.ok(run('bsdtar', ['-xOf', path, ...smallNames], 'bsdtar -xO').equals(concat(smalls)),
        'bsdtar\'s bytes');
    assert.match(run('7z', ['t', path, ...smallNames], '7z t').toString(),
        /Everything is Ok\s+Files: 3\n/, '7z t');
    const seven = sevenList(path);
    assert.equal(seven[34].size, 2 ** 32 + 16, '7z\'s size of the huge entry');
    console.log(`# past 4 GiB: ${length} bytes, written and read in ${(Date.now() - started) / 1000} s`);
  } finally {
    rmSync(path, {force: true});
  }
});

test('a batch split into parts: each a whole zip, no folder split, none needlessly small', async () => {
  // 60 folders of 1 to 20 records of varied sizes, and one larger than a part.
  const folders = [];
  let n = 0;
  for (let k = 0; k < 60; ++k) {
    const count = 1 + (k * 7) % 20;
    // Some names of more bytes than characters: a part's length counts bytes.
    const name = k % 5 === 0 ? `ディスク ${pad(k)}` : `folder ${pad(k)}`;
    folders.push({name, entries: Array.from({length: count}, (_, r) => ({
      name: `EX${pad(r)}.KMV`, bytes: dataOf(++n, 200 + (n * 131) % 4000)}))});
  }
  const limit = 150000;
  folders.splice(12, 0, {name: 'big', entries: Array.from({length: 20}, (_, r) => ({
    name: `EX${pad(r)}.KMV`, bytes: dataOf(++n, 12000)}))});
  // Each entry as the zip holds it; splitIntoParts is given sizes for half
  // the folders and the records themselves for the others.
  const named = folders.map((f) => f.entries.map((e) => ({name: `${f.name}/${e.name}`,
    bytes: e.bytes})));
  const sized = named.map((f) => f.map((e) => ({name: e.name, size: e.bytes.length})));
  const given = folders.map((f, k) => k % 2 === 0 ? f :
    {name: f.name, entries: f.entries.map((e) => ({name: e.name, size: e.bytes.length}))});
  const parts = zip.splitIntoParts(given, limit);
  assert.ok(parts.length >= 3, `split into ${parts.length} parts`);
  assert.deepEqual(parts.flat(), folders.map((_, i) => i), 'every folder once, in order');
  assert.ok(parts.every((part) => part.length > 0), 'no empty part');
  const lengthOf = (indexes) => zip.zipLength(indexes.flatMap((i) => sized[i]));
  const moment = new Date(2026, 0, 31, 0, 0, 0);
  for (const [k, part] of parts.entries()) {
    const name = zip.partName('quiltavo-records', k + 1, parts.length);
    assert.equal(name, `quiltavo-records part ${k + 1} of ${parts.length}.zip`);
    const entries = part.flatMap((i) => named[i]);
    const path = join(out, name);
    const {length} = await streamInto(path, entries, moment);
    assert.equal(length, lengthOf(part), `${name}: its length as zipLength says`);
    assert.ok(length <= limit || part.length === 1, `${name}: ${length} bytes, at most ${limit}`);
    if (k + 1 < parts.length) {
      assert.ok(lengthOf([...part, parts[k + 1][0]]) > limit,
          `${name}: the next folder would not have fitted`);
    }
    checkEverywhere(path, entries, [2026, 1, 31, 0, 0, 0], name);
    rmSync(path);
  }
  assert.ok(parts.some((p) => p.length === 1 && p[0] === 12), 'the large folder a part alone');
  // Every byte counts: a part one byte short of folders 0 to j leaves out
  // folder j, whose name takes 3 bytes a character (given by sizes for 5,
  // by records for 10).
  for (const j of [5, 10]) {
    const upTo = Array.from({length: j + 1}, (_, i) => i);
    const exact = lengthOf(upTo);
    assert.deepEqual(zip.splitIntoParts(given, exact)[0], upTo, `folders 0-${j} in ${exact} bytes`);
    assert.deepEqual(zip.splitIntoParts(given, exact - 1)[0], upTo.slice(0, j),
        `folders 0-${j} in one byte less`);
  }
  // Past 4 GiB (given by sizes alone), where entries take Zip64 fields.
  const huge = [0, 1, 2].map((k) => ({name: `huge ${k}`, entries: [
    {name: 'EX00.KMV', size: 2 ** 31}, {name: 'EX01.KMV', size: 2 ** 31}]}));
  const hugeLength = zip.zipLength(huge.flatMap((f) => f.entries.map((e) => ({
    name: `${f.name}/${e.name}`, size: e.size}))));
  assert.deepEqual(zip.splitIntoParts(huge, hugeLength), [[0, 1, 2]], 'past 4 GiB, exactly');
  assert.deepEqual(zip.splitIntoParts(huge, hugeLength - 1), [[0, 1], [2]],
      'past 4 GiB, one byte less');
  assert.equal(zip.partName('quiltavo-records', 1, 1), 'quiltavo-records.zip', 'one part: no number');
});

test('DOS dates: months 1-12, a leap day, seconds halved, the format\'s bounds', async () => {
  const table = [
    [new Date(2026, 0, 1, 0, 0, 0), [2026, 1, 1, 0, 0, 0]],
    [new Date(2026, 11, 31, 23, 59, 59), [2026, 12, 31, 23, 59, 58]],
    [new Date(2024, 1, 29, 12, 34, 57), [2024, 2, 29, 12, 34, 56]],
    [new Date(1980, 0, 1, 0, 0, 1), [1980, 1, 1, 0, 0, 0]],
    [new Date(1979, 5, 15, 8, 0, 0), [1980, 1, 1, 0, 0, 0]],
    [new Date(2107, 11, 31, 23, 59, 59), [2107, 12, 31, 23, 59, 58]],
    [new Date(2200, 6, 1), [2107, 12, 31, 23, 59, 58]],
  ];
  for (const [moment, want] of table) {
    const path = join(out, 'dated.zip');
    writeFileSync(path, Buffer.concat(zip.zipPieces([{name: 'd/EX00.KMV', bytes: dataOf(5, 24)}],
        moment)));
    const mine = readZip(readFileSync(path))[0].date;
    assert.deepEqual([mine.year, mine.month, mine.day, mine.hours, mine.minutes, mine.seconds], want,
        `our reader: ${moment}`);
    assert.deepEqual(python(path).dates, [want], `zipfile: ${moment}`);
    assert.equal(sevenList(path)[0].modified, printed(want), `7z: ${moment}`);
    rmSync(path);
  }
});

test('a small zip is plain, and CRC-32 is the zip\'s at every length', async () => {
  // Our reader refuses a Zip64 record or an extra field where none is needed.
  const entries = Array.from({length: 63}, (_, r) => ({name: `sample/EX${pad(r)}.KMV`,
    bytes: dataOf(r, 24576)}));
  const bytes = Buffer.concat(zip.zipPieces(entries, new Date(2026, 5, 1)));
  assert.equal(readZip(bytes).length, 63);
  assert.equal(bytes.length, 63 * (30 + 15 + 24576 + 46 + 15) + 22, 'no byte beyond a plain zip');
  // Every length from 0 to 40 and a continued CRC, against a byte-at-a-time one.
  for (let length = 0; length <= 40; ++length) {
    const data = dataOf(length, length);
    assert.equal(zip.crc32(data), referenceCrc32(data), `crc32 of ${length} bytes`);
    assert.equal(zip.crc32(data.subarray(length >> 1), zip.crc32(data.subarray(0, length >> 1))),
        referenceCrc32(data), `crc32 of ${length} bytes in two`);
  }
  assert.equal(zip.crc32(new TextEncoder().encode('123456789')), 0xCBF43926, 'the check value');
});

let failed = 0;
const only = process.env.ZIP_TEST_ONLY;
const chosen = cases.filter((c) => !only || c.name.includes(only));
for (const {name, body} of chosen) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok - ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (e) {
    ++failed;
    console.log(`not ok - ${name}\n${e.stack}`);
  }
}
rmSync(out, {recursive: true, force: true});
console.log(failed === 0 ? `# all ${chosen.length} passed` : `# ${failed} of ${chosen.length} failed`);
process.exit(failed === 0 && chosen.length > 0 ? 0 : 1);
