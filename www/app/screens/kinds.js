// How a device is named and drawn: kind texts, icons, the bubble's kind line and route labels.
// Pure functions over plain device records, so Node tests can check every case.

const KIND_TEXT = {
  iphone: 'iPhone',
  ipad: 'iPad',
  android: 'Android',
  windows: 'Windows',
  mac: 'Mac',
  linux: 'Linux',
  tv: 'TV',
  browser: 'Browser',
  tablet: 'Tablet',
};

export function kindText(kind) {
  const k = String(kind || '');
  if (Object.hasOwn(KIND_TEXT, k)) return KIND_TEXT[k];
  return k ? k[0].toUpperCase() + k.slice(1) : '';
}

// A host or an app is a computer unless it is a phone app; everything else by its kind.
export function kindIcon(dev) {
  if (typeof dev === 'string') dev = { kind: dev };
  if (!dev) return '📱';
  if (dev.isHost || dev.isApp) return dev.kind === 'android' ? '📲' : '🖥️';
  if (['mac', 'windows', 'linux', 'desktop'].includes(dev.kind)) return '💻';
  if (dev.kind === 'browser') return '🌐';
  return '📱';
}

// The line under a bubble's name.
export function kindLine(dev) {
  if (dev.offline) return dev.state === 'reconnecting' ? 'Away' : 'Offline';
  if (dev.isHost) return 'Host';
  if (dev.isApp) {
    if (dev.state === 'reconnecting') return 'Reconnecting…';
    if (dev.via === 'p2p') return 'Wi-Fi Direct';
    return 'App';
  }
  return kindText(dev.kind);
}

const ROUTE_LABEL = {
  p2p: 'Wi-Fi Direct',
  hotspot: 'Hotspot',
  lan: 'Same Wi-Fi',
  local: 'This device',
  other: 'Network',
  host: 'Direct to host',
  rtc: 'Direct (WebRTC)',
  relay: 'Via host (relay)',
};

export function routeKindLabel(kind) {
  const route = globalThis.KXRoute;
  if (route && typeof route.label === 'function') return route.label(kind) || '';
  return Object.hasOwn(ROUTE_LABEL, kind) ? ROUTE_LABEL[kind] : String(kind || '');
}

// The route chip of a transfer card: straight to the host names the page's own link
// unless it is the loopback; an app push names the app's route.
export function transferRouteLabel(tr, pageNet) {
  if (!tr || !tr.via) return '';
  if (tr.via === 'host') {
    return pageNet && pageNet !== 'local' ? 'Direct to host · ' + routeKindLabel(pageNet) : 'Direct to host';
  }
  if (tr.via === 'app') return tr.route ? 'App to app · ' + routeKindLabel(tr.route) : 'App to app';
  return routeKindLabel(tr.via);
}
