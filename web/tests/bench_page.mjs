// The page's figures for bench/bench.py, in one browser (chromium, firefox
// or webkit), taken a step at a time as bench.py asks, so that its rounds
// interleave the page with the native tool. One JSON line per command on
// standard input, one JSON line per answer on standard output:
//   {"do": "start"}            the browser's version, and where its threads may run
//   {"do": "fresh"}            a new tab: page ready, then its first image
//   {"do": "warm"}             the image again in the same tab, once the tab has run
//                              WARM_AFTER images (a choice not measured, if need be)
//   {"do": "many", "count": N, "check": "all" | "ends"}
//                              N images (the same bytes under N names) in one choice;
//                              every zip compared, or the first and the last
//   {"do": "probe", "count": N}
//                              N images in a choice that is not measured, with a
//                              timer probe in the page: the largest gap between its ticks
//   {"do": "zipall", "count": N}
//                              N images, then a click on "Download all" with no file
//                              picker (its download held back), and one on its first
//                              part where it comes in parts, with the timer probe and
//                              long tasks around each
//   {"do": "held", "count": N} the browser's memory before and after a choice of N
//   {"do": "memory", "count": N, "choices": K}
//                              the browser's memory after one and after K choices of N
//   {"do": "affinity"}
//   {"do": "quit"}
// Each choice is made in an empty page: the page's Clear is pressed before
// it, so that results do not build up over the rounds. The figures are the
// page's own marks (PAGE-SPLIT's names): quiltavo:choice:N:start (at the
// change event), quiltavo:image:ID:records and :shown for the result whose
// data-id is ID, quiltavo:choice:N:end and quiltavo:ready, read from the
// page's timeline once the choice's end mark is there. The bench waits for
// that mark with a PerformanceObserver that answers its one call: nothing
// polls the page and no timer of the bench's runs during a measured choice.
// Long tasks are observed where the engine has the entry type (Chromium);
// elsewhere the main thread's longest block comes from the probe's choice
// alone, which is measured for nothing else. Firefox runs with its timers at
// full precision (privacy.reduceTimerPrecision off); the precision each
// engine gives is reported. Each zip (the Blob that a click on its link
// makes, the download held back) is unzipped here and compared with the
// native tool's records of the same run, byte for byte.
//   node bench_page.mjs --browser chromium --page quiltavo.html --image IMAGE
//        --native FOLDER --scratch FOLDER
import {spawnSync} from 'node:child_process';
import {linkSync, mkdirSync, readFileSync, readdirSync} from 'node:fs';
import {createInterface} from 'node:readline';
import {join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {unzipSync} from 'fflate';
import {browserPids, launch} from './common.mjs';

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
// Firefox's timers at full precision: by default it coarsens
// performance.now() and event times (to a millisecond in a page that is not
// cross-origin isolated, as one opened from disk is not), and the
// "unconditional" setting keeps 20 microseconds when the rest is off.
const browser = await launch(engine, engine === 'chromium' ?
  {args: ['--disable-gpu', '--disable-software-rasterizer']} :
  {firefoxPrefs: {'privacy.reduceTimerPrecision': false, 'privacy.resistFingerprinting': false,
    'privacy.resistFingerprinting.reduceTimerPrecision.jitter': false,
    'privacy.resistFingerprinting.reduceTimerPrecision.microseconds': 1,
    'privacy.reduceTimerPrecision.unconditional': false}});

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
// The images that the tab has run since it was opened, and how many make it
// warm.
let tabImages = 0;
const WARM_AFTER = 4;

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

/**
 * Watches the next choice in the page: its marks, found by a
 * PerformanceObserver (no timer), and the longest task where the engine
 * reports long tasks. probe: also a timer that ticks from the change event
 * to the choice's end, its largest gap the main thread's longest block (a
 * choice watched so is measured for nothing else).
 */
function watch(probe) {
  return page.evaluate((probing) => {
    const w = {n: null, end: null, longtask: null, gap: null};
    window.quiltavoBench = w;
    w.done = new Promise((resolve) => {
      w.resolve = resolve;
    });
    const marks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        const m = /^quiltavo:choice:(\d+):(start|end)$/.exec(entry.name);
        if (m === null) {
          continue;
        }
        if (m[2] === 'start' && w.n === null) {
          w.n = m[1];
        } else if (m[2] === 'end' && m[1] === w.n) {
          w.end = entry.startTime;
          marks.disconnect();
          if (w.longtaskObserver) {
            w.longtaskObserver.disconnect();
          }
          w.resolve();
        }
      }
    });
    marks.observe({type: 'mark'});
    if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
      w.longtask = 0;
      w.longtaskObserver = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          w.longtask = Math.max(w.longtask, entry.duration);
        }
      });
      w.longtaskObserver.observe({type: 'longtask'});
    }
    if (probing) {
      w.gap = 0;
      let last = null;
      const tick = () => {
        const now = performance.now();
        if (last !== null) {
          w.gap = Math.max(w.gap, now - last);
        }
        last = now;
        if (w.end === null) {
          setTimeout(tick, 0);
        }
      };
      document.addEventListener('change', () => {
        last = performance.now();
        setTimeout(tick, 0);
      }, {capture: true, once: true});
    }
  }, probe);
}

