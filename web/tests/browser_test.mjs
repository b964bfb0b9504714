// The page in a real browser, opened from disk: each image's zip against
// the native tool's records for the same image, byte for byte; the console
// text; the verdicts and the summary in the helpers' words, in English and
// in Japanese (ja and ja-JP); results kept over choices until Clear, each
// image's folder a name of its own; a folder, a failed read, a tool that
// cannot start and one that stops inside, each failing (or skipping) its
// image alone; unusual names, every zip entry portable; the zip of
// everything; every blob address revoked; a zip downloaded by a click; no
// request but for the page itself, and none allowed by its policy; opened
// from disk and from a web host; keyboard use; a 320-px screen; axe-core's
// check in light and dark; the language switch; saving into a picked
// folder, writes that fail, a refused look-up and a search with no free
// name included; and a dropped or chosen folder's tree, walked by the rules.
//   node browser_test.mjs --browser chromium|firefox|webkit --page quiltavo.html
//        --tool NATIVE_TOOL --sample sample.img --out FOLDER [--screenshot PNG]
//        [--only GROUP]
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdirSync, readFileSync, rmSync, symlinkSync, truncateSync, utimesSync, writeFileSync}
  from 'node:fs';
import {createServer} from 'node:http';
import {createRequire} from 'node:module';
import {basename, dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {IMAGE_SIZE, choose, downloadByClick, launch, makeImage, nativeRun, until, writeImages}
  from './common.mjs';
import {unzipChecked} from './zip_reader.mjs';

// Every zip read here has each CRC checked, and each entry dated within the run.
const started = Date.now();
const unzipSync = (bytes) => unzipChecked(bytes, {from: started, to: Date.now() + 1000});

const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const fakeFolder = readFileSync(new URL('fake_folder.js', import.meta.url), 'utf8');
const pageUrl = pathToFileURL(resolve(option.page)).href;
option.tool = resolve(option.tool);
const out = resolve(option.out);
rmSync(out, {recursive: true, force: true});
mkdirSync(join(out, 'images'), {recursive: true});

// The images, each with what it tests.
const sample = {name: 'sample.img', bytes: readFileSync(option.sample)};
const second = [
  {name: 'レコード 一.img', bytes: makeImage(IMAGE_SIZE, 2, 7)},  // a Japanese name
  {name: '-h.img', bytes: makeImage(IMAGE_SIZE, 1, 3)},  // no option for the tool
  {name: 'empty.img', bytes: new Uint8Array(0)},  // no record, no zip
  {name: 'large.img', bytes: makeImage(4 << 20, 5, 11)},  // read only as far as the tool reads
  {name: 'full. .img', bytes: makeImage(IMAGE_SIZE, 63, 5)},  // 63 records; "full" by the rule
  {name: 'three.img', bytes: makeImage(IMAGE_SIZE, 3, 9)},  // after 63: exactly 3
];
const samplePath = writeImages(join(out, 'images'), [sample])[0];
const secondPaths = writeImages(join(out, 'images'), second);
const pathOf = Object.fromEntries([[sample.name, samplePath],
  ...second.map(({name}, i) => [name, secondPaths[i]])]);
const expectedFolders = {'sample.img': 'sample', 'レコード 一.img': 'レコード 一', '-h.img': '-h',
  'empty.img': 'empty', 'large.img': 'large', 'full. .img': 'full', 'three.img': 'three'};

// Names that no real file here can have, or that an unzip tool would take
// for a path: given to the page as files made in it. Each with the folder
// it gets, portable. The image is the sample's.
const unusual = [
  ['a/b.img', 'a_b'], ['..', '_'], ['..\\..\\x.img', '.._.._x'], ['c:d*e?.img', 'c_d_e_'],
  ['line\nbreak.img', 'line_break'], ['tab\u0001.img', 'tab_'], ['rlo\u202Egmi.img', 'rlo_gmi'],
  ['iso\u2066x\u2069.img', 'iso_x_'],
];
// A character that a zip entry's name may not hold on some system, or a
// part of a path that is none.
const unportable = /[\\:*?"<>|\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;

/**
 * Gives the page files made in it, as a drop: names, each with the bytes
 * (base64) of the file at that index; folders: the indexes the drop's entry
 * calls folders. Waits for the choice's results.
 */
async function drop(page, files, folders = []) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.evaluate((given, folderIndexes) => {
    const data = new DataTransfer();
    given.forEach(({name, base64}) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], name));
    });
    // What a browser's entry says of a folder dropped among files.
    const entry = DataTransferItem.prototype.webkitGetAsEntry;
    const folderNames = folderIndexes.map((index) => given[index].name);
    DataTransferItem.prototype.webkitGetAsEntry = function webkitGetAsEntry() {
      const file = this.getAsFile();
      if (file !== null && folderNames.includes(file.name)) {
        return {isDirectory: true, isFile: false, name: file.name};
      }
      return entry ? entry.call(this) : null;
    };
    document.getElementById('drop').dispatchEvent(
        new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    DataTransferItem.prototype.webkitGetAsEntry = entry;
  }, files.map(({name, bytes}) => ({name, base64: Buffer.from(bytes).toString('base64')})), folders);
  await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
}

/**
 * What the page shows for each result, from index from on; each zip's bytes
 * with it, got by clicking its link (the download itself held back) and
 * reading the blob behind the address that the click made.
 */
function shown(page, from = 0) {
  return page.evaluate(async (start) => {
    const base64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const b of bytes) {
        text += String.fromCharCode(b);
      }
      return btoa(text);
    };
    const items = [];
    const mark = (name) => {
      const found = performance.getEntriesByName(name, 'mark');
      return found.length === 1 ? found[0].startTime : null;
    };
    window.quiltavoHoldDownloads = true;
    for (const li of Array.from(document.querySelectorAll('#list > li')).slice(start)) {
      const link = li.querySelector('a.zip');
      let zip = null;
      if (link) {
        link.click();
        zip = await base64(window.quiltavoUrls.blobs.get(link.href));
      }
      const output = li.querySelector('pre.console');
      const details = li.querySelector('details');
      items.push({
        name: li.querySelector('h3').textContent,
        state: li.className,
        verdict: li.querySelector('.verdict').textContent,
        console: output ? output.textContent : null,
        open: details ? details.open : null,
        download: link ? link.download : null,
        // The page's marks of this result: its records back from the tool, and drawn.
        records: mark(`quiltavo:image:${li.dataset.id}:records`),
        shown: mark(`quiltavo:image:${li.dataset.id}:shown`),
        zip,
      });
    }
    window.quiltavoHoldDownloads = false;
    return {items, summary: document.getElementById('summary').textContent,
      lang: document.documentElement.lang, given: window.quiltavoGiven,
      failures: Array.from(document.querySelectorAll('#failures a'),
          (a) => [a.textContent, document.querySelector(a.getAttribute('href')).querySelector('h3').textContent])};
  }, from);
}

/** The blob addresses made and revoked so far in the page. */
function urls(page) {
  return page.evaluate(() => ({created: window.quiltavoUrls.created,
    live: window.quiltavoUrls.blobs.size}));
}

/** Checks that each entry of a zip is a path of portable names, two deep. */
function checkPortable(entries, what) {
  for (const entry of entries) {
    const parts = entry.split('/');
    assert.equal(parts.length, 2, `${what}: ${JSON.stringify(entry)} is FOLDER/FILE`);
    for (const part of parts) {
      assert.ok(!unportable.test(part) && !['', '.', '..'].includes(part),
          `${what}: ${JSON.stringify(entry)} is portable`);
    }
  }
}

/** Checks one zip's folder against the native tool's run on the image at path. */
function checkZip(entries, folder, path, what) {
  const native = nativeRun(option.tool, path);
  const records = Object.keys(native.records);
  const mine = Object.keys(entries).filter((entry) => entry.startsWith(folder + '/')).sort();
  assert.deepEqual(mine, records.map((r) => `${folder}/${r}`), `${what}: the zip's files`);
  for (const record of records) {
    assert.ok(Buffer.from(entries[`${folder}/${record}`]).equals(Buffer.from(native.records[record])),
        `${what}: ${record} byte for byte`);
  }
  return records.length;
}

/** Checks the zip of everything of the main case: every folder of its three choices. */
function checkEverything(entries, what) {
  checkPortable(Object.keys(entries), what);
  let total = checkZip(entries, 'sample', samplePath, `${what}: sample`);
  for (const [name, folder] of Object.entries(expectedFolders).filter(([n]) => n !== 'sample.img')) {
    total += checkZip(entries, folder, pathOf[name], `${what}: ${name}`);
  }
  total += checkZip(entries, 'full (2)', pathOf['full. .img'], `${what}: full (2)`);
  total += checkZip(entries, 'three (2)', pathOf['three.img'], `${what}: three (2)`);
  total += checkZip(entries, 'full (3)', pathOf['full. .img'], `${what}: full (3)`);
  total += checkZip(entries, 'three (3)', pathOf['three.img'], `${what}: three (3)`);
  assert.equal(Object.keys(entries).length, total, `${what} holds nothing more`);
}

/**
 * "Download all" past a part's size (made small here, 1 MB): parts, each
 * downloaded by a click and a whole zip of whole folders, none larger than
 * a part unless one folder is; together, the zip of everything.
 */
