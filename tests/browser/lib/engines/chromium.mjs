// Chromium through playwright-core, each page in a context of its own (its own storage, so
// its own device identity) at a phone's size with touch.
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../harness.mjs';

export async function launchChromium({ phone }) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return {
    version: browser.version(),
    async open(url) {
      const context = await browser.newContext(
        phone ? { viewport: phone, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } : {},
      );
      const page = await context.newPage();
      await page.goto(url);
      return {
        goto: (to) => page.goto(to),
        eval: (fn, arg) => page.evaluate(fn, arg),
        click: (css) => page.locator(css).click(),
        type: (css, text) => page.locator(css).pressSequentially(text),
        resize: (width, height) => page.setViewportSize({ width, height }),
        async pickFiles(css, paths) {
          const chooser = page.waitForEvent('filechooser');
          await page.locator(css).click();
          await (await chooser).setFiles(paths);
        },
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}
