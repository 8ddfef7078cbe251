// Replaces one "## " section of bench/README.md (or appends it), leaving the others alone.
import fs from 'node:fs';

export function replaceSection(file, heading, lines) {
  const text = fs.readFileSync(file, 'utf8');
  const marker = `## ${heading}`;
  const start = text.indexOf(`${marker}\n`);
  let out;
  if (start < 0) {
    out = `${text.trimEnd()}\n\n${lines.join('\n')}`;
  } else {
    const next = text.indexOf('\n## ', start + 1);
    out = text.slice(0, start) + lines.join('\n') + (next < 0 ? '' : `\n${text.slice(next + 1)}`);
  }
  fs.writeFileSync(file, out.endsWith('\n') ? out : `${out}\n`);
}