async function checkZipParts(page, order) {
  // The second choice's folders in the order the browser gave them, those with records.
  const view0 = order.map((name) => expectedFolders[name]).filter((f) => !['empty', 'full', 'three'].includes(f));
  await page.evaluate(() => {
    window.quiltavoPartBytes = 1000000;
  });
  await page.click('#zip-all');
  const links = await page.evaluate(() => Array.from(document.querySelectorAll('#zip-parts a.zip'),
      (a) => [a.download, a.textContent]));
  assert.equal(await page.$eval('#zip-state', (p) => p.textContent),
      'The zip of everything comes in 7 parts, each a whole zip of whole folders. Download each:');
  // sample, レコード 一, -h, large (12 records); full (63) alone, larger than
  // a part; three (3); full (2); three (2); full (3); three (3).
  assert.deepEqual(links, [1, 2, 3, 4, 5, 6, 7].map((k) => [`quiltavo-records part ${k} of 7.zip`,
    `Download quiltavo-records part ${k} of 7.zip (${k === 1 ? '4 folders' : '1 folder'})`]));
  // A part's Blob that the browser could not keep (Chromium's, past its
  // memory for Blobs, cannot be read): said, and made again on the next click.
  await page.evaluate(() => {
    const slice = Blob.prototype.slice;
    window.quiltavoRefuseZip = 1;
    Blob.prototype.slice = function (...args) {
      const part = slice.apply(this, args);
      if (this.type === 'application/zip' && window.quiltavoRefuseZip > 0) {
        --window.quiltavoRefuseZip;
        part.arrayBuffer = () => Promise.reject(
            new DOMException('The requested file could not be read.', 'NotReadableError'));
      }
      return part;
    };
  });
  const refusedLive = (await urls(page)).live;
  await page.click('#zip-parts li:nth-child(1) a.zip');
  await until(page, () => document.getElementById('zip-state').textContent.startsWith('FAILED'));
  assert.equal(await page.$eval('#zip-state', (p) => p.textContent), 'FAILED: the zip could not ' +
    'be made: the browser could not keep it in memory now; wait a moment, then click again');
  assert.equal((await urls(page)).live, refusedLive, 'no address for a zip not kept');
  const merged = {};
  const folders = [];
  const live = (await urls(page)).live;
  for (let k = 1; k <= links.length; ++k) {
    const got = await downloadByClick(page, `#zip-parts li:nth-child(${k}) a.zip`);
    assert.equal(got.name, links[k - 1][0]);
    // One part at a time: the address of the one before is revoked once
    // this one is made (Chromium cancelled a part past 500 MB held in all).
    assert.equal((await urls(page)).live, live + 1, `the addresses live after part ${k}`);
    assert.equal(await page.$eval('#zip-state', (p) => p.textContent), 'The zip of everything ' +
      'comes in 7 parts, each a whole zip of whole folders. Download each:');
    const entries = unzipSync(got);
    const mine = [...new Set(Object.keys(entries).map((e) => e.split('/')[0]))];
    assert.ok(got.length <= 1000000 || mine.length === 1, `${got.name}: ${got.length} bytes`);
    folders.push(mine);
    Object.assign(merged, entries);
  }
  assert.deepEqual(folders, [['sample', ...view0], ['full'], ['three'], ['full (2)'], ['three (2)'],
    ['full (3)'], ['three (3)']],
      'each folder whole in one part, in order');
  checkEverything(merged, 'the parts together');
  await page.evaluate(() => {
    window.quiltavoPartBytes = undefined;
  });
}

/**
 * The zip of everything streamed into a file that the user picks: the
 * picker, given by the test, hands the page a file of the origin's own
 * (the browser's own writable stream) where the engine lets the page have
 * one, else one in memory; every write recorded. Then a write that fails
 * and a picker cancelled, each said. In Chromium, the engine with the picker.
 */
async function checkStreamedZip(page, lines = {
  saved: (folders) => `Saved picked.zip (${folders} folders).`,
  failed: 'FAILED: picked.zip was not saved: There is not enough space on the disk.',
  cancelled: 'Not saved: The user aborted a request.',
}, check = (entries) => checkEverything(entries, 'the streamed zip')) {
  if (option.browser !== 'chromium') {
    return;
  }
  const save = async (failing) => page.evaluate(async (fail) => {
    window.quiltavoSaved = {writes: [], parts: [], closed: false, aborted: false};
    let real = null;
    try {
      real = await (await navigator.storage.getDirectory()).getFileHandle('all.zip', {create: true});
    } catch (e) {
      real = null;
    }
    window.quiltavoSaved.real = real !== null;
    window.showSaveFilePicker = async (options) => {
      window.quiltavoSaved.suggested = options.suggestedName;
      if (fail === 'cancel') {
        throw new DOMException('The user aborted a request.', 'AbortError');
      }
      return {name: 'picked.zip', async createWritable() {
        const stream = real !== null ? await real.createWritable() : null;
        return {
          async write(data) {
            window.quiltavoSaved.writes.push(data.length);
            if (fail === 'write' && window.quiltavoSaved.writes.length === 3) {
              throw new DOMException('There is not enough space on the disk.', 'QuotaExceededError');
            }
            window.quiltavoSaved.parts.push(new Uint8Array(data));
            if (stream !== null) {
              await stream.write(data);
            }
          },
          async close() {
            if (fail === 'close') {
              throw new DOMException('There is not enough space on the disk.', 'QuotaExceededError');
            }
            window.quiltavoSaved.closed = true;
            if (stream !== null) {
              await stream.close();
            }
          },
          async abort() {
            window.quiltavoSaved.aborted = true;
            if (stream !== null) {
              await stream.abort();
            }
          },
        };
      }};
    };
    const state = document.getElementById('zip-state');
    state.textContent = '';
    document.getElementById('zip-all').click();
    window.showSaveFilePicker = undefined;
    // Done when the line is there and not the one while it saves ("…").
    while (state.textContent === '' || state.textContent.endsWith('…')) {
      await new Promise((done) => setTimeout(done, 20));
    }
    const base64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const b of bytes) {
        text += String.fromCharCode(b);
      }
      return btoa(text);
    };
    const given = await base64(new Blob(window.quiltavoSaved.parts));
    const file = real !== null ? await base64(await real.getFile()) : null;
    return {...window.quiltavoSaved, parts: null, state: state.textContent, given, file};
  }, failing);
  const saved = await save(null);
  assert.equal(saved.suggested, 'quiltavo-records.zip');
  const folders = await page.evaluate(() => document.querySelectorAll('#list a.zip').length);
  assert.equal(saved.state, lines.saved(folders));
  assert.ok(saved.closed && !saved.aborted);
  // Flat: written in pieces of at most a mebibyte, the 1.5 MiB folders too.
  const length = saved.writes.reduce((sum, n) => sum + n, 0);
  assert.ok(Math.max(...saved.writes) <= 1 << 20 &&
      saved.writes.length <= Math.ceil(length / (1 << 19)), `the writes: ${saved.writes}`);
  check(unzipSync(Buffer.from(saved.given, 'base64')));
  if (saved.real) {
    assert.equal(saved.file, saved.given, 'the file of the origin\'s own holds what was written');
  }
  console.log(`# the streamed zip: ${saved.writes.length} writes, into ` +
      `${saved.real ? 'a file of the origin\'s own' : 'memory'}`);
  // A write that fails (the third, or the close where there are fewer).
  const failed = await save(saved.writes.length >= 3 ? 'write' : 'close');
  assert.equal(failed.state, lines.failed);
  assert.ok(failed.aborted && !failed.closed, 'the failed file aborted');
  const cancelled = await save('cancel');
  assert.equal(cancelled.state, lines.cancelled);
}

/** Checks one image's part against the native tool's run on the same image. */
function checkItem(item, path, verdict, folder = expectedFolders[basename(path)], name = basename(path)) {
  assert.ok(item, `${name} is not among the results`);
  const native = nativeRun(option.tool, path);
  assert.equal(native.status, 0, `${name}: the native tool`);
  assert.equal(item.name, name);
  assert.equal(item.verdict, verdict, `${name}: the verdict`);
  assert.equal(item.open, false, `${name}: the console text is folded`);
  // The console text, line by line as the tool wrote it; the banner carries
  // each build's own moment.
  const lines = item.console.split('\n');
  const nativeLines = native.out.toString('utf8').split('\n');
  assert.match(lines[0], /^QUILTAVO by KuVo\. [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d$/);
  assert.deepEqual(lines.slice(1), nativeLines.slice(1), `${name}: the console text`);
  // The bench's marks are there, the result shown after its records came.
  assert.ok(item.records > 0 && item.shown >= item.records, `${name}: ${item.records}, ${item.shown}`);
  if (Object.keys(native.records).length === 0) {
    assert.equal(item.download, null, `${name}: an image with no record gets no zip`);
    return 0;
  }
  assert.equal(item.download, `${folder}.zip`);
  const entries = unzipSync(Buffer.from(item.zip, 'base64'));
  checkPortable(Object.keys(entries), name);
  return checkZip(entries, folder, path, name);
}

/**
 * A static web host of the page alone, on this machine; it records every
 * request that reaches it.
 */
async function host() {
  const served = [];
  const page = readFileSync(option.page);
  const server = createServer((request, response) => {
    served.push(`${request.method} ${request.url}`);
    if (request.url === '/quiltavo.html') {
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {url: `http://127.0.0.1:${server.address().port}/quiltavo.html`, served, server};
}

/**
 * Opens the page; returns it, with every request and policy violation it
 * makes recorded and its blob addresses counted. before: a script run in
 * the page before its own; ready: wait for the tool to be loaded.
 */
async function open(browser, viewport, url = pageUrl, before = null, ready = true) {
  const page = await browser.newPage();
  if (before !== null) {
    await page.evaluateOnNewDocument(before);
  }
  const requests = [];
  const errors = [];
  // A data: address (the page's empty icon, which keeps a browser from asking
  // a host for one) is no request to anywhere, nor a blob: one (the script of
  // the page's workers, made by the page from its own code).
  page.on('request', (request) => {
    if (!/^(data|blob):/.test(request.url())) {
      requests.push(request.url());
    }
  });
  // Chromium reports an XMLHttpRequest that its policy then blocks, as a
  // request that fails: whether any reached a host, the host's own log
  // tells (see checkPolicy). WebKitGTK's driver tells of no failed request.
  requests.blocked = [];
  if (option.browser !== 'webkit') {
    page.on('requestfailed', (request) => requests.blocked.push(request.url()));
  }
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    await page.setViewport(viewport);
  } catch (error) {
    // Firefox ESR 140 (Debian 12 before its security updates) lacks the
    // screen orientation that puppeteer sets with the size; the page is
    // then seen at the browser's own size.
    if (!/unknown command/.test(error.message)) {
      throw error;
    }
  }
  // The policy's refusals, each choice's files in the order that the browser
  // gives them to the page, the blob addresses made and not yet revoked, and
  // a click's download held back while the test reads a zip's blob.
  await page.evaluateOnNewDocument(() => {
    window.quiltavoViolations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => window.quiltavoViolations.push(e.violatedDirective));
    window.quiltavoGiven = [];
    document.addEventListener('change', (e) => {
      window.quiltavoGiven = Array.from(e.target.files, (file) => file.name);
    }, true);
    const made = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    window.quiltavoUrls = {created: 0, blobs: new Map()};
    // The zips' addresses; a worker's script (text/javascript) is no zip.
    URL.createObjectURL = (blob) => {
      const url = made.call(URL, blob);
      if (blob.type === 'text/javascript') {
        return url;
      }
      window.quiltavoUrls.created += 1;
      window.quiltavoUrls.blobs.set(url, blob);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.quiltavoUrls.blobs.delete(url);
      return revoke.call(URL, url);
    };
    // A file picker that a test cannot answer (Chromium's, where "Download
    // all" would stream into the file picked) is taken away: the page then
    // offers its Blob or its parts, and checkStreamedZip gives a picker of
    // its own.
    window.showSaveFilePicker = undefined;
    window.quiltavoHoldDownloads = false;
    document.addEventListener('click', (e) => {
      if (window.quiltavoHoldDownloads) {
        e.preventDefault();
      }
    }, true);
  });
  await page.goto(url);
  if (ready) {
    await until(page, () => document.body.dataset.ready === 'true', null, 30);
  }
  return {page, requests, errors};
}

// What an engine can change in a page that is open already. Chromium
// emulates the colour scheme per page (by CDP); Firefox takes it from its
// launch only (puppeteer's emulateMediaFeatures needs CDP, which Firefox
// under WebDriver BiDi lacks), and WebKitGTK from its MiniBrowser's start.
// WebKitGTK makes a screen narrower than its window's least width by a zoom
// set at the start as well.
const schemeInOpenPage = option.browser === 'chromium';
/**
 * Sets an open page's viewport. Firefox ESR 140 (Debian 12's) lacks the
 * screen orientation command that puppeteer sends beside the size, and the
 * pair fails; the size itself is set all the same, which is waited for.
 */
async function narrowed(page, viewport) {
  try {
    await page.setViewport(viewport);
  } catch (error) {
    if (!/unknown command/.test(error.message)) {
      throw error;
    }
    await until(page, (width) => window.innerWidth === width, viewport.width, 10);
  }
}

const narrowInOpenPage = option.browser !== 'webkit';

/**
 * The dark checks left for a browser launched dark, each with how its page
 * is opened again ({language, viewport, url, before}) and what brings it to
 * the state checked (replay).
 */
const darkLater = [];

/** Each result's name and verdict, as the page shows them. */
function verdicts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#list > li'),
      (li) => `${li.querySelector('h3').textContent}: ${li.querySelector('.verdict').textContent}`));
}

