// A tiny event bus between the page's parts: host messages by type, device-to-device
// messages by kind, and page-internal events by name. A failing handler is logged and does
// not stop the others.

const wsHandlers = new Map();
const msgHandlers = new Map();
const pageHandlers = new Map();

function add(map, key, fn) {
  if (!map.has(key)) map.set(key, []);
  map.get(key).push(fn);
}

function run(map, key, args) {
  for (const fn of map.get(key) || []) {
    try {
      fn(...args);
    } catch (e) {
      console.warn('handler of', key, 'failed:', e);
    }
  }
}

// Host messages of one `type`; called after the dispatcher's own handling.
export function onWs(type, fn) {
  add(wsHandlers, type, fn);
}
// Device-to-device messages by `data.kind`: fn(data, msg).
export function onMsg(kind, fn) {
  add(msgHandlers, kind, fn);
}
// Page-internal events: "redraw", "tr-add", "tr-update", "tr-finish", "offers", "joined",
// "ws-open" (the socket is open, the first time or again).
export function on(name, fn) {
  add(pageHandlers, name, fn);
}
export function emit(name, detail) {
  run(pageHandlers, name, [detail]);
}

// Used by the dispatcher only.
export function runWs(type, msg) {
  run(wsHandlers, type, [msg]);
}
export function runMsg(kind, data, msg) {
  run(msgHandlers, kind, [data, msg]);
}
export function hasMsgHandler(kind) {
  return (msgHandlers.get(kind) || []).length > 0;
}
