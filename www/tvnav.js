// tvnav.js: the TV screen's remote control. Arrow keys move the focus inside the active
// layer to the element the distance score picks (KXTVRules.pickMove); OK opens a tile, or
// its menu when held for 650 ms; Menu opens the menu; OK toggles a check box; Back and its
// relatives go to the screen's back(). The screen tells it which layer is active and what
// its tiles hold; this file knows nothing of views.
//
//   const nav = KXTVNav.create({ layer, firstOf, skip, back, tileItem, openItem, openMenu, viewer });
//   window.addEventListener('keydown', nav.onKeyDown, true);
//   window.addEventListener('keyup', nav.onKeyUp, true);
//
// Publishes the global KXTVNav.
(function (root) {
  'use strict';

  const HOLD_MS = 650;
  const FOCUSABLE = 'button, input, select, textarea, a[href], video, [tabindex]:not([tabindex="-1"])';
  const BACK_KEYS = new Set(['Escape', 'GoBack', 'BrowserBack']);
  const MENU_KEYS = new Set(['ContextMenu', 'Menu']);
  const SLIDE_KEYS = { ArrowLeft: -1, ArrowRight: 1, MediaTrackPrevious: -1, MediaTrackNext: 1 };
  const PLAY_KEYS = new Set(['Enter', ' ', 'MediaPlayPause', 'MediaPlay', 'MediaPause']);

  const isTextField = (e) =>
    !!e &&
    (e.tagName === 'TEXTAREA' ||
      (e.tagName === 'INPUT' && !/^(checkbox|radio|button|submit|range|color|file)$/i.test(e.type)));

  // opts:
  //   layer()          {name, root}: the active layer, first match wins
  //   firstOf(layer)   the element that takes the focus first there, or null for its first
  //   skip(el)         true for an element inside the layer that does not count
  //   back()           closes the top layer; true when handled
  //   tileItem(el)     the item of the tile el belongs to, or null
  //   openItem(item), openMenu(item)
  //   viewer()         {step(n), toggle()} while the photo viewer is open, else null
  function create(opts) {
    const R = root.KXTVRules;
    let hold = null; // {tile, timer, fired} while OK is held on a tile

    function focusables(rootEl) {
      return [...rootEl.querySelectorAll(FOCUSABLE)].filter(
        (e) => !e.disabled && e.getClientRects().length && !opts.skip(e) && getComputedStyle(e).visibility !== 'hidden',
      );
    }

    // Gives the focus to the first element of the active layer; true when something took it.
    function focusFirst() {
      const l = opts.layer();
      const first = opts.firstOf(l) || focusables(l.root)[0];
      if (!first) return false;
      first.focus();
      return true;
    }

    // Moves the focus one step in `dir` ("up", "down", "left", "right") inside the active
    // layer and scrolls it into view; with nothing focused there the first element takes it.
    // True when the focus moved.
    function move(dir) {
      const all = focusables(opts.layer().root);
      const cur = document.activeElement;
      if (!cur || !all.includes(cur)) return focusFirst();
      const rects = all.map((e) => e.getBoundingClientRect());
      const i = R.pickMove(rects[all.indexOf(cur)], rects, dir);
      if (i < 0) return false;
      all[i].focus({ preventScroll: true });
      all[i].scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'smooth' });
      return true;
    }

    // Keys of the photo viewer; true when the key was its own.
    function viewerKey(e) {
      const v = opts.viewer();
      if (!v) return false;
      if (SLIDE_KEYS[e.key]) v.step(SLIDE_KEYS[e.key]);
      else if (PLAY_KEYS.has(e.key)) {
        if (!e.repeat) v.toggle();
      } else return false;
      e.preventDefault();
      return true;
    }

    // OK on a tile: the hold timer opens the menu; releasing before it opens the item.
    function okDown(e, target, item) {
      e.preventDefault();
      if (e.repeat || hold) return;
      const h = { tile: target, fired: false, timer: 0 };
      h.timer = setTimeout(() => {
        h.fired = true;
        opts.openMenu(item);
      }, HOLD_MS);
      hold = h;
    }

    function onKeyDown(e) {
      if (viewerKey(e)) return;
      const target = document.activeElement;
      if (BACK_KEYS.has(e.key) || (e.key === 'Backspace' && !isTextField(target))) {
        if (opts.back()) {
          e.preventDefault();
          e.stopPropagation();
        }
        return;
      }
      const dir = R.DIRS[e.key];
      if (dir) {
        if (isTextField(target) && (dir === 'left' || dir === 'right')) return;
        if (opts.layer().name === 'viewer') return; // the video player keeps its own keys
        e.preventDefault();
        move(dir);
        return;
      }
      const item = opts.tileItem(target);
      if (MENU_KEYS.has(e.key) && item) {
        e.preventDefault();
        opts.openMenu(item);
      } else if (e.key === 'Enter' && target && target.type === 'checkbox') {
        e.preventDefault();
        if (!e.repeat) target.click();
      } else if (e.key === 'Enter' && item) okDown(e, target, item);
    }

    function onKeyUp(e) {
      if (e.key !== 'Enter' || !hold) return;
      const h = hold;
      hold = null;
      clearTimeout(h.timer);
      if (h.fired) return;
      const item = opts.tileItem(h.tile);
      if (item) opts.openItem(item);
    }

    return { focusFirst, move, onKeyDown, onKeyUp };
  }

  root.KXTVNav = { create, HOLD_MS };
})(globalThis);