/** The results of page as a page brought to its state again has them: leftOut's names left out. */
async function resultsAgain(page, leftOut = []) {
  return (await verdicts(page)).filter(
      (line) => !leftOut.some((name) => line.startsWith(`${name}: `)));
}

/** axe-core's check of the page as it stands in scheme: no violation. */
async function axeCheck(page, what, scheme) {
  assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches),
      scheme === 'dark', `${what}: the page is seen in the ${scheme} scheme`);
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () =>
    (await window.axe.run(document)).violations.map((v) =>
      `${v.id}: ${v.help}: ${v.nodes.map((n) => n.target).join(', ')}`));
  assert.deepEqual(violations, [], `axe-core, ${what}, ${scheme}`);
}

/**
 * axe-core's check of the page as it stands, light and dark. Where the
 * engine cannot change an open page's scheme, the dark check is made later
 * (darkChecks) in a browser launched dark, on the page opened again as
 * again says and brought to the same state by again.replay.
 */
async function checkAccessibility(page, what, again) {
  await axeCheck(page, what, 'light');
  if (schemeInOpenPage) {
    await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'}]);
    await axeCheck(page, what, 'dark');
    await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
  } else {
    darkLater.push({what, results: await resultsAgain(page, again.leftOut), ...again});
  }
}

/** The dark checks left for a browser launched dark, one browser for each language. */
async function darkChecks() {
  if (darkLater.length === 0) {
    return;
  }
  console.log(`browser_test: ${option.browser}: the dark scheme checked in a browser launched ` +
      'dark, the pages made again: the engine cannot change an open page\'s scheme');
  for (const language of new Set(darkLater.map((check) => check.language))) {
    const browser = await launch(option.browser, {language, colorScheme: 'dark'});
    try {
      for (const check of darkLater.filter((c) => c.language === language)) {
        const {page, errors} = await open(browser, check.viewport, check.url, check.before);
        await check.replay(page);
        assert.deepEqual(await verdicts(page), check.results, `${check.what}: the results again`);
        await axeCheck(page, check.what, 'dark');
        assert.deepEqual(errors, [], `errors in the page, ${check.what}, dark`);
        await page.close();
      }
    } finally {
      await browser.close();
    }
  }
}

/**
 * The page's policy: every kind of request that its own script could make
 * fails and sends nothing to web, a host on this machine (whose log the
 * caller checks): a fetch, an XMLHttpRequest, a worker from there, and a
 * fetch from inside a worker made as the page makes its own (a blob:
 * address, which the policy allows for workers and nothing else). fromHost:
 * the page is the host's own (else it is opened from disk).
 */
async function checkPolicy(page, requests, web, fromHost) {
  const origin = new URL(web.url).origin;
  const served = web.served.length;
  const before = requests.length;
  const outcome = await page.evaluate(async (base) => {
    const seconds = (n) => new Promise((done) => setTimeout(() => done('no answer'), n * 1000));
    const caught = (make) => Promise.resolve().then(make).catch((e) => e.name);
    return {
      fetch: await fetch(`${base}/leak`).then(() => 'sent', (e) => e.name),
      request: await caught(() => new Promise((done) => {
        const request = new XMLHttpRequest();
        request.open('GET', `${base}/request`);
        request.onload = () => done('sent');
        request.onerror = () => done('refused');
        request.send();
      })),
      worker: await Promise.race([caught(() => new Promise((done) => {
        const worker = new Worker(`${base}/worker.js`);
        worker.onerror = () => done('refused');
        worker.onmessage = () => done('sent');
      })), seconds(5)]),
      fromWorker: await Promise.race([caught(() => new Promise((done) => {
        const code = `fetch('${base}/from-worker').then(() => postMessage('sent'), ` +
          '(e) => postMessage(e.name));';
        const worker = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
        worker.onmessage = (e) => done(e.data);
        worker.onerror = () => done('the worker failed');
      })), seconds(5)]),
    };
  }, origin);
  assert.equal(outcome.fetch, 'TypeError', 'a fetch is refused');
  assert.equal(outcome.request, 'refused', 'an XMLHttpRequest is refused');
  assert.ok(['refused', 'SecurityError'].includes(outcome.worker), `a worker from ${origin}: ${outcome.worker}`);
  assert.equal(outcome.fromWorker, 'TypeError', 'a fetch from inside a worker is refused');
  const violations = await page.evaluate(() => window.quiltavoViolations);
  await new Promise((done) => setTimeout(done, 200));
  const made = requests.slice(before).filter((url) => !requests.blocked.includes(url));
  assert.deepEqual(made, [], 'the refused requests made one');
  assert.deepEqual(web.served.slice(served), [], 'a refused request reached the host');
  assert.ok(violations.includes('connect-src'), `violations: ${violations}`);
  // From its own host, only the policy keeps the page from a worker of
  // that host's (from disk, the origin does too).
  if (fromHost) {
    assert.ok(violations.includes('worker-src'), `violations: ${violations}`);
  }
}

/**
 * Faults injected into the page before it starts, where the tool runs: in
 * each worker (its script is a Blob of the page's, which gets these first)
 * and on the page's thread. window.quiltavoFaults names an image's fault:
 * 'reject' (no memory for its instance), 'hang' (its instance is never made),
 * 'trap' (the tool stops inside at its first write) or 'crash' (the worker
 * itself fails under it). A file named "unreadable.img" cannot be read;
 * window.quiltavoLate makes every instance that many milliseconds late (the
 * rules' and each worker's too); window.quiltavoFailCompile fails the tool's
 * load; window.quiltavoNoWorker makes every worker refused, as an engine
 * that allows none would.
 */
function faults() {
  window.quiltavoFaults = {};
  /**
   * What runs in a worker before its own code, and on the page's thread;
   * read(size) is told the size of every Blob read.
   */
  function inTool(late, read) {
    let fault;
    // A file named "unreadable.img" cannot be read, whole or a slice of it.
    const unreadable = new WeakSet();
    const refused = (blob) => unreadable.has(blob) ||
        blob instanceof File && blob.name === 'unreadable.img';
    const arrayBuffer = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      if (refused(this)) {
        return Promise.reject(
            new DOMException('The requested file could not be read.', 'NotReadableError'));
      }
      read(this.size);
      return arrayBuffer.call(this);
    };
    // A file given as empty is read whole, as a stream.
    const stream = Blob.prototype.stream;
    Blob.prototype.stream = function () {
      read(this.size);
      return stream.call(this);
    };
    self.addEventListener('message', (e) => {
      fault = e.data && e.data.quiltavoFault;
    });
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = function (module, imports) {
      const now = fault;
      fault = undefined;
      if (now === 'reject') {
        return Promise.reject(new RangeError('WebAssembly.instantiate(): Out of memory: ' +
            'Cannot allocate Wasm memory for new instance'));
      }
      if (now === 'hang') {
        return new Promise(() => {});
      }
      if (now === 'crash') {
        setTimeout(() => {
          throw new Error('the worker broke');
        }, 0);
        return new Promise(() => {});
      }
      if (now === 'trap') {
        // The tool's writes go through the system's fd_write, whatever
        // module of the imports holds it.
        const trapped = {};
        let found = false;
        for (const [name, functions] of Object.entries(imports)) {
          trapped[name] = Object.assign({}, functions);
          if (typeof functions.fd_write === 'function') {
            found = true;
            trapped[name].fd_write = () => {
              throw new WebAssembly.RuntimeError('unreachable');
            };
          }
        }
        if (!found) {
          return Promise.reject(new Error('the test finds no fd_write among the imports to trap'));
        }
        imports = trapped;
      }
      const made = () => instantiate.call(WebAssembly, module, imports);
      return late > 0 ? new Promise((done) => setTimeout(done, late)).then(made) : made();
    };
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (...args) {
      const part = slice.apply(this, args);
      if (refused(this)) {
        unreadable.add(part);
      }
      return part;
    };
  }
  const late = Number(window.quiltavoLate || 0);
  window.quiltavoReads = [];
  inTool(late, (size) => window.quiltavoReads.push(size));
  // Each worker's script gets the same first, and tells its reads; each
  // image's fault goes with its job.
  const OwnBlob = Blob;
  window.Blob = function Blob(parts, options) {
    if (options && options.type === 'text/javascript') {
      parts = [`(${inTool})(${late}, (size) => self.postMessage({quiltavoRead: size}));\n`,
        ...parts];
    }
    return new OwnBlob(parts, options);
  };
  window.Blob.prototype = OwnBlob.prototype;
  const OwnWorker = Worker;
  window.Worker = function Worker(url, options) {
    const worker = new OwnWorker(url, options);
    window.quiltavoWorkersMade = (window.quiltavoWorkersMade || 0) + 1;
    worker.addEventListener('message', (e) => {
      if (e.data && e.data.quiltavoRead !== undefined) {
        window.quiltavoReads.push(e.data.quiltavoRead);
      }
    });
    return worker;
  };
  window.Worker.prototype = OwnWorker.prototype;
  // The page reads each image here (whole, or a slice of its file) and
  // hands its bytes to a worker: the bytes of a faulty image's file are
  // known by their buffer.
  const faultOf = new WeakMap();
  const faultOfPart = new WeakMap();
  const faultOfBlob = (blob) => blob instanceof File ? window.quiltavoFaults[blob.name] :
    faultOfPart.get(blob);
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (...args) {
    const part = slice.apply(this, args);
    const fault = faultOfBlob(this);
    if (fault !== undefined) {
      faultOfPart.set(part, fault);
    }
    return part;
  };
  const readBlob = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    const fault = faultOfBlob(this);
    const reading = readBlob.call(this);
    return fault === undefined ? reading : reading.then((buffer) => {
      faultOf.set(buffer, fault);
      return buffer;
    });
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function postMessage(message, ...rest) {
    if (message && message.kind === 'run' && faultOf.has(message.bytes)) {
      message = Object.assign({}, message, {quiltavoFault: faultOf.get(message.bytes)});
    }
    return post.call(this, message, ...rest);
  };
  if (window.quiltavoNoWorker) {
    window.Worker = function Worker() {
      throw new DOMException('Workers are refused here.', 'SecurityError');
    };
  }
  if (window.quiltavoFailCompile) {
    WebAssembly.compile = () => Promise.reject(new Error('no WebAssembly here'));
  }
}

