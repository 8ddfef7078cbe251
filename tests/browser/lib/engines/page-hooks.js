// Loaded before the dashboard's own scripts in the cross-engine tests. Classic WebDriver
// cannot read a page's console, so every engine gets the same hooks: script errors,
// rejected promises and console errors are kept in window.__kxErrors, and the file input
// that a tile opened is marked so a driver without a file-chooser event can answer it.
(function () {
  'use strict';
  var errors = (window.__kxErrors = []);
  window.addEventListener('error', function (e) {
    errors.push('error: ' + (e.message || e) + ' (' + (e.filename || '') + ':' + (e.lineno || 0) + ')');
  });
  window.addEventListener('unhandledrejection', function (e) {
    errors.push('unhandled rejection: ' + (e.reason && (e.reason.stack || e.reason.message || e.reason)));
  });
  var consoleError = console.error;
  console.error = function () {
    errors.push('console.error: ' + Array.prototype.map.call(arguments, String).join(' '));
    return consoleError.apply(console, arguments);
  };
  var click = HTMLInputElement.prototype.click;
  HTMLInputElement.prototype.click = function () {
    if (this.type === 'file') {
      var marked = document.querySelectorAll('[data-kx-picker]');
      for (var i = 0; i < marked.length; i++) marked[i].removeAttribute('data-kx-picker');
      this.setAttribute('data-kx-picker', '1');
    }
    return click.apply(this, arguments);
  };
})();
