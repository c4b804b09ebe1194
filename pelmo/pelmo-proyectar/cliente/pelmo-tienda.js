/* The shop in the browser: the cart in localStorage, buy forms, live stock, the cart page with
   its order form, and the return from the payment service. Every text goes in as text. */
(function () {
  'use strict';
  var CLAVE = 'pelmo-cart';
  var T = {};

  function leer() {
    try {
      var c = JSON.parse(localStorage.getItem(CLAVE) || '[]');
      return Array.isArray(c) ? c : [];
    } catch (e) { return []; }
  }
  function escribir(c) {
    try { localStorage.setItem(CLAVE, JSON.stringify(c)); } catch (e) {}
    contar();
  }
  function contar() {
    var n = leer().reduce(function (s, l) { return s + (Number(l && l.qty) || 0); }, 0);
    document.querySelectorAll('[data-pelmo-count]').forEach(function (e) { e.textContent = n > 0 ? '(' + n + ')' : ''; });
  }
  function cantidad(v) {
    var n = parseInt(v, 10);
    if (isNaN(n)) return 1;
    return Math.min(99, Math.max(1, n));
  }
  function precio(monto, decimales, moneda) {
    var d = Number(decimales) || 0;
    return (Number(monto) / Math.pow(10, d)).toFixed(d) + ' ' + moneda;
  }
  function agregar(producto, variante, n) {
    var c = leer();
    var linea = c.find(function (l) { return l.product === producto && (l.variant || '') === variante; });
    if (linea) linea.qty = Math.min(99, (Number(linea.qty) || 0) + n);
    else c.push({ product: producto, variant: variante, qty: n });
    escribir(c);
  }
  function el(etiqueta, clase, texto) {
    var e = document.createElement(etiqueta);
    if (clase) e.className = clase;
    if (texto !== undefined) e.textContent = texto;
    return e;
  }
  function texto(k) { return Object.prototype.hasOwnProperty.call(T, k) ? T[k] : ''; }
  function conOrden(t, orden) { return String(t).replace('%order%', orden); }
  function json(r) { return r.json(); }

  // Buy forms and live stock.
  document.querySelectorAll('form[data-pelmo-buy]').forEach(function (form) {
    form.addEventListener('submit', function (ev) {
      ev.preventDefault();
      var v = form.elements.namedItem('variant');
      var q = form.elements.namedItem('qty');
      agregar(form.getAttribute('data-product'), v ? v.value : '', cantidad(q ? q.value : ''));
      var hecho = form.querySelector('.pt-agregado');
      if (hecho) hecho.hidden = false;
    });
    var url = form.getAttribute('data-stock');
    if (!url) return;
    fetch(url, { cache: 'no-cache' }).then(json).then(function (j) {
      var quedan = j && j.stock && j.stock[form.getAttribute('data-product')];
      if (!quedan || typeof quedan !== 'object') return;
      var agotado = form.getAttribute('data-sold-out') || '';
      var lista = form.querySelector('select[name=variant]');
      var todo;
      if (lista) {
        Array.prototype.forEach.call(lista.options, function (o) {
          if (quedan[o.value] === 0 && !o.disabled) {
            o.disabled = true;
            o.textContent = o.textContent + ' · ' + agotado;
          }
        });
        var opciones = Array.prototype.slice.call(lista.options);
        var sel = lista.options[lista.selectedIndex];
        if (sel && sel.disabled) {
          var libre = opciones.find(function (o) { return !o.disabled; });
          if (libre) lista.value = libre.value;
        }
        todo = opciones.every(function (o) { return o.disabled; });
      } else {
        todo = quedan[''] === 0;
      }
      if (todo) {
        var b = form.querySelector('[type=submit], button:not([type])');
        if (b) { b.disabled = true; b.textContent = agotado; }
      }
    }).catch(function () {});
  });
  window.addEventListener('storage', function (ev) { if (ev.key === CLAVE || ev.key === null) contar(); });
  contar();

  // The cart page.
  var raiz = document.querySelector('[data-pelmo-cart]');
  if (!raiz) return;
  try { T = JSON.parse(document.getElementById('pelmo-shop-t').textContent) || {}; } catch (e) { T = {}; }
  var cargada = Date.now();
  var caja = el('div', 'pt-carrito-cuerpo');
  raiz.appendChild(caja);
  var consulta = new URLSearchParams(location.search);
  var checkout = raiz.getAttribute('data-checkout');

  function vaciar() { while (caja.firstChild) caja.removeChild(caja.firstChild); }
  function mostrar(e) { vaciar(); caja.appendChild(e); }
  function postear(cuerpo) {
    return fetch(checkout, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(cuerpo)
    }).then(json);
  }

  if (consulta.has('order')) {
    var orden = consulta.get('order');
    history.replaceState(null, '', location.pathname);
    if (consulta.has('cancel')) { mostrar(el('p', '', conOrden(texto('cancelled'), orden))); return; }
    mostrar(el('p', 'pt-estado', texto('verifying')));
    postear({ capture: consulta.get('token') || '' }).then(function (j) {
      if (j && j.ok === true && j.paid === true) mostrar(el('p', 'pt-listo', conOrden(texto('paid'), j.order || orden)));
      else throw new Error('not paid');
    }).catch(function () {
      mostrar(el('p', 'pt-estado pt-mal', conOrden(texto('not_paid'), orden)));
    });
    return;
  }

  fetch(raiz.getAttribute('data-catalog'), { cache: 'no-cache' }).then(json).then(function (catalogo) {
    if (!catalogo || typeof catalogo.products !== 'object') throw new Error('catalog');
    pintar(catalogo);
  }).catch(function () { mostrar(el('p', 'pt-mal', texto('err_other'))); });

  function pintar(cat) {
    var productos = cat.products;
    var p$ = function (m) { return precio(m, cat.decimals, cat.currency); };
    vaciar();
    var c = leer();
    var quedan = c.filter(function (l) { return l && Object.prototype.hasOwnProperty.call(productos, l.product); });
    if (quedan.length !== c.length) {
      escribir(quedan);
      caja.appendChild(el('p', 'pt-aviso', texto('gone')));
    }
    c = quedan;
    if (!c.length) { caja.appendChild(el('p', '', texto('empty'))); return; }

    var tabla = el('table', 'pt-carrito-tabla');
    var cabeza = tabla.createTHead().insertRow();
    ['product', 'price', 'qty', 'subtotal', ''].forEach(function (k) { cabeza.appendChild(el('th', '', k ? texto(k) : '')); });
    var cuerpo = tabla.createTBody();
    var total = 0;
    c.forEach(function (l, i) {
      var p = productos[l.product];
      var v = (p.variants || []).find(function (x) { return x.name === l.variant; });
      var unidad = v ? v.price : p.price;
      var sub = (typeof unidad === 'number' ? unidad : 0) * l.qty;
      total += sub;
      var fila = cuerpo.insertRow();
      var celda = fila.insertCell();
      var a = el('a', '', p.name);
      a.href = p.url;
      celda.appendChild(a);
      if (l.variant) celda.appendChild(el('small', '', ' · ' + l.variant));
      fila.insertCell().textContent = typeof unidad === 'number' ? p$(unidad) : '—';
      var n = el('input');
      n.type = 'number'; n.min = '1'; n.max = '99'; n.value = String(l.qty);
      n.setAttribute('aria-label', texto('qty'));
      n.addEventListener('change', function () { c[i].qty = cantidad(n.value); escribir(c); pintar(cat); });
      fila.insertCell().appendChild(n);
      fila.insertCell().textContent = p$(sub);
      var quitar = el('button', 'pt-quitar', '\u2715');
      quitar.type = 'button';
      quitar.setAttribute('aria-label', texto('remove'));
      quitar.title = texto('remove');
      quitar.addEventListener('click', function () { c.splice(i, 1); escribir(c); pintar(cat); });
      fila.insertCell().appendChild(quitar);
    });
    var pie = tabla.createTFoot().insertRow();
    var th = el('th', '', texto('total'));
    th.colSpan = 3;
    pie.appendChild(th);
    pie.appendChild(el('th', '', p$(total)));
    pie.appendChild(el('th'));
    caja.appendChild(tabla);
    caja.appendChild(el('p', 'pt-nota', texto('estimate')));
    caja.appendChild(formulario(cat, c));
  }

  function campo(form, etiqueta, control) {
    var l = el('label', '', etiqueta);
    l.appendChild(control);
    form.appendChild(l);
  }
  function entrada(tipo, nombre, auto, max) {
    var i = el('input');
    i.type = tipo; i.name = nombre; i.autocomplete = auto; i.maxLength = max;
    return i;
  }

  function formulario(cat, c) {
    var f = el('form', 'pt-pedido');
    var nombre = entrada('text', 'name', 'name', 120);
    nombre.required = true;
    campo(f, texto('name'), nombre);
    campo(f, texto('email'), entrada('email', 'email', 'email', 160));
    campo(f, texto('phone'), entrada('tel', 'phone', 'tel', 40));
    f.appendChild(el('p', 'pt-nota', texto('contact')));
    var nota = el('textarea');
    nota.name = 'note'; nota.rows = 3;
    campo(f, texto('note'), nota);
    var trampa = entrada('text', 'website', 'off', 200);
    trampa.tabIndex = -1;
    trampa.setAttribute('aria-hidden', 'true');
    trampa.style.cssText = 'position:absolute;left:-9999px';
    f.appendChild(trampa);
    var boton = el('button', 'pb-boton', texto('order'));
    boton.type = 'submit';
    f.appendChild(boton);
    var estado = el('p', 'pt-estado');
    estado.setAttribute('role', 'status');
    f.appendChild(estado);
    var ERRORES = { name: 'err_name', contact: 'err_contact', email: 'err_email', unavailable: 'err_unavailable',
                    product: 'err_product', variant: 'err_product', limite: 'err_limit' };
    function mal(t) { estado.className = 'pt-estado pt-mal'; estado.textContent = t; }
    f.addEventListener('submit', function (ev) {
      ev.preventDefault();
      estado.className = 'pt-estado';
      estado.textContent = texto('sending');
      boton.disabled = true;
      var v = function (k) { return f.elements.namedItem(k).value; };
      postear({
        items: c.map(function (l) { return { product: l.product, variant: l.variant || '', qty: l.qty }; }),
        name: v('name'), email: v('email'), phone: v('phone'), note: v('note'), website: v('website'),
        lang: raiz.getAttribute('data-lang') || '', t: Date.now() - cargada
      }).then(function (j) {
        boton.disabled = false;
        if (j && j.ok === true) { escribir([]); resultado(j); return; }
        var clave = j && Object.prototype.hasOwnProperty.call(ERRORES, j.error) ? ERRORES[j.error] : 'err_other';
        var p = j && j.product && Object.prototype.hasOwnProperty.call(cat.products, j.product) ? cat.products[j.product].name : '';
        mal(texto(clave).replace('%product%', p));
      }).catch(function () { boton.disabled = false; mal(texto('err_other')); });
    });
    return f;
  }

  function resultado(j) {
    vaciar();
    var p$ = function (m) { return precio(m, j.decimals, j.currency); };
    caja.appendChild(el('p', 'pt-listo', conOrden(texto('done'), j.order)));
    var ul = el('ul');
    (j.lines || []).forEach(function (l) {
      ul.appendChild(el('li', '', l.qty + ' × ' + l.name + (l.variant ? ' · ' + l.variant : '') + ' — ' + p$(l.subtotal)));
    });
    caja.appendChild(ul);
    var t = el('p');
    t.appendChild(el('strong', '', texto('total') + ': ' + p$(j.total)));
    caja.appendChild(t);
    if (j.pay_url || j.instructions) caja.appendChild(el('h2', '', texto('pay')));
    if (j.pay_url) {
      var p = el('p');
      var a = el('a', 'pb-boton pt-pagar', texto('paypal'));
      a.href = j.pay_url;
      p.appendChild(a);
      caja.appendChild(p);
      if (j.instructions) caja.appendChild(el('p', 'pt-nota', texto('or_instructions')));
    }
    if (j.instructions) caja.appendChild(el('p', 'pt-instrucciones', j.instructions));
  }
})();
