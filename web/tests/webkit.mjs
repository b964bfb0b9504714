// WebKitGTK, Safari's engine, for the browser tests and the page's benchmark:
// Debian's WebKitWebDriver and its MiniBrowser under an Xvfb of their own,
// driven by selenium-webdriver, with the small part of puppeteer's surface
// that the tests use. Nothing is downloaded: the driver is started here and
// selenium is only its client (selenium-manager never runs).
//
// Each page is a MiniBrowser of its own (WebKitWebDriver holds one session),
// started when first needed, so that what is fixed for a WebKitGTK process
// (the colour scheme, the zoom that a narrow screen needs) can still be set
// before the page's first goto. What WebDriver lacks is made up as follows:
// - evaluateOnNewDocument and the page's console and errors: the page is
//   loaded with scripts of this module put before its own content (after its
//   charset, before its policy, which binds only what follows it): a file:
//   page from a copy beside nothing else, a web page through the proxy below.
//   The console and errors are collected in the page and read out after each
//   command of this module.
// - on('request'): every page has a recording HTTP proxy of its own, so each
//   request for http: or https: (or a WebSocket) is seen where it leaves the
//   browser. A file:, data: or blob: address is no request to a host and is
//   not seen (Firefox reports none for file: either).
// - setViewport: MiniBrowser's window is never narrower than its toolbar
//   (about 450 px); a narrower screen is made as a phone makes it, by zooming
//   the page (GDK_DPI_SCALE, which WebKitGTK applies to the page), so that
//   innerWidth is the width asked for; under that zoom a click is the
//   element's own click(), as WebDriver's pointer misses there.
//   deviceScaleFactor and isMobile are not emulated.
// - emulateMediaFeatures (prefers-color-scheme only): MiniBrowser --dark-mode,
//   so before the page's first goto; afterwards it throws, saying why.
// - downloads: into a folder of the page's own (XDG_DOWNLOAD_DIR).
import {spawn, spawnSync} from 'node:child_process';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync,
  writeFileSync} from 'node:fs';
import {createServer, request as httpRequest} from 'node:http';
import {tmpdir} from 'node:os';
import {basename, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import {Builder, By, Key} from 'selenium-webdriver';

/** An error for what WebKitGTK under WebDriver cannot do; tests may skip on it. */
export class Unsupported extends Error {
  constructor(message) {
    super(`WebKitGTK: ${message}`);
    this.code = 'ERR_QUILTAVO_UNSUPPORTED';
  }
}

/** MiniBrowser: WebKitGTK 6.0 (Debian 13) or 4.1/4.0 (Debian 12), for any processor. */
export function miniBrowserPath() {
  if (process.env.QUILTAVO_MINIBROWSER) {
    return process.env.QUILTAVO_MINIBROWSER;
  }
  const looked = [];
  const lib = existsSync('/usr/lib') ? readdirSync('/usr/lib') : [];
  for (const api of ['webkitgtk-6.0', 'webkit2gtk-4.1', 'webkit2gtk-4.0']) {
    for (const folder of [...lib.map((d) => join('/usr/lib', d, api)), join('/usr/libexec', api)]) {
      const path = join(folder, 'MiniBrowser');
      if (existsSync(path)) {
        return path;
      }
      looked.push(path);
    }
  }
  throw new Error('no MiniBrowser (Debian\'s webkit2gtk-driver brings it with libwebkitgtk); ' +
      `set QUILTAVO_MINIBROWSER. Looked for ${looked.filter((p) => !p.includes('*')).join(', ')}`);
}

const wait = (ms) => new Promise((done) => setTimeout(done, ms));

/** A free TCP port on this machine. */
function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => done(port));
    });
  });
}

/**
 * A locale for the language, compiled once into a folder of this user's
 * (WebKitGTK takes navigator.language from the locale: ja.UTF-8 gives "ja",
 * ja_JP.UTF-8 "ja-JP"). Returns the environment that selects it.
 */
