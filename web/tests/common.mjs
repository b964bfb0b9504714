// What the browser tests and the page's benchmark share: images made from a
// short description, the native tool's run on an image, and a browser from
// Debian's own packages, with no download: Chromium and Firefox driven by
// puppeteer-core, WebKitGTK by ./webkit.mjs (the same calls).
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import puppeteer from 'puppeteer-core';
import {launchWebKit} from './webkit.mjs';

export const IMAGE_SIZE = 0x180000;

/**
 * An image of size bytes, every byte patterned (never zero), with a table of
 * records at 0x200: one entry more than records (the end mark), then zero.
 */
export function makeImage(size, records, seed = 1) {
  const image = new Uint8Array(size);
  for (let i = 0; i < size; ++i) {
    image[i] = ((i + seed) * 2654435761 >>> 24) % 255 + 1;
  }
  if (records > 0) {
    const table = new DataView(image.buffer, 0x200, 4 * 65);
    for (let k = 0; k <= records; ++k) {
      table.setUint32(4 * k, 0x1000 + 0x5000 * k, true);
    }
    table.setUint32(4 * (records + 1), 0, true);
  }
  return image;
}

/** The native tool's run on an image: exit status, output, record files. */
export function nativeRun(tool, imagePath) {
  const folder = mkdtempSync(join(tmpdir(), 'quiltavo-native-'));
  try {
    const run = spawnSync(tool, [imagePath], {cwd: folder});
    const records = {};
    for (const name of readdirSync(folder).sort()) {
      records[name] = new Uint8Array(readFileSync(join(folder, name)));
    }
    return {status: run.status, out: run.stdout, err: run.stderr, records};
  } finally {
    rmSync(folder, {recursive: true, force: true});
  }
}

/** Writes the images of a table of {name, bytes} into folder; returns their paths. */
export function writeImages(folder, images) {
  return images.map(({name, bytes}) => {
    const path = join(folder, name);
    writeFileSync(path, bytes);
    return path;
  });
}

/** The language that a launch asks for: language, or japanese: true as 'ja'. */
function languageOf({language, japanese = false}) {
  const chosen = language || (japanese ? 'ja' : 'en-US');
  if (!['en-US', 'ja', 'ja-JP'].includes(chosen)) {
    throw new Error(`launch: no language ${chosen}`);
  }
  return chosen;
}

/**
 * Starts Debian's chromium or firefox-esr headless, or WebKitGTK
 * (webkit2gtk-driver's MiniBrowser under Xvfb, by ./webkit.mjs). language:
 * the browser's first language, 'en-US' (by default), 'ja' or 'ja-JP';
 * japanese: true means 'ja'. colorScheme: 'dark' or 'light', the
 * prefers-color-scheme of every page in Firefox and WebKitGTK, where
 * page.emulateMediaFeatures cannot change it (Firefox: never, as puppeteer
 * does it by CDP; WebKitGTK: not after a page's first goto); Chromium
 * emulates it per page. A folder of the browser's own takes its downloads
 * (see downloadByClick). options.args: more arguments for Chromium;
 * options.firefoxPrefs: more preferences for Firefox.
 */
export async function launch(browser, options = {}) {
  const language = languageOf(options);
  if (browser === 'webkit') {
    return launchWebKit({language, colorScheme: options.colorScheme});
  }
  const downloads = mkdtempSync(join(tmpdir(), 'quiltavo-downloads-'));
  let launched;
  if (browser === 'firefox') {
    launched = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.QUILTAVO_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      extraPrefsFirefox: {'intl.accept_languages': language, 'intl.locale.requested': language,
        // Every download into the browser's folder, unasked.
        'browser.download.dir': downloads, 'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/zip,application/octet-stream',
        'browser.download.start_downloads_in_tmp_dir': false,
        // puppeteer's emulateMediaFeatures needs CDP, which Firefox lacks:
        // the colour scheme is the launch's (options.colorScheme).
        ...(options.colorScheme ? {'layout.css.prefers-color-scheme.content-override':
          options.colorScheme === 'dark' ? 0 : 1} : {}),
        // More, the benchmark's (options.firefoxPrefs).
        ...(options.firefoxPrefs || {})},
    });
  } else if (browser === 'chromium') {
    // As root, chromium runs only without its sandbox. Extra arguments (the
    // benchmark's) from options.args.
    launched = await puppeteer.launch({
      executablePath: process.env.QUILTAVO_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', `--lang=${language}`, `--accept-lang=${language}`,
        ...(options.args || [])],
      // The system's locale stays C.UTF-8, which every system has, so that
      // file names are UTF-8 whatever the language.
      env: Object.assign({}, process.env, {LANGUAGE: language.replace('-', '_'), LANG: 'C.UTF-8',
        LC_ALL: 'C.UTF-8'}),
    });
  } else {
    throw new Error(`launch: no browser ${browser} (chromium, firefox or webkit)`);
  }
  if (browser === 'firefox') {
    // WebDriver BiDi's download behaviour, where the browser has it (the
    // preferences above stand where it has not).
    await launched.connection.send('browser.setDownloadBehavior',
        {downloadBehavior: {type: 'allowed', destinationFolder: downloads}}).catch(() => {});
  }
  launched.quiltavoDownloads = downloads;
  launched.quiltavoEngine = browser;
  launched.once('disconnected', () => rmSync(downloads, {recursive: true, force: true}));
  return launched;
}