async function english() {
  const browser = await launch(option.browser, {colorScheme: 'light'});
  try {
    // A phone's screen.
    const phone = {width: 390, height: 844, deviceScaleFactor: 2,
      isMobile: option.browser === 'chromium'};
    const {page, requests, errors} = await open(browser, phone, pageUrl, faults);
    const reopened = (replay) => ({language: 'en-US', viewport: phone, url: pageUrl, before: faults,
      replay});
    // Every placeholder of the build replaced, the version in the title too.
    const version = await page.$eval('h1 .version', (e) => e.textContent);
    assert.match(version, /^\d+\.\d+\.\d+/);
    assert.equal(await page.evaluate(() => document.title), `QUILTAVO ${version}`);
    assert.ok(!(await page.evaluate(() => document.documentElement.outerHTML)).includes('@VERSION@'));
    // By keyboard alone: the language's two buttons, then the file button.
    const stops = [];
    for (let i = 0; i < 3; ++i) {
      await page.keyboard.press('Tab');
      stops.push(await page.evaluate(() => document.activeElement.id || document.activeElement.lang));
    }
    assert.deepEqual(stops, ['en', 'ja', 'pick']);
    assert.equal(await page.$eval('#pick', (e) => e.multiple), true);
    await checkAccessibility(page, 'the page as it opens', reopened(async () => {}));

    await choose(page, [samplePath]);
    let view = await shown(page);
    assert.equal(view.lang, 'en');
    assert.equal(view.items.length, 1);
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');
    assert.equal(view.summary, 'The image was unpacked.');
    if (option.screenshot) {
      await page.evaluate(() => document.activeElement.blur());
      await page.screenshot({path: option.screenshot});
    }

    // A second choice in the same page, in the order given, kept beside the
    // first. Of each file only what the tool reads is read, the 4 MiB
    // one's first 1.5 MiB.
    // (The workers read side by side: the sizes come in any order.)
    await page.evaluate(() => {
      window.quiltavoReads = [];
    });
    await choose(page, secondPaths);
    const bySize = (a, b) => a - b;
    assert.deepEqual((await page.evaluate(() => window.quiltavoReads)).sort(bySize),
        second.map(({bytes}) => Math.min(bytes.length, IMAGE_SIZE)).sort(bySize),
        'the bytes read of each file');
    view = await shown(page);
    assert.equal(view.items.length, 1 + second.length, 'the first choice is kept');
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');
    const secondItems = view.items.slice(1);
    // In the order given: the browser's order of the files, which is the
    // order of the choice in Chromium 156 and Firefox, and may differ in others.
    assert.deepEqual(secondItems.map((i) => i.name), view.given);
    assert.deepEqual([...view.given].sort(), second.map((i) => i.name).sort());
    const verdicts = ['Unpacked: 2 record files in レコード 一', 'Unpacked: 1 record file in -h',
      'No record: empty.img holds no record', 'Unpacked: 5 record files in large',
      'Unpacked: 63 record files in full', 'Unpacked: 3 record files in three'];
    const byName = (name) => secondItems.find((item) => item.name === name);
    const counts = second.map(({name}, i) => checkItem(byName(name), secondPaths[i], verdicts[i]));
    assert.deepEqual(counts, [2, 1, 0, 5, 63, 3]);
    assert.equal(view.summary, 'All 6 images unpacked.');
    // The 3-record image right after the full one gives exactly 3; the same
    // files chosen again by the button get folders of their own.
    await choose(page, [secondPaths[4], secondPaths[5]]);
    const again = (await shown(page, 1 + second.length)).items;
    assert.deepEqual(again.map((i) => i.name), ['full. .img', 'three.img']);
    checkItem(again[0], secondPaths[4], 'Unpacked: 63 record files in full (2)', 'full (2)');
    checkItem(again[1], secondPaths[5], 'Unpacked: 3 record files in three (2)', 'three (2)');
    // The very same files chosen again at once by the button, as a user
    // would after a failed save: a choice of its own, the button's input
    // cleared so that the browser tells the page of it.
    await choose(page, [secondPaths[4], secondPaths[5]]);
    const twice = (await shown(page, 3 + second.length)).items;
    assert.deepEqual(twice.map((i) => i.name), ['full. .img', 'three.img']);
    checkItem(twice[0], secondPaths[4], 'Unpacked: 63 record files in full (3)', 'full (3)');
    checkItem(twice[1], secondPaths[5], 'Unpacked: 3 record files in three (3)', 'three (3)');
    assert.equal(await page.$eval('#summary', (e) => e.textContent), 'All 2 images unpacked.');
    assert.deepEqual(await urls(page), {created: 10, live: 10}, 'one address for each zip clicked');
    await checkAccessibility(page, 'the results', reopened(async (dark) => {
      for (const paths of [[samplePath], secondPaths, [secondPaths[4], secondPaths[5]],
        [secondPaths[4], secondPaths[5]]]) {
        await choose(dark, paths);
      }
      await shown(dark);
    }));

    // The zip of everything, downloaded by a click as a user would: every
    // folder, byte for byte the native tool's records (the browser's file
    // picker taken away, see open).
    const all = await downloadByClick(page, '#zip-all');
    assert.equal(all.name, 'quiltavo-records.zip');
    checkEverything(unzipSync(all), 'the zip of everything');
    await checkZipParts(page, view.given);
    await checkStreamedZip(page);
    // One image's zip, by a click too.
    const one = await downloadByClick(page, '#list > li:first-child a.zip');
    assert.equal(one.name, 'sample.zip');
    checkZip(unzipSync(one), 'sample', samplePath, 'sample.zip by a click');

    // Clear: every result goes, and every address with it.
    await page.click('#clear');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#list > li').length), 0);
    assert.equal((await urls(page)).live, 0, 'an address outlives its result');
    assert.equal(await page.evaluate(() => document.getElementById('results').hidden), true);

    // Dropped on the page: the file button's way, from a drop. The names
    // given before Clear are free again.
    await drop(page, [{name: 'sample.img', bytes: sample.bytes}]);
    view = await shown(page);
    assert.equal(view.items.length, 1);
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');

    assert.deepEqual(errors, [], 'errors in the page');
    const web = await host();
    try {
      await checkPolicy(page, requests, web, false);
    } finally {
      web.server.close();
    }
    // Firefox reports no request for a file: address; Chromium reports the page's.
    assert.deepEqual(requests.filter((url) => url !== pageUrl && !requests.blocked.includes(url)), [],
        'the requests');
  } finally {
    await browser.close();
  }
}

/** The choice of faults and unusual names, and what the page says of each. */
const faultyChoice = [
  {name: 'one.img', bytes: sample.bytes},
  {name: 'a folder', bytes: new Uint8Array(0)},  // called a folder by its drop's entry
  {name: 'unreadable.img', bytes: sample.bytes},
  {name: 'no memory.img', bytes: sample.bytes},  // its instance cannot be made
  {name: 'trap.img', bytes: sample.bytes},  // the tool stops inside
  {name: 'after.img', bytes: sample.bytes},
];
const faultyLines = {
  en: ['Unpacked: 4 record files in one', 'Skipped: a folder is a folder, not an image',
    'FAILED: unreadable.img could not be read: the browser could not read it ' +
    '(it may have changed or been removed)',
    'FAILED: quiltavo could not be started: not enough memory',
    'FAILED: trap.img: the tool stopped inside the page: unreachable',
    'Unpacked: 4 record files in after', '2 of 6 images unpacked; 3 failed, 1 skipped.'],
  ja: ['展開完了: one（レコードファイル 4 件）',
    'スキップ: a folder はイメージではなくフォルダーです',
    '失敗: unreadable.img を読み込めません: ブラウザーが読み込めませんでした（変更または削除された可能性があります）',
    '失敗: quiltavo を起動できません: メモリが足りません',
    '失敗: trap.img: ツールがページの中で停止しました: unreachable',
    '展開完了: after（レコードファイル 4 件）',
    'イメージ 6 個のうち 2 個を展開しました。3 個は失敗し、1 個はスキップしました。'],
};

/** Drops the faulty choice; checks each image's result in language. */
async function checkFaults(page, language) {
  await page.evaluate(() => {
    window.quiltavoFaults = {'no memory.img': 'reject', 'trap.img': 'trap'};
  });
  const before = await page.evaluate(() => document.querySelectorAll('#list > li').length);
  await drop(page, faultyChoice, [1]);
  const view = await shown(page, before);
  const lines = faultyLines[language];
  assert.deepEqual(view.items.map((i) => i.verdict), lines.slice(0, -1), `the verdicts, ${language}`);
  assert.deepEqual(view.items.map((i) => i.state),
      ['unpacked', 'skipped', 'failed', 'failed', 'failed', 'unpacked']);
  assert.equal(view.summary, lines[lines.length - 1]);
  // Each failure listed, its link leading to its result; a failure's
  // console text open.
  assert.deepEqual(view.failures.map(([link]) => link), ['unreadable.img', 'no memory.img', 'trap.img']);
  assert.deepEqual(view.failures.map(([link, target]) => link === target), [true, true, true]);
  assert.equal(view.items[4].open, true, 'the failed run\'s console text is open');
  for (const index of [0, 5]) {
    checkItem(view.items[index], samplePath, lines[index], faultyChoice[index].name.replace('.img', ''),
        faultyChoice[index].name);
  }
}

/** Many images, no record in any. */
const manyEmpty = Array.from({length: 30},
    (_, i) => ({name: `n${i}.img`, bytes: new Uint8Array(0)}));
/** A long name with no place to break. */
const longName = [{name: 'x'.repeat(240) + '.img', bytes: sample.bytes}];

/**
 * Brings a page opened again (with faults) to the results of failures()
 * below: the faulty choice, the unusual and repeated names, the many
 * images. The instance that is never made is left out: its image's result
 * is a failure as the faulty choice's are, and it costs 30 seconds.
 */
