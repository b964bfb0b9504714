// The page in a real browser, opened from disk: each image's zip against
// the native tool's records for the same image, byte for byte; the console
// text; the verdicts and the summary in the helpers' words, in English and
// in Japanese; a second choice in the same page; no request but for the page
// itself, and none allowed by its policy; opened from disk and from a web
// host; keyboard use; axe-core's check; and saving into a picked folder.
//   node browser_test.mjs --browser chromium|firefox --page quiltavo.html
//        --tool NATIVE_TOOL --sample sample.img --out FOLDER [--screenshot PNG]
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {createRequire} from 'node:module';
import {basename, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {unzipSync} from 'fflate';
import {IMAGE_SIZE, choose, launch, makeImage, nativeRun, until, writeImages} from './common.mjs';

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
const expectedFolders = {'sample.img': 'sample', 'レコード 一.img': 'レコード 一', '-h.img': '-h',
  'empty.img': 'empty', 'large.img': 'large', 'full. .img': 'full', 'three.img': 'three'};

/** What the page shows for each image of the last choice, its zips' bytes with it. */
function shown(page) {
  return page.evaluate(async () => {
    const items = [];
    for (const li of document.querySelectorAll('#list > li')) {
      const link = li.querySelector('a.zip');
      let zip = null;
      if (link) {
        const bytes = new Uint8Array(await link.quiltavoZip.arrayBuffer());
        let text = '';
        for (const b of bytes) {
          text += String.fromCharCode(b);
        }
        zip = btoa(text);
      }
      items.push({
        name: li.querySelector('h3').textContent,
        verdict: li.querySelector('.verdict').textContent,
        console: li.querySelector('pre.console').textContent,
        download: link ? link.download : null,
        zip,
      });
    }
    return {items, summary: document.getElementById('summary').textContent,
      lang: document.documentElement.lang, given: window.quiltavoGiven};
  });
}

/** Checks one image's part against the native tool's run on the same image. */
function checkItem(item, path, verdict) {
  const name = basename(path);
  assert.ok(item, `${name} is not among the results`);
  const native = nativeRun(option.tool, path);
  assert.equal(native.status, 0, `${name}: the native tool`);
  assert.equal(item.name, name);
  assert.equal(item.verdict, verdict, `${name}: the verdict`);
  // The console text, line by line as the tool wrote it; the banner carries
  // each build's own moment.
  const lines = item.console.split('\n');
  const nativeLines = native.out.toString('utf8').split('\n');
  assert.match(lines[0], /^QUILTAVO by KuVo\. [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d$/);
  assert.deepEqual(lines.slice(1), nativeLines.slice(1), `${name}: the console text`);
  const folder = expectedFolders[name];
  const records = Object.keys(native.records);
  if (records.length === 0) {
    assert.equal(item.download, null, `${name}: an image with no record gets no zip`);
    return 0;
  }
  assert.equal(item.download, `${folder}.zip`);
  const entries = unzipSync(Buffer.from(item.zip, 'base64'));
  assert.deepEqual(Object.keys(entries).sort(), records.map((r) => `${folder}/${r}`),
      `${name}: the zip's files`);
  for (const record of records) {
    assert.ok(Buffer.from(entries[`${folder}/${record}`]).equals(Buffer.from(native.records[record])),
        `${name}: ${record} byte for byte`);
  }
  return records.length;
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

/** Opens the page; returns it, with every request and policy violation it makes recorded. */
async function open(browser, viewport, url = pageUrl, before = null) {
  const page = await browser.newPage();
  if (before !== null) {
    await page.evaluateOnNewDocument(before);
  }
  const requests = [];
  const errors = [];
  // A data: address (the page's empty icon, which keeps a browser from asking
  // a host for one) is no request to anywhere.
  page.on('request', (request) => {
    if (!request.url().startsWith('data:')) {
      requests.push(request.url());
    }
  });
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
  // The policy's refusals, and each choice's files in the order that the
  // browser gives them to the page.
  await page.evaluateOnNewDocument(() => {
    window.quiltavoViolations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => window.quiltavoViolations.push(e.violatedDirective));
    window.quiltavoGiven = [];
    document.addEventListener('change', (e) => {
      window.quiltavoGiven = Array.from(e.target.files, (file) => file.name);
    }, true);
  });
  await page.goto(url);
  await until(page, () => document.body.dataset.ready === 'true', null, 30);
  return {page, requests, errors};
}

/** axe-core's check of the page as it stands: no violation. */
async function checkAccessibility(page, what) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () =>
    (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.help}`));
  assert.deepEqual(violations, [], `axe-core, ${what}`);
}

/** The page's policy: a connection that its own script would make fails, and sends nothing. */
async function checkPolicy(page, requests) {
  const before = requests.length;
  const result = await page.evaluate(() =>
    fetch('http://127.0.0.1:9/leak').then(() => 'sent', (e) => e.name));
  assert.equal(result, 'TypeError', 'a connection is refused');
  assert.equal(requests.length, before, 'the refused connection made a request');
  const violations = await page.evaluate(() => window.quiltavoViolations);
  assert.ok(violations.includes('connect-src'), `violations: ${violations}`);
}

async function english() {
  const browser = await launch(option.browser);
  try {
    // A phone's screen.
    const {page, requests, errors} = await open(browser,
        {width: 390, height: 844, deviceScaleFactor: 2, isMobile: option.browser === 'chromium'});
    // By keyboard alone: the first stop is the file button.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
    assert.equal(await page.$eval('#pick', (e) => e.multiple), true);
    await checkAccessibility(page, 'the page as it opens');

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

    // A second choice in the same page, in the order given. Of each file
    // only what the tool reads is read, the 4 MiB one's first 1.5 MiB.
    await page.evaluate(() => {
      const read = Blob.prototype.arrayBuffer;
      window.quiltavoReads = [];
      Blob.prototype.arrayBuffer = function arrayBuffer() {
        window.quiltavoReads.push(this.size);
        return read.call(this);
      };
    });
    await choose(page, secondPaths);
    assert.deepEqual(await page.evaluate(() => window.quiltavoReads),
        second.map(({bytes}) => Math.min(bytes.length, IMAGE_SIZE)), 'the bytes read of each file');
    view = await shown(page);
    // In the order given: the browser's order of the files, which is the
    // order of the choice in Chromium 156 and Firefox, and may differ in others.
    assert.deepEqual(view.items.map((i) => i.name), view.given);
    assert.deepEqual([...view.given].sort(), second.map((i) => i.name).sort());
    const verdicts = ['Unpacked: 2 record files in レコード 一', 'Unpacked: 1 record file in -h',
      'No record: empty.img holds no record', 'Unpacked: 5 record files in large',
      'Unpacked: 63 record files in full', 'Unpacked: 3 record files in three'];
    const byName = (name) => view.items.find((item) => item.name === name);
    const counts = second.map(({name}, i) => checkItem(byName(name), secondPaths[i], verdicts[i]));
    assert.deepEqual(counts, [2, 1, 0, 5, 63, 3]);
    // The 3-record image right after the full one gives exactly 3.
    const full = view.given.indexOf('full. .img');
    if (view.given[full + 1] !== 'three.img') {
      await choose(page, [secondPaths[4], secondPaths[5]]);
      const again = await shown(page);
      assert.deepEqual(again.items.map((i) => i.name), ['full. .img', 'three.img']);
      checkItem(again.items[1], secondPaths[5], verdicts[5]);
    }
    assert.equal(view.summary, 'All 6 images unpacked.');
    await checkAccessibility(page, 'the results');

    // Dropped on the page: the file button's way, from a drop.
    const runs = await page.evaluate(() => Number(document.body.dataset.runs));
    await page.evaluate((base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const files = new DataTransfer();
      files.items.add(new File([bytes], 'sample.img'));
      document.getElementById('drop').dispatchEvent(
          new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));
    }, sample.bytes.toString('base64'));
    await until(page, (n) => Number(document.body.dataset.runs) > n, runs);
    view = await shown(page);
    assert.equal(view.items.length, 1);
    checkItem(view.items[0], samplePath, 'Unpacked: 4 record files in sample');

    assert.deepEqual(errors, [], 'errors in the page');
    await checkPolicy(page, requests);
    // Firefox reports no request for a file: address; Chromium reports the page's.
    assert.deepEqual(requests.filter((url) => url !== pageUrl), [], 'the requests');
  } finally {
    await browser.close();
  }
}

async function japanese() {
  const browser = await launch(option.browser, {japanese: true});
  const web = await host();
  try {
    const {page, requests, errors} = await open(browser, {width: 800, height: 900}, web.url);
    assert.equal(await page.$eval('#pick-label', (e) => e.textContent), 'イメージを選ぶ');
    await choose(page, [samplePath, secondPaths[0], secondPaths[2]]);
    const view = await shown(page);
    assert.equal(view.lang, 'ja');
    assert.equal(view.items.length, 3, `the results: ${view.items.map((i) => i.name)}`);
    assert.deepEqual(view.items.map((i) => i.name), view.given);
    const byName = (name) => view.items.find((item) => item.name === name);
    checkItem(byName('sample.img'), samplePath, '展開しました: sample にレコードファイル 4 件');
    checkItem(byName('レコード 一.img'), secondPaths[0],
        '展開しました: レコード 一 にレコードファイル 2 件');
    checkItem(byName('empty.img'), secondPaths[2],
        'レコードなし: empty.img にはレコードがありません');
    assert.equal(view.summary, '3 個のイメージをすべて展開しました。');
    await checkAccessibility(page, 'the Japanese results');
    assert.deepEqual(errors, [], 'errors in the page');
    await checkPolicy(page, requests);
    // Both the browser and the host saw the one request for the page.
    assert.deepEqual(requests, [web.url], 'the requests');
    assert.deepEqual(web.served, ['GET /quiltavo.html'], 'the requests that reached the host');
  } finally {
    await browser.close();
    web.server.close();
  }
}

/**
 * Saving into a folder that the user picks (a folder in memory in place of
 * the browser's picker): the helpers' folder rule, and no file written over.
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
        /\n(Saved\.|Not saved: .*)$/.test(document.getElementById('save-log').textContent));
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
    assert.deepEqual(errors, [], 'errors in the page');
  } finally {
    await browser.close();
  }
}

{
  const browser = await launch(option.browser);
  console.log(`browser_test: ${await browser.version()}`);
  await browser.close();
}
await english();
await japanese();
await folders();
console.log(`browser_test: ${option.browser}: the page unpacked ${1 + second.length} images ` +
    'as the native tool does, in English and in Japanese, with no request but for itself, ' +
    'and saved them into a picked folder by the helpers\' rule');
