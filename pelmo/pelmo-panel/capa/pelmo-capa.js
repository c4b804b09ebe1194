// The in-place editing layer of a mirror page. The page itself is the editor; every change is
// kept as a record that the panel replays on the file (element paths count what the panel
// counts), so the browser and the file pass through the same states. Server texts are shown
// as text only; nothing here depends on a library.
(function () {
  "use strict";
  var datos = JSON.parse(document.getElementById("pelmo-datos").textContent);
  var T = datos.t || {};
  var digest = datos.digest;
  var BLOQUES = "p,div,h1,h2,h3,h4,h5,h6,li,ul,ol,table,tr,section,article,header,footer,nav,figure,form,blockquote,pre,aside,main".split(",");
  var NO_TEXTO = "script,style,img,input,textarea,select,button,svg,video,iframe,br,hr".split(",");
  var CLASES = ["pelmo-editable", "pelmo-activo", "pelmo-tocado", "pelmo-img", "pelmo-sel"];

  function t(k, n) {
    var s = T[k] || k;
    return n === undefined ? s : s.replace("{n}", String(n));
  }
  function nombre(el) { return el.localName || ""; }
  function capa(el) { return !!(el && el.closest && el.closest("[data-pelmo]")); }
  function hecho(tag, attrs, texto) {
    var e = document.createElement(tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (texto !== undefined) e.textContent = texto;
    return e;
  }
  // A control named only by a symbol also gets an accessible name.
  function boton(id, simbolo, titulo, clase) {
    var b = hecho("button", { type: "button" }, simbolo);
    if (id) b.id = id;
    if (titulo) { b.title = titulo; b.setAttribute("aria-label", titulo); }
    if (clase) b.className = clase;
    return b;
  }

  // ---- Element paths: what `aplicar` counts on the file.
  function cuentan(el) { return nombre(el) !== "script" && !el.hasAttribute("data-pelmo"); }
  function hijos(el) {
    var r = [];
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) if (cuentan(c)) r.push(c);
    return r;
  }
  function camino(el) {
    var r = [];
    while (el && el !== document.body) {
      var padre = el.parentElement;
      if (!padre || !cuentan(el)) return null;
      r.unshift(hijos(padre).indexOf(el));
      el = padre;
    }
    return el === document.body ? r : null;
  }
  function relativo(raiz, el) {
    var r = [];
    while (el !== raiz) {
      r.unshift(Array.prototype.indexOf.call(el.parentElement.children, el));
      el = el.parentElement;
    }
    return r;
  }
  function bajar(raiz, ruta) {
    var el = raiz;
    for (var i = 0; el && i < ruta.length; i++) el = el.children[ruta[i]];
    return el;
  }

  // ---- What can be edited as text.
  function esBloque(el) { return BLOQUES.indexOf(nombre(el)) >= 0; }
  function tieneBloque(el) { return !!el.querySelector(BLOQUES.join(",")); }
  function esListaTexto(el) {
    var n = nombre(el);
    if ((n !== "ul" && n !== "ol") || !el.children.length) return false;
    for (var c = el.firstElementChild; c; c = c.nextElementSibling)
      if (nombre(c) !== "li" || tieneBloque(c)) return false;
    return true;
  }
  function esHoja(el) {
    if (capa(el) || NO_TEXTO.indexOf(nombre(el)) >= 0) return false;
    if (!el.textContent.trim()) return false;
    return esListaTexto(el) || !tieneBloque(el);
  }
  function hojaDe(el) {
    for (; el && el !== document.body; el = el.parentElement) {
      if (nombre(el) === "li" && el.parentElement && esListaTexto(el.parentElement)) return el.parentElement;
      if (esHoja(el)) return el;
    }
    return null;
  }

  // ---- State.
  var tocados = new Map();
  var ops = [];
  var activo = null, sel = null, origen = null;
  var cambiosPaleta = {}, cambiosFuentes = {};

  function pendientes() { return tocados.size + ops.length; }
  function tocar(el, attr, valor) {
    var r = tocados.get(el);
    if (!r) { r = { html: false, attrs: {} }; tocados.set(el, r); }
    if (attr === undefined) r.html = true;
    else r.attrs[attr] = valor;
    el.classList.add("pelmo-tocado");
    refrescar();
  }

  // ---- The bar.
  var bar = hecho("div", { id: "pelmo-bar", "data-pelmo": "" });
  bar.appendChild(hecho("strong", {}, "pelmo"));
  bar.appendChild(hecho("span", { class: "pelmo-ruta" }, datos.page));
  var bGuardar = boton("pelmo-guardar", t("save"), "", "pelmo-primario");
  var bDescartar = boton("pelmo-descartar", t("discard"));
  bGuardar.disabled = bDescartar.disabled = true;
  bar.appendChild(bGuardar);
  bar.appendChild(bDescartar);

  var enlace = hecho("label", { id: "pelmo-enlace", hidden: "" }, t("link") + " ");
  var href = hecho("input", { id: "pelmo-href", type: "text" });
  enlace.appendChild(href);
  bar.appendChild(enlace);

  var imagen = hecho("label", { id: "pelmo-imagen", hidden: "" }, t("image") + " ");
  var src = hecho("input", { id: "pelmo-src", type: "text" });
  var archivo = hecho("input", { id: "pelmo-archivo", type: "file", accept: "image/*", multiple: "" });
  archivo.title = t("images");
  archivo.setAttribute("aria-label", t("images"));
  imagen.appendChild(src);
  imagen.appendChild(archivo);
  bar.appendChild(imagen);

  var formato = hecho("span", { id: "pelmo-formato", hidden: "" });
  [["bold", "B", "bold"], ["italic", "I", "italic"], ["link", "🔗", "link"], ["ul", "•≡", "ul"], ["ol", "1≡", "ol"],
   ["h2", "H2", "h2"], ["h3", "H3", "h3"], ["p", "¶", "para"], ["blockquote", "❝", "quote"]].forEach(function (f) {
    var b = boton("", f[1], t(f[2]));
    b.setAttribute("data-fmt", f[0]);
    formato.appendChild(b);
  });
  var colores = hecho("span", { id: "pelmo-colores", title: t("colors") });
  formato.appendChild(colores);
  var bLimpiar = boton("", "⌫", t("clear"));
  bLimpiar.setAttribute("data-fmt", "clear");
  formato.appendChild(bLimpiar);
  bar.appendChild(formato);

  var estructura = hecho("span", { id: "pelmo-estructura", hidden: "" });
  var bPadre = boton("pelmo-padre", "⬑", t("parent"));
  var selNombre = hecho("code", { id: "pelmo-sel-nombre" });
  var bHijo = boton("pelmo-hijo", "⬎", t("child"));
  var bDup = boton("pelmo-dup", "⧉", t("duplicate"));
  var bArriba = boton("pelmo-arriba", "↑", t("up"));
  var bAbajo = boton("pelmo-abajo", "↓", t("down"));
  var bBorrar = boton("pelmo-borrar", "✕", t("remove"));
  [bPadre, selNombre, bHijo, bDup, bArriba, bAbajo, bBorrar].forEach(function (e) { estructura.appendChild(e); });
  bar.appendChild(estructura);

  var publicar = null;
  if (datos.publish) {
    publicar = hecho("a", { id: "pelmo-publicar", href: datos.publish, hidden: "" }, t("publishNow"));
    bar.appendChild(publicar);
  }
  var bPaleta = boton("pelmo-paleta-btn", "🎨", t("palette"));
  bar.appendChild(bPaleta);
  var estado = hecho("span", { id: "pelmo-estado", class: "pelmo-estado", role: "status" }, t("hint"));
  bar.appendChild(estado);
  bar.appendChild(hecho("a", { href: "/_/" }, t("back")));
  document.body.appendChild(bar);

  function decir(texto, clase) {
    estado.textContent = texto;
    estado.className = "pelmo-estado" + (clase ? " " + clase : "");
  }
  function refrescar() {
    var n = pendientes();
    bGuardar.disabled = bDescartar.disabled = n === 0;
    if (n > 0) decir(t("changes", n));
  }

  // ---- Start-up marks.
  Array.prototype.forEach.call(document.body.querySelectorAll("*"), function (el) {
    if (capa(el)) return;
    if (nombre(el) === "img") el.classList.add("pelmo-img");
    else if (esHoja(el)) el.classList.add("pelmo-editable");
  });

  // ---- Colours.
  function hex2(n) { return (n < 16 ? "0" : "") + n.toString(16); }
  function canon(c) { return "#" + hex2(c.r) + hex2(c.g) + hex2(c.b); }
  function leerColor(s) {
    s = String(s || "").trim();
    var m = /^#([0-9a-f]{3,8})$/i.exec(s);
    if (m) {
      var h = m[1];
      if (h.length === 3 || h.length === 4) h = h.replace(/./g, "$&$&");
      if (h.length !== 6 && h.length !== 8) return null;
      return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16),
               a: h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1 };
    }
    m = /^rgba?\(([^)]*)\)$/i.exec(s);
    if (!m) return null;
    var partes = m[1].split("/");
    var cs = partes[0].trim().split(/[\s,]+/).filter(Boolean);
    var alfa = partes.length > 1 ? partes[1].trim() : cs[3];
    if (cs.length < 3) return null;
    function canal(v) {
      var x = /%$/.test(v) ? Math.round(parseFloat(v) * 2.55) : Math.round(parseFloat(v));
      return Math.max(0, Math.min(255, isNaN(x) ? 0 : x));
    }
    var a = 1;
    if (alfa !== undefined) a = /%$/.test(alfa) ? parseFloat(alfa) / 100 : parseFloat(alfa);
    if (isNaN(a)) a = 1;
    return { r: canal(cs[0]), g: canal(cs[1]), b: canal(cs[2]), a: a };
  }
  // Colour tokens of a declaration value whose canonical form is `viejo`, written as `nuevo`.
  function cambiarColores(valor, viejo, nuevo) {
    return valor.replace(/#[0-9a-fA-F]{3,8}(?![0-9a-zA-Z_-])|rgba?\([^)]*\)/g, function (tok) {
      var c = leerColor(tok);
      if (!c || canon(c) !== viejo) return tok;
      if (tok[0] === "#") {
        var h = tok.slice(1);
        if (h.length === 8) return nuevo + h.slice(6);
        if (h.length === 4) return nuevo + h[3] + h[3];
        return nuevo;
      }
      var n = leerColor(nuevo);
      return c.a < 1 ? "rgba(" + n.r + ", " + n.g + ", " + n.b + ", " + c.a + ")" : "rgb(" + n.r + ", " + n.g + ", " + n.b + ")";
    });
  }
  function hojasDePagina(f) {
    Array.prototype.forEach.call(document.styleSheets, function (hoja) {
      if (hoja.ownerNode && capa(hoja.ownerNode)) return;
      var reglas;
      try { reglas = hoja.cssRules; } catch (e) { return; }
      (function recorrer(lista) {
        if (!lista) return;
        Array.prototype.forEach.call(lista, function (r) {
          if (r.type === 5) return;  // @font-face
          if (r.style) f(r.style);
          if (r.cssRules) recorrer(r.cssRules);
        });
      })(reglas);
    });
    Array.prototype.forEach.call(document.body.querySelectorAll("[style]"), function (el) {
      if (!capa(el)) f(el.style);
    });
  }
  function cambiarDeclaraciones(estilo, elegir, cambiar) {
    for (var i = estilo.length - 1; i >= 0; i--) {
      var prop = estilo[i];
      if (!elegir(prop)) continue;
      var v = estilo.getPropertyValue(prop), n = cambiar(v);
      if (n !== v) estilo.setProperty(prop, n, estilo.getPropertyPriority(prop));
    }
  }
  function previsualizarColor(viejo, nuevo) {
    hojasDePagina(function (st) {
      cambiarDeclaraciones(st, function () { return true; }, function (v) { return cambiarColores(v, viejo, nuevo); });
    });
  }

  // The site colours for the colour buttons.
  (function () {
    var vistos = [];
    var els = [document.body].concat(Array.prototype.slice.call(
      document.body.querySelectorAll("h1,h2,h3,a,strong,.elementor-button,.btn,[class*=button]"), 0, 300));
    els.forEach(function (el) {
      if (vistos.length >= 7 || capa(el)) return;
      var c = leerColor(getComputedStyle(el).color);
      if (!c || c.a < 0.5) return;
      var h = canon(c);
      if (vistos.indexOf(h) < 0) vistos.push(h);
    });
    vistos.forEach(function (h) {
      var b = boton("", "", h, "pelmo-color");
      b.style.background = h;
      b.setAttribute("data-color", h);
      colores.appendChild(b);
    });
  })();

  // ---- Activation and selection.
  function desactivar() {
    if (!activo) return;
    activo.classList.remove("pelmo-activo");
    activo.removeAttribute("contenteditable");
    activo = null;
    formato.hidden = enlace.hidden = imagen.hidden = true;
  }
  function seleccionar(el) {
    if (sel) sel.classList.remove("pelmo-sel");
    sel = el;
    estructura.hidden = !el;
    if (!el) return;
    el.classList.add("pelmo-sel");
    var clase = Array.prototype.filter.call(el.classList, function (c) { return c.indexOf("pelmo-") !== 0; })[0];
    selNombre.textContent = nombre(el) + (clase ? "." + clase : "");
  }
  function activar(el) {
    desactivar();
    activo = el;
    el.classList.add("pelmo-activo");
    origen = el;
    seleccionar(el);
    var a = el.closest("a");
    enlace.hidden = !a;
    if (a) href.value = a.getAttribute("href") || "";
    imagen.hidden = nombre(el) !== "img";
    if (!imagen.hidden) src.value = el.getAttribute("src") || "";
  }
  function editar(el) {
    activar(el);
    el.setAttribute("contenteditable", "true");
    formato.hidden = false;
    el.focus();
  }
  function dentroDeControles(el) { return !!(el.closest && el.closest("#pelmo-bar,#pelmo-paleta")); }

  document.addEventListener("click", function (ev) {
    var el = ev.target;
    if (!(el instanceof Element) || dentroDeControles(el) || capa(el)) return;
    if (activo && activo.contains(el) && activo.isContentEditable) {
      if (el.closest("a")) ev.preventDefault();
      return;
    }
    if (nombre(el) === "img") {
      ev.preventDefault();
      activar(el);
      return;
    }
    var hoja = hojaDe(el);
    if (!hoja) {
      if (el.closest("a")) ev.preventDefault();
      desactivar();
      origen = el;
      seleccionar(el === document.body ? null : el);
      return;
    }
    ev.preventDefault();
    editar(hoja);
  }, true);
  document.addEventListener("input", function (ev) {
    if (activo && activo.contains(ev.target) && !dentroDeControles(ev.target)) tocar(activo);
  }, true);

  // ---- Links and images.
  href.addEventListener("change", function () {
    var a = activo && activo.closest("a");
    if (!a) return;
    if (direccionMala(href.value)) {
      href.value = a.getAttribute("href") || "";
      decir(t("failed"), "pelmo-mal");
      return;
    }
    a.setAttribute("href", href.value);
    tocar(a, "href", href.value);
  });
  var RE_IMAGEN = /\.(jpe?g|png|webp|gif|avif)([?#].*)?$/i;
  function ponerImagen(img, direccion) {
    img.setAttribute("src", direccion);
    tocar(img, "src", direccion);
    ["srcset", "data-src", "data-srcset", "sizes"].forEach(function (n) {
      img.removeAttribute(n);
      tocar(img, n, null);
    });
    var a = img.closest("a");
    if (a && RE_IMAGEN.test(a.getAttribute("href") || "")) {
      a.setAttribute("href", direccion);
      tocar(a, "href", direccion);
    }
  }
  src.addEventListener("change", function () {
    if (activo && nombre(activo) === "img") ponerImagen(activo, src.value);
  });
  archivo.addEventListener("change", function () {
    var img = activo && nombre(activo) === "img" ? activo : null;
    var archivos = Array.prototype.slice.call(archivo.files);
    archivo.value = "";
    if (!img || !archivos.length) return;
    var item = sel && sel !== img && sel.contains(img) ? sel : img;
    var dentro = item === img ? [] : relativo(item, img);
    var ultimo = item, subidos = 0;
    decir(t("uploading"));
    (function siguiente(i) {
      if (i >= archivos.length) {
        decir(t("uploaded") + (subidos > 1 ? " (" + subidos + ")" : ""), "pelmo-bien");
        return;
      }
      var fd = new FormData();
      fd.append("csrf", datos.csrf);
      fd.append("file", archivos[i]);
      fetch("/_/media?json=1", { method: "POST", body: fd, credentials: "same-origin" })
        .then(function (r) { return r.json(); })
        .then(function (j) {
          if (!j || !j.path) { decir((j && j.error) || t("failed"), "pelmo-mal"); return; }
          var destino = img;
          if (i > 0) {
            ultimo = duplicar(ultimo);
            destino = ultimo === img ? img : bajar(ultimo, dentro);
          }
          if (destino) ponerImagen(destino, j.path);
          subidos++;
          siguiente(i + 1);
        })
        .catch(function () { decir(t("failed"), "pelmo-mal"); });
    })(0);
  });

  // ---- Formatting.
  function rangoEn(el) {
    var s = getSelection();
    if (!s.rangeCount) return null;
    var r = s.getRangeAt(0);
    return el.contains(r.commonAncestorContainer) ? r : null;
  }
  function negritaDe(nodo, el) {
    for (var n = nodo; n && n !== el; n = n.parentNode)
      if (n.nodeType === 1 && (nombre(n) === "b" || nombre(n) === "strong")) return n;
    return null;
  }
  function negrita() {
    var r = activo && rangoEn(activo);
    if (!r) return;
    var a = negritaDe(r.startContainer, activo), b = negritaDe(r.endContainer, activo);
    var s = getSelection();
    if (a && a === b) {
      var nuevo = document.createRange();
      var primero = a.firstChild, ultimoHijo = a.lastChild;
      while (a.firstChild) a.parentNode.insertBefore(a.firstChild, a);
      a.parentNode.removeChild(a);
      if (primero) { nuevo.setStartBefore(primero); nuevo.setEndAfter(ultimoHijo); s.removeAllRanges(); s.addRange(nuevo); }
    } else if (!r.collapsed) {
      var strong = document.createElement("strong");
      strong.appendChild(r.extractContents());
      r.insertNode(strong);
      var otro = document.createRange();
      otro.selectNodeContents(strong);
      s.removeAllRanges();
      s.addRange(otro);
    }
    tocar(activo);
  }
  function direccionMala(d) { return /^\s*(javascript|vbscript|data):/i.test(d); }
  var LISTAS = ["ul", "ol"], CAMBIABLES = ["p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "ul", "ol"];
  function lineas(el) {
    var r = [], actual = "";
    Array.prototype.forEach.call(el.childNodes, function (n) {
      if (n.nodeType === 1 && nombre(n) === "br") { r.push(actual); actual = ""; }
      else actual += n.nodeType === 1 ? n.outerHTML : escapar(n.textContent);
    });
    r.push(actual);
    return r.map(function (l) { return l.trim(); }).filter(Boolean);
  }
  function reetiquetar(tag) {
    if (!activo) return;
    var viejo = activo, de = nombre(viejo);
    if (CAMBIABLES.indexOf(de) < 0) { decir(t("notBlock"), "pelmo-mal"); return; }
    if (de === tag) return;
    var ruta = camino(viejo);
    if (!ruta || !ruta.length) return;
    var nuevo = document.createElement(tag);
    Array.prototype.forEach.call(viejo.attributes, function (a) {
      if (a.name !== "contenteditable") nuevo.setAttribute(a.name, a.value);
    });
    var convertido = false;
    var desde = LISTAS.indexOf(de) >= 0, hacia = LISTAS.indexOf(tag) >= 0;
    if (!desde && hacia) {
      nuevo.innerHTML = lineas(viejo).map(function (l) { return "<li>" + l + "</li>"; }).join("");
      convertido = true;
    } else if (desde && !hacia) {
      nuevo.innerHTML = Array.prototype.map.call(viejo.children, function (li) { return li.innerHTML; }).join("<br>");
      convertido = true;
    } else {
      while (viejo.firstChild) nuevo.appendChild(viejo.firstChild);
    }
    desactivar();
    viejo.parentNode.replaceChild(nuevo, viejo);
    ops.push({ path: ruta, op: "retag", tag: tag });
    var r = tocados.get(viejo);
    tocados.delete(viejo);
    if (r) tocados.set(nuevo, r);
    if (convertido) tocar(nuevo);
    refrescar();
    editar(nuevo);
  }
  formato.addEventListener("mousedown", function (ev) {
    var b = ev.target.closest("button");
    if (!b || !activo) return;
    ev.preventDefault();
    var f = b.getAttribute("data-fmt"), color = b.getAttribute("data-color");
    if (color) {
      document.execCommand("styleWithCSS", false, true);
      document.execCommand("foreColor", false, color);
      document.execCommand("styleWithCSS", false, false);
      tocar(activo);
    } else if (f === "bold") negrita();
    else if (f === "italic") { document.execCommand("italic"); tocar(activo); }
    else if (f === "clear") { document.execCommand("removeFormat"); document.execCommand("unlink"); tocar(activo); }
    else if (f === "link") {
      var d = prompt(t("linkPrompt"), "https://");
      if (!d) return;
      if (direccionMala(d)) { decir(t("failed"), "pelmo-mal"); return; }
      document.execCommand("createLink", false, d.trim());
      tocar(activo);
    } else if (f) reetiquetar(f);
  });
  formato.addEventListener("click", function (ev) { ev.preventDefault(); });

  // ---- Paste: inline formatting kept, blocks made lines.
  function escapar(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }
  var FUERA = "script,style,meta,link,title,xml,iframe,object,embed,svg,img,template,noscript".split(",");
  var EN_LINEA = "b,strong,i,em,u,s,a,sub,sup,code,mark,small".split(",");
  var CORTAN = "p,div,h1,h2,h3,h4,h5,h6,li,blockquote,pre,tr,dt,dd,table,ul,ol".split(",");
  function limpiar(nodo) {
    var r = "";
    Array.prototype.forEach.call(nodo.childNodes, function (n) {
      if (n.nodeType === 3) { r += escapar(n.textContent); return; }
      if (n.nodeType !== 1) return;
      var tag = n.localName.toLowerCase();
      if (tag.indexOf(":") >= 0 || FUERA.indexOf(tag) >= 0) return;
      if (tag === "br") { r += "<br>"; return; }
      var dentro = limpiar(n);
      if (EN_LINEA.indexOf(tag) >= 0) {
        if (tag === "a") {
          var h = n.getAttribute("href");
          r += !h || direccionMala(h) ? dentro : '<a href="' + escapar(h) + '">' + dentro + "</a>";
        } else r += "<" + tag + ">" + dentro + "</" + tag + ">";
      } else if (tag === "span") {
        var peso = n.style.fontWeight, grueso = peso === "bold" || parseInt(peso, 10) >= 600;
        if (grueso) r += "<b>" + dentro + "</b>";
        else if (n.style.fontStyle === "italic") r += "<i>" + dentro + "</i>";
        else r += dentro;
      } else {
        r += dentro;
        if (CORTAN.indexOf(tag) >= 0) r += "<br>";
      }
    });
    return r;
  }
  function limpiarPegado(html) {
    var doc = new DOMParser().parseFromString(html, "text/html");
    return limpiar(doc.body).replace(/^(\s*<br>)+/, "").replace(/(<br>\s*)+$/, "");
  }
  document.addEventListener("paste", function (ev) {
    if (!activo || !activo.isContentEditable || !activo.contains(ev.target)) return;
    var cd = ev.clipboardData;
    var html = cd.getData("text/html");
    ev.preventDefault();
    if (html) document.execCommand("insertHTML", false, limpiarPegado(html));
    else document.execCommand("insertText", false, cd.getData("text/plain"));
    tocar(activo);
  }, true);

  // ---- Structure operations.
  function hermanos(el) {
    return Array.prototype.filter.call(el.parentElement.children, cuentan);
  }
  function duplicar(el) {
    var ruta = camino(el);
    if (!ruta || !ruta.length) return el;
    ops.push({ path: ruta, op: "duplicate" });
    var copia = el.cloneNode(true);
    [copia].concat(Array.prototype.slice.call(copia.querySelectorAll("*"))).forEach(function (c) {
      c.classList.remove("pelmo-sel", "pelmo-activo");
      c.removeAttribute("contenteditable");
    });
    el.parentNode.insertBefore(copia, el.nextSibling);
    tocados.forEach(function (r, tocado) {
      if (!el.contains(tocado)) return;
      var en = tocado === el ? copia : bajar(copia, relativo(el, tocado));
      if (en) tocados.set(en, { html: r.html, attrs: Object.assign({}, r.attrs) });
    });
    refrescar();
    return copia;
  }
  bPadre.addEventListener("click", function () {
    if (sel && sel.parentElement && sel.parentElement !== document.body) seleccionar(sel.parentElement);
  });
  bHijo.addEventListener("click", function () {
    if (!sel || !origen || origen === sel || !sel.contains(origen)) return;
    var el = origen;
    while (el.parentElement !== sel) el = el.parentElement;
    seleccionar(el);
  });
  bDup.addEventListener("click", function () {
    if (!sel) return;
    desactivar();
    seleccionar(duplicar(sel));
  });
  function mover(arriba) {
    if (!sel) return;
    var ruta = camino(sel);
    if (!ruta || !ruta.length) return;
    var hs = hermanos(sel), i = hs.indexOf(sel), otro = hs[arriba ? i - 1 : i + 1];
    if (!otro) return;
    ops.push({ path: ruta, op: arriba ? "move_up" : "move_down" });
    otro.parentNode.insertBefore(sel, arriba ? otro : otro.nextSibling);
    refrescar();
  }
  bArriba.addEventListener("click", function () { mover(true); });
  bAbajo.addEventListener("click", function () { mover(false); });
  bBorrar.addEventListener("click", function () {
    if (!sel) return;
    var ruta = camino(sel);
    if (!ruta || !ruta.length) return;
    ops.push({ path: ruta, op: "delete" });
    tocados.forEach(function (r, tocado) { if (sel.contains(tocado)) tocados.delete(tocado); });
    if (activo && sel.contains(activo)) desactivar();
    sel.parentNode.removeChild(sel);
    seleccionar(null);
    refrescar();
  });

  // ---- Saving.
  function limpioDe(el) {
    var c = el.cloneNode(true);
    Array.prototype.forEach.call(c.querySelectorAll("[data-pelmo]"), function (x) { x.remove(); });
    [c].concat(Array.prototype.slice.call(c.querySelectorAll("*"))).forEach(function (x) {
      x.removeAttribute("contenteditable");
      CLASES.forEach(function (k) { x.classList.remove(k); });
      if (x.getAttribute("class") === "") x.removeAttribute("class");
    });
    return c.innerHTML;
  }
  function guardar() {
    if (!pendientes()) return;
    desactivar();
    seleccionar(null);
    var cambios = ops.slice(), perdido = false;
    tocados.forEach(function (r, el) {
      var ruta = camino(el);
      if (!ruta) { perdido = true; return; }
      var c = { path: ruta };
      if (r.html) c.html = limpioDe(el);
      var attrs = Object.keys(r.attrs).map(function (k) { return [k, r.attrs[k]]; });
      if (attrs.length) c.attrs = attrs;
      cambios.push(c);
    });
    if (perdido) { decir(t("failed"), "pelmo-mal"); return; }
    decir(t("saving"));
    fetch("/_/edit", {
      method: "POST", credentials: "same-origin", headers: { "content-type": "application/json" },
      body: JSON.stringify({ csrf: datos.csrf, page: datos.page, digest: digest, changes: cambios })
    }).then(function (r) {
      return r.json().then(function (j) { return { estado: r.status, j: j }; }, function () { return { estado: r.status, j: {} }; });
    }).then(function (x) {
      if (x.estado === 200 && x.j.ok) {
        digest = x.j.digest;
        tocados.forEach(function (r, el) { el.classList.remove("pelmo-tocado"); });
        tocados.clear();
        ops = [];
        refrescar();
        decir(t("saved"), "pelmo-bien");
        if (publicar) publicar.hidden = false;
      } else if (x.estado === 409) decir(t("conflict"), "pelmo-mal");
      else decir(x.j.error || t("failed"), "pelmo-mal");
    }).catch(function () { decir(t("failed"), "pelmo-mal"); });
  }
  bGuardar.addEventListener("click", guardar);
  bDescartar.addEventListener("click", function () { location.reload(); });
  document.addEventListener("keydown", function (ev) {
    if (!(ev.ctrlKey || ev.metaKey)) return;
    if (ev.key === "s") { ev.preventDefault(); guardar(); }
    else if ((ev.key === "b" || ev.key === "B") && activo && activo.isContentEditable) { ev.preventDefault(); negrita(); }
  }, true);
  window.addEventListener("beforeunload", function (ev) {
    if (pendientes()) { ev.preventDefault(); ev.returnValue = ""; }
  });

  // ---- Contrast.
  function lum(c) {
    function l(v) { v /= 255; return v < 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); }
    return 0.2126 * l(c.r) + 0.7152 * l(c.g) + 0.0722 * l(c.b);
  }
  function textoPropio(el) {
    for (var n = el.firstChild; n; n = n.nextSibling) if (n.nodeType === 3 && n.textContent.trim()) return true;
    return false;
  }
  function visible(el, cs) {
    if (cs.display === "none" || cs.visibility === "hidden" || cs.opacity === "0") return false;
    var r = el.getBoundingClientRect();
    if (r.width <= 2 || r.height <= 2) return false;
    return !/^rect\(\s*0(px)?[\s,]+0(px)?[\s,]+0(px)?[\s,]+0(px)?\s*\)$/.test(cs.clip);
  }
  var marcados = [];
  function contraste() {
    var grupos = {}, sinMedir = 0;
    Array.prototype.forEach.call(document.body.querySelectorAll("*"), function (el) {
      if (capa(el) || ["script", "style", "noscript", "option"].indexOf(nombre(el)) >= 0 || !textoPropio(el)) return;
      var cs = getComputedStyle(el);
      if (!visible(el, cs)) return;
      var fondo = null;
      for (var a = el; a; a = a.parentElement) {
        var ca = getComputedStyle(a);
        if (ca.backgroundImage && ca.backgroundImage !== "none") { sinMedir++; return; }
        var b = leerColor(ca.backgroundColor);
        if (b && b.a >= 0.5) { fondo = b; break; }
      }
      fondo = fondo || { r: 255, g: 255, b: 255, a: 1 };
      var f = leerColor(cs.color) || { r: 0, g: 0, b: 0, a: 1 };
      if (f.a < 1) f = { r: Math.round(f.r * f.a + fondo.r * (1 - f.a)), g: Math.round(f.g * f.a + fondo.g * (1 - f.a)),
                         b: Math.round(f.b * f.a + fondo.b * (1 - f.a)), a: 1 };
      var tam = parseFloat(cs.fontSize), peso = parseInt(cs.fontWeight, 10) || 400;
      var umbral = tam >= 24 || (tam >= 18.66 && peso >= 700) ? 3 : 4.5;
      var l1 = lum(f), l2 = lum(fondo);
      var ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
      if (ratio >= umbral) return;
      var k = canon(f) + " / " + canon(fondo);
      var g = grupos[k] || (grupos[k] = { par: k, ratio: ratio, umbral: umbral, els: [] });
      g.els.push(el);
    });
    var lista = Object.keys(grupos).map(function (k) { return grupos[k]; })
      .sort(function (a, b) { return b.els.length - a.els.length; });
    return { lista: lista, sinMedir: sinMedir };
  }
  window.pelmoContraste = function () {
    var c = contraste(), peor = "";
    var min = null;
    c.lista.forEach(function (g) { if (!min || g.ratio < min.ratio) min = g; });
    if (min) peor = min.par + " " + min.ratio.toFixed(2);
    mostrarContraste(c);
    return { pares: c.lista.length, sinMedir: c.sinMedir, peor: peor };
  };

  // ---- The palette panel.
  var panel = null, cajaContraste, muestras, bAplicar, familias, bFamilias, lineaGoogle, bTraer, listaFamilias;
  function mostrarContraste(c) {
    if (!cajaContraste) return;
    cajaContraste.textContent = "";
    var linea = hecho("p", { class: c.lista.length ? "pelmo-mal" : "pelmo-bien" },
                      c.lista.length ? t("contrastBad", c.lista.length) : t("contrastOk"));
    if (c.sinMedir) linea.textContent += " · " + t("contrastUnmeasured", c.sinMedir);
    cajaContraste.appendChild(linea);
    c.lista.slice(0, 8).forEach(function (g) {
      var p = hecho("p");
      p.appendChild(hecho("code", {}, g.par));
      p.appendChild(document.createTextNode(" " + g.ratio.toFixed(2) + " < " + g.umbral + " · " + g.els.length));
      cajaContraste.appendChild(p);
    });
    if (c.lista.length) {
      var ver = boton("pelmo-contraste-ver", t("contrastShow"));
      ver.addEventListener("click", function () {
        marcados.forEach(function (el) { el.classList.remove("pelmo-contraste"); });
        marcados = [];
        c.lista.forEach(function (g) { g.els.forEach(function (el) { el.classList.add("pelmo-contraste"); marcados.push(el); }); });
        c.lista[0].els[0].scrollIntoView({ block: "center" });
      });
      cajaContraste.appendChild(ver);
    }
  }
  function pedirJson(metodo, url, cuerpo) {
    var o = { method: metodo, credentials: "same-origin" };
    if (cuerpo) { o.headers = { "content-type": "application/json" }; o.body = JSON.stringify(cuerpo); }
    return fetch(url, o).then(function (r) { return r.json(); });
  }
  function enSerie(lista, f) {
    var suma = 0;
    return lista.reduce(function (p, x) {
      return p.then(function () {
        return f(x).then(function (j) {
          if (!j || !j.ok) throw new Error((j && j.error) || t("failed"));
          suma += j.replaced || 0;
        });
      });
    }, Promise.resolve()).then(function () { return suma; });
  }
  function coloresDePagina() {
    var n = {};
    Array.prototype.forEach.call(document.body.querySelectorAll("*"), function (el) {
      if (capa(el)) return;
      var cs = getComputedStyle(el);
      if (cs.display === "none") return;
      var cs3 = [cs.color, cs.backgroundColor];
      if (cs.borderTopStyle !== "none") cs3.push(cs.borderTopColor);
      cs3.forEach(function (v) {
        var c = leerColor(v);
        if (!c || c.a < 0.1) return;
        var h = canon(c);
        n[h] = (n[h] || 0) + 1;
      });
    });
    return n;
  }
  function cargarMuestras() {
    pedirJson("GET", "/_/palette").then(function (j) {
      var aqui = coloresDePagina();
      var lista = (j.swatches || []).map(function (s) { return { color: s.color, count: s.count, pagina: aqui[s.color] || 0 }; });
      lista.sort(function (a, b) { return (b.pagina > 0) - (a.pagina > 0) || b.pagina - a.pagina || b.count - a.count; });
      muestras.textContent = "";
      lista.slice(0, 30).forEach(function (s) {
        var fila = hecho("label", { class: "pelmo-muestra" });
        fila.title = t("paletteUse").replace("{page}", s.pagina).replace("{site}", s.count);
        var chip = hecho("span", { class: "pelmo-chip" });
        chip.style.background = s.color;
        var entrada = hecho("input", { type: "color", value: s.color });
        entrada.setAttribute("aria-label", s.color);
        var actual = s.color;
        entrada.addEventListener("input", function () {
          var nuevo = entrada.value.toLowerCase();
          previsualizarColor(actual, nuevo);
          actual = nuevo;
          if (nuevo === s.color) delete cambiosPaleta[s.color]; else cambiosPaleta[s.color] = nuevo;
          chip.style.background = nuevo;
          bAplicar.disabled = !Object.keys(cambiosPaleta).length;
          mostrarContraste(contraste());
        });
        fila.appendChild(chip);
        fila.appendChild(hecho("code", {}, s.color));
        fila.appendChild(hecho("span", {}, (s.pagina ? s.pagina + " · " : "") + s.count));
        fila.appendChild(entrada);
        muestras.appendChild(fila);
      });
    }).catch(function () { decir(t("failed"), "pelmo-mal"); });
  }
  function primeraFamilia(lista) {
    var prof = 0, q = null, actual = "";
    for (var i = 0; i < lista.length; i++) {
      var ch = lista[i];
      if (q) { if (ch === q) q = null; else actual += ch; continue; }
      if (ch === '"' || ch === "'") { q = ch; continue; }
      if (ch === "(") prof++;
      if (ch === ")") prof--;
      if (ch === "," && prof === 0) break;
      actual += ch;
    }
    return actual.trim().toLowerCase();
  }
  function familiasDePagina() {
    var n = {};
    Array.prototype.forEach.call(document.body.querySelectorAll("*"), function (el) {
      if (capa(el) || ["script", "style", "noscript"].indexOf(nombre(el)) >= 0 || !textoPropio(el)) return;
      var cs = getComputedStyle(el);
      if (cs.display === "none") return;
      var f = primeraFamilia(cs.fontFamily);
      var r = n[f] || (n[f] = { titulos: 0, texto: 0 });
      if (el.closest("h1,h2,h3,h4,h5,h6")) r.titulos++; else r.texto++;
    });
    return n;
  }
  function cambiarFamilias(valor, viejo, nuevo) {
    return valor.split(",").map(function (item) {
      var m = /^(\s*)(.*?)(\s*)$/.exec(item);
      var limpio = m[2].replace(/^["']|["']$/g, "");
      return limpio.toLowerCase() === viejo.toLowerCase() ? m[1] + '"' + nuevo + '"' + m[3] : item;
    }).join(",");
  }
  function previsualizarFamilia(viejo, nuevo) {
    hojasDePagina(function (st) {
      cambiarDeclaraciones(st, function (p) {
        return p === "font-family" || (p.indexOf("--") === 0 && /-font(-family)?$/.test(p));
      }, function (v) { return cambiarFamilias(v, viejo, nuevo); });
    });
  }
  function noEncontradas(j) {
    return j.missing && j.missing.length ? " · " + t("fontsNotFound", j.missing.length) + " " + j.missing.join(", ") : "";
  }
  function cargarFamilias() {
    pedirJson("GET", "/_/fonts").then(function (j) {
      listaFamilias.textContent = "";
      var aqui = familiasDePagina();
      var lista = (j.families || []).map(function (f, i) {
        var u = aqui[String(f.family).toLowerCase()], n = u ? u.titulos + u.texto : 0;
        return { f: f, i: i, n: n, rol: u ? (u.titulos >= u.texto ? "titles" : "text") : null };
      });
      lista.forEach(function (x) { listaFamilias.appendChild(hecho("option", { value: x.f.family })); });
      lista = lista.filter(function (x) { return x.f.roles && Object.keys(x.f.roles).length; });
      lista.sort(function (a, b) { return b.n - a.n || a.i - b.i; });
      familias.textContent = "";
      lista.slice(0, 12).forEach(function (x) {
        var f = x.f;
        var fila = hecho("label", { class: "pelmo-familia" });
        fila.title = t(f.local ? "fontsLocal" : f.google ? "fontsFromGoogle" : f.system ? "fontsSystem" : "fontsMissing");
        var muestra = hecho("span", { class: "pelmo-aa" }, "Aa");
        muestra.style.fontFamily = '"' + f.family + '", sans-serif';
        var entrada = hecho("input", { type: "text", list: "pelmo-familias-lista", value: f.family });
        entrada.setAttribute("aria-label", f.family);
        var actual = f.family;
        entrada.addEventListener("change", function () {
          var nuevo = entrada.value.trim();
          if (!nuevo) { entrada.value = actual; return; }
          previsualizarFamilia(actual, nuevo);
          actual = nuevo;
          if (nuevo === f.family) delete cambiosFuentes[f.family]; else cambiosFuentes[f.family] = nuevo;
          muestra.style.fontFamily = '"' + nuevo + '", sans-serif';
          bFamilias.disabled = !Object.keys(cambiosFuentes).length;
        });
        var rol = x.rol === "titles" ? t("fontsTitles") : x.rol === "text" ? t("fontsText") : t("fontsOther");
        if (!f.local && !f.google && !f.system) rol += " ⚠";
        fila.appendChild(muestra);
        fila.appendChild(entrada);
        fila.appendChild(hecho("span", {}, rol + " " + (x.n ? x.n + " · " : "") + f.count));
        familias.appendChild(fila);
      });
      lineaGoogle.textContent = j.google ? t("fontsGoogleLeft", j.google) : t("fontsGoogleNone");
    }).catch(function () { decir(t("failed"), "pelmo-mal"); });
  }
  function abrirPaleta() {
    if (panel) {
      panel.hidden = !panel.hidden;
      if (!panel.hidden) mostrarContraste(contraste());
      return;
    }
    panel = hecho("div", { id: "pelmo-paleta", "data-pelmo": "" });
    panel.appendChild(hecho("h2", {}, t("palette")));
    cajaContraste = hecho("div", { id: "pelmo-contraste" });
    muestras = hecho("div", { id: "pelmo-muestras" });
    bAplicar = boton("pelmo-paleta-aplicar", t("paletteApply"), "", "pelmo-primario");
    bAplicar.disabled = true;
    familias = hecho("div", { id: "pelmo-familias" });
    listaFamilias = hecho("datalist", { id: "pelmo-familias-lista" });
    bFamilias = boton("pelmo-familias-aplicar", t("fontsApply"), "", "pelmo-primario");
    bFamilias.disabled = true;
    lineaGoogle = hecho("p", { id: "pelmo-google" });
    bTraer = boton("pelmo-traer", t("fontsFetch"));
    [cajaContraste, muestras, bAplicar, hecho("h2", {}, t("fonts")), familias, listaFamilias, bFamilias, lineaGoogle, bTraer]
      .forEach(function (e) { panel.appendChild(e); });
    document.body.appendChild(panel);

    bAplicar.addEventListener("click", function () {
      if (pendientes()) { decir(t("paletteSaveFirst"), "pelmo-mal"); return; }
      decir(t("saving"));
      enSerie(Object.keys(cambiosPaleta), function (de) {
        return pedirJson("POST", "/_/palette", { csrf: datos.csrf, from: de, to: cambiosPaleta[de] });
      }).then(function (suma) {
        cambiosPaleta = {};
        decir(t("paletteApplied", suma), "pelmo-bien");
        setTimeout(function () { location.reload(); }, 900);
      }, function (e) { decir(e.message, "pelmo-mal"); });
    });
    bFamilias.addEventListener("click", function () {
      if (pendientes()) { decir(t("paletteSaveFirst"), "pelmo-mal"); return; }
      decir(t("saving"));
      var nuevos = Object.keys(cambiosFuentes).map(function (k) { return cambiosFuentes[k]; });
      enSerie(Object.keys(cambiosFuentes), function (de) {
        return pedirJson("POST", "/_/fonts", { csrf: datos.csrf, from: de, to: cambiosFuentes[de] });
      }).then(function (suma) {
        return pedirJson("POST", "/_/fonts/fetch", { csrf: datos.csrf, families: nuevos }).then(function (j) {
          var falta = noEncontradas(j || {});
          cambiosFuentes = {};
          decir(t("fontsApplied", suma) + falta, falta ? "pelmo-mal" : "pelmo-bien");
          setTimeout(function () { location.reload(); }, 900);
        });
      }).catch(function (e) { decir(e.message || t("failed"), "pelmo-mal"); });
    });
    bTraer.addEventListener("click", function () {
      if (pendientes()) { decir(t("paletteSaveFirst"), "pelmo-mal"); return; }
      bTraer.disabled = true;
      decir(t("saving"));
      pedirJson("POST", "/_/fonts/fetch", { csrf: datos.csrf, families: [] }).then(function (j) {
        if (!j || !j.ok) decir((j && j.error) || t("failed"), "pelmo-mal");
        else {
          var falta = noEncontradas(j);
          decir(t("fontsFetched", j.fonts) + falta, falta ? "pelmo-mal" : "pelmo-bien");
        }
      }).catch(function () { decir(t("failed"), "pelmo-mal"); }).then(function () {
        bTraer.disabled = false;
        cargarFamilias();
      });
    });
    cargarFamilias();
    mostrarContraste(contraste());
    cargarMuestras();
  }
  bPaleta.addEventListener("click", abrirPaleta);
})();
