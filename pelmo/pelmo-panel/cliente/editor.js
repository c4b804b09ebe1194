// The blocks and theme editors: the form built from the page's data island, a live preview of
// the page in a sandboxed frame, and saves checked against the digest the page was built with.
// Every text reaches the page as a text node or a control's value, never as markup.
'use strict';
(function () {
  const datos = JSON.parse(document.getElementById('pe-datos').textContent);
  const T = datos.t;
  const bloques = datos.mode === 'blocks';

  function el(etiqueta, atributos, ...hijos) {
    const e = document.createElement(etiqueta);
    for (const [k, v] of Object.entries(atributos || {})) {
      if (typeof v === 'function') e.addEventListener(k, v);
      else if (v !== undefined && v !== null) e.setAttribute(k, String(v));
    }
    for (const h of hijos) if (h !== undefined && h !== null) e.append(h);
    return e;
  }
  function esObjeto(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // The two columns: the frame on the left, the toolbar, defects and form on the right.
  const marco = el('iframe', { class: 'pe-vista', title: T.preview, sandbox: 'allow-same-origin' });
  const guardarBoton = el('button', { type: 'button', id: 'pe-guardar', click: guardar }, T.save);
  const estadoLinea = el('span', { class: 'pe-estado', role: 'status', 'aria-live': 'polite' });
  const defectos = el('div', { class: 'pe-defectos' });
  const lado = el('div', { class: 'pe-lado' });
  const medios = el('datalist', { id: 'pe-medios' });
  for (const m of datos.media || []) medios.append(el('option', { value: m }));
  document.getElementById('pe').append(
    el('div', { class: 'pe-columnas' },
      el('div', { class: 'pe-izq' }, marco),
      el('div', { class: 'pe-der' }, el('div', { class: 'pe-barra' }, guardarBoton, estadoLinea), defectos, lado)),
    medios);

  function estado(texto, clase) {
    estadoLinea.textContent = texto;
    estadoLinea.className = 'pe-estado' + (clase ? ' ' + clase : '');
  }

  function mostrarDefectos(lista) {
    defectos.replaceChildren();
    if (!Array.isArray(lista) || lista.length === 0) return;
    const ul = el('ul');
    for (const d of lista) ul.append(el('li', {}, d.field ? d.field + ': ' + d.what : String(d.what)));
    defectos.append(el('b', {}, T.defects), ul);
  }

  // What is empty is not sent: members that clean to "", null, [] (but `blocks`) or {}.
  function vacio(v, nombre) {
    return v === '' || v === null || v === undefined ||
      (Array.isArray(v) && v.length === 0 && nombre !== 'blocks') ||
      (esObjeto(v) && Object.keys(v).length === 0);
  }
  function limpiar(v) {
    if (Array.isArray(v)) return v.map(limpiar);
    if (!esObjeto(v)) return v;
    const r = {};
    for (const k of Object.keys(v)) {
      let x = limpiar(v[k]);
      if (k === 'logo_height' && !vacio(x, k)) {
        const n = parseInt(String(x), 10);
        x = isNaN(n) || n === 0 ? '' : n;
      }
      if (!vacio(x, k)) r[k] = x;
    }
    return r;
  }

  function enviar(url, cuerpo) {
    return fetch(url, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(Object.assign({ csrf: datos.csrf }, cuerpo)),
    });
  }
  function direccion(accion) {
    if (!bloques) return '/_/theme' + accion;
    return '/_/blocks/' + encodeURIComponent(datos.type) + '/' + encodeURIComponent(datos.key) + accion +
      '?lang=' + encodeURIComponent(datos.lang);
  }
  function valores() {
    return bloques ? { blocks: limpiar(datos.blocks) } : { theme: limpiar(datos.theme) };
  }

  // Previews: one request 450 ms after the last edit; only the newest request's answer shows.
  let temporizador = null;
  let pedidas = 0;
  let pagina = null;
  let contraste = null;
  function editado() {
    estado('…');
    clearTimeout(temporizador);
    temporizador = setTimeout(vista, 450);
  }
  async function vista() {
    const n = ++pedidas;
    const cuerpo = valores();
    if (!bloques) cuerpo.page = pagina.value;
    try {
      const r = await enviar(direccion('/preview'), cuerpo);
      const j = await r.json();
      if (n !== pedidas) return;
      mostrarDefectos(j.defects);
      if (typeof j.html === 'string' && j.html !== '') marco.srcdoc = j.html;
      if (Array.isArray(j.contrast)) mostrarContraste(j.contrast);
      estado('');
    } catch (e) {
      if (n === pedidas) estado(T.failed, 'pe-mal');
    }
  }

  async function guardar() {
    estado(T.saving);
    const cuerpo = valores();
    cuerpo.digest = datos.digest;
    try {
      const r = await enviar(direccion(''), cuerpo);
      let j = {};
      try {
        j = await r.json();
      } catch (e) {
        j = {};
      }
      if (r.status === 200 && j.ok === true) {
        datos.digest = j.digest;
        estado(T.saved, 'pe-bien');
        mostrarDefectos([]);
      } else if (r.status === 409) {
        estado(T.conflict, 'pe-mal');
      } else {
        estado(j.error ? String(j.error) : T.failed, 'pe-mal');
        mostrarDefectos(j.defects);
      }
    } catch (e) {
      estado(T.failed, 'pe-mal');
    }
  }

  // Move up, move down, duplicate, delete: on a list of items or of blocks.
  function acciones(lista, i, pintar) {
    const boton = (texto, titulo, hacer) => el('button', {
      type: 'button', class: 'pe-chico', title: titulo, 'aria-label': titulo,
      click: (e) => {
        e.preventDefault();
        hacer();
        pintar();
        editado();
      },
    }, texto);
    return el('span', { class: 'pe-acciones' },
      boton('↑', T.up, () => {
        if (i > 0) [lista[i - 1], lista[i]] = [lista[i], lista[i - 1]];
      }),
      boton('↓', T.down, () => {
        if (i < lista.length - 1) [lista[i + 1], lista[i]] = [lista[i], lista[i + 1]];
      }),
      boton('⧉', T.duplicate, () => lista.splice(i + 1, 0, JSON.parse(JSON.stringify(lista[i])))),
      boton('✕', T.remove, () => lista.splice(i, 1)));
  }

  function subir(entrada) {
    const elegir = el('input', { type: 'file', accept: 'image/*' });
    elegir.addEventListener('change', async () => {
      if (!elegir.files.length) return;
      const forma = new FormData();
      forma.append('csrf', datos.csrf);
      forma.append('file', elegir.files[0]);
      try {
        const r = await fetch('/_/media?json=1', { method: 'POST', credentials: 'same-origin', body: forma });
        const j = await r.json();
        if (typeof j.path === 'string') {
          const nombre = j.path.split('/').pop();
          medios.append(el('option', { value: nombre }));
          entrada.value = nombre;
          entrada.dispatchEvent(new Event('input', { bubbles: true }));
        } else {
          estado(j.error ? String(j.error) : T.failed, 'pe-mal');
        }
      } catch (e) {
        estado(T.failed, 'pe-mal');
      }
    });
    elegir.click();
  }

  // One field of a block, an item or the theme, bound to `objeto[desc.name]`.
  function campo(objeto, desc) {
    const nombre = desc.name;
    const rotulo = nombre + (desc.required ? ' *' : '');
    if (desc.data === 'items') return lista(objeto, desc, rotulo);
    const actual = objeto[nombre];
    const texto = actual === undefined || actual === null ? '' : String(actual);
    const poner = (v) => {
      objeto[nombre] = v;
      editado();
    };
    let control;
    let extra = null;
    switch (desc.data) {
      case 'long_text':
      case 'markdown':
      case 'html':
        control = el('textarea', { rows: 4 });
        control.value = texto;
        control.addEventListener('input', () => poner(control.value));
        break;
      case 'bool':
        control = el('input', { type: 'checkbox' });
        control.checked = actual === true;
        control.addEventListener('change', () => poner(control.checked));
        break;
      case 'choice':
        control = el('select', {}, el('option', { value: '' }, ''));
        for (const o of desc.options || []) control.append(el('option', { value: o }, o));
        control.value = texto;
        control.addEventListener('change', () => poner(control.value));
        break;
      case 'media':
        control = el('input', { type: 'text', list: 'pe-medios' });
        control.value = texto;
        control.addEventListener('input', () => poner(control.value));
        extra = el('button', {
          type: 'button', class: 'pe-chico', title: T.upload, 'aria-label': T.upload + ': ' + nombre,
          click: (e) => {
            e.preventDefault();
            subir(control);
          },
        }, '⤒');
        break;
      default:
        control = el('input', { type: 'text' });
        control.value = texto;
        control.addEventListener('input', () => poner(control.value));
    }
    const caja = extra ? el('span', { class: 'pe-medio' }, control, extra) : control;
    return el('label', { class: 'pe-campo' }, el('span', {}, rotulo), caja);
  }

  function lista(objeto, desc, rotulo) {
    if (!Array.isArray(objeto[desc.name])) objeto[desc.name] = [];
    const items = objeto[desc.name];
    const cajas = el('div');
    function pintar() {
      cajas.replaceChildren();
      items.forEach((item, i) => {
        if (!esObjeto(item)) items[i] = {};
        const caja = el('div', { class: 'pe-item' },
          el('div', { class: 'pe-cabeza' }, el('span', {}, '#' + (i + 1)), acciones(items, i, pintar)));
        for (const f of desc.fields || []) caja.append(campo(items[i], f));
        cajas.append(caja);
      });
    }
    pintar();
    const agregar = el('button', {
      type: 'button', class: 'pe-chico', title: T.addItem,
      click: () => {
        items.push({});
        pintar();
        editado();
      },
    }, '+ ' + T.addItem);
    return el('div', { class: 'pe-campo', role: 'group', 'aria-label': desc.name }, el('span', {}, rotulo), cajas, agregar);
  }

  function corto(texto) {
    const t = String(texto);
    return t.length > 40 ? t.slice(0, 39) + '…' : t;
  }

  function modoBloques() {
    const catalogo = {};
    for (const c of datos.catalog || []) catalogo[c.kind] = c;
    if (!Array.isArray(datos.blocks)) datos.blocks = [];
    let abierto = -1;
    const caja = el('div', { class: 'pe-bloques' });
    function pintar() {
      caja.replaceChildren();
      if (datos.blocks.length === 0) {
        caja.append(el('p', { class: 'pe-vacio' }, T.empty));
        return;
      }
      datos.blocks.forEach((b, i) => {
        if (!esObjeto(b)) b = datos.blocks[i] = {};
        const clase = catalogo[b.kind];
        const detalle = el('details', { class: 'pe-bloque' });
        detalle.open = i === abierto;
        detalle.addEventListener('toggle', () => {
          if (detalle.open) abierto = i;
          else if (abierto === i) abierto = -1;
        });
        const resumen = el('summary', {},
          el('b', {}, (i + 1) + '. ' + String(b.kind ?? '')),
          el('span', { class: 'pe-titulito' }, corto(b.title || b.heading || '')));
        if (clase) {
          const variante = el('select', { class: 'pe-variante', 'aria-label': 'variant' });
          for (const v of clase.variants) variante.append(el('option', { value: v }, v));
          variante.value = typeof b.variant === 'string' && clase.variants.includes(b.variant) ? b.variant : clase.variants[0];
          variante.addEventListener('click', (e) => e.preventDefault());
          variante.addEventListener('change', () => {
            b.variant = variante.selectedIndex === 0 ? '' : variante.value;
            editado();
          });
          resumen.append(variante);
        }
        resumen.append(acciones(datos.blocks, i, pintar));
        const cuerpo = el('div', { class: 'pe-cuerpo' });
        if (clase) for (const f of clase.fields) cuerpo.append(campo(b, f));
        detalle.append(resumen, cuerpo);
        caja.append(detalle);
      });
    }
    const nuevo = el('select', { class: 'pe-nuevo', 'aria-label': T.add });
    for (const c of datos.catalog || []) nuevo.append(el('option', { value: c.kind }, c.kind));
    const agregar = el('button', {
      type: 'button',
      click: () => {
        datos.blocks.push({ kind: nuevo.value });
        abierto = datos.blocks.length - 1;
        pintar();
        editado();
      },
    }, '+ ' + T.add);
    lado.append(el('h2', {}, T.blocks + ' · ' + datos.key + ' · ' + datos.lang), caja,
      el('div', { class: 'pe-agregar' }, nuevo, agregar));
    pintar();
  }

  function colorDeEntrada(texto) {
    const t = String(texto || '').trim().toLowerCase();
    if (/^#[0-9a-f]{6}$/.test(t)) return t;
    if (/^#[0-9a-f]{3}$/.test(t)) return '#' + t[1] + t[1] + t[2] + t[2] + t[3] + t[3];
    return '#000000';
  }

  function mostrarContraste(pares) {
    contraste.replaceChildren(el('b', {}, T.contrast));
    for (const p of pares) {
      const muestra = el('span', { class: 'pe-muestra' }, 'Aa');
      muestra.style.color = p.fg;
      muestra.style.background = p.bg;
      contraste.append(el('div', { class: 'pe-par ' + (p.ok ? 'pe-bien' : 'pe-mal') }, muestra,
        el('span', {}, p.what + ' · ' + p.ratio + ' ' + (p.ok ? '≥' : '<') + ' ' + p.min + ' · ' + (p.ok ? T.ok : T.bad))));
    }
  }

  function modoTema() {
    const o = datos.options;
    if (!esObjeto(datos.theme)) datos.theme = {};
    const tema = datos.theme;
    if (!esObjeto(tema.palette)) tema.palette = {};
    pagina = el('select', { class: 'pe-pagina' });
    const paginas = Array.isArray(datos.pages) && datos.pages.length ? datos.pages : [{ url: '/', title: '/' }];
    for (const p of paginas) pagina.append(el('option', { value: p.url }, p.title));
    pagina.addEventListener('change', () => {
      clearTimeout(temporizador);
      vista();
    });
    const forma = el('div', { class: 'pe-tema' });
    contraste = el('div', { class: 'pe-contraste' });
    lado.append(el('label', { class: 'pe-campo' }, el('span', {}, T.preview), pagina), forma, contraste);

    const etiquetado = (rotulo, control) => el('label', { class: 'pe-campo' }, el('span', {}, rotulo), control);
    function base() {
      const nombre = tema.base || 'service';
      return o.bases.find((b) => b.name === nombre) || o.bases[0];
    }
    function pintar() {
      forma.replaceChildren();
      const b = base();
      const bases = el('select', {}, el('option', { value: '' }, 'service'));
      for (const x of o.bases) bases.append(el('option', { value: x.name }, x.name));
      bases.value = tema.base || '';
      bases.addEventListener('change', () => {
        tema.base = bases.value || null;
        pintar();
        editado();
      });
      forma.append(etiquetado('base', bases));
      o.roles.forEach((rol, i) => {
        const propio = typeof tema.palette[rol] === 'string';
        const color = el('input', { type: 'color' });
        color.value = colorDeEntrada(propio ? tema.palette[rol] : b.palette[i]);
        const marca = el('input', { type: 'checkbox', title: T.base, 'aria-label': T.base + ' · palette.' + rol });
        marca.checked = propio;
        color.addEventListener('input', () => {
          tema.palette[rol] = color.value;
          marca.checked = true;
          editado();
        });
        marca.addEventListener('change', () => {
          if (marca.checked) {
            tema.palette[rol] = color.value;
          } else {
            delete tema.palette[rol];
            color.value = colorDeEntrada(b.palette[i]);
          }
          editado();
        });
        forma.append(el('div', { class: 'pe-color' }, el('label', {}, el('span', {}, 'palette.' + rol), color), marca));
      });
      for (const k of ['fonts', 'radius', 'density', 'header', 'logo_position']) {
        const s = el('select', {}, el('option', { value: '' }, b[k]));
        for (const v of o[k]) s.append(el('option', { value: v }, v));
        s.value = typeof tema[k] === 'string' ? tema[k] : '';
        s.addEventListener('change', () => {
          tema[k] = s.value || null;
          editado();
        });
        forma.append(etiquetado(k, s));
      }
      forma.append(campo(tema, { name: 'logo', data: 'media' }), campo(tema, { name: 'logo_height', data: 'text' }));
    }
    pintar();
  }

  if (bloques) modoBloques();
  else modoTema();
  vista();
  window.pelmoEditor = datos;
})();
