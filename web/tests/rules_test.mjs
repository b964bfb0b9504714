// One image's run as the page takes it, under Node: the rules' steps in the
// page's WebAssembly (src/web_rules.cpp) driven by web/tool.js's
// rules.takeImage, with a system of the test's own making in place of the
// page's (its files, the results' names, the pool's runs). Each case checks
// the questions asked in their order, with the folders' names as the page's
// zips take them, and how the run ended: its outcome, its end by the rules'
// names, the folder and the first choice of its name. The rules' numbers by
// name are told apart in each of their groups.
//   node rules_test.mjs --wasm BUILD/quiltavo-page.wasm
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const option = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  option[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
const here = dirname(fileURLToPath(import.meta.url));

// tool.js as the page's script has it: its toolCode() uses nothing of the
// page's but what Node has too, and the pool beside it asks the browser
// what it is (navigator), which it is not asked here.
const context = vm.createContext({TextDecoder, TextEncoder, WebAssembly, setTimeout,
  clearTimeout, console, navigator: {userAgent: 'Node', hardwareConcurrency: 1}});
const {TOOL} = vm.runInContext(`${readFileSync(join(here, '..', 'tool.js'), 'utf8')}\n({TOOL});`,
    context);
const module = await WebAssembly.compile(readFileSync(option.wasm));
const rules = await TOOL.rulesInstance(module, 30);
const {values} = rules;

for (const group of ['place', 'search', 'verdict', 'ask', 'kind', 'outcome', 'ending']) {
  const numbers = Object.values(values[group]);
  assert.equal(new Set(numbers).size, numbers.length,
      `the rules' ${group} values are told apart: ${JSON.stringify(values[group])}`);
}

const encoder = new TextEncoder();
const output = (records, done = true) => encoder.encode(
    Array.from({length: records}, (_, i) => `No.${String(i + 1).padStart(2, '0')} ex file=EX` +
      `${String(i).padStart(2, '0')}.KMV\n`).join('') + (done ? 'done\n' : ''));
const ran = (records, status = 0, done = true) =>
  ({started: true, stopped: false, status, output: output(records, done)});
const notStarted = {started: false, stopped: false, status: -1, output: new Uint8Array(0)};
const stoppedInside = {started: true, stopped: true, status: -1, output: new Uint8Array(0)};

/**
 * Runs one case: what lies at the path (a values.kind name, or null: given
 * up), the names taken (each answered as a folder of records; all others
 * made), the run. Returns the questions asked and the end.
 */
async function take(image, {what = 'file', taken = [], run = ran(4)} = {}) {
  const asked = [];
  const end = await rules.takeImage({position: 1, count: 1, found: 'image', below: '',
    reason: '', ...image}, {
    async whatIs() {
      asked.push('what');
      return what === null ? null : values.kind[what];
    },
    async probe(folder) {
      asked.push(`probe ${folder}`);
      return taken.includes(folder) ? values.place.recordFolder : values.place.made;
    },
    async run(folder) {
      asked.push(`run in ${folder}`);
      return run;
    },
    async removeIfEmpty(folder) {
      asked.push(`remove ${folder}`);
    },
  });
  if (end === null) {
    return {asked, end};
  }
  const name = (group, number) => Object.keys(values[group]).find((k) => values[group][k] === number);
  return {asked, end: {outcome: name('outcome', end.outcome), ending: name('ending', end.ending),
    folder: end.folder, base: end.base}};
}

const ninetyNine = (base) => Array.from({length: 99}, (_, i) => i === 0 ? base : `${base} (${i + 1})`);
const ended = (outcome, ending, folder = '', base = '') => ({outcome, ending, folder, base});

const cases = [
  ['an image given, unpacked', {path: 'save 1.img'}, {},
    ['what', 'probe save 1', 'run in save 1', 'remove save 1'],
    ended('unpacked', 'ran', 'save 1', 'save 1')],
  // A name given is all name: "/" and ":" in it are made "_".
  ['a name given that holds "/"', {path: 'a/b:c.img'}, {},
    ['what', 'probe a_b_c', 'run in a_b_c', 'remove a_b_c'], ended('unpacked', 'ran', 'a_b_c', 'a_b_c')],
  // A walked image's name follows its folders, each of them made portable.
  ['a walked image', {path: 'trip/slot:1/s*1.img', below: 'trip/slot:1/'}, {},
    ['what', 'probe trip/slot_1/s_1', 'run in trip/slot_1/s_1', 'remove trip/slot_1/s_1'],
    ended('unpacked', 'ran', 'trip/slot_1/s_1', 's_1')],
  ['a name taken among the results', {path: 'one.img'}, {taken: ['one', 'one (2)']},
    ['what', 'probe one', 'probe one (2)', 'probe one (3)', 'run in one (3)', 'remove one (3)'],
    ended('unpacked', 'ran', 'one (3)', 'one')],
  ['no free name', {path: 'one.img'}, {taken: ninetyNine('one')},
    ['what', ...ninetyNine('one').map((name) => `probe ${name}`)],
    ended('failed', 'noFreeName', '', 'one')],
  ['no record', {path: 'empty.img'}, {run: ran(0)},
    ['what', 'probe empty', 'run in empty', 'remove empty'], ended('unpacked', 'ran', 'empty', 'empty')],
  ['another exit status', {path: 'x.img'}, {run: ran(2, 3)},
    ['what', 'probe x', 'run in x', 'remove x'], ended('failed', 'ran', 'x', 'x')],
  ['no "done"', {path: 'x.img'}, {run: ran(2, 0, false)},
    ['what', 'probe x', 'run in x', 'remove x'], ended('failed', 'ran', 'x', 'x')],
  ['no instance made', {path: 'x.img'}, {run: notStarted},
    ['what', 'probe x', 'run in x', 'remove x'], ended('failed', 'noTool', 'x', 'x')],
  ['stopped inside', {path: 'x.img'}, {run: stoppedInside},
    ['what', 'probe x', 'run in x', 'remove x'], ended('failed', 'stopped', 'x', 'x')],
  // The file could not be read: no folder is named for it.
  ['an image that could not be read', {path: 'x.img'}, {what: 'unreadable'}, ['what'],
    ended('failed', 'unreadable')],
  ['a folder given that the page cannot read into', {path: 'a folder'}, {what: 'folder'},
    ['what'], ended('skipped', 'isFolder')],
  ['a walk\'s unreadable folder', {path: 'trip/locked', found: 'unreadable', below: 'trip/',
    reason: 'denied'}, {}, [], ended('failed', 'unreadableFolder')],
  ['a folder that holds no image', {path: 'trip', found: 'no-image'}, {}, [],
    ended('skipped', 'noImage')],
  ['an empty name', {path: ''}, {}, [], ended('skipped', 'missing')],
  // Clear while the page waited for the file: the run is given up.
  ['given up', {path: 'x.img'}, {what: null}, ['what'], null],
];

const only = process.env.RULES_TEST_ONLY;
let count = 0;
for (const [name, image, system, asked, end] of cases) {
  if (only && !name.includes(only)) {
    continue;
  }
  const got = await take(image, system);
  assert.deepEqual(got.asked, asked, `${name}: the questions asked`);
  assert.deepEqual(got.end, end, `${name}: the end`);
  ++count;
}
console.log(`rules_test: ${count} cases`);
