// pelmo · forms.js — envía los formularios de la página sin salir de ella.
// Sirve a los formularios de bloque (form[data-pelmo-form]) y a los de las páginas absorbidas:
// una página de WordPress copiada conserva el marcado de sus formularios de Elementor, pero no
// el script que los enviaba, y su destino viejo apunta al dominio de origen. Este archivo va en
// la raíz del sitio, lo carga cada página con un formulario, y keldo manda
// "/wp-admin/admin-ajax.php" a la función `forms`. Los textos se insertan solo como texto.
(function () {
  'use strict';
  var T = {
    ok: 'The form was sent successfully.',
    fail: 'Your submission failed because of an error. Please try again.',
    email: 'The email address entered is invalid.',
    vacio: 'Please fill in the form before sending it.',
    limite: 'Too many messages from this connection. Please try again in an hour.',
    grande: 'The message is too long.'
  };
  var propios = window.pelmoFormsTexts;
  if (propios && typeof propios === 'object') {
    Object.keys(propios).forEach(function (k) { T[k] = String(propios[k]); });
  }
  var inicio = Date.now();

  function aviso(form, texto, bien) {
    var d = document.createElement('div');
    d.className = 'elementor-message ' + (bien ? 'elementor-message-success' : 'elementor-message-danger');
    d.setAttribute('role', 'alert');
    d.textContent = texto;
    form.appendChild(d);
  }

  function preparar(form) {
    if (form.hasAttribute('data-pelmo-ready')) return;
    form.setAttribute('data-pelmo-ready', '1');
    var trampa = document.createElement('input');
    trampa.type = 'text';
    trampa.name = 'website';
    trampa.tabIndex = -1;
    trampa.autocomplete = 'off';
    trampa.setAttribute('aria-hidden', 'true');
    trampa.style.cssText = 'position:absolute;left:-10000px;top:auto;width:1px;height:1px;overflow:hidden';
    form.appendChild(trampa);
    form.addEventListener('submit', function (ev) { enviar(ev, form); });
  }

  function enviar(ev, form) {
    ev.preventDefault();
    form.querySelectorAll('.elementor-message').forEach(function (m) { m.remove(); });
    var cuerpo = new URLSearchParams();
    new FormData(form).forEach(function (v, k) { if (typeof v === 'string') cuerpo.append(k, v); });
    cuerpo.append('page', location.pathname);
    cuerpo.append('t', String(Date.now() - inicio));
    var boton = form.querySelector('[type=submit], button:not([type])');
    if (boton) boton.disabled = true;
    form.classList.add('elementor-form-waiting');
    var propio = form.hasAttribute('data-pelmo-form') && form.getAttribute('action');
    var destino = propio ? form.getAttribute('action') : '/wp-admin/admin-ajax.php';
    fetch(destino, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
      body: cuerpo.toString()
    }).then(function (r) { return r.json(); }).then(function (j) {
      if (j && j.ok === true) {
        form.reset();
        aviso(form, form.getAttribute('data-pelmo-ok') || T.ok, true);
      } else {
        var propio = j && Object.prototype.hasOwnProperty.call(T, j.error);
        aviso(form, propio ? T[j.error] : T.fail, false);
      }
    }).catch(function () {
      aviso(form, T.fail, false);
    }).then(function () {
      if (boton) boton.disabled = false;
      form.classList.remove('elementor-form-waiting');
    });
  }

  function listo() {
    document.querySelectorAll('form.elementor-form, form[data-pelmo-form]').forEach(preparar);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', listo);
  else listo();
})();