async function failuresState(page) {
  await page.evaluate(() => {
    window.quiltavoFaults = {'no memory.img': 'reject', 'trap.img': 'trap'};
  });
  await drop(page, faultyChoice, [1]);
  await drop(page, [...unusual.map(([name]) => ({name, bytes: sample.bytes})),
    {name: 'one.img', bytes: sample.bytes}, {name: 'ONE.img', bytes: sample.bytes}]);
  await drop(page, manyEmpty);
}

/**
 * Files that the engine gives as empty, chosen by the file button: an
 * empty file and one of zeros hold no record; a pipe (mkfifo, no program
 * writing it) and a device (/dev/zero by a link) fail where the engine
 * tells them from an empty file (WebKitGTK refuses to read them) and read
 * as empty where it does not (Chromium, and Firefox, where the page does
 * not read them: see tool.js). The image after them is read and unpacked.
 */
async function checkGivenEmpty(page) {
  const folder = join(out, 'given-empty');
  rmSync(folder, {recursive: true, force: true});
  mkdirSync(folder, {recursive: true});
  const path = (name) => join(folder, name);
  writeFileSync(path('empty.img'), new Uint8Array(0));
  writeFileSync(path('zeros.img'), new Uint8Array(IMAGE_SIZE));
  assert.equal(spawnSync('mkfifo', [path('pipe.img')]).status, 0, 'mkfifo');
  symlinkSync('/dev/zero', path('zero.img'));
  writeFileSync(path('after.img'), sample.bytes);
  const noRecord = (name) => `No record: ${name} holds no record`;
  const notAFile = option.browser !== 'webkit' ? noRecord : (name) => `FAILED: ${name} could ` +
    'not be read: it is given as empty, yet it is no empty file (a pipe or a device?)';
  const cases = [['empty.img', noRecord], ['pipe.img', notAFile], ['zeros.img', noRecord],
    ['zero.img', notAFile], ['after.img', () => 'Unpacked: 4 record files in after']];
  const before = await page.evaluate(() => document.querySelectorAll('#list > li').length);
  await choose(page, cases.map(([name]) => path(name)));
  const view = await shown(page, before);
  assert.deepEqual(view.items.map((item) => item.verdict), cases.map(([name, line]) => line(name)),
      'files given as empty');
  checkItem(view.items[4], path('after.img'), 'Unpacked: 4 record files in after', 'after');
}

async function failures() {
  const browser = await launch(option.browser, {colorScheme: 'light'});
  try {
    const {page, errors} = await open(browser, {width: 800, height: 900}, pageUrl, faults);
    await checkFaults(page, 'en');
    // Unusual names, each unpacked into a folder of a portable name, and
    // names that repeat across choices ("one" was given above).
    const before = await page.evaluate(() => document.querySelectorAll('#list > li').length);
    await drop(page, [...unusual.map(([name]) => ({name, bytes: sample.bytes})),
      {name: 'one.img', bytes: sample.bytes}, {name: 'ONE.img', bytes: sample.bytes}]);
    const view = await shown(page, before);
    const folders = [...unusual.map(([, folder]) => folder), 'one (2)', 'ONE (3)'];
    assert.equal(view.items.length, folders.length);
    view.items.forEach((item, i) => {
      const name = i < unusual.length ? unusual[i][0] : ['one.img', 'ONE.img'][i - unusual.length];
      // The File API may give a name as the page sees it; the page shows what it is given.
      checkItem(item, samplePath, `Unpacked: 4 record files in ${folders[i]}`, folders[i], item.name);
      assert.ok(item.name === name || item.name.replace(/:/g, '/') === name, `${name}: ${item.name}`);
    });
    // The zip of everything holds each folder once.
    // Made between tasks, then clicked again by the page: held until then.
    await page.evaluate(() => {
      window.quiltavoHoldDownloads = true;
      document.getElementById('zip-all').click();
    });
    await until(page, () => document.getElementById('zip-all').href.startsWith('blob:'));
    const all = await page.evaluate(async () => {
      window.quiltavoHoldDownloads = false;
      const link = document.getElementById('zip-all');
      const bytes = new Uint8Array(await window.quiltavoUrls.blobs.get(link.href).arrayBuffer());
      return btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
    });
    const entries = Object.keys(unzipSync(Buffer.from(all, 'base64')));
    checkPortable(entries, 'the zip of everything');
    assert.deepEqual([...new Set(entries.map((e) => e.split('/')[0]))].sort(),
        ['one', 'after', ...folders].sort());

    // An instance that is never made: its image fails when the page stops
    // waiting for it, and the next image has an instance of its own.
    await page.evaluate(() => {
      window.quiltavoFaults = {'hangs.img': 'hang'};
    });
    const start = await page.evaluate(() => document.querySelectorAll('#list > li').length);
    const hungNames = ['first.img', 'hangs.img', 'then.img'];
    await drop(page, hungNames.map((name) => ({name, bytes: sample.bytes})));
    const hung = (await shown(page, start)).items;
    assert.deepEqual(hung.map((i) => i.verdict), ['Unpacked: 4 record files in first',
      'FAILED: quiltavo could not be started: it did not start within 30 seconds',
      'Unpacked: 4 record files in then']);

    // Many images: the live region speaks in tenths, then the summary.
    await page.evaluate(() => {
      window.quiltavoSpoken = [];
      new MutationObserver(() => window.quiltavoSpoken.push(document.getElementById('state').textContent))
          .observe(document.getElementById('state'), {childList: true, characterData: true, subtree: true});
    });
    await drop(page, manyEmpty);
    const spoken = await page.evaluate(() => window.quiltavoSpoken);
    assert.deepEqual(spoken, [...Array.from({length: 10}, (_, k) => `${3 * k} of 30 images done`), 'Ready.']);
    assert.equal(await page.$eval('#summary', (e) => e.textContent), 'All 30 images unpacked.');

    // 320 px wide, with a long name that has no place to break: nothing
    // scrolls sideways. Where the engine cannot narrow an open page so far,
    // a page opened at 320 px is brought to the same results.
    const narrow = {width: 320, height: 640};
    let small = {page, errors};
    if (narrowInOpenPage) {
      await narrowed(page, narrow);
    } else {
      console.log(`browser_test: ${option.browser}: the 320-px case in a page opened at 320 px ` +
          'and brought to the same results: the engine narrows a page below its window\'s ' +
          'least width only from its start');
      small = await open(browser, narrow, pageUrl, faults);
      await failuresState(small.page);
      assert.deepEqual(await verdicts(small.page), await resultsAgain(page, hungNames),
          'the results again at 320 px');
    }
    await drop(small.page, longName);
    assert.equal(await small.page.evaluate(() => innerWidth), 320, 'the screen\'s width');
    assert.ok(await small.page.evaluate(() => document.documentElement.scrollWidth <= 320),
        `the page is ${await small.page.evaluate(() => document.documentElement.scrollWidth)} px wide`);
    await checkAccessibility(small.page, 'failures and unusual names', {language: 'en-US',
      viewport: narrow, url: pageUrl, before: faults, leftOut: hungNames, replay: async (dark) => {
        await failuresState(dark);
        await drop(dark, longName);
      }});
    for (const each of new Set([page, small.page])) {
      await each.click('#clear');
      assert.equal((await urls(each)).live, 0, 'an address outlives its result');
    }
    await checkGivenEmpty(page);
    assert.deepEqual(errors, [], 'errors in the page');
    assert.deepEqual(small.errors, [], 'errors in the page at 320 px');
  } finally {
    await browser.close();
  }
}

/**
 * In Japanese: the browser's first language "ja", and "ja-JP" as a browser
 * set up in Japan gives it.
 */
async function japanese() {
  for (const language of ['ja', 'ja-JP']) {
    const browser = await launch(option.browser, {language, colorScheme: 'light'});
    const web = await host();
    try {
      const {page, requests, errors} = await open(browser, {width: 800, height: 900}, web.url,
          faults);
      assert.equal(await page.evaluate(() => navigator.languages[0]), language,
          'the browser\'s first language');
      assert.equal(await page.$eval('#pick-label', (e) => e.textContent), 'イメージを選ぶ');
      assert.equal(await page.$eval('#pick-folder-label', (e) => e.textContent), 'フォルダーを選ぶ');
      assert.equal(await page.$eval('#state', (e) => e.textContent), '準備ができました。');
      await choose(page, [samplePath, secondPaths[0], secondPaths[2]]);
      const view = await shown(page);
      assert.equal(view.lang, 'ja');
      assert.equal(view.items.length, 3, `the results: ${view.items.map((i) => i.name)}`);
      assert.deepEqual(view.items.map((i) => i.name), view.given);
      const byName = (name) => view.items.find((item) => item.name === name);
      checkItem(byName('sample.img'), samplePath, '展開完了: sample（レコードファイル 4 件）');
      checkItem(byName('レコード 一.img'), secondPaths[0],
          '展開完了: レコード 一（レコードファイル 2 件）');
      checkItem(byName('empty.img'), secondPaths[2],
          'レコードなし: empty.img にはレコードがありません');
      assert.equal(view.summary, 'イメージ 3 個をすべて展開しました。');
      await checkFaults(page, 'ja');
      // From the web host, Chromium gives the page a file of the origin's
      // own: the streamed zip goes through the browser's own writable
      // stream. The lines in Japanese; the parts' too.
      await checkStreamedZip(page, {
        saved: (folders) => `「picked.zip」に保存しました（フォルダー ${folders} 個）。`,
        failed: '失敗: 「picked.zip」に保存できませんでした: There is not enough space on the disk.',
        cancelled: '保存しませんでした: The user aborted a request.',
      }, (entries) => {
        checkZip(entries, 'sample', samplePath, 'the streamed zip: sample');
        checkZip(entries, 'レコード 一', secondPaths[0], 'the streamed zip: レコード 一');
      });
      await page.evaluate(() => {
        window.quiltavoPartBytes = 100000;
        document.getElementById('zip-all').click();
        window.quiltavoPartBytes = undefined;
      });
      const partLinks = await page.evaluate(() => Array.from(
          document.querySelectorAll('#zip-parts a.zip'), (a) => a.textContent));
      assert.ok(partLinks.length >= 2, 'parts');
      assert.equal(partLinks[0], `「quiltavo-records part 1 of ${partLinks.length}.zip」をダウンロード` +
          '（フォルダー 1 個）');
      assert.equal(await page.$eval('#zip-state', (p) => p.textContent),
          `すべてのフォルダーの zip は ${partLinks.length} 個に分かれています。` +
          'それぞれがフォルダー単位の完全な zip です。一つずつダウンロードしてください:');
      await checkAccessibility(page, `the Japanese results, ${language}`, {language,
        viewport: {width: 800, height: 900}, url: pageUrl, before: faults, replay: async (dark) => {
          await choose(dark, [samplePath, secondPaths[0], secondPaths[2]]);
          await dark.evaluate(() => {
            window.quiltavoFaults = {'no memory.img': 'reject', 'trap.img': 'trap'};
          });
          await drop(dark, faultyChoice, [1]);
        }});
      // The switch: English at once, every result's words with it, and
      // remembered where the browser lets the page keep it.
      await page.click('#language button[lang="en"]');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal((await shown(page, 3)).items[2].verdict, faultyLines.en[2]);
      assert.equal(await page.$eval('#summary', (e) => e.textContent), faultyLines.en[6]);
      assert.deepEqual(errors, [], 'errors in the page');
      await checkPolicy(page, requests, web, true);
      // Both the browser and the host saw the one request for the page.
      assert.deepEqual(requests.filter((url) => !requests.blocked.includes(url)), [web.url],
          'the requests');
      assert.deepEqual(web.served, ['GET /quiltavo.html'], 'the requests that reached the host');
      await page.goto(web.url);
      await until(page, () => document.body.dataset.ready === 'true', null, 30);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'remembered');

      // Before the tool is loaded, and when it cannot be: the words in the
      // browser's language, the page's text in its HTML.
      const broken = await open(browser, {width: 800, height: 900}, pageUrl,
          `window.quiltavoFailCompile = true; (${faults})();`,
          false);
      await until(broken.page, () => /読み込めません/.test(document.getElementById('state').textContent));
      assert.equal(await broken.page.$eval('#state', (e) => e.textContent),
          'ツールを読み込めませんでした: no WebAssembly here');
      assert.equal(await broken.page.$eval('#pick', (e) => e.disabled), true);
    } finally {
      await browser.close();
      web.server.close();
    }
  }
  // Without script: the HTML's own words, and a note that says why.
  const html = readFileSync(option.page, 'utf8');
  assert.match(html, /<noscript><p[^>]*>This page needs JavaScript/);
  assert.match(html, /<label id="pick-label"[^>]*><span data-text="pick">Choose images<\/span>/);
}

