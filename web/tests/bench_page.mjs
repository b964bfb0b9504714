// The page's figures for bench/bench.py, in one browser (chromium, firefox
// or webkit), taken a step at a time as bench.py asks, so that its rounds
// interleave the page with the native tool. One JSON line per command on
// standard input, one JSON line per answer on standard output:
//   {"do": "start"}            the browser's version, and where its threads may run
//   {"do": "fresh"}            a new tab: page ready, then its first image
//   {"do": "warm"}             the image again in the same tab
//   {"do": "many", "count": N} N images (the same bytes under N names) in one choice
//   {"do": "memory", "count": N, "choices": K}
//                              the browser's memory after one and after K choices of N
//   {"do": "quit"}
// Each choice is made in an empty page: the page's Clear is pressed before
// it, so that results do not build up over the rounds. Times are from the
// change event's timeStamp to an image's records ready and to its result
// shown with a zip on offer: each result's data-records-ms and
// data-shown-ms. Each zip (the Blob that a click on its link makes, the
// download held back) is unzipped here and compared with the native tool's
// records of the same run, byte for byte.
//   node bench_page.mjs --browser chromium --page quiltavo.html --image IMAGE
//        --native FOLDER --scratch FOLDER
import {spawnSync} from 'node:child_process';
import {linkSync, mkdirSync, readFileSync, readdirSync} from 'node:fs';
import {createInterface} from 'node:readline';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {unzipSync} from 'fflate';
import {browserPids, launch, until} from './common.mjs';

const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const engine = option.browser || 'chromium';
const url = pathToFileURL(resolve(option.page)).href;
const image = resolve(option.image);
const native = {};
for (const name of readdirSync(option.native).filter((n) => n.endsWith('.KMV')).sort()) {
  native[name] = readFileSync(join(option.native, name));
}

// Chromium with no GPU process, so that every thread stays on the cores
// that this process was given (a GPU process escapes them otherwise).
const browser = await launch(engine, engine === 'chromium' ?
  {args: ['--disable-gpu', '--disable-software-rasterizer']} : {});

/** The processes under the browser's roots, from /proc. */
function processes() {
  const children = {};
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      (children[parent] ||= []).push(pid);
    } catch {
      // Gone.
    }
  }
  const all = [];
  const walk = (pid) => {
    all.push(String(pid));
    for (const child of children[pid] || []) {
      walk(child);
    }
  };
  browserPids(browser).forEach(walk);
  return all;
}

const field = (text, name) => (new RegExp(`^${name}:\\s*(.*)$`, 'm').exec(text) || [])[1];

/** Every thread of the browser's processes, and those allowed outside this process's cores. */
function affinity() {
  const own = field(readFileSync('/proc/self/status', 'utf8'), 'Cpus_allowed_list');
  let threads = 0;
  const outside = [];
  for (const pid of processes()) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
        ++threads;
        const allowed = field(status, 'Cpus_allowed_list');
        if (allowed !== own) {
          outside.push(`${pid}/${task} ${field(status, 'Name')}: ${allowed}`);
        }
      } catch {
        // Gone.
      }
    }
  }
  return {cores: own, threads, processes: processes().length, outside,
    confined: [...confined]};
}

/** The browser's resident memory, summed over its processes (shared pages counted in each). */
function rssKiB() {
  let total = 0;
  for (const pid of processes()) {
    try {
      total += Number(field(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS').split(' ')[0]);
    } catch {
      // Gone, or no memory of its own.
    }
  }
  return total;
}

/**
 * Puts back on this process's cores every browser thread found outside them
 * (WebKitGTK's GLib thread pools set their threads' affinity anew); returns
 * those threads.
 */
const confined = new Set();
function confine() {
  const {cores, outside} = affinity();
  for (const thread of outside) {
    const tid = thread.split(' ')[0].split('/')[1];
    spawnSync('taskset', ['-p', '-c', cores, tid], {stdio: 'ignore'});
    confined.add(thread);
  }
  return outside;
}

let page = null;

/** Watches the next choice: the change event's time, the main thread's longest block. */
function watch() {
  return page.evaluate(() => {
    const w = {change: null, done: null, gap: 0, longtask: null};
    window.quiltavoBench = w;
    const runs = Number(document.body.dataset.runs || 0);
    document.addEventListener('change', (e) => {
      w.change = e.timeStamp;
    }, {capture: true, once: true});
    new MutationObserver((changes, observer) => {
      if (Number(document.body.dataset.runs || 0) > runs) {
        w.done = performance.now();
        observer.disconnect();
      }
    }).observe(document.body, {attributes: true, attributeFilter: ['data-runs']});
    // The longest time between two callbacks of a timer that asks for none.
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      if (w.change !== null && w.done === null) {
        w.gap = Math.max(w.gap, now - last);
      }
      last = now;
      if (w.done === null) {
        setTimeout(tick, 0);
      }
    };
    setTimeout(tick, 0);
    if (window.PerformanceObserver &&
        (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
      w.longtask = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          w.longtask = Math.max(w.longtask, entry.duration);
        }
      }).observe({type: 'longtask'});
    }
  });
}

/** Presses the page's Clear, where there are results, and waits until they are gone. */
async function clear() {
  if (await page.evaluate(() => document.querySelectorAll('#list > li').length > 0)) {
    await page.click('#clear');
    await until(page, () => document.querySelectorAll('#list > li').length === 0, null, 60);
  }
}

/**
 * Before the page's own script: the Blob behind each address that the page
 * makes, until it revokes it, and a click's download held back while a zip
 * is read.
 */
