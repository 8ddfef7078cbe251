// The reason a transfer failed, in words for the person holding the phone. The engine's
// own texts ("relay HTTP 409", "offset mismatch") say where it broke, which helps whoever
// reads the console, not someone looking at a card: those become a sentence here, and the
// technical text stays in the console and the test log. Texts that are sentences already
// pass unchanged. Pure, so Node tests check the table.

const WORDS = [
  [/^relay (ended early|network|receiver quiet)|^relay HTTP/, 'The other device went away'],
  [/^dl (ended early|HTTP (?!403))/, 'The PC stopped sending the file'],
  [/^host refused|HTTP 403|not allowed/, 'The PC refused the file'],
  [/^host did not confirm/, 'The PC did not confirm the file'],
  [/^disk full$/, "The PC's disk is full: free some space there, then try again"],
  [/^cannot read the file|NotReadableError|NotFoundError/, 'This file could not be read: was it moved or changed?'],
  [/offset mismatch/, 'The transfer got out of step'],
  [/^network$|^HTTP \d+$|Failed to fetch|NetworkError|network error/i, 'The connection to the PC was lost'],
  [/^not connected to the host$/, 'Not connected to the PC'],
  [/^no encryption key$/, 'No encryption key for that device'],
];

// The person's words for an error text (unchanged when no rule applies).
export function humanError(text) {
  const s = String(text || '');
  for (const [pattern, words] of WORDS) if (pattern.test(s)) return words;
  return s;
}
