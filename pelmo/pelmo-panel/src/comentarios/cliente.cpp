// The script a published page loads to show and take reader comments. It counts paragraphs as
// the panel does (first article, else main, else body; its non-empty p elements, white space
// as Unicode's White_Space), signs in the browser with an Ed25519 key that never leaves it,
// and puts every reader's text into the page as text nodes only.
#include <nlohmann/json.hpp>

#include "lokia_localize/localize.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

namespace {

// The place in the script where the texts go. It takes in the empty object as well as the comment,
// so that the script as written here is still valid JavaScript. It must match the line in kGuion
// byte for byte: if the two differ, cliente finds nothing to replace and serves a script whose
// labels are all undefined.
constexpr std::string_view kMarca = "/*T*/{}";

// On load the script asks for the page's comments and whether the reader is logged in, then puts a
// box after each paragraph whose first 40 characters still match the published ones. Sending takes
// a fixed order: register the key and name, have the panel prepare the two records, sign both,
// then post them. The post repeats the fields given to prepare along with the ts and commit it
// returned, because the signatures cover records built from those values. Paragraph numbers start
// at 0 and skip empty paragraphs, so the filter in parrafos must stay in step with the panel's
// count.
constexpr std::string_view kGuion = R"JS((() => {
  "use strict";
  const T = /*T*/{};
  const guion = document.currentScript;
  const cuentas = (guion && guion.getAttribute("data-accounts")) || "/_accounts";
  const entrar = guion ? guion.getAttribute("data-login") : null;
  const BLANCOS = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/g;
  const normal = (s) => s.replace(BLANCOS, " ").replace(/^ /, "").replace(/ $/, "");
  // The panel counts characters as code points, not UTF-16 units.
  const comienzo = (s) => Array.from(s).slice(0, 40).join("");
  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
  const desde64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

  const parrafos = () => {
    const raiz = document.querySelector("article") || document.querySelector("main") || document.body;
    if (!raiz) return [];
    return Array.from(raiz.querySelectorAll("p")).filter((p) => normal(p.textContent) !== "");
  };

  // The reply's members and its status.
  const pedir = async (url, cuerpo) => {
    const init = { credentials: "same-origin" };
    if (cuerpo !== undefined) {
      init.method = "POST";
      init.headers = { "content-type": "application/json" };
      init.body = JSON.stringify(cuerpo);
    }
    const r = await fetch(url, init);
    let j = null;
    try { j = await r.json(); } catch (e) { j = null; }
    return { estado: r.status, j: j && typeof j === "object" ? j : {} };
  };

  const base = () => new Promise((ok, mal) => {
    const q = indexedDB.open("pelmo-comentarios", 1);
    q.onupgradeneeded = () => q.result.createObjectStore("k");
    q.onsuccess = () => ok(q.result);
    q.onerror = () => mal(q.error);
  });
  const leerPar = async () => {
    try {
      const db = await base();
      return await new Promise((ok, mal) => {
        const q = db.transaction("k").objectStore("k").get("par");
        q.onsuccess = () => ok(q.result);
        q.onerror = () => mal(q.error);
      });
    } catch (e) {
      return undefined;
    }
  };
  const guardarPar = async (par) => {
    const db = await base();
    await new Promise((ok, mal) => {
      const t = db.transaction("k", "readwrite");
      t.objectStore("k").put(par, "par");
      t.oncomplete = () => ok();
      t.onerror = () => mal(t.error);
    });
  };
  const par = async () => {
    let p = await leerPar();
    if (!p) {
      p = await crypto.subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"]);
      try { await guardarPar(p); } catch (e) { /* an unsaved key still signs this comment */ }
    }
    return p;
  };

  const enviar = async (n, area, nombre, aviso) => {
    const fallar = (estado, e) => {
      aviso.textContent = estado === 401 ? T.login : e && e.name === "NotSupportedError" ? T.nokey : T.failed;
    };
    try {
      if (!window.crypto || !crypto.subtle) { aviso.textContent = T.nokey; return; }
      const llaves = await par();
      const key = hex(await crypto.subtle.exportKey("raw", llaves.publicKey));
      try { localStorage.setItem("pelmo-nombre", nombre.value); } catch (e) { /* storage blocked */ }
      const comun = { key, page: location.pathname, paragraph: n, text: area.value };
      let r = await pedir("/_comments/key", { key, name: nombre.value });
      if (r.j.ok !== true) return fallar(r.estado);
      r = await pedir("/_comments/prepare", comun);
      if (r.j.ok !== true) return fallar(r.estado);
      const { ts, commit } = r.j;
      const [sig_comment, sig_anchor] = await Promise.all(
        [r.j.comment, r.j.anchor].map(async (b) => hex(await crypto.subtle.sign({ name: "Ed25519" }, llaves.privateKey, desde64(b)))));
      r = await pedir("/_comments", { ...comun, ts, commit, sig_comment, sig_anchor });
      if (r.j.ok !== true) return fallar(r.estado);
      area.value = "";
      aviso.textContent = T.sent;
    } catch (e) {
      fallar(0, e);
    }
  };

