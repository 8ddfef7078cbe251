// Firefox ESR through puppeteer-core over WebDriver BiDi, each page in a browser context of
// its own, at a phone's size.
import puppeteer from 'puppeteer-core';
import { sleep } from '../../../integration/lib/util.mjs';

export const FIREFOX = '/usr/bin/firefox-esr';

export async function launchFirefox({ phone }) {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    headless: true,
    // No updates, studies or telemetry reaching out from the test's browser.
    extraPrefsFirefox: { 'app.update.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false },
  });
  return {
    version: (await browser.version()).replace(/^firefox\//, ''),
    async open(url) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      if (phone) await page.setViewport({ width: phone.width, height: phone.height });
      await page.goto(url);
      return {
        goto: (to) => page.goto(to),
        eval: (fn, arg) => page.evaluate(fn, arg),
        click: (css) => page.click(css),
        type: (css, text) => page.type(css, text),
        resize: (width, height) => page.setViewport({ width, height }),
        async pickFiles(css, paths) {
          const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10000 }), page.click(css)]);
          await chooser.accept(paths);
        },
        close: () => context.close(),
      };
    },
    // A browser that does not close within 10 s is killed: a stuck close must not keep
    // the test file waiting until the test runner's own time limit.
    async close() {
      const proc = browser.process();
      await Promise.race([browser.close().catch(() => {}), sleep(10000)]);
      proc?.kill('SIGKILL');
    },
  };
}
