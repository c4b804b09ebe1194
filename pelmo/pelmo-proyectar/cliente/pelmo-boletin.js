(function () {
  'use strict';
  var T = {};
  try { T = JSON.parse(document.getElementById('pelmo-newsletter-t').textContent) || {}; } catch (e) {}
  var estado = document.querySelector('[data-pelmo-newsletter-status]');
  var q = new URLSearchParams(location.search);
  function decir(t) { if (estado) estado.textContent = t || T.err_other || ''; }
  ['confirmed', 'unsubscribed', 'invalid'].forEach(function (k) { if (q.has(k)) decir(T[k]); });
  var form = document.querySelector('form[data-pelmo-newsletter]');
  if (!form) return;
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    decir(T.sending);
    fetch('/_newsletter/subscribe', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
      body: new URLSearchParams(new FormData(form)).toString()
    }).then(function (r) { return r.json(); }).then(function (j) {
      if (j && j.ok === true) { decir(T.ok); form.reset(); }
      else decir(T['err_' + (j && j.error)]);
    }).catch(function () { decir(T.err_other); });
  });
})();
