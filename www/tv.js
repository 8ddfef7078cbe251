// tv.js: the ten-foot layout for a television driven by a remote control. It sits on top of
// the dashboard (window.KXApp: connection, offers, trust, encryption) and switches itself on
// only in the host window opened with tv=1. Views: Receive (join QR, addresses, PIN, the
// receiving line), Received (a grid of what arrived, a photo viewer, an item menu) and
// Settings. Everything is reachable with the arrow keys, OK and Back (tvnav.js); the
// hotspot the television can start itself is tvhotspot.js, the plain rules tvrules.js.
//
// Publishes the global KXTV: its state (items, view, slide, menu, phone, hs) and slideStep,
// focusFirst, move and back for the phone app, whose Back key calls back() and keeps the app
// open when it answers true.
(function () {
  'use strict';

  const app = window.KXApp;
  const R = window.KXTVRules;
  const query = new URLSearchParams(location.search);
  if (!app || !R || !window.KXTVNav || !window.KXTVHotspot || !query.get('hostKey') || query.get('tv') !== '1') return;

  const S = app.S;
  const droid = () => window.KXAndroid || null;
  const has = (name) => !!(droid() && typeof droid()[name] === 'function');

  const REDRAW_MS = 700;
  const LOAD_FIRST_MS = 800;
  const LOAD_AFTER_RECV_MS = 300;
  const LOAD_EVERY_MS = 15000;
  const SLIDE_MS = 5000;
  const OFFER_FOCUS_MS = 30;
  const RECENT = 6;
  const SEND_TARGETS = 4;

  const KXTV = {
    items: [],
    view: 'receive',
    slide: null, // {list, pos, timer} for photos, {video: item} for the player
    menu: null, // {item, back: the element to refocus}
    phone: false,
    // hs: the hotspot's state ("off", "starting", "on"), defined with the hotspot below
  };
  window.KXTV = KXTV;

  // ---- small DOM helpers -------------------------------------------------------------

  function el(tag, attrs, ...kids) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v == null || v === false) continue;
      if (k === 'text') e.textContent = v;
      else if (k === 'class') e.className = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const kid of kids.flat()) if (kid != null && kid !== false) e.append(kid);
    return e;
  }
  const byId = (id) => document.getElementById(id);
  const setText = (node, text) => {
    if (node && node.textContent !== text) node.textContent = text;
  };
  // QR markup from the dashboard's own generator (a fixed library's SVG, no outside text).
  function qrNode(text, label) {
    const box = el('div', { class: 'tv-qr', role: 'img', 'aria-label': label });
    box.innerHTML = app.qrSvg(text);
    return box;
  }

  const tokenQ = () => 't=' + encodeURIComponent(app.token || '');
  const thumbUrl = (it) => '/api/thumb?p=' + encodeURIComponent(it.rel) + '&' + tokenQ();
  const mediaUrl = (it) => '/api/media?p=' + encodeURIComponent(it.rel) + '&' + tokenQ();

  // ---- the frame: header, tabs, views ------------------------------------------------

  const clockEl = el('span', { class: 'tv-clock' });
  const nameEl = el('span', { class: 'tv-devname' });
  const tabs = {
    receive: el('button', { class: 'tv-tab', type: 'button', 'data-view': 'receive', text: '📥 Receive' }),
    grid: el('button', { class: 'tv-tab', type: 'button', 'data-view': 'grid' }),
    settings: el('button', { class: 'tv-tab', type: 'button', 'data-view': 'settings', text: '⚙️ Settings' }),
  };
  const views = {
    receive: el('section', { class: 'tv-view tv-receive', id: 'tvReceive' }),
    grid: el('section', { class: 'tv-view tv-grid-view', id: 'tvGrid' }),
    settings: el('section', { class: 'tv-view tv-settings', id: 'tvSettings' }),
  };
  const rootEl = el(
    'div',
    { id: 'tvRoot', class: 'tv' },
    el(
      'header',
      { class: 'tv-head' },
      el(
        'div',
        { class: 'tv-brand' },
        el('span', { class: 'brand-mark', 'aria-hidden': 'true' }),
        'Tavrin',
        el('span', { class: 'tv-tag', text: 'TV' }),
      ),
      nameEl,
      el('span', { class: 'tv-e2e', text: '🔒 End-to-end encrypted' }),
      clockEl,
    ),
    el('nav', { class: 'tv-tabs', role: 'tablist' }, Object.values(tabs)),
    Object.values(views),
  );
  const viewerImg = el('img', { class: 'tv-viewer-img', alt: '' });
  const viewerName = el('div', { class: 'tv-viewer-name' });
  const viewerCount = el('div', { class: 'tv-viewer-count' });
  const viewerEl = el(
    'div',
    { id: 'tvViewer', class: 'tv-layer tv-viewer', hidden: true },
    viewerImg,
    el('div', { class: 'tv-caption' }, viewerName, viewerCount),
  );
  const playerEl = el('div', { id: 'tvPlayer', class: 'tv-layer tv-viewer', hidden: true });
  const menuEl = el('div', { id: 'tvMenu', class: 'tv-layer tv-menu-layer', hidden: true });
  const backBtn = el('button', {
    id: 'tvBack',
    class: 'tv-back',
    type: 'button',
    hidden: true,
    text: '📺 Back to TV screen',
  });

  for (const [view, tab] of Object.entries(tabs)) {
    tab.addEventListener('focus', () => showView(view));
    tab.addEventListener('click', () => showView(view));
  }
  backBtn.addEventListener('click', () => leavePhone());

  function showView(view) {
    if (!views[view]) return;
    const changed = KXTV.view !== view;
    KXTV.view = view;
    for (const [v, node] of Object.entries(views)) node.hidden = v !== view;
    for (const [v, tab] of Object.entries(tabs)) {
      tab.classList.toggle('on', v === view);
      tab.setAttribute('aria-selected', String(v === view));
    }
    if (!changed) return;
    if (view === 'grid') drawGrid();
    if (view === 'settings') drawSettings();
  }

  // ---- received items ----------------------------------------------------------------

  let loadTimer = 0;
  let itemsSig = '';

  async function loadItems() {
    let res;
    try {
      res = await app.api('/api/received?n=300&' + tokenQ());
    } catch {
      return; // a failed request leaves the items as they were
    }
    const list =
      res && res.status === 200 ? R.cleanItems(Array.isArray(res.json) ? res.json : res.json && res.json.items) : null;
    if (!list) return;
    const sig = JSON.stringify(list);
    if (sig === itemsSig) return;
    itemsSig = sig;
    KXTV.items = list;
    drawTabs();
    drawRecent();
    drawGrid();
  }

  function loadSoon(ms) {
    clearTimeout(loadTimer);
    loadTimer = setTimeout(loadItems, ms);
  }

  function drawTabs() {
    setText(tabs.grid, '🖼️ Received' + (KXTV.items.length ? ' (' + KXTV.items.length + ')' : ''));
  }

  // One tile: icon, a thumbnail for photos and videos (a play mark on videos), name, label
  // and size. A thumbnail that fails falls back to the full photo, else it goes.
  function tile(it, index) {
    const kids = [el('span', { class: 'tv-tile-icon', 'aria-hidden': 'true', text: R.kindIcon(it) })];
    if (it.kind === 'image' || it.kind === 'video') {
      const img = el('img', { class: 'tv-thumb', alt: '', loading: 'lazy', src: thumbUrl(it) });
      img.addEventListener('error', () => {
        if (it.kind === 'image' && !img.dataset.full) {
          img.dataset.full = '1';
          img.src = mediaUrl(it);
        } else img.remove();
      });
      kids.push(img);
      if (it.kind === 'video') kids.push(el('span', { class: 'tv-play', 'aria-hidden': 'true', text: '▶' }));
    }
    return el(
      'button',
      { class: 'tv-tile', type: 'button', 'data-i': String(index), 'aria-label': R.kindLabel(it) + ' ' + it.name },
      el('div', { class: 'tv-tile-art kind-' + it.kind }, kids),
      el('div', { class: 'tv-tile-name', text: it.name }),
      el('div', { class: 'tv-tile-meta', text: R.kindLabel(it) + ' · ' + app.fmtSize(it.size) }),
    );
  }

  // Redraws a list of tiles, keeping the focus on the same place when it was inside.
  function refill(box, nodes) {
    const had = box.contains(document.activeElement) ? document.activeElement.dataset.i : null;
    box.replaceChildren(...nodes);
    if (had != null) {
      const again = box.querySelector('[data-i="' + had + '"]') || box.querySelector('.tv-tile');
      (again || tabs[KXTV.view]).focus({ preventScroll: true });
    }
  }

  function drawGrid() {
    const box = views.grid;
    const items = KXTV.items;
    const head = el(
      'div',
      { class: 'tv-view-head' },
      el('h1', { class: 'tv-title', text: 'Received' }),
      el('p', {
        class: 'tv-sub',
        text: items.length ? R.kindCounts(items) + ' · OK to open, Menu (or hold OK) for more' : '',
      }),
    );
    if (!items.length) {
      box.replaceChildren(
        head,
        el(
          'div',
          { class: 'tv-empty' },
          el('div', { class: 'tv-empty-icon', 'aria-hidden': 'true', text: '📭' }),
          el('p', { class: 'tv-empty-title', text: 'Nothing received yet' }),
          el('p', {
            class: 'tv-sub',
            text: 'Open 📥 Receive and scan the QR code with a phone to send photos, videos and files here.',
          }),
        ),
      );
      return;
    }
    let grid = box.querySelector('.tv-grid');
    if (!grid || box.firstChild === null) {
      grid = el('div', { class: 'tv-grid' });
      box.replaceChildren(head, grid);
    } else box.replaceChild(head, box.firstChild);
    refill(grid, items.map(tile));
  }

  function drawRecent() {
    const box = views.receive.querySelector('.tv-recent-list');
    if (!box) return;
    box.parentElement.hidden = !KXTV.items.length;
    refill(box, KXTV.items.slice(0, RECENT).map(tile));
  }

  // ---- the Receive view ----------------------------------------------------------------

  const rx = {};
  function buildReceive() {
    rx.qr = el('div', { class: 'tv-qr-wrap' });
    rx.addr = el('p', { class: 'tv-addr' });
    rx.ip = el('p', { class: 'tv-line' });
    rx.also = el('p', { class: 'tv-line tv-muted' });
    rx.pin = el('p', { class: 'tv-pin' });
    rx.hsBtn = el('button', { class: 'tv-btn', type: 'button', hidden: true, onclick: () => hs.press() });
    rx.hsInfo = el('div', { class: 'tv-hs-info', hidden: true });
    rx.wait = el('p', { class: 'tv-wait', text: 'Waiting for files…' });
    rx.from = el('p', { class: 'tv-from' });
    rx.fill = el('div', { class: 'tv-bar-fill' });
    rx.bar = el('div', { class: 'tv-bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' }, rx.fill);
    rx.stats = el('p', { class: 'tv-line' });
    rx.recv = el('div', { class: 'tv-recv', hidden: true }, rx.from, rx.bar, rx.stats);
    views.receive.append(
      el(
        'div',
        { class: 'tv-join' },
        rx.qr,
        el(
          'div',
          { class: 'tv-join-text' },
          el('p', { class: 'tv-muted', text: 'Scan with a phone, or open in its browser:' }),
          rx.addr,
          rx.ip,
          rx.also,
          rx.pin,
          rx.hsBtn,
          rx.hsInfo,
          el('div', { class: 'tv-status' }, rx.wait, rx.recv),
        ),
      ),
      el(
        'div',
        { class: 'tv-recent', hidden: true },
        el('h2', { class: 'tv-h2', text: 'Recently received' }),
        el('div', { class: 'tv-grid tv-recent-list' }),
      ),
    );
  }

  let qrFor = null;
  function drawReceive() {
    const cfg = S.config || {};
    const addrs = Array.isArray(cfg.addresses) ? cfg.addresses : [];
    const first = addrs[0];
    const url = app.joinUrl(cfg); // as on the host card
    const qrText = url || location.origin + '/';
    if (qrFor !== qrText) {
      qrFor = qrText;
      rx.qr.replaceChildren(qrNode(qrText, 'QR code of ' + qrText));
    }
    const bare = (u) =>
      String(u || '')
        .replace(/^https?:\/\//, '')
        .replace(/\/+$/, '');
    setText(rx.addr, first ? bare(first.url) : 'Connect this TV to Wi-Fi');
    const port = cfg.port || location.port;
    setText(rx.ip, first ? 'IP ' + (first.address || bare(first.url).split(':')[0]) + ' · port ' + port : '');
    const more = addrs.slice(1, 3).map((a) => bare(a.url || a.address));
    setText(rx.also, more.length ? 'also ' + more.join(' · ') : '');
    setText(rx.pin, cfg.pin ? 'PIN ' + cfg.pin : '');
    rx.pin.hidden = !cfg.pin;
    drawHotspot();
    drawReceiving();
  }

  // The last incoming transfer that is receiving or connecting.
  function receivingNow() {
    let last = null;
    for (const tr of Object.values(S.incoming || {})) {
      if (!tr.finished && (tr.state === 'receiving' || tr.state === 'connecting')) last = tr;
    }
    return last;
  }

  function drawReceiving() {
    const tr = receivingNow();
    rx.wait.hidden = !!tr;
    rx.recv.hidden = !tr;
    if (!tr) return;
    const total = Number(tr.total) || 0;
    const sent = Number(tr.sent) || 0;
    const pct = total > 0 ? Math.floor((Math.min(sent, total) / total) * 100) : 0;
    setText(rx.from, 'Receiving from ' + (tr.peerName || 'a device'));
    rx.fill.style.width = pct + '%';
    rx.bar.setAttribute('aria-valuenow', String(pct));
    const seconds = tr.t0 ? (Date.now() - tr.t0) / 1000 : 0;
    setText(rx.stats, R.progressLine(sent, total, seconds, app.fmtSize));
  }

  function tick() {
    setText(clockEl, R.clock(new Date()));
    setText(nameEl, S.myName || '');
    if (KXTV.view === 'receive' && !KXTV.phone) drawReceive();
  }

  // ---- hotspot on the television -------------------------------------------------------

  const hs = window.KXTVHotspot.create({
    bridge: droid,
    toast: app.toast,
    changed: () => {
      drawHotspot();
      if (KXTV.view === 'settings') drawSettings();
    },
  });
  Object.defineProperty(KXTV, 'hs', { get: () => hs.state, enumerable: true });

  function drawHotspot() {
    if (!rx.hsBtn) return;
    rx.hsBtn.hidden = !hs.shown();
    setText(rx.hsBtn, hs.label());
    rx.hsBtn.disabled = hs.busy();
    const info = hs.state === 'on' ? hs.info : null;
    rx.hsInfo.hidden = !info;
    if (!info || rx.hsInfo.dataset.for === info.ssid + '\n' + info.pass) return;
    rx.hsInfo.dataset.for = info.ssid + '\n' + info.pass;
    rx.hsInfo.replaceChildren(
      qrNode(R.wifiQr(info.ssid, info.pass), 'Wi-Fi QR code'),
      el(
        'div',
        {},
        el('p', { class: 'tv-line', text: 'Network ' + info.ssid }),
        el('p', { class: 'tv-line', text: 'Password ' + info.pass }),
      ),
    );
  }

  // The phone app reports on its hotspot through this callback.
  const earlierHotspot = window.kxHotspot;
  window.kxHotspot = (info) => {
    if (typeof earlierHotspot === 'function') earlierHotspot(info);
    hs.report(info);
  };

  // ---- settings ---------------------------------------------------------------------

  function row(title, value, onclick, extra) {
    return el(
      'button',
      { class: 'tv-row', type: 'button', onclick },
      el('span', { class: 'tv-row-title', text: title }),
      value ? el('span', { class: 'tv-row-value', text: value }) : null,
      extra || null,
    );
  }

  function drawSettings() {
    const box = views.settings;
    const had = box.contains(document.activeElement)
      ? [...box.querySelectorAll('button')].indexOf(document.activeElement)
      : -1;
    const cfg = S.config || {};
    const sd = cfg.saveDir && typeof cfg.saveDir === 'object' ? cfg.saveDir : {};
    const folder = cfg.downloadDir || sd.path || '';
    const trusted = (S.hostTrusted || []).length;
    const rows = [
      row('Auto-accept from trusted devices', R.trustedLine(trusted), () =>
        app.toast('To trust a device, tick “Always accept from this device” when you accept its files.', 5000),
      ),
      hs.shown() ? row('Start a hotspot (if this TV supports it)', hs.label(), () => hs.press()) : null,
      row('Open the full Tavrin dashboard', '', enterPhone),
      has('pickSaveFolder') && has('canPickSaveFolder') && droid().canPickSaveFolder()
        ? row('Change save folder', '', () => droid().pickSaveFolder())
        : null,
      sd.custom || sd.chosen ? row('Reset to Downloads/Tavrin', '', resetFolder) : null,
    ];
    box.replaceChildren(
      el(
        'div',
        {},
        el('div', { class: 'tv-view-head' }, el('h1', { class: 'tv-title', text: 'Settings' })),
        el('div', { class: 'tv-rows' }, rows),
        folder ? el('p', { class: 'tv-line tv-folder', text: 'Received files are saved to ' + folder }) : null,
        sd.warn ? el('p', { class: 'tv-warn', role: 'alert', text: sd.warn }) : null,
      ),
    );
    if (had >= 0) {
      const all = box.querySelectorAll('button');
      (all[Math.min(had, all.length - 1)] || tabs.settings).focus({ preventScroll: true });
    }
  }

  async function resetFolder() {
    const r = await app.api('/api/savedir', { method: 'POST', json: { reset: true } }).catch(() => null);
    if (!r || r.status !== 200) app.toast('The save folder could not be reset.');
    else if (r.json && r.json.saveDir && S.config) S.config.saveDir = r.json.saveDir;
    drawSettings();
  }

  // ---- the normal dashboard inside the TV -------------------------------------------

  function enterPhone() {
    KXTV.phone = true;
    document.body.classList.remove('tv-on');
    document.body.classList.add('tv-phone');
    backBtn.hidden = false;
    setTimeout(() => backBtn.focus(), 0);
  }

  function leavePhone() {
    KXTV.phone = false;
    document.body.classList.add('tv-on');
    document.body.classList.remove('tv-phone');
    backBtn.hidden = true;
    showView('settings');
    drawSettings();
    tabs.settings.focus();
  }

  // ---- photo viewer, player and item menu -------------------------------------------

  const photos = () => KXTV.items.filter((it) => it.kind === 'image');

  function openItem(it) {
    if (it.action === 'slideshow') openViewer(it);
    else if (it.action === 'player') play(it);
    else openMenu(it);
  }

  function openViewer(it) {
    const list = photos();
    const pos = Math.max(
      0,
      list.findIndex((p) => p.rel === it.rel),
    );
    if (!list.length) return;
    const back = closeMenu(false);
    KXTV.slide = { list, pos, timer: 0, back };
    viewerEl.hidden = false;
    showSlide();
  }

  function showSlide() {
    const s = KXTV.slide;
    if (!s || !s.list) return;
    const it = s.list[s.pos];
    viewerImg.src = mediaUrl(it);
    setText(viewerName, it.name);
    setText(viewerCount, R.slideCount(s.pos, s.list.length, !!s.timer));
  }

  // Steps the open photo viewer by `step` photos (wrapping); false when none is open.
  function slideStep(step) {
    const s = KXTV.slide;
    if (!s || !s.list) return false;
    s.pos = R.wrapStep(s.pos, Number(step) || 1, s.list.length);
    showSlide();
    return true;
  }

  function toggleSlideshow() {
    const s = KXTV.slide;
    if (!s || !s.list) return;
    if (s.timer) {
      clearInterval(s.timer);
      s.timer = 0;
    } else s.timer = setInterval(() => slideStep(1), SLIDE_MS);
    showSlide();
  }

  function play(it) {
    const back = closeMenu(false);
    if (has('playMedia')) {
      droid().playMedia(it.path, it.mime, it.name);
      refocus(back);
      return;
    }
    const video = el('video', { class: 'tv-video', controls: true, autoplay: true, src: mediaUrl(it) });
    playerEl.replaceChildren(
      video,
      el('div', { class: 'tv-caption' }, el('div', { class: 'tv-viewer-name', text: it.name })),
    );
    playerEl.hidden = false;
    KXTV.slide = { video: it, back };
    video.focus();
  }

  function closeSlide() {
    const s = KXTV.slide;
    if (!s) return;
    if (s.timer) clearInterval(s.timer);
    KXTV.slide = null;
    viewerEl.hidden = true;
    viewerImg.removeAttribute('src');
    playerEl.hidden = true;
    playerEl.replaceChildren();
    refocus(s.back);
  }

  function refocus(node) {
    if (node && node.isConnected && node.offsetParent !== null) node.focus({ preventScroll: false });
    else nav.focusFirst();
  }

  // Devices and apps this TV can send a file to (the phone app only).
  function sendTargets() {
    if (!has('sendPaths')) return [];
    const hostId = S.host && S.host.id;
    const list = [...(S.peers || []), ...(S.apps || [])].filter(
      (d) => d && d.id && d.id !== hostId && d.id !== S.myId && d.online !== false,
    );
    const seen = new Set();
    return list.filter((d) => !seen.has(d.id) && seen.add(d.id)).slice(0, SEND_TARGETS);
  }

  function openWith(it) {
    closeMenu(true);
    if (has('openWith')) droid().openWith(it.path, it.mime);
    else if (has('openFile')) droid().openFile(it.path);
    else window.open(mediaUrl(it), '_blank', 'noopener');
  }

  function openMenu(it) {
    const back = KXTV.menu ? KXTV.menu.back : document.activeElement;
    KXTV.menu = { item: it, back };
    const acts = [];
    if (it.kind === 'image') acts.push(['🖼️ View photo', () => openViewer(it)]);
    if (it.kind === 'video') acts.push(['▶ Play', () => play(it)]);
    if (it.kind === 'audio') acts.push(['🎵 Play', () => play(it)]);
    acts.push(['📂 Open with…', () => openWith(it)]);
    for (const d of sendTargets()) {
      acts.push([
        '📤 Send to ' + (d.name || app.peerName(d.id)),
        () => {
          closeMenu(true);
          droid().sendPaths(d.id, JSON.stringify([it.path]));
        },
      ]);
    }
    acts.push(['✕ Close', () => closeMenu(true)]);
    menuEl.replaceChildren(
      el(
        'div',
        { class: 'tv-menu', role: 'dialog', 'aria-label': it.name },
        el(
          'div',
          { class: 'tv-menu-head' },
          el('span', { class: 'tv-menu-icon', 'aria-hidden': 'true', text: R.kindIcon(it) }),
          el(
            'div',
            {},
            el('p', { class: 'tv-menu-name', text: it.name }),
            el('p', { class: 'tv-sub', text: R.kindLabel(it) + ' · ' + app.fmtSize(it.size) }),
          ),
        ),
        acts.map(([text, fn]) => el('button', { class: 'tv-menu-item', type: 'button', text, onclick: fn })),
      ),
    );
    menuEl.hidden = false;
    menuEl.querySelector('.tv-menu-item').focus();
  }

  // Closes the item menu; answers the element to refocus after it (the focused one when no
  // menu was open), which it refocuses itself when asked.
  function closeMenu(refocusBack) {
    const m = KXTV.menu;
    if (!m) return document.activeElement;
    KXTV.menu = null;
    menuEl.hidden = true;
    menuEl.replaceChildren();
    if (refocusBack) refocus(m.back);
    return m.back;
  }

  function tileItem(node) {
    const t = node && node.closest && node.closest('.tv-tile');
    return t ? KXTV.items[Number(t.dataset.i)] || null : null;
  }

  // ---- remote navigation ------------------------------------------------------------

  function offerShown() {
    const p = byId('offerModal');
    return p && !p.hidden && p.querySelector('.offer') ? p : null;
  }

  // The layer the remote drives, first match wins.
  function layer() {
    if (KXTV.slide) return { name: 'viewer', root: KXTV.slide.list ? viewerEl : playerEl };
    const offer = offerShown();
    if (offer) return { name: 'offer', root: offer };
    if (KXTV.menu) return { name: 'menu', root: menuEl };
    if (KXTV.phone) {
      const sheets = [...document.querySelectorAll('.sheet.open')].filter((s) => !s.hidden);
      return { name: 'phone', root: sheets.length ? sheets[sheets.length - 1] : document.body };
    }
    return { name: 'tv', root: rootEl };
  }

  // Back, Escape and the like: closes the top layer; true when it was handled.
  function back() {
    const l = layer();
    switch (l.name) {
      case 'viewer':
        closeSlide();
        return true;
      case 'offer': {
        const decline = [...l.root.querySelectorAll('.offer-actions button')].find(
          (b) => !b.classList.contains('primary'),
        );
        if (decline) decline.focus();
        return true;
      }
      case 'menu':
        closeMenu(true);
        return true;
      case 'phone':
        if (l.root !== document.body) return false; // the dashboard closes its own sheet
        leavePhone();
        return true;
      default:
        if (KXTV.view === 'receive') return false;
        showView('receive');
        tabs.receive.focus();
        return true;
    }
  }

  // Clicks and taps on tiles (a mouse or a touch screen on the television).
  function onClick(e) {
    const it = tileItem(e.target);
    if (it && e.detail !== 0) openItem(it);
  }

  // ---- start -------------------------------------------------------------------------

  function start() {
    document.body.classList.add('tv-on');
    document.body.append(rootEl, viewerEl, playerEl, menuEl, backBtn);
    buildReceive();
    drawTabs();
    drawGrid();
    KXTV.view = '';
    showView('receive');
    tick();
    setInterval(tick, REDRAW_MS);
    setTimeout(loadItems, LOAD_FIRST_MS);
    setInterval(() => {
      if (!KXTV.phone && (KXTV.view === 'receive' || KXTV.view === 'grid')) loadItems();
    }, LOAD_EVERY_MS);
    window.addEventListener('keydown', nav.onKeyDown, true);
    window.addEventListener('keyup', nav.onKeyUp, true);
    rootEl.addEventListener('click', onClick);
    viewerEl.addEventListener('click', () => closeSlide());
    menuEl.addEventListener('click', (e) => e.target === menuEl && closeMenu(true));
    document.addEventListener('kx:ws', (e) => {
      const m = e.detail || {};
      if (m.type === 'hello' || m.type === 'config') {
        loadItems();
        if (KXTV.view === 'settings') drawSettings();
      } else if (m.type === 'recv-done') loadSoon(LOAD_AFTER_RECV_MS);
    });
    document.addEventListener('kx:finish', (e) => {
      if (e.detail && e.detail.dir === 'in') loadSoon(LOAD_AFTER_RECV_MS);
    });
    document.addEventListener('kx:offer', () => {
      setTimeout(() => {
        const accept = offerShown() && offerShown().querySelector('.offer-actions .primary');
        if (accept && !accept.disabled) accept.focus({ preventScroll: true });
      }, OFFER_FOCUS_MS);
    });
    setTimeout(() => document.activeElement === document.body && nav.focusFirst(), 0);
  }

  const nav = window.KXTVNav.create({
    layer,
    firstOf: (l) => (l.name === 'tv' ? tabs[KXTV.view] : null),
    skip: (e) => KXTV.phone && rootEl.contains(e),
    back,
    tileItem,
    openItem,
    openMenu,
    viewer: () => (KXTV.slide && KXTV.slide.list ? { step: slideStep, toggle: toggleSlideshow } : null),
  });
  Object.assign(KXTV, { slideStep, focusFirst: nav.focusFirst, move: nav.move, back });
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
})();