function localeEnvironment(language) {
  const [lang, country] = language.split('-');
  const name = `${lang}${country ? `_${country}` : ''}.UTF-8`;
  const source = country ? `${lang}_${country}` : {ja: 'ja_JP', en: 'en_US'}[lang];
  if (!source) {
    throw new Error(`webkit: no locale for ${language}`);
  }
  const root = join(tmpdir(), `quiltavo-webkit-locales-${process.getuid ? process.getuid() : 0}`);
  const folder = join(root, name);
  if (!existsSync(join(folder, 'LC_CTYPE'))) {
    mkdirSync(root, {recursive: true});
    const building = mkdtempSync(join(root, 'building-'));
    const made = spawnSync('localedef', ['-i', source, '-f', 'UTF-8', join(building, name)],
        {encoding: 'utf8'});
    if (!existsSync(join(building, name, 'LC_CTYPE'))) {
      throw new Error(`webkit: localedef ${source} failed: ${made.stderr || made.error}`);
    }
    try {
      renameSync(join(building, name), folder);
    } catch (error) {
      // Another run made it first.
      if (!existsSync(join(folder, 'LC_CTYPE'))) {
        throw error;
      }
    }
    rmSync(building, {recursive: true, force: true});
  }
  return {LOCPATH: root, LC_ALL: name, LANG: name, LANGUAGE: ''};
}

/** Puppeteer's key names as selenium's keys. */
const KEYS = {Tab: Key.TAB, Enter: Key.ENTER, Escape: Key.ESCAPE, Space: ' ', ' ': ' ',
  Backspace: Key.BACK_SPACE, Delete: Key.DELETE, Home: Key.HOME, End: Key.END,
  ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, ArrowLeft: Key.ARROW_LEFT,
  ArrowRight: Key.ARROW_RIGHT, PageUp: Key.PAGE_UP, PageDown: Key.PAGE_DOWN};

/**
 * What goes before a page's own content: its console and errors recorded,
 * then each script given by evaluateOnNewDocument, each in an element of its
 * own as puppeteer runs each on its own.
 */
function injection(scripts) {
  const record = () => {
    const log = [];
    window.__quiltavoWebKit = log;
    const text = (value) => {
      if (typeof value === 'string') {
        return value;
      }
      try {
        return value instanceof Error ? String(value) : JSON.stringify(value) ?? String(value);
      } catch {
        return String(value);
      }
    };
    for (const type of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[type];
      console[type] = function logged(...args) {
        log.push({kind: 'console', type: type === 'warn' ? 'warning' : type,
          text: args.map(text).join(' ')});
        return original.apply(this, args);
      };
    }
    window.addEventListener('error', (e) =>
      log.push({kind: 'pageerror', message: e.error ? String(e.error.message) : e.message}));
    window.addEventListener('unhandledrejection', (e) =>
      log.push({kind: 'pageerror', message: e.reason instanceof Error ? e.reason.message :
        String(e.reason)}));
  };
  return [`(${record})();`, ...scripts]
      .map((source) => `<script>${source.replace(/<\/(script)/gi, '<\\/$1')}</script>`).join('');
}

/** The page's HTML with the injection after its charset (or its head, or its doctype). */
function inject(html, scripts) {
  const add = injection(scripts);
  for (const pattern of [/<meta\s+charset[^>]*>/i, /<head[^>]*>/i, /<!doctype[^>]*>/i]) {
    const match = pattern.exec(html);
    if (match) {
      const at = match.index + match[0].length;
      return html.slice(0, at) + add + html.slice(at);
    }
  }
  return add + html;
}