/** The root processes of a launched browser, for the benchmark's memory figures. */
export function browserPids(browser) {
  return typeof browser.pids === 'function' ? browser.pids() : [browser.process().pid];
}

/** A file in folder that is new since before, whole (no partial file beside it). */
async function downloaded(folder, before, seconds = 60) {
  const partial = /\.(part|crdownload|wkdownload|download)$/;
  const end = Date.now() + seconds * 1000;
  let last = null;
  while (Date.now() < end) {
    const names = readdirSync(folder);
    const fresh = names.filter((name) => !before.has(name) && !partial.test(name));
    let size = null;
    if (fresh.length === 1 && !names.some((name) => partial.test(name))) {
      try {
        size = statSync(join(folder, fresh[0])).size;
      } catch (error) {
        // Renamed meanwhile (Firefox writes a download under a name of its
        // own first): the next poll sees its name.
        if (error.code !== 'ENOENT') {
          throw error;
        }
      }
    }
    if (size !== null) {
      // Whole when its size has held for a poll.
      if (last !== null && last.name === fresh[0] && last.size === size) {
        return Object.assign(readFileSync(join(folder, fresh[0])), {name: fresh[0]});
      }
      last = {name: fresh[0], size};
    } else if (fresh.length > 1) {
      throw new Error(`downloadByClick: ${fresh.length} files came: ${fresh.join(', ')}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`downloadByClick: no download in ${seconds} s`);
}

/**
 * Clicks selector in the page as a user would and returns the file that the
 * browser downloads for it: its bytes (a Buffer), with its name as .name.
 * Chromium saves by the DevTools protocol's download behaviour, Firefox by
 * its preferences (see launch), WebKitGTK into the page's download folder.
 */
export async function downloadByClick(page, selector, seconds = 60) {
  if (typeof page.downloads === 'string') {
    const before = new Set(readdirSync(page.downloads));
    await page.click(selector);
    return downloaded(page.downloads, before, seconds);
  }
  const browser = page.browser();
  const folder = browser.quiltavoDownloads;
  if (browser.quiltavoEngine === 'firefox') {
    const before = new Set(readdirSync(folder));
    await page.click(selector);
    return downloaded(folder, before, seconds);
  }
  // Chromium: each download under its own id, reported when done.
  const session = await browser.target().createCDPSession();
  try {
    const target = mkdtempSync(join(folder, 'download-'));
    await session.send('Browser.setDownloadBehavior',
        {behavior: 'allowAndName', downloadPath: target, eventsEnabled: true});
    const done = new Promise((finished, failed) => {
      const names = {};
      session.on('Browser.downloadWillBegin', (e) => {
        names[e.guid] = e.suggestedFilename;
      });
      session.on('Browser.downloadProgress', (e) => {
        if (e.state === 'completed') {
          finished({guid: e.guid, name: names[e.guid]});
        } else if (e.state === 'canceled') {
          failed(new Error('downloadByClick: the download was cancelled'));
        }
      });
      setTimeout(() => failed(new Error(`downloadByClick: no download in ${seconds} s`)),
          seconds * 1000);
    });
    await page.click(selector);
    const {guid, name} = await done;
    return Object.assign(readFileSync(join(target, guid)), {name});
  } finally {
    await session.detach().catch(() => {});
  }
}

/**
 * Waits until test(arg), run in the page, is true. Polled with evaluate:
 * puppeteer's waitForFunction makes its function with Function() under
 * Firefox ESR 140, which the page's policy refuses.
 */
export async function until(page, test, arg, seconds = 120) {
  const end = Date.now() + seconds * 1000;
  while (!(await page.evaluate(test, arg))) {
    if (Date.now() > end) {
      throw new Error(`waited ${seconds} s in vain for ${test}`);
    }
    await new Promise((done) => setTimeout(done, 20));
  }
}

/**
 * Gives the page files by its file button; waits for that choice's results,
 * at most seconds.
 */
export async function choose(page, paths, seconds = 120) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await until(page, (n) => Number(document.body.dataset.runs || 0) > n, runs, seconds);
}
