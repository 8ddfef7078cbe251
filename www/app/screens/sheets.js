// Opening and closing the sheets: one panel inside each sheet container, a backdrop click
// closes it (not the incoming panel), Escape closes the topmost (not the photo grid), and
// focus returns to where it was.
import { $, focusSoon } from '../ui.js';
import { h, fill } from './dom.js';

const stack = [];
const returnFocus = new Map();
const onClose = new Map();
const KEEP_ON_BACKDROP = new Set(['offerModal']);
const KEEP_ON_ESCAPE = new Set(['mediaModal']);

// Fills the sheet `id` with a titled panel and shows it. Returns the panel's body element.
export function openSheet(
  id,
  { title, subtitle, icon, body = [], foot = [], closeLabel = 'Close', wide = false, closed } = {},
) {
  const sheet = $(id);
  if (!sheet) return null;
  const panel = h(
    'div',
    {
      class: 'panel sh-panel' + (wide ? ' wide' : ''),
      role: 'dialog',
      'aria-modal': 'true',
      'aria-labelledby': id + '-title',
    },
    h(
      'div',
      { class: 'sh-head' },
      icon ? h('div', { class: 'sh-icon', 'aria-hidden': 'true', text: icon }) : null,
      h(
        'div',
        { class: 'sh-titles' },
        h('h2', { class: 'sh-title', id: id + '-title', text: title || '' }),
        subtitle ? h('p', { class: 'sh-sub', text: subtitle }) : null,
      ),
      h('button', {
        class: 'icon-btn sh-close',
        type: 'button',
        'aria-label': closeLabel,
        title: closeLabel,
        text: '✕',
        onclick: () => closeSheet(id),
      }),
    ),
    h('div', { class: 'sh-body' }, body),
    foot.length ? h('div', { class: 'sh-foot' }, foot) : null,
  );
  fill(sheet, panel);
  // The container itself is the backdrop: a click outside the panel closes the sheet.
  sheet.onclick = (e) => {
    if (e.target === sheet && !KEEP_ON_BACKDROP.has(id)) closeSheet(id);
  };
  if (!isOpen(id)) {
    returnFocus.set(id, document.activeElement);
    stack.push(id);
  }
  if (closed) onClose.set(id, closed);
  else onClose.delete(id);
  sheet.hidden = false;
  sheet.classList.add('open');
  document.body.classList.add('sheet-open');
  return panel.querySelector('.sh-body');
}

export function isOpen(id) {
  return stack.includes(id);
}

export function closeSheet(id) {
  const sheet = $(id);
  const at = stack.indexOf(id);
  if (at < 0 || !sheet) return;
  stack.splice(at, 1);
  sheet.hidden = true;
  sheet.classList.remove('open');
  fill(sheet);
  if (!stack.length) document.body.classList.remove('sheet-open');
  const cb = onClose.get(id);
  onClose.delete(id);
  if (cb) cb();
  const back = returnFocus.get(id);
  returnFocus.delete(id);
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

// The first control of a sheet, 30 ms after it opened (once it is laid out).
export function focusFirst(id, selector = 'button, input, select, textarea, [tabindex]') {
  focusSoon(() =>
    [...($(id)?.querySelectorAll('.sh-body ' + selector) || [])].find((e) => !e.disabled && e.offsetParent !== null),
  );
}

export function initSheets() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !stack.length) return;
    const top = stack[stack.length - 1];
    if (KEEP_ON_ESCAPE.has(top)) return;
    e.preventDefault();
    closeSheet(top);
  });
}