/** Presses the page's Clear, where there are results, and waits until they are gone. */
async function clear() {
  if (await page.evaluate(() => document.querySelectorAll('#list > li').length > 0)) {
    await page.click('#clear');
    await page.evaluate(() => new Promise((done) => {
      const list = document.getElementById('list');
      if (list.children.length === 0) {
        done();
        return;
      }
      new MutationObserver((changes, observer) => {
        if (list.children.length === 0) {
          observer.disconnect();
          done();
        }
      }).observe(list, {childList: true});
    }));
  }
}

/**
 * Waits as a user would before a choice: until the page's frames are
 * painted (two animation frames), then half a second, less than a file
 * dialog takes. Otherwise the painting of a Clear pressed just before, or
 * of a fresh tab's first frames, falls inside the measured choice: in
 * WebKitGTK on one core, painted in software, about 10 ms of a warm image
 * and 140 ms of a fresh tab's first.
 */
async function painted() {
  await page.evaluate(() => new Promise((done) => {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));
  }));
}

/**
 * Chooses the files in an empty page, waits for the choice's end mark and
 * returns each result's times from the choice's start mark.
 */
async function choice(paths, probe = false) {
  await clear();
  await painted();
  await watch(probe);
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await page.evaluate(() => window.quiltavoBench.done);
  tabImages += paths.length;
  return page.evaluate(() => {
    const w = window.quiltavoBench;
    const at = (name) => {
      const found = performance.getEntriesByName(name, 'mark');
      return found.length === 0 ? null : found[found.length - 1].startTime;
    };
    const start = at(`quiltavo:choice:${w.n}:start`);
    const since = (name) => {
      const time = at(name);
      return time === null ? null : time - start;
    };
    const items = [...document.querySelectorAll('#list > li')].map((li) => ({
      records: since(`quiltavo:image:${li.dataset.id}:records`),
      shown: since(`quiltavo:image:${li.dataset.id}:shown`),
      zip: li.querySelector('a.zip') !== null,
      folder: (li.querySelector('a.zip')?.download || '').replace(/\.zip$/, ''),
    }));
    return {items, end: w.end - start, verdict: document.querySelector('#summary')?.textContent,
      gap: w.gap, longtask: w.longtask};
  });
}

/** The zip of the result at each index (from 0), as bytes: the Blob that a click on its link makes. */
async function zips(indexes) {
  const out = [];
  for (const k of indexes) {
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
    }, `#list > li:nth-child(${k + 1}) a.zip`);
    out.push(zip === null ? null : Buffer.from(zip, 'base64'));
  }
  return out;
}

/**
 * The zips of the results at indexes (by default every one) against the
 * native records: how many were checked, and how many match byte for byte.
 */
async function checkZips(result, indexes = result.items.map((_, k) => k)) {
  const bytes = await zips(indexes);
  let same = 0;
  bytes.forEach((zip, j) => {
    if (zip === null) {
      return;
    }
    const folder = result.items[indexes[j]].folder;
    const entries = unzipSync(new Uint8Array(zip));
    const names = Object.keys(entries).sort();
    const expected = Object.keys(native).map((n) => `${folder}/${n}`);
    if (JSON.stringify(names) === JSON.stringify(expected) &&
        Object.keys(native).every((n) =>
          Buffer.from(entries[`${folder}/${n}`]).equals(native[n]))) {
      ++same;
    }
  });
  return {checked: indexes.length, same};
}

/** The figures of a choice of count images, per image. */
function figures(result, zipCheck) {
  const count = result.items.length;
  if (count === 0 || !result.items.every((i) => i.records !== null && i.shown !== null)) {
    throw new Error('bench_page: a result without its quiltavo:image:ID:records and :shown marks');
  }
  const last = result.items[count - 1];
  return {
    images: count, zips: result.items.filter((i) => i.zip).length,
    checked: zipCheck.checked, same: zipCheck.same,
    verdict: result.verdict,
    records: Math.max(...result.items.map((i) => i.records)) / count,
    shown: last.shown / count,
    end: result.end / count,
    firstRecords: result.items[0].records,
    longtask: result.longtask, gap: result.gap,
  };
}

/** The page's own clock: its step (the smallest change of performance.now() seen). */
function timerStep() {
  return page.evaluate(() => {
    let step = Infinity;
    let last = performance.now();
    const end = last + 50;
    while (last < end) {
      const now = performance.now();
      if (now > last) {
        step = Math.min(step, now - last);
        last = now;
      }
    }
    return step;
  });
}

