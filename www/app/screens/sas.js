// The encryption block: the short authentication code two people compare, or why sending
// is blocked.
import { S, IS_HOST_UI } from '../state.js';
import { devicePub, peerVer, isOlder } from '../devices.js';
import { h } from './dom.js';
import { OLD_HINT } from './sheet-rules.js';

function myPub() {
  if (IS_HOST_UI) return (S.config && S.config.pub) || (S.host && S.host.pub) || '';
  const kx = globalThis.KXCrypto;
  return kx && kx.ok ? kx.myPub() : '';
}

// {code, emoji} for a device, or null when no code can be shown.
export function sasFor(dev) {
  const kx = globalThis.KXCrypto;
  const mine = myPub();
  const theirs = devicePub(dev.id);
  if (!kx || typeof kx.sas !== 'function' || !mine || !theirs) return null;
  try {
    return kx.sas(mine, theirs);
  } catch {
    return null;
  }
}

function pageCanEncrypt() {
  if (IS_HOST_UI) return true; // the host seals for its window
  const kx = globalThis.KXCrypto;
  return !!(kx && kx.ok);
}

export function e2eBlock(dev) {
  if (!pageCanEncrypt()) {
    return h('div', {
      class: 'e2e warn',
      text: '⚠️ Not encrypted: this browser cannot encrypt, so sending is blocked. Open Tavrin in an up-to-date browser.',
    });
  }
  const code = devicePub(dev.id) ? sasFor(dev) : null;
  if (!code) {
    return h('div', {
      class: 'e2e warn',
      text:
        '⚠️ Not encrypted: ' +
        dev.name +
        ' runs Tavrin ' +
        peerVer(dev) +
        ', which has no encryption. Sending is blocked. Update this device to Tavrin 1.1+.',
    });
  }
  return h(
    'div',
    { class: 'e2e ok' },
    h('div', { class: 'e2e-title', text: 'End-to-end encrypted' }),
    h(
      'div',
      { class: 'e2e-code', dataset: { code: code.code } },
      'Code ',
      h('b', { class: 'sas-code', text: code.code }),
      ' ',
      h('span', { class: 'sas-emoji', text: code.emoji }),
    ),
    h('div', { class: 'e2e-hint', text: 'Check the other device shows the same code.' }),
    isOlder(dev) ? h('div', { class: 'e2e-old', text: OLD_HINT(peerVer(dev)) }) : null,
  );
}

export function e2eLines(devs) {
  return h(
    'div',
    { class: 'e2e multi' },
    devs.map((d) => {
      const code = pageCanEncrypt() && devicePub(d.id) ? sasFor(d) : null;
      return h(
        'div',
        { class: 'e2e-line' },
        h('b', { text: d.name }),
        ': ',
        code
          ? h('span', {}, 'Code ' + code.code + ' ' + code.emoji)
          : h('span', { class: 'warn', text: 'not encrypted, skipped' }),
      );
    }),
  );
}
