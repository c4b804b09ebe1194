(function () {
  'use strict';
  var T = {};
  try { T = JSON.parse(document.getElementById('pelmo-account-t').textContent) || {}; } catch (e) {}
  var estado = document.querySelector('[data-pelmo-account-status]');
  var q = new URLSearchParams(location.search);
  function decir(t) { if (estado) estado.textContent = t || T.err_other || ''; }
  if (q.has('verified')) decir(T.verified);
  if (q.has('invalid')) decir(T.invalid);
  // Only a path of this very site: "//host", "/\host" and anything that leaves the origin
  // once the browser resolves it go to "/" instead.
  function destino() {
    var n = q.get('next');
    if (!n || n.charAt(0) !== '/' || n.charAt(1) === '/' || n.indexOf('\\') >= 0) return '/';
    try {
      var u = new URL(n, location.origin);
      if (u.origin !== location.origin) return '/';
      return u.pathname + u.search + u.hash;
    } catch (e) { return '/'; }
  }
  document.querySelectorAll('form[data-pelmo-action]').forEach(function (form) {
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      var a = form.getAttribute('data-pelmo-action');
      var cuerpo = new URLSearchParams(new FormData(form));
      if (a === 'reset') cuerpo.set('token', q.get('token') || '');
      decir(T.sending);
      fetch('/_accounts/' + a, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
        body: cuerpo.toString()
      }).then(function (r) { return r.json(); }).then(function (j) {
        if (j && j.ok === true) {
          if (a === 'login') { location.assign(destino()); return; }
          decir(T['ok_' + a]);
          form.reset();
        } else {
          decir(T['err_' + (j && j.error)]);
        }
      }).catch(function () { decir(T.err_other); });
    });
  });
})();
