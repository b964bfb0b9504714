// Builds quiltavo.html: the page's template with its style and one script
// inlined, the script being the tool's WebAssembly as base64 and the page's
// own code: the files of SOURCES,
// in their order, in one scope of their own (a function of one file is seen
// by the later ones). The Content-Security-
// Policy allows that script and that style by their hashes and nothing else.
//   node build_page.mjs --version V --wasm M.wasm --out PAGE
import {createHash} from 'node:crypto';
import {readFileSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const name of ['version', 'wasm', 'out']) {
  if (!option[name]) {
    console.error(`build_page: --${name} is missing`);
    process.exit(2);
  }
}
const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// worker.js's function is made into the workers' script by the page itself.
export const SOURCES = ['words.js', 'zip.js', 'tool.js', 'view.js', 'save.js', 'page.js',
  'worker.js'];
const parts = [
  `var QUILTAVO_WASM = "${readFileSync(option.wasm).toString('base64')}";`,
  "'use strict';\n(() => {",
  ...SOURCES.map((name) => read(join(here, name))),
  '})();',
];
const script = parts.join('\n');
const style = read(join(here, 'page.css'));
if (/<\/script/i.test(script) || /<\/style/i.test(style)) {
  console.error('build_page: an inlined part would end its element early');
  process.exit(1);
}
const template = read(join(here, 'page.html'));
const page = template
  .replace('@SCRIPT_HASH@', hash(script))
  .replace('@STYLE_HASH@', hash(style))
  .replaceAll('@VERSION@', option.version)
  .replace('@STYLE@', () => style)
  .replace('@SCRIPT@', () => script);
if (/@[A-Z_]+@/.test(page.replace(script, '').replace(style, ''))) {
  console.error('build_page: a placeholder is left in the page');
  process.exit(1);
}
writeFileSync(option.out, page);
