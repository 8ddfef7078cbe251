// What other devices send as ids and file names, made safe before the page uses it. Pure,
// so Node tests import this file directly.

// Transfer ids are 16 lowercase hexadecimal digits wherever they are made (this page, the
// host, other host apps). A peer's id goes into request addresses and object keys, so
// anything else ("../", "?", "__proto__") is refused before it is used.
const TID = /^[0-9a-f]{16}$/;
export const isTid = (tid) => typeof tid === 'string' && TID.test(tid);

// Characters that reorder or hide text: the bidirectional embeddings, overrides and
// isolates, the directional marks and the Arabic letter mark. "photo\u202Egnp.exe" would show
// as "photoexe.png". Plus C1 controls and DEL, which no name needs.
const HIDING = /[\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// Characters that some file systems reject or that shells and dialogs treat specially, and
// the C0 controls: each becomes "_", as the host does with the paths it receives.
const UNSAFE = /[<>:"|?*\u0000-\u001f]/g;

function cleanPiece(piece) {
  return piece
    .replace(UNSAFE, '_')
    .replace(HIDING, '_')
    .replace(/^[ .]+|[ .]+$/g, '');
}

// A relative path sent by a peer, cleaned the way the host cleans received paths: `rel`,
// else `name`, else "file"; split at every "/" and "\"; unsafe characters replaced; leading
// and trailing spaces and dots trimmed; empty, "." and ".." pieces dropped; never empty.
// Also replaces the characters that could disguise an extension. Joined with "/".
export function cleanRel(rel, name) {
  const source = String(rel || '') || String(name || '') || 'file';
  const parts = source
    .split(/[/\\]+/)
    .map(cleanPiece)
    .filter((p) => p && p !== '.' && p !== '..');
  return parts.length ? parts.join('/') : 'file';
}

// The last element of a cleaned path: a file name with no folder in it.
export function cleanName(name) {
  const rel = cleanRel(name, '');
  return rel.slice(rel.lastIndexOf('/') + 1);
}

// Any other text from a peer that is shown as a name (device names): controls and the
// characters that reorder text are shown as "\uFFFD", so what is seen is what is there.
export function shownText(text) {
  return String(text == null ? '' : text)
    .replace(/[\u0000-\u001f]/g, '\uFFFD')
    .replace(HIDING, '\uFFFD');
}