/** Waits until WebKitWebDriver answers on port, or its process ends. */
async function driverReady(port, child) {
  for (let i = 0; i < 200; ++i) {
    if (child.exitCode !== null) {
      throw new Error(`WebKitWebDriver ended with status ${child.exitCode}`);
    }
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      if (answer.ok) {
        return;
      }
    } catch {
      // Not yet listening.
    }
    await wait(50);
  }
  throw new Error('WebKitWebDriver did not answer');
}

class Handle {
  constructor(page, element) {
    this.page = page;
    this.element = element;
  }

  /** The file button given these files, as a user's choice (a change event). */
  async uploadFile(...paths) {
    // WebDriver appends to a multiple input's files, where a user's choice
    // replaces them. The input is not emptied here: the page empties it
    // after each choice, so that the same files may be chosen again. A page
    // that did not would get the last choice's files again among the next
    // one's here (where a user choosing the same files would see nothing
    // happen), which the tests see.
    await this.element.sendKeys(paths.map((path) => resolve(path)).join('\n'));
    await this.page.drain();
  }

  async click() {
    if (this.page.scale === 1) {
      await this.element.click();
    } else {
      // Under the zoom of a narrow screen WebKit's WebDriver puts the
      // pointer at unzoomed places: the element's own click() instead
      // (activation as a user's click, though not a trusted event).
      await this.page.driver.executeScript(
          'arguments[0].scrollIntoView({block: "center"}); arguments[0].click()', this.element);
    }
    await this.page.drain();
  }
}

class Page {
  constructor(browser) {
    this.browser = browser;
    this.driver = null;
    this.child = null;
    this.proxy = null;
    this.scripts = [];
    this.listeners = {console: [], pageerror: [], request: []};
    this.dark = browser.options.colorScheme === 'dark';
    this.scale = 1;
    this.viewport = null;
    this.loaded = false;
    this.folder = mkdtempSync(join(tmpdir(), 'quiltavo-webkit-page-'));
    this.downloads = join(this.folder, 'downloads');
    mkdirSync(this.downloads);
    mkdirSync(join(this.folder, 'config'));
    writeFileSync(join(this.folder, 'config', 'user-dirs.dirs'),
        `XDG_DOWNLOAD_DIR="${this.downloads}"\n`);
    this.pages = 0;
    this.pending = null;
    this.keyboard = {press: (key) => this.press(key)};
  }

  emit(event, value) {
    for (const listener of this.listeners[event]) {
      listener(value);
    }
  }

  /** The recording proxy, which also puts the injection into the page that goto asks for. */
  async startProxy() {
    const requested = (method, url) => this.emit('request',
        {url: () => url, method: () => method,
          isNavigationRequest: () => url === this.pending?.url});
    this.proxy = createServer((incoming, answer) => {
      requested(incoming.method, incoming.url);
      const target = new URL(incoming.url);
      const headers = {...incoming.headers};
      delete headers['proxy-connection'];
      const injecting = this.pending && this.pending.url === incoming.url;
      if (injecting) {
        delete headers['accept-encoding'];
      }
      const outgoing = httpRequest({host: target.hostname, port: target.port || 80,
        method: incoming.method, path: target.pathname + target.search, headers}, (response) => {
        const type = String(response.headers['content-type'] || '');
        if (!injecting || !type.startsWith('text/html')) {
          answer.writeHead(response.statusCode, response.headers);
          response.pipe(answer);
          return;
        }
        const parts = [];
        response.on('data', (part) => parts.push(part));
        response.on('end', () => {
          const body = Buffer.from(inject(Buffer.concat(parts).toString('utf8'),
              this.pending.scripts));
          const out = {...response.headers, 'content-length': body.length};
          answer.writeHead(response.statusCode, out);
          answer.end(body);
        });
      });
      outgoing.on('error', () => {
        answer.writeHead(502);
        answer.end();
      });
      incoming.pipe(outgoing);
    });
    // https: and WebSockets ask for a tunnel: recorded, never opened.
    this.proxy.on('connect', (incoming, socket) => {
      requested('CONNECT', `https://${incoming.url}/`);
      socket.destroy();
    });
    await new Promise((done) => this.proxy.listen(0, '127.0.0.1', done));
  }

