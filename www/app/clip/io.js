// This device's clipboard and links, through whichever bridge the page runs in: the phone
// app's KXAndroid, the desktop window's kxNative, else the browser itself. A page that is
// not a secure context cannot reach the browser's clipboard: reading is then left to the
// person, and copying falls back to the copy command or, last, to a selected text.
import { toast } from '../ui.js';

const bridge = (name, fn) => {
  const b = globalThis[name];
  return b && typeof b[fn] === 'function' ? b : null;
};

export const secure = () => !!globalThis.isSecureContext;

// The clipboard's text, or "" when nothing can be read here.
export async function readClip() {
  try {
    const android = bridge('KXAndroid', 'clipboard');
    if (android) return String((await android.clipboard()) ?? '');
    const olderAndroid = bridge('KXAndroid', 'readClip'); // the phone app's name in older builds
    if (olderAndroid) return String((await olderAndroid.readClip()) ?? '');
    const native = bridge('kxNative', 'readClip');
    if (native) {
      const r = await native.readClip();
      return String((typeof r === 'string' ? r : r && r.text) ?? '');
    }
    if (secure() && navigator.clipboard && navigator.clipboard.readText) return await navigator.clipboard.readText();
  } catch {
    /* not allowed, or no clipboard */
  }
  return '';
}

// Writes the browser's clipboard without a fallback (an arrived clip, while the page may).
export async function writeBrowserClip(text) {
  if (!secure() || !navigator.clipboard || !navigator.clipboard.writeText) return false;
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// The browser's copy command on a hidden text area (works in pages that are not secure).
function copyCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;';
  document.body.append(area);
  const before = document.activeElement;
  let ok;
  try {
    area.select();
    area.setSelectionRange(0, text.length);
    ok = document.execCommand('copy') === true;
  } catch {
    ok = false;
  }
  area.remove();
  if (before && typeof before.focus === 'function') before.focus({ preventScroll: true });
  return ok;
}

// Shows the text selected inside `textEl`, for the person to copy by hand.
function selectText(textEl) {
  const sel = globalThis.getSelection && globalThis.getSelection();
  if (!sel) return false;
  textEl.classList.add('clip-selected');
  const range = document.createRange();
  range.selectNodeContents(textEl);
  sel.removeAllRanges();
  sel.addRange(range);
  return true;
}

// Copies `text`: "Copied", or the text left selected in `textEl` (the clip's own text) with
// a word on how to copy it by hand.
export async function copyText(text, textEl) {
  try {
    const android = bridge('KXAndroid', 'copyText');
    if (android) {
      await android.copyText(text);
      return toast('Copied');
    }
    const native = bridge('kxNative', 'writeClip');
    if (native) {
      const r = await native.writeClip(text);
      if (r !== false && !(r && r.error)) return toast('Copied');
    }
  } catch {
    /* the bridge refused: the browser's ways below */
  }
  if (await writeBrowserClip(text)) return toast('Copied');
  if (copyCommand(text)) return toast('Copied');
  if (textEl && selectText(textEl)) return toast('Long-press and tap Copy', 4000);
  toast('Select the text and copy it', 4000);
}

// Opens a link outside this page (never with this page as its opener).
export function openLink(url) {
  try {
    const android = bridge('KXAndroid', 'openUrl');
    if (android) return void android.openUrl(url);
    const native = bridge('kxNative', 'openUrl');
    if (native) return void native.openUrl(url);
  } catch {
    /* the browser's own way below */
  }
  globalThis.open(url, '_blank', 'noopener,noreferrer');
}
