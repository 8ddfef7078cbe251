// WebKitGTK's MiniBrowser through WebKitWebDriver (classic WebDriver, selenium-webdriver as
// the client) on a virtual display of its own. One WebDriver session is one browser with its
// own storage, so each page gets a session of its own.
//
// Two limits of classic WebDriver are handled here without weakening what a flow checks:
// typing drops characters outside the Basic Multilingual Plane, so those are inserted the way
// a paste would; and there is no file-chooser event, so after the tile is tapped the files are
// given to the file input that the tile opened (marked by the page hooks).
import { spawn } from 'node:child_process';
import net from 'node:net';
import { Builder, By } from 'selenium-webdriver';
import { sleep } from '../../../integration/lib/util.mjs';

export const WEBKIT_DRIVER = '/usr/bin/WebKitWebDriver';
export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Xvfb on the first free display; resolves to {display, stop()}.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ display: ':' + out.trim(), stop: () => proc.kill() });
    });
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitListening(port, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => resolve(s.end() && true));
      s.on('error', () => resolve(false));
    });
    if (ok) return;
  }
  throw new Error('WebKitWebDriver did not listen');
}

// A WebDriver command that gets no answer fails after ms with what it was, instead of
// leaving the test file waiting for the test runner's own limit with nothing said.
function deadline(what, ms, promise) {
  let timer;
  const expired = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`webkit: ${what} got no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}
const COMMAND_MS = 60000;
const QUIT_MS = 10000;
const SESSION_MS = 45000;
const SESSION_ATTEMPTS = 3;

// Characters WebKitWebDriver can type: the Basic Multilingual Plane.
const typeable = (ch) => ch.codePointAt(0) <= 0xffff;

export async function launchWebKit({ phone }) {
  const xvfb = await startXvfb();
  const port = await freeLoopbackPort();
  const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`], {
    stdio: 'ignore',
    env: { ...process.env, DISPLAY: xvfb.display },
  });
  await waitListening(port);
  const sessions = new Set();
  const startSession = () =>
    new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
      })
      .build();
  // Now and then, on a loaded machine, the driver never answers a new session while the
  // next request gets one at once: an attempt that hangs is given up (its session ended
  // should it come late) and another is made.
  const newSession = async () => {
    for (let attempt = 1; ; attempt++) {
      const pending = startSession();
      try {
        return await deadline('a new session', SESSION_MS, pending);
      } catch (e) {
        pending.then((late) => late.quit()).catch(() => {});
        if (attempt === SESSION_ATTEMPTS) throw e;
        process.stderr.write(`${e.message}; trying again\n`);
      }
    }
  };
  const first = await newSession();
  const version = (await first.getCapabilities()).get('browserVersion');
  await first.quit();
  return {
    version,
    async open(url) {
      const d = await newSession();
      sessions.add(d);
      const run = (what, command) => deadline(what, COMMAND_MS, command());
      if (phone) await run('resize', () => d.manage().window().setRect({ width: phone.width, height: phone.height }));
      await run(`loading ${url}`, () => d.get(url));
      const el = (css) => run(`finding ${css}`, () => d.findElement(By.css(css)));
      return {
        goto: (to) => run(`loading ${to}`, () => d.get(to)),
        eval: (fn, arg) =>
          run(`running ${String(fn).slice(0, 80)}`, () => d.executeScript(`return (${fn})(arguments[0])`, arg)),
        click: async (css) => {
          const target = await el(css);
          await run(`clicking ${css}`, () => target.click());
        },
        resize: (width, height) => run('resize', () => d.manage().window().setRect({ width, height })),
        async type(css, text) {
          const target = await el(css);
          let typed = '';
          const flush = async () => {
            if (typed) await run(`typing into ${css}`, () => target.sendKeys(typed));
            typed = '';
          };
          for (const ch of text) {
            if (typeable(ch)) {
              typed += ch;
              continue;
            }
            await flush();
            await run(`pasting into ${css}`, () =>
              d.executeScript(
                (node, s) => {
                  node.focus();
                  document.execCommand('insertText', false, s);
                },
                target,
                ch,
              ),
            );
          }
          await flush();
        },
        async pickFiles(css, paths) {
          const tile = await el(css);
          await run(`clicking ${css}`, () => tile.click());
          const input = await el('input[type=file][data-kx-picker]');
          await run('giving the picker its files', () => input.sendKeys(paths.join('\n')));
        },
        // A page that does not close in time is left to the driver's kill (engine close).
        async close() {
          sessions.delete(d);
          await deadline('closing the page', QUIT_MS, d.quit()).catch(() => {});
        },
      };
    },
    // A session that does not end within 10 s is left to the driver's kill: a stuck quit
    // must not keep the test file waiting until the test runner's own time limit.
    async close() {
      for (const d of sessions) await deadline('closing a page', QUIT_MS, d.quit()).catch(() => {});
      driver.kill('SIGKILL');
      xvfb.stop();
    },
  };
}