  /** Starts this page's MiniBrowser (again, if what fixes it at start changed). */
  async start() {
    await this.stop();
    if (this.proxy === null) {
      await this.startProxy();
    }
    const port = await freePort();
    const env = {...process.env, ...this.browser.env, XDG_CONFIG_HOME: join(this.folder, 'config'),
      XDG_DOWNLOAD_DIR: this.downloads};
    if (this.scale !== 1) {
      env.GDK_DPI_SCALE = String(this.scale);
    }
    // A group of its own, so that its MiniBrowser ends with it.
    this.child = track(spawn('WebKitWebDriver', [`--port=${port}`],
        {env, stdio: ['ignore', 'ignore', 'pipe'], detached: true}));
    this.child.stderr.on('data', () => {});
    await driverReady(port, this.child);
    const proxy = `127.0.0.1:${this.proxy.address().port}`;
    const args = ['--automation'];
    if (this.dark) {
      args.push('--dark-mode');
    }
    this.driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
      browserName: 'MiniBrowser',
      proxy: {proxyType: 'manual', httpProxy: proxy, sslProxy: proxy, noProxy: []},
      'webkitgtk:browserOptions': {binary: this.browser.binary, args},
    }).build();
    await this.driver.manage().setTimeouts({script: 600000, pageLoad: 120000});
    this.loaded = false;
    if (this.viewport) {
      await this.size();
    }
  }

  async stop() {
    if (this.driver !== null) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    if (this.child !== null) {
      if (this.child.exitCode === null) {
        const ended = new Promise((done) => this.child.once('exit', done));
        try {
          process.kill(-this.child.pid);
        } catch {
          this.child.kill();
        }
        await ended;
      }
      this.child = null;
    }
  }

  async session() {
    if (this.driver === null) {
      await this.start();
    }
    return this.driver;
  }

  /** The window sized so that innerWidth and innerHeight are the viewport's. */
  async size() {
    const {width, height} = this.viewport;
    const window = this.driver.manage().window();
    for (let i = 0; i < 3; ++i) {
      const [innerWidth, innerHeight] = await this.driver.executeScript(
          'return [innerWidth, innerHeight]');
      if (innerWidth === width && innerHeight === height) {
        return;
      }
      const rect = await window.getRect();
      await window.setRect({width: Math.round(rect.width + (width - innerWidth) * this.scale),
        height: Math.round(rect.height + (height - innerHeight) * this.scale)});
    }
  }

  /** The narrowest window, at zoom 1. */
  async narrowest() {
    if (this.browser.narrowest === undefined) {
      const window = (await this.session()).manage().window();
      await window.setRect({width: 1, height: 400});
      this.browser.narrowest = (await window.getRect()).width;
    }
    return this.browser.narrowest;
  }

  async setViewport({width, height}) {
    this.viewport = {width, height};
    const narrowest = await this.narrowest();
    const scale = width < narrowest ? narrowest / width : 1;
    if (scale !== this.scale) {
      if (this.loaded) {
        throw new Unsupported(`a page narrower than ${narrowest} px is zoomed at the ` +
            'MiniBrowser\'s start: set the viewport before the page\'s first goto');
      }
      this.scale = scale;
      await this.start();
    } else {
      await this.size();
    }
  }

  async emulateMediaFeatures(features = []) {
    for (const {name, value} of features) {
      if (name !== 'prefers-color-scheme') {
        throw new Unsupported(`no emulation of ${name}`);
      }
      const dark = value === 'dark';
      if (dark === this.dark) {
        continue;
      }
      if (this.loaded) {
        throw new Unsupported('the colour scheme is MiniBrowser\'s at its start (--dark-mode): ' +
            'emulate prefers-color-scheme before the page\'s first goto');
      }
      this.dark = dark;
      if (this.driver !== null) {
        await this.start();
      }
    }
  }

  async evaluateOnNewDocument(script, ...args) {
    this.scripts.push(typeof script === 'function' ?
      `(${script}).apply(null, ${JSON.stringify(args)});` : String(script));
    return {identifier: String(this.scripts.length)};
  }

  on(event, listener) {
    if (!(event in this.listeners)) {
      throw new Unsupported(`no '${event}' event`);
    }
    this.listeners[event].push(listener);
    return this;
  }

  /** Reads out the console messages and errors that the page has recorded. */
  async drain() {
    if (this.listeners.console.length + this.listeners.pageerror.length === 0 ||
        this.driver === null) {
      return;
    }
    const entries = await this.driver.executeScript(
        'return window.__quiltavoWebKit ? window.__quiltavoWebKit.splice(0) : []');
    for (const entry of entries) {
      if (entry.kind === 'console') {
        this.emit('console', {type: () => entry.type, text: () => entry.text, args: () => []});
      } else {
        this.emit('pageerror', new Error(entry.message));
      }
    }
  }

  async goto(url) {
    const driver = await this.session();
    const instrumented = this.scripts.length > 0 ||
        this.listeners.console.length + this.listeners.pageerror.length > 0;
    let address = url;
    if (instrumented && url.startsWith('file:')) {
      // A copy, of the same name, in a folder of its own.
      const path = fileURLToPath(url);
      const folder = join(this.folder, `page-${++this.pages}`);
      mkdirSync(folder);
      const copy = join(folder, basename(path));
      writeFileSync(copy, inject(readFileSync(path, 'utf8'), this.scripts));
      address = pathToFileURL(copy).href;
    } else if (instrumented && /^https?:/.test(url)) {
      this.pending = {url, scripts: this.scripts};
    } else if (instrumented) {
      throw new Unsupported(`no script before the page's own for ${url.split(':')[0]}: addresses`);
    }
    await driver.get(address);
    this.loaded = true;
    await this.drain();
    return null;
  }

  /** puppeteer's evaluate: fn a function (args as JSON) or a string; the result as JSON. */
  async evaluate(fn, ...args) {
    const driver = await this.session();
    const run = (body) => driver.executeAsyncScript(
        `const quiltavoDone = arguments[arguments.length - 1];
        Promise.resolve().then(() => ${body}).then(
          (value) => quiltavoDone({value: JSON.stringify(value)}),
          (error) => quiltavoDone(
            {error: error instanceof Error ? error.message : String(error)}));`);
    let answer;
    if (typeof fn === 'function') {
      answer = await run(`(${fn}).apply(null, ${JSON.stringify(args)})`);
    } else {
      let expression = true;
      try {
        // Parsed here (never run) to tell an expression from a script.
        new Function(`return (${fn}\n);`);  // eslint-disable-line no-new-func
      } catch {
        expression = false;
      }
      if (expression) {
        answer = await run(`(${fn}\n)`);
      } else {
        // A whole script (axe-core's), run for what it does.
        await driver.executeScript(fn);
        answer = {};
      }
    }
    await this.drain();
    if ('error' in answer) {
      throw new Error(`Evaluation failed: ${answer.error}`);
    }
    return answer.value === undefined ? undefined : JSON.parse(answer.value);
  }

  async $eval(selector, fn, ...args) {
    return this.evaluate(`(() => {
      const element = document.querySelector(${JSON.stringify(selector)});
      if (element === null) {
        throw new Error(
            ${JSON.stringify(`failed to find element matching selector "${selector}"`)});
      }
      return (${fn})(element, ...${JSON.stringify(args)});
    })()`);
  }

  async $(selector) {
    const driver = await this.session();
    const found = await driver.findElements(By.css(selector));
    return found.length === 0 ? null : new Handle(this, found[0]);
  }

  async click(selector) {
    const handle = await this.$(selector);
    if (handle === null) {
      throw new Error(`No element found for selector: ${selector}`);
    }
    await handle.click();
  }

  async press(key) {
    const driver = await this.session();
    if (!(key in KEYS) && key.length !== 1) {
      throw new Unsupported(`no key ${key}`);
    }
    await driver.actions().sendKeys(KEYS[key] ?? key).perform();
    await this.drain();
  }

  async screenshot({path} = {}) {
    const driver = await this.session();
    const png = Buffer.from(await driver.takeScreenshot(), 'base64');
    if (path) {
      writeFileSync(path, png);
    }
    return png;
  }

  /** The processes of this page's browser: the driver, its MiniBrowser and WebKit's own. */
  pids() {
    return this.child && this.child.exitCode === null ? [this.child.pid] : [];
  }

  async close() {
    await this.stop();
    if (this.proxy !== null) {
      this.proxy.closeAllConnections?.();
      await new Promise((done) => this.proxy.close(done));
      this.proxy = null;
    }
    rmSync(this.folder, {recursive: true, force: true});
    this.browser.pages.delete(this);
  }
}