function zipHook() {
  const make = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  window.quiltavoBlobs = new Map();
  URL.createObjectURL = (blob) => {
    const address = make.call(URL, blob);
    window.quiltavoBlobs.set(address, blob);
    return address;
  };
  URL.revokeObjectURL = (address) => {
    window.quiltavoBlobs.delete(address);
    return revoke.call(URL, address);
  };
  window.quiltavoHold = false;
  document.addEventListener('click', (e) => {
    if (window.quiltavoHold) {
      e.preventDefault();
    }
  }, true);
}

/** Chooses the files in an empty page and waits until their results are shown. */
async function choice(paths) {
  await clear();
  await watch();
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await until(page, () => window.quiltavoBench.done !== null, null, 600);
  return page.evaluate(() => {
    const w = window.quiltavoBench;
    const items = [...document.querySelectorAll('#list > li')].map((li) => ({
      records: li.dataset.recordsMs === undefined ? null : Number(li.dataset.recordsMs),
      shown: li.dataset.shownMs === undefined ? null : Number(li.dataset.shownMs),
      zip: li.querySelector('a.zip') !== null,
      folder: (li.querySelector('a.zip')?.download || '').replace(/\.zip$/, ''),
    }));
    return {items, verdict: document.querySelector('#list .verdict')?.textContent,
      gap: w.gap, longtask: w.longtask};
  });
}

/** The zip of each result, as bytes: the Blob that a click on its link makes. */
async function zips(count) {
  const out = [];
  for (let k = 1; k <= count; ++k) {
    const zip = await page.evaluate(async (s) => {
      const link = document.querySelector(s);
      if (link === null) {
        return null;
      }
      window.quiltavoHold = true;
      link.click();
      window.quiltavoHold = false;
      const blob = window.quiltavoBlobs.get(link.href);
      if (blob === undefined) {
        throw new Error(`no Blob behind ${link.href}`);
      }
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    }, `#list > li:nth-child(${k}) a.zip`);
    out.push(zip === null ? null : Buffer.from(zip, 'base64'));
  }
  return out;
}

/** Each zip against the native records: the count that match byte for byte. */
async function checkZips(result) {
  const bytes = await zips(result.items.length);
  let same = 0;
  bytes.forEach((zip, k) => {
    if (zip === null) {
      return;
    }
    const folder = result.items[k].folder;
    const entries = unzipSync(new Uint8Array(zip));
    const names = Object.keys(entries).sort();
    const expected = Object.keys(native).map((n) => `${folder}/${n}`);
    if (JSON.stringify(names) === JSON.stringify(expected) &&
        Object.keys(native).every((n) =>
          Buffer.from(entries[`${folder}/${n}`]).equals(native[n]))) {
      ++same;
    }
  });
  return same;
}

/** The figures of a choice of count images, per image. */
function figures(result, same) {
  const count = result.items.length;
  if (count === 0 || !result.items.every((i) => i.records !== null && i.shown !== null)) {
    throw new Error('bench_page: a result without data-records-ms and data-shown-ms');
  }
  const last = result.items[count - 1];
  return {
    images: count, zips: result.items.filter((i) => i.zip).length, same,
    verdict: result.verdict,
    source: 'per item',
    records: last.records / count,
    shown: last.shown / count,
    firstRecords: result.items[0].records,
    longest: result.longtask === null ? result.gap : Math.max(result.gap, result.longtask),
    longtask: result.longtask, gap: result.gap,
  };
}

async function fresh() {
  if (page !== null) {
    await page.close();
  }
  page = await browser.newPage();
  await page.evaluateOnNewDocument(zipHook);
  await page.goto(url);
  await until(page, () => document.body.dataset.ready === 'true', null, 60);
  const ready = await page.evaluate(() =>
    performance.getEntriesByName('quiltavo-ready')[0].startTime);
  const result = await choice([image]);
  return {ready, ...figures(result, await checkZips(result))};
}

/** count names for the image (hard links: one file on disk). */
function names(count) {
  const folder = join(option.scratch, `names-${count}`);
  mkdirSync(folder, {recursive: true});
  const paths = [];
  for (let k = 0; k < count; ++k) {
    const path = join(folder, `image ${String(k).padStart(3, '0')}.img`);
    try {
      linkSync(image, path);
    } catch (error) {
      if (error.code !== 'EEXIST') {
        throw error;
      }
    }
    paths.push(path);
  }
  return paths;
}

async function answer(command) {
  if (command.do !== 'start') {
    confine();
  }
  switch (command.do) {
    case 'start':
      return {browser: await browser.version(), affinity: affinity()};
    case 'affinity':
      return {affinity: affinity()};
    case 'fresh':
      return fresh();
    case 'warm': {
      const result = await choice([image]);
      return figures(result, await checkZips(result));
    }
    case 'many': {
      const result = await choice(names(command.count));
      return figures(result, await checkZips(result));
    }
    case 'memory': {
      const paths = names(command.count);
      const kib = [];
      for (let k = 0; k < command.choices; ++k) {
        const result = await choice(paths);
        if (result.items.filter((i) => i.zip).length !== command.count) {
          throw new Error(`bench_page: ${result.verdict}`);
        }
        // Let the browser collect what it can before the count.
        await new Promise((done) => setTimeout(done, 1000));
        kib.push(rssKiB());
      }
      return {kib, affinity: affinity()};
    }
    default:
      throw new Error(`bench_page: no command ${command.do}`);
  }
}

const lines = createInterface({input: process.stdin});
try {
  for await (const line of lines) {
    const command = JSON.parse(line);
    if (command.do === 'quit') {
      break;
    }
    let reply;
    try {
      reply = await answer(command);
    } catch (error) {
      reply = {error: String(error.stack || error)};
    }
    process.stdout.write(`${JSON.stringify(reply)}\n`);
  }
} finally {
  lines.close();
  await browser.close();
}