/**
 * Saving into a folder that the user picks (a folder in memory in place of
 * the browser's picker): the helpers' folder search, no file written over,
 * and writes that fail said as failures.
 */
async function folders() {
  const browser = await launch(option.browser);
  try {
    const {page, errors} = await open(browser, {width: 800, height: 900}, pageUrl, fakeFolder);
    // "sample" holds a record file and "sample (2)" is a file: both are
    // taken. "three" holds no record file, so it is used.
    await page.evaluate(() => {
      const folder = window.quiltavoFakeFolder;
      folder.add('sample/EX00.KMV', 'kept');
      folder.add('sample (2)', 'a file');
      folder.add('three/notes.txt', 'kept too');
    });
    await choose(page, [samplePath, secondPaths[2], secondPaths[5]]);
    const given = await page.evaluate(() => window.quiltavoGiven.filter((n) => n !== 'empty.img'));
    const save = async () => {
      await page.click('#save');
      await until(page, () =>
        /\n(Saved\.|Not saved: .*|Not all saved: .*)$/.test(document.getElementById('save-log').textContent));
      return page.$eval('#save-log', (e) => e.textContent.split('\n'));
    };
    const lines = {
      'sample.img': ['Folder: sample (3), since "sample" holds record files already',
        'Unpacked: 4 record files in sample (3)'],
      'three.img': ['Folder: three', 'Unpacked: 3 record files in three'],
    };
    assert.deepEqual(await save(), ['Saving…',
      ...given.flatMap((name, i) => [`Image ${i + 1} of 2: ${name}`, ...lines[name]]), 'Saved.']);
    // Again: now "three" holds record files too.
    const again = {
      'sample.img': 'Folder: sample (4), since "sample" holds record files already',
      'three.img': 'Folder: three (2), since "three" holds record files already',
    };
    assert.deepEqual((await save()).filter((line) => line.startsWith('Folder')),
        given.map((name) => again[name]));
    const files = await page.evaluate(() => window.quiltavoFakeFolder.list());
    const text = (base64) => Buffer.from(base64, 'base64').toString();
    assert.equal(text(files['sample/EX00.KMV']), 'kept');
    assert.equal(text(files['sample (2)']), 'a file');
    assert.equal(text(files['three/notes.txt']), 'kept too');
    const expected = {'sample/': null, 'sample/EX00.KMV': files['sample/EX00.KMV'],
      'sample (2)': files['sample (2)'], 'three/': null, 'three/notes.txt': files['three/notes.txt']};
    for (const [folder, path] of [['sample (3)', samplePath], ['sample (4)', samplePath],
      ['three', secondPaths[5]], ['three (2)', secondPaths[5]]]) {
      expected[folder + '/'] = null;
      for (const [name, bytes] of Object.entries(nativeRun(option.tool, path).records)) {
        expected[`${folder}/${name}`] = Buffer.from(bytes).toString('base64');
      }
    }
    assert.deepEqual(files, expected, 'the picked folder, file by file');

    // A disk that fails: at the write, and at the close that ends it (a
    // close whose await were dropped would be called a success).
    for (const at of ['write', 'close']) {
      await page.evaluate((where) => {
        window.quiltavoFakeFolder.failing = {at: where, message: 'The disk is full'};
      }, at);
      const failed = await save();
      const folderOf = {'sample.img': at === 'write' ? 'sample (5)' : 'sample (6)',
        'three.img': at === 'write' ? 'three (3)' : 'three (4)'};
      assert.deepEqual(failed, ['Saving…', ...given.flatMap((name, i) => [
        `Image ${i + 1} of 2: ${name}`, `Folder: ${folderOf[name]}, since "${name.replace('.img', '')}" ` +
        'holds record files already',
        `FAILED: EX00.KMV could not be written in ${folderOf[name]}: The disk is full`]),
      'Not all saved: 2 of 2 folders failed (see above).'], `a failed ${at}`);
      assert.ok(!failed.includes('Saved.'));
    }
    // A look-up that the browser refuses, in the middle of the search
    // ("sample" to "sample (6)" are taken, "sample (7)" is refused): that
    // image fails with the browser's reason, which is no missing free name
    // and no file in the way; "three" goes on.
    const refusal = 'The request is not allowed by the user agent or the platform in the ' +
        'current context.';
    await page.evaluate((message) => {
      window.quiltavoFakeFolder.failing = {at: 'look-up', entry: 'sample (7)',
        error: 'NotAllowedError', message};
    }, refusal);
    assert.deepEqual(await save(), ['Saving…', ...given.flatMap((name, i) => [
      `Image ${i + 1} of 2: ${name}`, ...{
        'sample.img': [`FAILED: no folder could be made for sample.img: ${refusal}`],
        'three.img': ['Folder: three (5), since "three" holds record files already',
          'Unpacked: 3 record files in three (5)'],
      }[name]]), 'Not all saved: 1 of 2 folders failed (see above).'], 'a refused look-up');
    // Every name of the search taken, "sample" to "sample (99)": the line
    // names the picked folder where the names were tried; "three" goes on.
    await page.evaluate(() => {
      const folder = window.quiltavoFakeFolder;
      folder.failing = null;
      for (let n = 7; n <= 99; ++n) {
        folder.add(`sample (${n})/EX00.KMV`, 'taken');
      }
    });
    assert.deepEqual(await save(), ['Saving…', ...given.flatMap((name, i) => [
      `Image ${i + 1} of 2: ${name}`, ...{
        'sample.img': ['FAILED: no free folder name in picked for sample.img ("sample" to "sample (99)")'],
        'three.img': ['Folder: three (6), since "three" holds record files already',
          'Unpacked: 3 record files in three (6)'],
      }[name]]), 'Not all saved: 1 of 2 folders failed (see above).'], 'no free name');
    assert.deepEqual(errors, [], 'errors in the page');
  } finally {
    await browser.close();
  }
}

/**
 * A tree on disk for the folder cases: what the rules' walk takes and what
 * it passes over. Returns the folder given ("trip"), its images' paths as
 * the page names them with their files on disk, and every file of it for a
 * drop made in the page.
 */
function makeTree() {
  const root = join(out, 'tree');
  rmSync(root, {recursive: true, force: true});
  const files = {
    'trip/.hidden.img': sample.bytes,  // hidden: passed over
    // A system file (Chromium's folder handles leave out Thumbs.db and
    // desktop.ini themselves).
    'trip/.DS_Store': new Uint8Array(3),
    'trip/empty.img': new Uint8Array(0),  // an image with no record
    'trip/slot 1/save.img': sample.bytes,
    'trip/slot 2/save.img': makeImage(IMAGE_SIZE, 2, 13),
    // An earlier run's output beside it: never walked into.
    'trip/slot 2/save/EX00.KMV': new Uint8Array(24576),
  };
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(root, dirname(path)), {recursive: true});
    writeFileSync(join(root, path), bytes);
  }
  const images = ['trip/empty.img', 'trip/slot 1/save.img', 'trip/slot 2/save.img'];
  return {root, folder: join(root, 'trip'), files, images,
    onDisk: Object.fromEntries(images.map((image) => [image, join(root, image)]))};
}

/**
 * Drops folders on the page made in it, where the engine lets no real
 * folder be dropped or chosen through its automation: a drop of one item a
 * folder, each a folder entry (webkitGetAsEntry) of the tree that files
 * give ({PATH: bytes}, the first part of each path its folder dropped, in
 * the order they come). A path that ends with "/" is an empty folder; one
 * that ends with "/?" a folder whose reading fails.
 */
async function dropMadeTree(page, files) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.evaluate((given) => {
    const tops = new Map();
    const folder = (name) => ({name, isDirectory: true, children: new Map(), refused: false});
    for (const [path, base64] of Object.entries(given)) {
      const parts = path.split('/');
      if (!tops.has(parts[0])) {
        tops.set(parts[0], folder(parts[0]));
      }
      let at = tops.get(parts[0]);
      parts.slice(1).forEach((part, k, rest) => {
        if (k === rest.length - 1) {
          if (part === '?') {
            at.refused = true;
          } else if (part !== '') {
            const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
            at.children.set(part, {name: part, isDirectory: false, file: new File([bytes], part)});
          }
        } else {
          if (!at.children.has(part)) {
            at.children.set(part, folder(part));
          }
          at = at.children.get(part);
        }
      });
    }
    const entryOf = (node) => node.isDirectory ? {
      name: node.name, isDirectory: true, isFile: false,
      createReader() {
        let given = false;
        return {readEntries(done, fail) {
          // All at once, then nothing, as a reader ends.
          const batch = given ? [] : [...node.children.values()].map(entryOf);
          given = true;
          setTimeout(() => node.refused ? fail(new DOMException(
              'A requested file or directory could not be found at the time an operation ' +
              'was processed.', 'NotFoundError')) : done(batch), 0);
        }};
      },
    } : {name: node.name, isDirectory: false, isFile: true,
      file(done) {
        setTimeout(() => done(node.file), 0);
      }};
    const data = new DataTransfer();
    for (const name of tops.keys()) {
      data.items.add(new File([], name));
    }
    const entry = DataTransferItem.prototype.webkitGetAsEntry;
    DataTransferItem.prototype.webkitGetAsEntry = function webkitGetAsEntry() {
      return entryOf(tops.get(this.getAsFile().name));
    };
    document.getElementById('drop').dispatchEvent(
        new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    DataTransferItem.prototype.webkitGetAsEntry = entry;
  }, Object.fromEntries(Object.entries(files).map(([path, bytes]) =>
    [path, Buffer.from(bytes).toString('base64')])));
  await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
}

