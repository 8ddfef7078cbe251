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
  const newSession = () =>
    new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
      })
      .build();
  const first = await newSession();
  const version = (await first.getCapabilities()).get('browserVersion');
  await first.quit();
  return {
    version,
    async open(url) {
      const d = await newSession();
      sessions.add(d);
      if (phone) await d.manage().window().setRect({ width: phone.width, height: phone.height });
      await d.get(url);
      const el = (css) => d.findElement(By.css(css));
      return {
        goto: (to) => d.get(to),
        eval: (fn, arg) => d.executeScript(`return (${fn})(arguments[0])`, arg),
        click: async (css) => (await el(css)).click(),
        resize: (width, height) => d.manage().window().setRect({ width, height }),
        async type(css, text) {
          const target = await el(css);
          let run = '';
          const flush = async () => {
            if (run) await target.sendKeys(run);
            run = '';
          };
          for (const ch of text) {
            if (typeable(ch)) {
              run += ch;
              continue;
            }
            await flush();
            await d.executeScript(
              (node, s) => {
                node.focus();
                document.execCommand('insertText', false, s);
              },
              target,
              ch,
            );
          }
          await flush();
        },
        async pickFiles(css, paths) {
          await (await el(css)).click();
          await (await el('input[type=file][data-kx-picker]')).sendKeys(paths.join('\n'));
        },
        async close() {
          sessions.delete(d);
          await d.quit();
        },
      };
    },
    // A session that does not end within 10 s is left to the driver's kill: a stuck quit
    // must not keep the test file waiting until the test runner's own time limit.
    async close() {
      for (const d of sessions) await Promise.race([d.quit().catch(() => {}), sleep(10000)]);
      driver.kill('SIGKILL');
      xvfb.stop();
    },
  };
}