async function fresh() {
  if (page !== null) {
    await page.close();
  }
  page = await browser.newPage();
  tabImages = 0;
  await page.evaluateOnNewDocument(zipHook);
  await page.goto(url);
  // The ready mark, by an observer that sees marks made before it too.
  const ready = await page.evaluate(() => new Promise((done) => {
    const observer = new PerformanceObserver((list) => {
      const found = list.getEntries().find((e) => e.name === 'quiltavo:ready');
      if (found) {
        observer.disconnect();
        done(found.startTime);
      }
    });
    observer.observe({type: 'mark', buffered: true});
  }));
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

/**
 * A choice of the memory figures, in which every image must give its zip:
 * otherwise an error, with the verdict and the first lines of its failures.
 */
async function wholeChoice(paths) {
  const result = await choice(paths);
  if (result.items.filter((i) => i.zip).length !== paths.length) {
    const lines = await page.evaluate(() => [...document.querySelectorAll('#failures-list li')]
        .slice(0, 3).map((li) => li.textContent));
    throw new Error(`bench_page: ${result.verdict} ${JSON.stringify(lines)}`);
  }
  return result;
}

/** A moment for the browser to collect what it can before a count of its memory. */
const settle = () => new Promise((done) => setTimeout(done, 1000));

async function answer(command) {
  if (command.do !== 'start') {
    confine();
  }
  switch (command.do) {
    case 'start': {
      // A page to ask for the engine's clock and cores; the rounds make their own.
      const probe = await browser.newPage();
      await probe.goto('about:blank');
      const asked = await probe.evaluate(() => ({cores: navigator.hardwareConcurrency,
        longtask: (PerformanceObserver.supportedEntryTypes || []).includes('longtask')}));
      await probe.close();
      return {browser: await browser.version(), affinity: affinity(), ...asked};
    }
    case 'affinity':
      return {affinity: affinity()};
    case 'fresh':
      return {...await fresh(), step: await timerStep(),
        cores: await page.evaluate(() => navigator.hardwareConcurrency)};
    case 'warm': {
      // Warm as a tab that has been used: its engine has compiled the
      // module's busy code to its top tier (Chromium does it in the
      // background over a tab's first few images, on the same core).
      if (tabImages < WARM_AFTER) {
        await choice(names(WARM_AFTER - tabImages));
      }
      const result = await choice([image]);
      return figures(result, await checkZips(result));
    }
    case 'many': {
      const result = await choice(names(command.count));
      const every = result.items.map((_, k) => k);
      return figures(result, await checkZips(result, command.check === 'ends' ?
        [0, every.length - 1] : every));
    }
    case 'probe': {
      const result = await choice(names(command.count), true);
      return {gap: result.gap, longtask: result.longtask, images: result.items.length};
    }
    case 'zipall': {
      await choice(names(command.count));
      const block = await page.evaluate(async () => {
        const w = {gap: 0, longtask: null};
        let observer = null;
        if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
          w.longtask = 0;
          observer = new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
              w.longtask = Math.max(w.longtask, entry.duration);
            }
          });
          observer.observe({type: 'longtask'});
        }
        const pause = (ms) => new Promise((done) => setTimeout(done, ms));
        let running = true;
        let last = performance.now();
        const tick = () => {
          const now = performance.now();
          w.gap = Math.max(w.gap, now - last);
          last = now;
          if (running) {
            setTimeout(tick, 0);
          }
        };
        setTimeout(tick, 0);
        await pause(200);
        w.gap = 0;
        // Without a file picker (Firefox, WebKitGTK, Chromium on Android):
        // the zip in parts, past a part's size.
        window.showSaveFilePicker = undefined;
        window.quiltavoHold = true;
        document.getElementById('zip-all').click();
        window.quiltavoHold = false;
        // The click's work, and whatever it leaves for later.
        await pause(3000);
        // Then the first part's click, its Blob made between tasks.
        const part = document.querySelector('#zip-parts a.zip');
        w.parts = document.querySelectorAll('#zip-parts a.zip').length;
        if (part !== null) {
          w.allGap = w.gap;
          w.allLongtask = w.longtask;
          w.gap = 0;
          w.longtask = w.longtask === null ? null : 0;
          window.quiltavoHold = true;
          part.click();
          window.quiltavoHold = false;
          await pause(5000);
          w.partGap = w.gap;
          w.partLongtask = w.longtask;
          w.gap = w.allGap;
          w.longtask = w.allLongtask;
        }
        running = false;
        if (observer !== null) {
          observer.disconnect();
        }
        return w;
      });
      // The images let go before another engine's step.
      await clear();
      return {...block, images: command.count};
    }
    case 'held': {
      await clear();
      await settle();
      const before = rssKiB();
      await wholeChoice(names(command.count));
      await settle();
      const after = rssKiB();
      await clear();
      return {before, after, images: command.count};
    }
    case 'memory': {
      const paths = names(command.count);
      const kib = [];
      for (let k = 0; k < command.choices; ++k) {
        await wholeChoice(paths);
        await settle();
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
