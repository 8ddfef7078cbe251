// Local storage under the "kx-" prefix. Values are JSON text, except the few keys that other
// scripts read as plain text. Storage may be full, disabled or missing: reads then give the
// caller's default and writes are dropped, so the page keeps working for this visit.

const PREFIX = 'kx-';

function backend() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export const store = {
  get(name, def) {
    try {
      const text = backend().getItem(PREFIX + name);
      if (text === null || text === undefined) return def;
      return JSON.parse(text);
    } catch {
      return def;
    }
  },
  set(name, value) {
    try {
      backend().setItem(PREFIX + name, JSON.stringify(value));
    } catch {
      /* full or disabled */
    }
  },
  getText(name, def) {
    try {
      const text = backend().getItem(PREFIX + name);
      return text === null || text === undefined ? def : text;
    } catch {
      return def;
    }
  },
  setText(name, text) {
    try {
      backend().setItem(PREFIX + name, String(text));
    } catch {
      /* full or disabled */
    }
  },
  del(name) {
    try {
      backend().removeItem(PREFIX + name);
    } catch {
      /* disabled */
    }
  },
};
