// A stand-in "zenity" for the host's folder picker, put first on the PATH of a host started
// with a display: it records its arguments, waits until the test answers, then answers as
// told (exit status 0 with a folder on standard output, 1 for a cancel, anything else for
// a failure). An answer given before the dialog opens is used as soon as it does.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { tempDir } from './util.mjs';

export async function standInZenity() {
  const dir = await tempDir('tavrin-picker-');
  await fsp.writeFile(
    path.join(dir, 'zenity'),
    [
      '#!/bin/sh',
      'here=$(dirname "$0")',
      'printf \'%s\\0\' "$@" > "$here/args"',
      'while [ ! -f "$here/go" ]; do sleep 0.05; done',
      'rm -f "$here/go"',
      'cat "$here/output"',
      'exit "$(cat "$here/status")"',
      '',
    ].join('\n'),
    { mode: 0o755 },
  );
  return {
    dir,
    // The environment that makes the host find this picker.
    env: { DISPLAY: ':97', WAYLAND_DISPLAY: undefined, PATH: `${dir}:${process.env.PATH}` },
    answer: async (status, output) => {
      await fsp.writeFile(path.join(dir, 'status'), String(status));
      await fsp.writeFile(path.join(dir, 'output'), output);
      await fsp.writeFile(path.join(dir, 'go'), '');
    },
    args: async () => (await fsp.readFile(path.join(dir, 'args'), 'utf8')).split('\0').slice(0, -1),
  };
}
