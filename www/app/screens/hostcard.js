// The host window's join card: the best address, the next two, the PIN, and a QR code of
// the join address.
import { S, IS_HOST_UI } from '../state.js';
import { $ } from '../ui.js';
import { h, fill, svg } from './dom.js';

// SVG markup of a QR code (error correction M, cell 4, margin 2), or '' without the library.
export function qrSvg(text) {
  const lib = globalThis.qrcode;
  if (typeof lib !== 'function') return '';
  try {
    const qr = lib(0, 'M');
    qr.addData(String(text));
    qr.make();
    return qr.createSvgTag(4, 2);
  } catch {
    return '';
  }
}

export function joinUrl(cfg) {
  const first = (cfg.addresses || [])[0];
  if (!first || !first.url) return '';
  return first.url.replace(/\/+$/, '') + '/' + (cfg.pin ? '?pin=' + encodeURIComponent(cfg.pin) : '');
}

export function drawHostCard() {
  const card = $('hostCard');
  if (!card || !IS_HOST_UI) return;
  const cfg = S.config;
  card.hidden = !cfg;
  if (!cfg) return;
  const addrs = cfg.addresses || [];
  const url = joinUrl(cfg);
  const qrText = url || location.origin + '/';
  const code = qrSvg(qrText);
  fill(
    card,
    h('h2', { class: 'card-title', text: 'Join this PC' }),
    h(
      'div',
      { class: 'hc-body' },
      code ? h('div', { class: 'hc-qr', role: 'img', 'aria-label': 'QR code of ' + qrText }, svg(code)) : null,
      h(
        'div',
        { class: 'hc-text' },
        url
          ? [
              h('p', { class: 'hc-addr', text: addrs[0].url.replace(/^https?:\/\//, '').replace(/\/+$/, '') }),
              addrs.length > 1
                ? h('p', {
                    class: 'hc-more muted',
                    text: addrs
                      .slice(1, 3)
                      .map((a) => String(a.url || a.address).replace(/^https?:\/\//, ''))
                      .join(' · '),
                  })
                : null,
            ]
          : h('p', { class: 'hc-addr', text: 'Not on a network yet — join Wi-Fi or start a hotspot' }),
        h('p', { class: 'hc-pin', text: cfg.pin ? 'PIN: ' + cfg.pin : 'No PIN set (Settings to add one)' }),
        // A firewall on this PC that keeps phones out, with the command that opens the port.
        cfg.firewall ? h('p', { class: 'hc-firewall', role: 'alert', text: cfg.firewall }) : null,
      ),
    ),
  );
}

export function flashHostCard() {
  const card = $('hostCard');
  if (!card || card.hidden) return;
  card.scrollIntoView({ block: 'center' });
  card.classList.remove('flash');
  void card.offsetWidth;
  card.classList.add('flash');
  setTimeout(() => card.classList.remove('flash'), 1200);
}