/** Every process started here, ended if node ends before they are closed. */
const started = new Set();
process.on('exit', () => {
  for (const child of started) {
    if (child.exitCode === null) {
      // The driver's group: its MiniBrowser and WebKit's processes too.
      try {
        process.kill(-child.pid);
      } catch {
        child.kill();
      }
    }
  }
});
function track(child) {
  started.add(child);
  child.once('exit', () => started.delete(child));
  return child;
}

class Browser {
  constructor(options, xvfb, env, binary, version) {
    this.options = options;
    this.xvfb = xvfb;
    this.env = env;
    this.binary = binary;
    this.versionText = version;
    this.pages = new Set();
  }

  async newPage() {
    const page = new Page(this);
    this.pages.add(page);
    await page.session();
    return page;
  }

  async version() {
    return this.versionText;
  }

  /** The root processes of the browser: each page's driver (not Xvfb, the display). */
  pids() {
    return [...this.pages].flatMap((page) => page.pids());
  }

  async close() {
    for (const page of [...this.pages]) {
      await page.close();
    }
    if (this.xvfb.exitCode === null) {
      const ended = new Promise((done) => this.xvfb.once('exit', done));
      this.xvfb.kill();
      await ended;
    }
  }
}

/**
 * Starts WebKitGTK: an Xvfb of its own, a locale for the language
 * ('en-US', 'ja' or 'ja-JP'), and colorScheme 'dark' or 'light' for every
 * page (emulateMediaFeatures may change it before a page's first goto).
 */
export async function launchWebKit({language = 'en-US', colorScheme = 'light'} = {}) {
  const binary = miniBrowserPath();
  const xvfb = track(spawn('Xvfb',
      ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'],
      {stdio: ['ignore', 'ignore', 'pipe', 'pipe']}));
  let stderr = '';
  xvfb.stderr.on('data', (part) => {
    stderr += part;
  });
  const display = await new Promise((done, fail) => {
    xvfb.on('error', fail);
    xvfb.on('exit', (status) => fail(new Error(`Xvfb ended with status ${status}: ${stderr}`)));
    xvfb.stdio[3].once('data', (part) => done(String(part).trim()));
  });
  xvfb.removeAllListeners('exit');
  const env = {DISPLAY: `:${display}`, ...localeEnvironment(language),
    // No accessibility bus, no GPU: neither is there.
    // (WEBKIT_DISABLE_COMPOSITING_MODE would stop WebDriver's screenshots.)
    NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1'};
  const version = spawnSync(binary, ['--version'],
      {env: {...process.env, ...env}, encoding: 'utf8'});
  const text = (version.stdout || '').trim() || 'WebKitGTK';
  return new Browser({language, colorScheme}, xvfb, env, binary, text);
}
