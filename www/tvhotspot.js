// tvhotspot.js: a hotspot started by the television itself, through the phone app's bridge.
// Offered only where the bridge can start one and this television has not failed before
// ("kx-tv-hs" = "no" after a failed start). Starting gives up after 30 s; a failure stores
// the refusal and says so; a stop by the system only resets the button.
//
//   const hs = KXTVHotspot.create({ bridge: () => window.KXAndroid, toast, changed });
//   hs.press();            // start, or stop while on
//   hs.report(info);       // the bridge's callback: {ok, ssid, pass} | {ok: false, error} | {ok: false, stopped}
//
// Publishes the global KXTVHotspot.
(function (root) {
  'use strict';

  const GIVE_UP_MS = 30000;
  const KEY = 'kx-tv-hs';
  const FAILED_TOAST = 'This TV can’t make a hotspot. Use your home Wi-Fi instead.';

  function stored() {
    try {
      return root.localStorage.getItem(KEY);
    } catch {
      return null;
    }
  }
  function store(value) {
    try {
      if (value === null) root.localStorage.removeItem(KEY);
      else root.localStorage.setItem(KEY, value);
    } catch {
      /* storage off: remembered for this visit only */
    }
  }

  // opts: bridge() the phone app's bridge or null; toast(text, ms); changed() after every change.
  function create(opts) {
    const can = (name) => {
      const b = opts.bridge();
      return !!(b && typeof b[name] === 'function');
    };
    let state = 'off'; // "off", "starting", "on"
    let info = null; // {ssid, pass} while on
    let failed = false; // a start failed during this visit
    let timer = 0;

    const offered = () =>
      can('startHotspot') && stored() !== 'no' && (!can('hotspotPossible') || !!opts.bridge().hotspotPossible());

    function fail() {
      clearTimeout(timer);
      state = 'off';
      failed = true;
      store('no');
      opts.toast(FAILED_TOAST, 5000);
      opts.changed();
    }

    function press() {
      if (state === 'on') {
        if (can('stopHotspot')) opts.bridge().stopHotspot();
        state = 'off';
        info = null;
      } else if (state === 'off' && !failed && can('startHotspot')) {
        state = 'starting';
        clearTimeout(timer);
        timer = setTimeout(fail, GIVE_UP_MS);
        try {
          opts.bridge().startHotspot();
        } catch {
          fail();
          return;
        }
      }
      opts.changed();
    }

    function report(raw) {
      const r = raw && typeof raw === 'object' ? raw : {};
      if (r.ok) {
        clearTimeout(timer);
        state = 'on';
        info = { ssid: String(r.ssid || ''), pass: String(r.pass || '') };
        store(null);
      } else if (r.stopped) {
        clearTimeout(timer);
        state = 'off';
        info = null;
      } else if (state === 'starting') {
        fail();
        return;
      }
      opts.changed();
    }

    return {
      get state() {
        return state;
      },
      get info() {
        return info;
      },
      // Whether the button shows at all: offered, or with something to say.
      shown: () => offered() || failed || state !== 'off',
      label() {
        if (failed) return 'Not supported on this TV';
        if (state === 'starting') return 'Starting hotspot…';
        if (state === 'on') return 'Stop hotspot';
        return '📶 Start a hotspot';
      },
      busy: () => failed || state === 'starting',
      press,
      report,
    };
  }

  root.KXTVHotspot = { create, GIVE_UP_MS };
})(globalThis);
