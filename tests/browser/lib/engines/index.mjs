// One way to drive a dashboard page in every browser engine a phone may run: Chromium
// (playwright-core), Firefox (puppeteer-core over WebDriver BiDi) and WebKit
// (WebKitWebDriver). Each engine's adapter knows only how to open a page, run a function in
// it, click, type and answer a file picker; waiting, finding controls by their text and
// reading the page's errors are written once here.
//
//   const engine = await launchEngine('firefox');
//   const page = await engine.open('http://10.213.0.1:53530/');
//   await page.clickText('#sheet .tile', 'Files');
import { launchChromium } from './chromium.mjs';
import { launchFirefox } from './firefox.mjs';
import { launchWebKit } from './webkit.mjs';
import { sleep } from '../../../integration/lib/util.mjs';

export const PHONE_SIZE = { width: 390, height: 844 };

const LAUNCHERS = { chromium: launchChromium, firefox: launchFirefox, webkit: launchWebKit };

// Resolves to {name, version, open(url) -> page, close()}. Pages are phone-sized.
export async function launchEngine(name) {
  const launch = LAUNCHERS[name];
  if (!launch) throw new Error(`no engine "${name}"`);
  const engine = await launch({ phone: PHONE_SIZE });
  const pages = new Set();
  return {
    name,
    version: engine.version,
    async open(url) {
      const page = wrap(name, await engine.open(url));
      pages.add(page);
      page.closed = () => pages.delete(page);
      return page;
    },
    async close() {
      for (const p of pages) await p.close().catch(() => {});
      await engine.close();
    },
  };
}

let marks = 0;

function wrap(engineName, raw) {
  const page = {
    engine: engineName,
    goto: (url) => raw.goto(url),
    eval: (fn, arg) => raw.eval(fn, arg ?? null),
    click: (css) => raw.click(css),
    type: (css, text) => raw.type(css, text),
    // The page's size (WebKit: its window's, toolbars included).
    resize: (width, height) => raw.resize(width, height),

    // Polls fn(arg) in the page until it returns something truthy, which it resolves to.
    async waitFor(fn, arg, { timeout = 30000, what = String(fn) } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const got = await raw.eval(fn, arg ?? null).catch((e) => {
          // A page between two documents (a reload) has nothing to run in for a moment.
          if (Date.now() > end) throw e;
          return null;
        });
        if (got) return got;
        if (Date.now() > end) throw new Error(`${engineName}: timed out waiting for ${what}`);
        await sleep(100);
      }
    },

    // The first visible element matching css whose text contains `text`, marked so that the
    // engine's own click or picker can find it; resolves to a selector for it.
    async find(css, text = '', { timeout = 15000 } = {}) {
      const mark = String(++marks);
      await page.waitFor(
        ({ css, text, mark }) => {
          const el = [...document.querySelectorAll(css)].find(
            (e) => e.getClientRects().length && (e.textContent || '').includes(text),
          );
          if (el) el.setAttribute('data-kx-mark', mark);
          return !!el;
        },
        { css, text, mark },
        { timeout, what: `${css} "${text}"` },
      );
      return `[data-kx-mark="${mark}"]`;
    },
    clickText: async (css, text) => raw.click(await page.find(css, text)),
    pickFiles: async (css, text, paths) => raw.pickFiles(await page.find(css, text), paths),

    // What the page hooks caught: script errors, rejected promises, console errors.
    errors: () => page.eval(() => window.__kxErrors || ['the page hooks did not load']),

    async close() {
      page.closed?.();
      await raw.close();
    },
  };
  return page;
}
