// The largest Blob download each engine completes, to choose the size of
// the parts of "Download all" where the page cannot stream into a picked
// file (web/save.js, PART_BYTES). For each size in MiB, a fresh browser
// opens a bare page that makes a Blob of that size (of 16 MiB arrays, as
// the page's parts are of the records' own arrays) and downloads it by a
// click on its link; the download is complete when the whole file is
// there and no partial file is beside it.
//   node bench_blob.mjs chromium|firefox|webkit MIB...
import {mkdtempSync, readdirSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {launch} from './common.mjs';

const PAGE = `<!doctype html><meta charset="utf-8"><title>blob</title>
<a id="get" href="#" download="big.zip">get</a>
<script>
window.make = (mib) => {
  const chunk = new Uint8Array(1 << 24);
  for (let i = 0; i < chunk.length; ++i) chunk[i] = (i * 2654435761 >>> 13) & 0xFF;
  const parts = [];
  for (let k = 0; k < mib / 16; ++k) parts.push(chunk);
  const t = performance.now();
  const blob = new Blob(parts, {type: 'application/zip'});
  document.getElementById('get').href = URL.createObjectURL(blob);
  return {size: blob.size, ms: performance.now() - t};
};
</script>`;
const [engine, ...sizes] = process.argv.slice(2);
const here = mkdtempSync(join(tmpdir(), 'quiltavo-blob-'));
writeFileSync(join(here, 'page.html'), PAGE);
const partial = /\.(part|crdownload|wkdownload|download)$/;

/** Waits for one whole file of size bytes in folder; its size, or why not. */
async function whole(folder, size, seconds) {
  const end = Date.now() + seconds * 1000;
  let last = -1;
  while (Date.now() < end) {
    const names = readdirSync(folder, {recursive: true}).map(String);
    const files = names.filter((n) => !partial.test(n) && statSync(join(folder, n)).isFile());
    if (files.length === 1 && !names.some((n) => partial.test(n))) {
      const got = statSync(join(folder, files[0])).size;
      if (got === size || got === last) {
        return got;
      }
      last = got;
    }
    await new Promise((done) => setTimeout(done, 500));
  }
  return `no whole file in ${seconds} s`;
}

for (const mib of sizes.map(Number)) {
  const started = Date.now();
  const browser = await launch(engine);
  try {
    const page = await browser.newPage();
    let folder = page.downloads || browser.quiltavoDownloads;
    let session = null;
    if (engine === 'chromium') {
      folder = mkdtempSync(join(browser.quiltavoDownloads, 'd-'));
      session = await browser.target().createCDPSession();
      await session.send('Browser.setDownloadBehavior',
          {behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true});
      session.on('Browser.downloadProgress', (e) => {
        if (e.state === 'canceled') {
          console.log(`# ${engine} ${mib} MiB: the download was cancelled`);
        }
      });
    }
    await page.goto(pathToFileURL(join(here, 'page.html')).href);
    const made = await page.evaluate((m) => window.make(m), mib);
    await page.click('#get');
    const got = await whole(folder, made.size, 900);
    console.log(`${engine} ${mib} MiB: Blob made in ${made.ms.toFixed(0)} ms; ` +
        `${got === made.size ? 'downloaded whole' : `NOT downloaded: ${got}`} ` +
        `(${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (e) {
    console.log(`${engine} ${mib} MiB: FAILED: ${e.message.split('\n')[0]} ` +
        `(${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } finally {
    await browser.close().catch(() => {});
  }
}
rmSync(here, {recursive: true, force: true});
