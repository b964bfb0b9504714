// The page's own words, in English and in Japanese (WORDS), and the
// page's language: the user's choice, else the browser's.
//
// Part of the page's one script (see build_page.mjs): words.js, zip.js,
// tool.js, view.js, save.js, page.js, in that order, in one scope.

// An instance not made in this time fails its image.
const INSTANCE_SECONDS = 30;
// A file given as empty and not read whole in this time fails its image (tool.js).
const READ_SECONDS = 10;

// ---- The page's own words -----------------------------------------------

const WORDS = {
  en: {
    lead: 'Unpacks the record files of memory images on this device. ' +
        'Nothing is sent anywhere: the tool runs here, in the page.',
    dropHint: 'Drop images or folders here, or choose them.',
    pickFolder: 'Choose a folder',
    pick: 'Choose images',
    loading: 'Loading the tool…',
    ready: 'Ready.',
    results: 'Results',
    output: 'Console output',
    clear: 'Clear',
    zip: (name) => `Download ${name}`,
    zipAll: (count) => count === 1 ? 'Download the folder as one zip' :
      `Download all ${count} folders as one zip`,
    save: 'Save into a folder…',
    saving: 'Saving…',
    saved: 'Saved.',
    notSaved: (reason) => `Not saved: ${reason}`,
    savedSome: (failed, count) => `Not all saved: ${failed} of ${count} folders failed (see above).`,
    zipParts: (count) => `The zip of everything comes in ${count} parts, each a whole zip of ` +
      'whole folders. Download each:',
    zipPart: (name, folders) => `Download ${name} (${folders === 1 ? '1 folder' : `${folders} folders`})`,
    zipSaving: (name) => `Saving ${name}…`,
    zipSaved: (name, folders) => `Saved ${name} (${folders === 1 ? '1 folder' : `${folders} folders`}).`,
    zipNotSaved: (name, reason) => `FAILED: ${name} was not saved: ${reason}`,
    zipNotMade: (reason) => `FAILED: the zip could not be made: ${reason}`,
    zipNotHeld: 'the browser could not keep it in memory now; wait a moment, then click again',
    writeFailed: (file, folder, reason) => `FAILED: ${file} could not be written in ${folder}: ${reason}`,
    recordThere: (file, folder) => `FAILED: ${folder} holds ${file} already; nothing was written over it`,
    failures: (count) => count === 1 ? '1 image failed:' : `${count} images failed:`,
    progress: (done, count) => `${done} of ${count} images done`,
    unreadable: (image, reason) => `FAILED: ${image} could not be read: ${reason}`,
    trapped: (image, reason) => `FAILED: ${image}: the tool stopped inside the page: ${reason}`,
    noName: 'a file of this name cannot be read here',
    gone: 'the file is no longer there',
    notReadable: 'the browser could not read it (it may have changed or been removed)',
    aborted: 'the reading was stopped',
    notAFile: 'it is given as empty, yet it is no empty file (a pipe or a device?)',
    endless: `its reading did not end within ${READ_SECONDS} seconds`,
    memory: 'not enough memory',
    slow: `it did not start within ${INSTANCE_SECONDS} seconds`,
    offline: 'This page works offline, opened straight from disk, and makes no ' +
        'network request: its own rules forbid every connection.',
    broken: (reason) => `The tool could not be loaded: ${reason}`,
    stopped: (reason) => `The tool stopped: ${reason}`,
    cleared: (stopped, count) => count === 1 ? 'Cleared: the image was not unpacked.' :
      `Cleared: ${stopped} of ${count} images were stopped before they were unpacked.`,
    language: 'Language',
  },
  ja: {
    lead: 'この端末上で、メモリイメージからレコードファイルを展開します。' +
        'データはどこにも送信されません。ツールはこのページの中で動きます。',
    dropHint: 'ここにイメージかフォルダーをドロップするか、選んでください。',
    pickFolder: 'フォルダーを選ぶ',
    pick: 'イメージを選ぶ',
    loading: 'ツールを読み込んでいます…',
    ready: '準備ができました。',
    results: '結果',
    output: 'コンソールの出力',
    clear: 'クリア',
    zip: (name) => `${name} をダウンロード`,
    zipAll: (count) => count === 1 ? 'フォルダーを一つの zip でダウンロード' :
      `${count} 個のフォルダーすべてを一つの zip でダウンロード`,
    save: 'フォルダーに保存…',
    saving: '保存しています…',
    saved: '保存しました。',
    notSaved: (reason) => `保存しませんでした: ${reason}`,
    savedSome: (failed, count) =>
      `一部を保存できませんでした: ${count} 個のフォルダーのうち ${failed} 個が失敗しました（上の出力を参照）。`,
    zipParts: (count) => `すべてのフォルダーの zip は ${count} 個に分かれています。` +
      'それぞれがフォルダー単位の完全な zip です。一つずつダウンロードしてください:',
    zipPart: (name, folders) => `「${name}」をダウンロード（フォルダー ${folders} 個）`,
    zipSaving: (name) => `「${name}」に保存しています…`,
    zipSaved: (name, folders) => `「${name}」に保存しました（フォルダー ${folders} 個）。`,
    zipNotSaved: (name, reason) => `失敗: 「${name}」に保存できませんでした: ${reason}`,
    zipNotMade: (reason) => `失敗: zip を作れませんでした: ${reason}`,
    zipNotHeld: 'ブラウザーが今はメモリに保持できませんでした。少し待ってからもう一度クリックしてください',
    writeFailed: (file, folder, reason) => `失敗: ${folder} に ${file} を書き込めません: ${reason}`,
    recordThere: (file, folder) => `失敗: ${folder} には既に ${file} があるため、上書きしませんでした`,
    failures: (count) => `失敗したイメージ ${count} 個:`,
    progress: (done, count) => `イメージ ${count} 個のうち ${done} 個を処理しました`,
    unreadable: (image, reason) => `失敗: ${image} を読み込めません: ${reason}`,
    trapped: (image, reason) => `失敗: ${image}: ツールがページの中で停止しました: ${reason}`,
    noName: 'この名前のファイルはここでは読み込めません',
    gone: 'ファイルが見つかりません',
    notReadable: 'ブラウザーが読み込めませんでした（変更または削除された可能性があります）',
    aborted: '読み込みが中断されました',
    notAFile: '空のファイルとして渡されましたが、空のファイルではありません（パイプまたはデバイス？）',
    endless: `${READ_SECONDS} 秒待っても読み込みが終わりませんでした`,
    memory: 'メモリが足りません',
    slow: `${INSTANCE_SECONDS} 秒待っても準備ができませんでした`,
    offline: 'このページは、ディスクから直接開いてもオフラインで動き、' +
        'ネットワークには一切接続しません。' +
        'ページ自身のセキュリティポリシーが、あらゆる接続を禁止しています。',
    broken: (reason) => `ツールを読み込めませんでした: ${reason}`,
    stopped: (reason) => `ツールがページの中で停止しました: ${reason}`,
    cleared: (stopped, count) => count === 1 ? 'クリアしました。イメージは展開していません。' :
      `クリアしました。イメージ ${count} 個のうち ${stopped} 個は、展開する前に止めました。`,
    language: '言語',
  },
};

// ---- The page's language: the user's choice, else the browser's ------------

const languages = navigator.languages && navigator.languages.length ?
  navigator.languages : [navigator.language || 'en'];
// Storage may be refused (a page opened from disk, a private window).
const stored = {
  get() {
    try {
      return window.localStorage.getItem('quiltavo-language');
    } catch (e) {
      return null;
    }
  },
  set(value) {
    try {
      window.localStorage.setItem('quiltavo-language', value);
    } catch (e) {
      // Not remembered: the choice holds for this page.
    }
  },
};
// Before the tool is loaded the browser's tag is read as the rules read
// it (a tag "ja" or "ja-..."); the rules' own answer follows.
let japanese = stored.get() !== null ? stored.get() === 'ja' : /^ja(-|_|$)/i.test(languages[0]);
let words = japanese ? WORDS.ja : WORDS.en;
const $ = (id) => document.getElementById(id);

/** Every element's own words, in the page's language. */
function translate() {
  document.documentElement.lang = japanese ? 'ja' : 'en';
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = words[element.dataset.text];
  }
  for (const button of document.querySelectorAll('#language button')) {
    button.setAttribute('aria-pressed', String((button.lang === 'ja') === japanese));
  }
}