  const formulario = (n) => {
    const f = document.createElement("form");
    f.className = "pelmo-comentar";
    const nombre = document.createElement("input");
    nombre.type = "text";
    nombre.maxLength = 40;
    nombre.placeholder = T.name;
    nombre.setAttribute("aria-label", T.name);
    nombre.setAttribute("data-pelmo-nombre", "");
    try { nombre.value = localStorage.getItem("pelmo-nombre") || ""; } catch (e) { /* storage blocked */ }
    const area = document.createElement("textarea");
    area.rows = 3;
    area.maxLength = 2000;
    area.placeholder = T.placeholder;
    area.setAttribute("aria-label", T.placeholder);
    const boton = document.createElement("button");
    boton.type = "submit";
    boton.textContent = T.send;
    const aviso = document.createElement("span");
    aviso.className = "pelmo-aviso";
    f.append(nombre, area, boton, aviso);
    f.addEventListener("submit", (e) => {
      e.preventDefault();
      enviar(n, area, nombre, aviso);
    });
    return f;
  };

  const pintar = (lista, dentro) => {
    const por = new Map();
    for (const c of Array.isArray(lista.comments) ? lista.comments : []) {
      if (!por.has(c.paragraph)) por.set(c.paragraph, []);
      por.get(c.paragraph).push(c);
    }
    const datos = Array.isArray(lista.paragraphs) ? lista.paragraphs : [];
    parrafos().forEach((p, n) => {
      const info = datos[n];
      // A paragraph changed since it was published gets no thread.
      if (!info || comienzo(normal(p.textContent)) !== info.start) return;
      const caja = document.createElement("div");
      caja.className = "pelmo-hilo";
      caja.setAttribute("data-pelmo-parrafo", String(n));
      for (const c of por.get(n) || []) {
        const d = document.createElement("div");
        d.className = "pelmo-comentario";
        d.setAttribute("data-pelmo-id", String(c.id));
        const b = document.createElement("b");
        b.textContent = String(c.name);
        const s = document.createElement("span");
        s.textContent = " " + String(c.text);
        d.append(b, s);
        caja.append(d);
      }
      const boton = document.createElement("button");
      boton.type = "button";
      boton.className = "pelmo-comentar-boton";
      boton.textContent = T.comment;
      boton.addEventListener("click", () => {
        if (!dentro) {
          const aviso = document.createElement(entrar ? "a" : "span");
          if (entrar) aviso.href = entrar;
          aviso.textContent = T.login;
          caja.append(aviso);
        } else if (!caja.querySelector("form.pelmo-comentar")) {
          caja.append(formulario(n));
        }
        boton.remove();
      });
      caja.append(boton);
      p.after(caja);
    });
  };

  const empezar = async () => {
    const [lista, dentro] = await Promise.all([
      pedir("/_comments?page=" + encodeURIComponent(location.pathname)).catch(() => null),
      fetch(cuentas + "/me", { credentials: "same-origin" }).then((r) => r.ok, () => false),
    ]);
    if (lista && lista.j.ok === true) pintar(lista.j, dentro);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", empezar);
  else empezar();
})();
)JS";

// Pairs each property the script reads from T with the id of its translated text. A new
// T.something in the script needs a row here, or the reader sees "undefined". The size in the type
// must grow with the rows: too many rows do not compile, but a size left too large adds pairs with
// an empty name and an empty id, which cliente would then look up like the others.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTextos = {{
    {"comment", "pelmo-comments-js-comment"},
    {"login", "pelmo-comments-js-login"},
    {"name", "pelmo-comments-js-name"},
    {"placeholder", "pelmo-comments-js-placeholder"},
    {"send", "pelmo-comments-js-send"},
    {"sent", "pelmo-comments-js-sent"},
    {"failed", "pelmo-comments-js-failed"},
    {"nokey", "pelmo-comments-js-nokey"},
}};

}  // namespace

// Serves the script with its texts in the given language. Nothing else in it varies: the account
// and login addresses are read in the browser from the script tag's own attributes, so one
// language always gives the same body for the same translations.
Respuesta cliente(std::string_view idioma) {
  nlohmann::json textos = nlohmann::json::object();
  for (const auto& [clave, id] : kTextos) textos[std::string(clave)] = lokia_localize::t_en(idioma, id);
  std::string guion(kGuion);
  // The JSON is used directly as a JavaScript object literal, and its quoting keeps a quote or a
  // line break in a translation inside its string. Letters beyond ASCII stay as UTF-8, which the
  // content type below declares. With the replace handler, a byte that is not valid UTF-8 becomes
  // the replacement character, where the default handler would throw and leave the page without
  // its script.
  const std::string t = textos.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Puts the texts in wherever the marker stands. The search goes on after the inserted text, not
  // inside it: with the marker at 100 and 300 bytes of texts, the next look starts at 400. A
  // translation that held the marker itself would otherwise be filled again and again without end.
  for (auto i = guion.find(kMarca); i != std::string::npos; i = guion.find(kMarca, i + t.size()))
    guion.replace(i, kMarca.size(), t);
  Respuesta r;
  // With no-cache a browser may keep the script but must ask again before using it, so a changed
  // translation or script reaches readers on their next visit.
  r.cabeceras = {{"content-type", "text/javascript; charset=utf-8"}, {"cache-control", "no-cache"}};
  r.cuerpo = std::move(guion);
  return r;
}

}  // namespace pelmo_panel::comentarios