/**
 * Drops a real folder on the page as a user would, through Chromium's
 * DevTools protocol (Input.dispatchDragEvent): the browser makes the drop's
 * items from the path.
 */
async function dropRealFolder(page, path) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  const box = await (await page.$('#drop')).boundingBox();
  const session = await page.createCDPSession();
  try {
    const at = {x: box.x + box.width / 2, y: box.y + box.height / 2};
    const data = {items: [], files: [path], dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await session.send('Input.dispatchDragEvent', {type, ...at, data});
    }
  } finally {
    await session.detach().catch(() => {});
  }
  await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
}

/**
 * A dropped or chosen folder stands for its images, by the rules' walk:
 * each image of its tree unpacked as if given alone, its folder kept below
 * the folder given in the results, their zips and a save into a folder
 * (trip/slot 1/save/EX00.KMV); hidden and system files and an earlier run's
 * output passed over and counted in the summary. Chromium takes a real
 * folder, dropped through its DevTools protocol and chosen by "Choose a
 * folder"; Firefox (WebDriver BiDi refuses a folder for a file input and
 * has no drop of files) and WebKitGTK (its WebDriver gives a folder to a
 * webkitdirectory input as one empty file, and has no drop of files) take
 * a drop made in the page with the tree's entries.
 */
async function trees() {
  const tree = makeTree();
  const browser = await launch(option.browser);
  try {
    const {page, errors} = await open(browser, {width: 800, height: 900}, pageUrl, fakeFolder);
    const real = option.browser === 'chromium';
    if (real) {
      await dropRealFolder(page, tree.folder);
    } else {
      console.log(`browser_test: ${option.browser}: the dropped tree made in the page: the ` +
          'engine\'s automation drops no folder and gives none to "Choose a folder"');
      await dropMadeTree(page, tree.files);
    }
    const lines = {
      'trip/empty.img': 'No record: trip/empty.img holds no record',
      'trip/slot 1/save.img': 'Unpacked: 4 record files in trip/slot 1/save',
      'trip/slot 2/save.img': 'Unpacked: 2 record files in trip/slot 2/save',
    };
    const folderOf = {'trip/slot 1/save.img': 'trip/slot 1/save',
      'trip/slot 2/save.img': 'trip/slot 2/save'};
    const summary = 'All 3 images unpacked. Passed over in the folders: 1 hidden, ' +
        '1 system file, 1 record file in 1 folder of records.';
    const check = async (from, what) => {
      const view = await shown(page, from);
      assert.deepEqual(view.items.map((i) => i.name), tree.images,
          `${what}: in the walk's order: ${view.items.map((i) => i.verdict)}`);
      assert.equal(view.summary, summary, `${what}: the summary`);
      view.items.forEach((item) => {
        assert.equal(item.verdict, lines[item.name], `${what}: ${item.name}`);
        if (folderOf[item.name]) {
          const entries = unzipSync(Buffer.from(item.zip, 'base64'));
          checkZip(entries, folderOf[item.name], tree.onDisk[item.name], `${what}: ${item.name}`);
          assert.equal(Object.keys(entries).length,
              Object.keys(nativeRun(option.tool, tree.onDisk[item.name]).records).length);
        } else {
          assert.equal(item.download, null, `${what}: ${item.name} has no zip`);
        }
      });
    };
    await check(0, 'a dropped folder');
    // The zip of everything keeps the tree.
    const all = await downloadByClick(page, '#zip-all');
    const entries = unzipSync(all);
    let total = 0;
    for (const [image, folder] of Object.entries(folderOf)) {
      total += checkZip(entries, folder, tree.onDisk[image], `everything: ${image}`);
    }
    assert.equal(Object.keys(entries).length, total, 'the zip of everything holds nothing more');
    // Saved into a picked folder, the tree made there.
    await page.click('#save');
    await until(page, () =>
      /\n(Saved\.|Not saved: .*|Not all saved: .*)$/.test(document.getElementById('save-log').textContent));
    assert.deepEqual(await page.$eval('#save-log', (e) => e.textContent.split('\n')), ['Saving…',
      'Image 1 of 2: trip/slot 1/save.img', 'Folder: trip/slot 1/save',
      'Unpacked: 4 record files in trip/slot 1/save',
      'Image 2 of 2: trip/slot 2/save.img', 'Folder: trip/slot 2/save',
      'Unpacked: 2 record files in trip/slot 2/save', 'Saved.']);
    const saved = await page.evaluate(() => window.quiltavoFakeFolder.list());
    for (const [image, folder] of Object.entries(folderOf)) {
      for (const [name, bytes] of Object.entries(nativeRun(option.tool, tree.onDisk[image]).records)) {
        assert.ok(saved[`${folder}/${name}`] === Buffer.from(bytes).toString('base64'),
            `saved: ${folder}/${name} byte for byte`);
      }
    }
    // The same folder again: the names below it are taken now.
    const before = await page.evaluate(() => document.querySelectorAll('#list > li').length);
    if (real) {
      // Chosen by "Choose a folder", as the browser lists a folder chosen so.
      assert.equal(await page.$eval('#pick-folder-label', (e) => !e.hidden), true,
          '"Choose a folder" is offered');
      const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
      await (await page.$('#pick-folder')).uploadFile(tree.folder);
      await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
    } else {
      await dropMadeTree(page, tree.files);
    }
    const again = await shown(page, before);
    assert.deepEqual(again.items.map((i) => i.verdict), [lines['trip/empty.img'],
      'Unpacked: 4 record files in trip/slot 1/save (2)',
      'Unpacked: 2 record files in trip/slot 2/save (2)'], 'the same folder again');
    assert.equal(again.summary, summary);
    // In Japanese, the walk's words too.
    await page.click('#language button[lang="ja"]');
    assert.equal(await page.$eval('#summary', (e) => e.textContent),
        'イメージ 3 個をすべて展開しました。フォルダー内で対象外としたもの: 隠しファイル 1 件、' +
        'システムファイル 1 件、レコードファイル 1 件（レコードのあるフォルダー 1 個）。');
    assert.deepEqual((await shown(page, before)).items.map((i) => i.verdict).slice(1), [
      '展開完了: trip/slot 1/save (2)（レコードファイル 4 件）',
      '展開完了: trip/slot 2/save (2)（レコードファイル 2 件）']);
    await page.click('#language button[lang="en"]');

    // In every engine, folders made in the page: a folder that cannot be
    // read fails in its place and the walk goes on; a folder with no image
    // is skipped; two folders and a file in one drop, in their order.
    const start = await page.evaluate(() => document.querySelectorAll('#list > li').length);
    await dropMadeTree(page, {'box/a/x.img': sample.bytes, 'box/locked/?': new Uint8Array(0),
      'box/z.img': sample.bytes, 'nothing/': new Uint8Array(0),
      'nothing/.DS_Store': new Uint8Array(1)});
    const made = await shown(page, start);
    assert.deepEqual(made.items.map((i) => [i.name, i.state, i.verdict]), [
      ['box/a/x.img', 'unpacked', 'Unpacked: 4 record files in box/a/x'],
      ['box/locked', 'failed', 'FAILED: the folder box/locked could not be read: A requested ' +
        'file or directory could not be found at the time an operation was processed.'],
      ['box/z.img', 'unpacked', 'Unpacked: 4 record files in box/z'],
      ['nothing', 'skipped', 'Skipped: nothing holds no image'],
    ]);
    assert.equal(made.summary, '2 of 4 images unpacked; 1 failed, 1 skipped. Passed over in ' +
        'the folders: 1 system file.');
    assert.deepEqual(made.failures.map(([link]) => link), ['box/locked']);
    assert.deepEqual(errors, [], 'errors in the page');
  } finally {
    await browser.close();
  }
}

/**
 * Drops several choices at once, one event after another; waits for all of
 * them. An entry named "a folder" is called a folder by its drop's entry.
 */
async function dropChoices(page, choices) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.evaluate((given) => {
    const entry = DataTransferItem.prototype.webkitGetAsEntry;
    DataTransferItem.prototype.webkitGetAsEntry = function webkitGetAsEntry() {
      const file = this.getAsFile();
      if (file !== null && file.name === 'a folder') {
        return {isDirectory: true, isFile: false, name: file.name};
      }
      return entry ? entry.call(this) : null;
    };
    for (const files of given) {
      const data = new DataTransfer();
      files.forEach(({name, base64}) => {
        data.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      });
      document.getElementById('drop').dispatchEvent(
          new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    }
    DataTransferItem.prototype.webkitGetAsEntry = entry;
  }, choices.map((files) => files.map(({name, bytes}) =>
    ({name, base64: Buffer.from(bytes).toString('base64')}))));
  await until(page, (n) => Number(document.body.dataset.runs) >= n, runs + choices.length);
}

/** The number of workers that the page has for this browser, once it has made them. */
async function workersOf(page) {
  await until(page, () => document.body.dataset.workers !== undefined, null, 60);
  return page.evaluate(() => ({workers: Number(document.body.dataset.workers),
    cores: navigator.hardwareConcurrency}));
}

/**
 * The tool off the page's thread: a pool of workers (one for each core, at
 * most four), more images than workers, a worker that fails under an image
 * (that image fails alone, and another worker takes its place), a second
 * choice made while one runs (queued: each summary its own, the results in
 * order), Clear while a choice runs (nothing more of it is run or shown),
 * every instance 200 ms late (still in time), a file removed after the
 * choice, and the page's own thread where no worker may be made.
 */
