// The page's figures for bench/bench.py, in headless Chromium: how long the
// page takes until it is ready (its WebAssembly compiled), and how long from
// an image being given to its records being ready (read out of the tool's
// run) and to its results being shown (its zip made), over several rounds in
// one page. Printed as one line of JSON.
//   node bench_page.mjs --page quiltavo.html --image IMAGE --rounds N
import {resolve} from 'node:path';
import {pathToFileURL} from 'node:url';
import {choose, launch, until} from './common.mjs';

const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const url = pathToFileURL(resolve(option.page)).href;
const rounds = Number(option.rounds || 10);
const browser = await launch('chromium');
try {
  const ready = [];
  let page = null;
  for (let i = 0; i < 5; ++i) {
    if (page !== null) {
      await page.close();
    }
    page = await browser.newPage();
    await page.goto(url);
    await until(page, () => document.body.dataset.ready === 'true', null, 30);
    ready.push(await page.evaluate(() =>
      performance.getEntriesByName('quiltavo-ready')[0].startTime));
  }
  const runs = [];
  const records = [];
  for (let i = 0; i < rounds; ++i) {
    await choose(page, [resolve(option.image)]);
    const result = await page.evaluate(() => ({
      milliseconds: Number(document.getElementById('summary').dataset.milliseconds),
      records: Number(document.getElementById('summary').dataset.recordsMilliseconds),
      zip: document.querySelector('#list a.zip') !== null,
      verdict: document.querySelector('#list .verdict').textContent,
    }));
    if (!result.zip) {
      throw new Error(`bench_page: no zip: ${result.verdict}`);
    }
    runs.push(result.milliseconds);
    records.push(result.records);
  }
  console.log(JSON.stringify({browser: await browser.version(), ready, runs, records,
    verdict: await page.$eval('#list .verdict', (e) => e.textContent)}));
} finally {
  await browser.close();
}
