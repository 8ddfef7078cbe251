// Theme, accent colour and motion, kept in storage and applied to the document.
import { store } from './store.js';

export const ACCENTS = [
  { name: 'Auto', color: '' },
  { name: 'Violet', color: '#6d4cff' },
  { name: 'Blue', color: '#2563eb' },
  { name: 'Teal', color: '#0d9488' },
  { name: 'Green', color: '#16a34a' },
  { name: 'Orange', color: '#ea580c' },
  { name: 'Pink', color: '#db2777' },
];

const COLOR = /^#[0-9a-fA-F]{6}$/;

function prefersDark() {
  try {
    return matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

function systemReducesMotion() {
  try {
    return matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function getTheme() {
  const t = store.get('theme', 'auto');
  return t === 'light' || t === 'dark' ? t : 'auto';
}

export function applyTheme() {
  document.documentElement.dataset.theme = getTheme();
}

export function setTheme(value) {
  store.set('theme', value === 'light' || value === 'dark' ? value : 'auto');
  applyTheme();
}

export function effectiveDark() {
  const t = getTheme();
  return t === 'dark' || (t === 'auto' && prefersDark());
}

// The header's Dark / light button.
export function toggleTheme() {
  setTheme(effectiveDark() ? 'light' : 'dark');
}

export function getAccent() {
  const a = store.get('accent', '');
  return typeof a === 'string' && COLOR.test(a) ? a : '';
}

// With Auto, the phone app's system colour when its bridge offers a valid one; otherwise the
// stylesheet's own default applies.
function systemAccent() {
  try {
    const bridge = globalThis.KXAndroid;
    const c = bridge && typeof bridge.accentColor === 'function' ? String(bridge.accentColor()) : '';
    return COLOR.test(c) ? c : '';
  } catch {
    return '';
  }
}

export function applyAccent() {
  const color = getAccent() || systemAccent();
  const style = document.documentElement.style;
  if (color) style.setProperty('--accent', color);
  else style.removeProperty('--accent');
}

export function setAccent(color) {
  store.set('accent', COLOR.test(String(color)) ? String(color).toLowerCase() : '');
  applyAccent();
}

export function getMotion() {
  return store.get('motion', 'auto') === 'reduce' ? 'reduce' : 'auto';
}

export function applyMotion() {
  document.documentElement.classList.toggle('reduce-motion', getMotion() === 'reduce');
}

export function setMotion(value) {
  store.set('motion', value === 'reduce' ? 'reduce' : 'auto');
  applyMotion();
}

export function smoothScroll() {
  return getMotion() !== 'reduce' && !systemReducesMotion();
}

export function applyLook() {
  applyTheme();
  applyAccent();
  applyMotion();
}