async function engine() {
  const browser = await launch(option.browser);
  try {
    // Every instance of the tool, the rules' and each worker's too, 200 ms late.
    const {page, errors} = await open(browser, {width: 800, height: 900}, pageUrl,
        `window.quiltavoLate = 200; (${faults})();`);
    const {workers, cores} = await workersOf(page);
    assert.equal(workers, Math.max(1, Math.min(4, cores)), `the workers for ${cores} cores`);
    console.log(`browser_test: ${option.browser}: ${workers} workers for ${cores} cores`);

    // More images than workers, each its own (different records), one
    // whose worker fails under it and one whose tool stops inside.
    const images = Array.from({length: 3 * workers + 2}, (_, i) =>
      ({name: `p${i}.img`, bytes: makeImage(IMAGE_SIZE, 1 + (i * 7) % 63, 20 + i)}));
    const crash = Math.floor(images.length / 2);
    images[crash] = {name: 'crash.img', bytes: sample.bytes};
    images[crash + 1] = {name: 'trap.img', bytes: sample.bytes};
    const paths = writeImages(join(out, 'images'), images);
    await page.evaluate(() => {
      window.quiltavoFaults = {'crash.img': 'crash', 'trap.img': 'trap'};
    });
    await drop(page, images);
    let view = await shown(page);
    assert.deepEqual(view.items.map((i) => i.name), images.map((i) => i.name), 'in the order given');
    view.items.forEach((item, i) => {
      if (i === crash) {
        assert.match(item.verdict, /^FAILED: crash\.img: the tool stopped inside the page: .*the worker broke/);
      } else if (i === crash + 1) {
        assert.equal(item.verdict, 'FAILED: trap.img: the tool stopped inside the page: unreachable');
      } else {
        const records = 1 + (i * 7) % 63;
        checkItem(item, paths[i], `Unpacked: ${records} record file${records === 1 ? '' : 's'} in p${i}`,
            `p${i}`);
      }
    });
    assert.equal(view.summary, `${images.length - 2} of ${images.length} images unpacked; 2 failed.`);
    // The failed worker is replaced.
    await until(page, (n) => Number(document.body.dataset.workers) === n, workers, 30);

    // A worker given a few images is kept; one given more than the page's
    // bound (here any image: window.quiltavoRetireBytes) is replaced by a
    // fresh one once the pool has nothing left to do, and the fresh ones
    // (each 200 ms late to start) run the next choice.
    const made = () => page.evaluate(() => window.quiltavoWorkersMade);
    const madeBefore = await made();
    await page.click('#clear');
    await choose(page, [samplePath]);
    checkItem((await shown(page)).items[0], samplePath, 'Unpacked: 4 record files in sample');
    assert.equal(await made(), madeBefore, 'a worker replaced after one image');
    await page.evaluate(() => {
      window.quiltavoRetireBytes = 1;
    });
    const retired = Array.from({length: 2 * workers + 1}, (_, i) => ({name: `t${i}.img`,
      bytes: sample.bytes}));
    await page.click('#clear');
    await drop(page, retired);
    view = await shown(page);
    assert.equal(view.summary, `All ${retired.length} images unpacked.`);
    // Every worker was given an image: each image takes 200 ms at least.
    await until(page, (n) => window.quiltavoWorkersMade === n, madeBefore + workers, 30);
    await until(page, (n) => Number(document.body.dataset.workers) === n, workers, 30);
    await page.evaluate(() => {
      window.quiltavoRetireBytes = undefined;
    });
    await page.click('#clear');
    await drop(page, retired);
    view = await shown(page);
    assert.equal(view.summary, `All ${retired.length} images unpacked.`);
    view.items.forEach((item, i) => checkItem(item, samplePath, `Unpacked: 4 record files in t${i}`,
        `t${i}`, `t${i}.img`));

    // A second choice while the first runs: it waits its turn.
    const first = Array.from({length: 2 * workers + 1}, (_, i) =>
      ({name: `q${i}.img`, bytes: sample.bytes}));
    // (Its first entry, a folder, needs no worker: were it not queued, it
    // would come among the first choice's results.)
    const secondChoice = [{name: 'a folder', bytes: new Uint8Array(0)},
      {name: 'r0.img', bytes: sample.bytes}, {name: 'empty.img', bytes: new Uint8Array(0)},
      {name: 'unreadable.img', bytes: sample.bytes}];
    await page.click('#clear');
    await page.evaluate(() => {
      window.quiltavoSummaries = [];
      new MutationObserver(() => {
        const text = document.getElementById('summary').textContent;
        if (text !== '') {
          window.quiltavoSummaries.push(text);
        }
      }).observe(document.getElementById('summary'), {childList: true, characterData: true, subtree: true});
    });
    await dropChoices(page, [first, secondChoice]);
    view = await shown(page);
    assert.deepEqual(view.items.map((i) => i.name), [...first, ...secondChoice].map((i) => i.name));
    assert.deepEqual(await page.evaluate(() => window.quiltavoSummaries),
        [`All ${first.length} images unpacked.`, '2 of 4 images unpacked; 1 failed, 1 skipped.'],
        'each choice\'s summary');
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in q0', 'q0', 'q0.img');
    checkItem(view.items[first.length + 1], samplePath, 'Unpacked: 4 record files in r0', 'r0', 'r0.img');

    // Clear while a choice runs (each image takes 200 ms at least): what
    // was not shown is stopped, and nothing of it comes later.
    await page.click('#clear');
    const many = Array.from({length: 12 * workers}, (_, i) => ({name: `s${i}.img`, bytes: sample.bytes}));
    const runs = await page.evaluate(() => Number(document.body.dataset.runs));
    await page.evaluate((given) => {
      const data = new DataTransfer();
      const bytes = Uint8Array.from(atob(given.base64), (c) => c.charCodeAt(0));
      given.names.forEach((name) => data.items.add(new File([bytes], name)));
      document.getElementById('drop').dispatchEvent(
          new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    }, {names: many.map((i) => i.name), base64: Buffer.from(sample.bytes).toString('base64')});
    await until(page, () => document.querySelectorAll('#list > li').length >= 2);
    const before = await page.evaluate(() => {
      const count = document.querySelectorAll('#list > li').length;
      document.getElementById('clear').click();
      return count;
    });
    assert.ok(before < many.length, `${before} of ${many.length} shown before Clear`);
    await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
    await new Promise((done) => setTimeout(done, 1500));
    const cleared = await page.evaluate(() => ({shown: document.querySelectorAll('#list > li').length,
      hidden: document.getElementById('results').hidden, state: document.getElementById('state').textContent,
      marks: performance.getEntriesByType('mark').map((m) => m.name)}));
    assert.equal(cleared.shown, 0, 'a result of the stopped choice came after Clear');
    assert.equal(cleared.hidden, true);
    assert.equal(cleared.state,
        `Cleared: ${many.length - before} of ${many.length} images were stopped before they were unpacked.`);
    await page.click('#language button[lang="ja"]');
    assert.equal(await page.$eval('#state', (e) => e.textContent),
        `クリアしました。イメージ ${many.length} 個のうち ${many.length - before} 個は、展開する前に止めました。`);
    await page.click('#language button[lang="en"]');
    // The next choice is the page's own again.
    await choose(page, [samplePath]);
    view = await shown(page);
    assert.equal(view.items.length, 1);
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');
    assert.equal(view.summary, 'The image was unpacked.');

    // A file removed after the choice and one made shorter (given by a file
    // button of the test's own, and changed once the page has them, while
    // the images before them keep the workers busy): each fails its image
    // with the reason. An empty file and one of zeros hold no record.
    const unreadable = join(out, 'unreadable');
    mkdirSync(unreadable, {recursive: true});
    const busy = Array.from({length: 3 * workers + 2}, (_, i) => join(unreadable, `b${i}.img`));
    busy.forEach((path) => writeFileSync(path, sample.bytes));
    const removed = join(unreadable, 'removed.img');
    const shrunk = join(unreadable, 'shrunk.img');
    writeFileSync(removed, sample.bytes);
    writeFileSync(shrunk, sample.bytes);
    // Changed later than it was made, as a file is (WebKitGTK tells a change
    // by the time, to the second).
    utimesSync(shrunk, new Date(2020, 0, 1), new Date(2020, 0, 1));
    writeFileSync(join(unreadable, 'empty.img'), new Uint8Array(0));
    writeFileSync(join(unreadable, 'zeros.img'), new Uint8Array(IMAGE_SIZE));
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'test-pick';
      input.hidden = true;
      document.body.append(input);
    });
    await (await page.$('#test-pick')).uploadFile(...busy, removed, shrunk, join(unreadable, 'empty.img'),
        join(unreadable, 'zeros.img'));
    const start = await page.evaluate(() => document.querySelectorAll('#list > li').length);
    const runsNow = await page.evaluate(() => Number(document.body.dataset.runs));
    await page.evaluate(() => {
      const data = new DataTransfer();
      for (const file of document.getElementById('test-pick').files) {
        data.items.add(file);
      }
      document.getElementById('drop').dispatchEvent(
          new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    });
    rmSync(removed);
    truncateSync(shrunk, 1000);
    await until(page, (n) => Number(document.body.dataset.runs) > n, runsNow);
    const lines = Object.fromEntries((await shown(page, start)).items.map((i) => [i.name, i.verdict]));
    assert.match(lines['removed.img'], /^FAILED: removed\.img could not be read: /, 'a removed file');
    assert.match(lines['shrunk.img'], /^FAILED: shrunk\.img could not be read: /, 'a file made shorter');
    assert.equal(lines['b0.img'], 'Unpacked: 4 record files in b0');
    assert.equal(lines['empty.img'], 'No record: empty.img holds no record');
    assert.equal(lines['zeros.img'], 'No record: zeros.img holds no record');
    assert.deepEqual(errors, [], 'errors in the page');
    await page.close();

    // No worker allowed: the page's own thread runs the tool, as the workers do.
    const onPage = await open(browser, {width: 800, height: 900}, pageUrl,
        `window.quiltavoNoWorker = true; (${faults})();`);
    assert.equal((await workersOf(onPage.page)).workers, 0, 'no worker');
    await choose(onPage.page, [samplePath, ...secondPaths]);
    view = await shown(onPage.page);
    assert.equal(view.summary, 'All 7 images unpacked.');
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');
    checkItem(view.items.find((i) => i.name === 'full. .img'), secondPaths[4],
        'Unpacked: 63 record files in full');
    assert.deepEqual(onPage.errors, [], 'errors in the page');
  } finally {
    await browser.close();
  }
}

{
  const browser = await launch(option.browser);
  console.log(`browser_test: ${await browser.version()}`);
  await browser.close();
}
// --only NAME runs that group alone (engine, english, failures, japanese, folders, trees).
const groups = {engine, english, failures, japanese, folders, trees};
for (const [name, group] of Object.entries(groups)) {
  if (!option.only || option.only === name) {
    await group();
  }
}
await darkChecks();
console.log(`browser_test: ${option.browser}: the page unpacked ${1 + second.length} images ` +
    'as the native tool does, in English and in Japanese, each failure its image\'s alone, ' +
    'with no request but for itself, every address revoked, and saved them into a picked ' +
    'folder by the helpers\' rules');
