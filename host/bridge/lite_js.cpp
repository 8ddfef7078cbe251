// "lite.js": the script the host serves to its own window only (with the native bridge
// on). It gives the dashboard `window.kxNative`, the same object the desktop host app's
// native bridge provides, backed by the /api/lite/ endpoints of bridge.cpp.
#include "host/host.hpp"
#include "host/routes.hpp"

namespace kx {

namespace {

// pathFor must answer at once, so it only files the File under an id such as "lite-blob:1"; the
// upload waits until sendPaths meets that id. Once staged, the id maps to its path, so sending it
// again uploads nothing, while a failed upload keeps the File for another try. Promise.all lets
// one failed file stop the whole send, and real paths pass through unchanged in their place.
// call() turns its own failures into {ok: false, error}, so the second handler in sendPaths sees
// only staging errors and showError handles both kinds.
constexpr const char* kLiteJs = R"JS((function () {
  'use strict';
  // Only the host window gets a bridge: its address carries the host key (server-only
  // mode) or a one-time window code, which the dashboard exchanges at its join for the
  // key and keeps in this tab's session storage (also across reloads).
  var query = new URLSearchParams(window.location.search);
  function sessionKey() {
    try { return window.sessionStorage.getItem('kx-hostKey') || ''; } catch (e) { return ''; }
  }
  function hostKey() { return query.get('hostKey') || sessionKey(); }
  if (!hostKey() && !query.get('code')) return;

  function call(name, init) {
    init.method = 'POST';
    init.headers['X-KX-HostKey'] = hostKey();
    return fetch('/api/lite/' + name, init)
      .then(function (res) { return res.json(); })
      .catch(function (err) { return { ok: false, error: (err && err.message) || String(err) }; });
  }

  function callJSON(name, body) {
    return call(name, {
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {})
    });
  }

  // The dashboard shows {kxError} window messages as toasts.
  function showError(reply) {
    if (reply && reply.error) window.postMessage({ kxError: String(reply.error) }, window.location.origin);
    return reply;
  }

  var dropped = new Map();  // "lite-blob:n" → File, until it is staged
  var staged = new Map();   // "lite-blob:n" → the staged file's path on this PC
  var counter = 0;

  function stage(id) {
    if (staged.has(id)) return Promise.resolve(staged.get(id));
    var file = dropped.get(id);
    if (!file) return Promise.reject(new Error('could not read the dropped file'));
    // A dropped folder is a File that cannot be read: reading its first byte tells.
    return file.slice(0, 1).arrayBuffer()
      .catch(function () { throw new Error('Drop files, not folders (use Send > Folder for a folder)'); })
      .then(function () {
        return call('stage', {
          headers: { 'X-KX-Name': encodeURIComponent(file.name), 'Content-Type': 'application/octet-stream' },
          body: file
        });
      })
      .then(function (reply) {
        if (!reply || !reply.path) throw new Error((reply && reply.error) || 'could not read the dropped file');
        staged.set(id, reply.path);
        dropped.delete(id);
        return reply.path;
      });
  }

  window.kxNative = {
    platform: 'windows',
    lite: true,
    pick: function (to, mode) {
      return callJSON('pick', { to: to, mode: mode }).then(showError);
    },
    pathFor: function (file) {
      counter += 1;
      var id = 'lite-blob:' + counter;
      dropped.set(id, file);
      return id;
    },
    sendPaths: function (to, paths) {
      var list = Array.prototype.slice.call(paths || []);
      return Promise.all(list.map(function (p) {
        return typeof p === 'string' && p.indexOf('lite-blob:') === 0 ? stage(p) : p;
      }))
        .then(function (real) { return callJSON('send', { to: to, paths: real }); },
              function (err) { return { ok: false, error: (err && err.message) || String(err) }; })
        .then(showError);
    },
    sendPending: function () {
      return Promise.resolve({ ok: false });
    },
    openFolder: function () {
      return callJSON('open', {});
    },
    openPath: function (p) {
      return callJSON('open', { path: p }).then(showError);
    }
  };
})();
)JS";

}  // namespace

// Returns nothing while the Native option is off, so the caller can tell a missing script from a
// script with text. The script itself checks again in the browser: without a host key or a code it
// returns before it defines window.kxNative.
std::optional<std::string> bridgeScript(const Host& h) {
  if (!h.o.Native) return std::nullopt;
  // The string is measured up to the literal's terminating zero, so the script may not contain a
  // zero byte. Nor may it contain a closing parenthesis followed directly by JS and a double
  // quote, which would end the raw literal early.
  return std::string(kLiteJs);
}

}  // namespace kx
