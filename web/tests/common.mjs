// What the browser tests and the page's benchmark share: images made from a
// short description, the native tool's run on an image, and a browser
// driven by puppeteer-core from Debian's own package, with no download.
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import puppeteer from 'puppeteer-core';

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

/**
 * Starts Debian's chromium or firefox-esr headless. japanese: the browser's
 * first language is Japanese.
 */
export function launch(browser, {japanese = false} = {}) {
  if (browser === 'firefox') {
    const language = japanese ? 'ja' : 'en-US';
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.QUILTAVO_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      extraPrefsFirefox: {'intl.accept_languages': language, 'intl.locale.requested': language},
    });
  }
  // As root, chromium runs only without its sandbox.
  return puppeteer.launch({
    executablePath: process.env.QUILTAVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', japanese ? '--lang=ja' : '--lang=en-US',
      japanese ? '--accept-lang=ja' : '--accept-lang=en-US'],
    // The system's locale stays C.UTF-8, which every system has, so that
    // file names are UTF-8 whatever the language.
    env: Object.assign({}, process.env, {LANGUAGE: japanese ? 'ja' : 'en_US', LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8'}),
  });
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

/** Gives the page files by its file button; waits for that choice's results. */
export async function choose(page, paths) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
  await until(page, (n) => Number(document.body.dataset.runs || 0) > n, runs);
}
