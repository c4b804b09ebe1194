// The newsletter in the panel: its state file, the site's subscribers, the entries that may be
// mailed, the page, the send and the offer after a publish.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "base/archivo.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_panel/boletin.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/cuentas.hpp"

namespace pelmo_panel::boletin {

namespace {

namespace fs = std::filesystem;
using forma::esc;
using pelmo_core::modelo::Entrada;
using pelmo_core::modelo::Sitio;

// The state lives beside the users path, not inside it: "/srv/users" gives
// "/srv/newsletter-state.json".
fs::path ruta_estado(const fs::path& usuarios) { return usuarios.parent_path() / "newsletter-state.json"; }

Respuesta no_hay(const Pedido& p) {
  return html(404, marco(p, "404", "<p>" + esc(p.t("pelmo-not-found")) + "</p>"));
}

// The configured clock, when there is one, decides the day, so the page and the send agree on when
// the daily count starts again.
std::uint64_t hoy_de(const Config& c) {
  return boletin::dia_de_hoy(c.reloj_boletin ? c.reloj_boletin() : std::chrono::system_clock::now());
}

// The field in that language (base fallback) when it is a text.
std::optional<std::string> texto_campo(const Entrada& e, std::string_view idioma, std::string_view campo,
                                       const Sitio& s) {
  const auto* v = e.campo(idioma, campo, s);
  if (!v) return std::nullopt;
  if (const auto* t = v->como<std::string>()) return *t;
  return std::nullopt;
}

// An entry without a title in text form still gets a name to show: its key.
std::string titulo_de(const Entrada& e, std::string_view idioma, const Sitio& s) {
  return texto_campo(e, idioma, "title", s).value_or(e.clave);
}

// The key under which an entry's served addresses are recorded. The page and the send both look it
// up in this form; if it changed, entries already mailed would count as unsent and go out again.
std::string llave_boletin(const Entrada& e) { return e.tipo + "/" + e.clave; }

// The state a send works from: a missing file is the empty state, but one that exists and
// cannot be read or parsed stops the send, so that nobody is mailed twice.
base::Resultado<boletin::Estado, std::string> estado_para_mandar(const fs::path& usuarios) {
  const auto ruta = ruta_estado(usuarios);
  const auto bytes = base::leer_archivo(ruta);
  if (!bytes) {
    if (bytes.error().codigo == ENOENT) return boletin::Estado{};
    return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  }
  auto e = boletin::leer(base::como_texto(*bytes));
  if (!e) return base::fallo(ruta.string() + ": " + e.error());
  return std::move(*e);
}

}  // namespace

// For display only: a file that is missing, unreadable or malformed counts as the empty state
// here. A send must go through estado_para_mandar instead, since saving over the file from this
// result would lose the record of who was served.
boletin::Estado estado_boletin(const fs::path& usuarios) {
  const auto bytes = base::leer_archivo(ruta_estado(usuarios));
  if (!bytes) return {};
  return boletin::leer(base::como_texto(*bytes)).valor_o(boletin::Estado{});
}

// Writes the whole state to a temporary file and then renames it over the real one, so a write
// that fails halfway leaves the last good state in place.
base::Resultado<void, std::string> guardar_estado_boletin(const fs::path& usuarios, const boletin::Estado& estado) {
  const auto texto = boletin::escribir(estado);
  if (!texto) return base::fallo(texto.error());
  const auto ruta = ruta_estado(usuarios);
  auto tmp = ruta;
  // Only the last extension is replaced, which gives "newsletter-state.json.tmp" in the same
  // folder, so the rename stays within one file system.
  tmp.replace_extension("json.tmp");
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return base::fallo(tmp.string() + ": " + std::strerror(errno));
    f.write(texto->data(), static_cast<std::streamsize>(texto->size()));
    // Closing flushes the buffer, so a full disk may show only now. The check has to come after it
    // and before the rename.
    f.close();
    if (!f) return base::fallo(tmp.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, ruta, ec);
  if (ec) return base::fallo(ruta.string() + ": " + ec.message());
  return {};
}

// Reads the project and the subscriber store afresh on each call. The caller must have checked
// that kv_boletin is set, because it is dereferenced here without a test. The project is returned
// with the list so that both come from the same read.
base::Resultado<std::pair<std::vector<boletin::Suscriptor>, pelmo_core::carpeta::Proyecto>, std::string>
suscriptores_del_sitio(const Panel& panel) {
  auto leido = panel.proyecto();
  if (!leido) {
    std::string t;
    for (const auto& d : leido.error()) t += (t.empty() ? "" : "; ") + d.texto_es;
    return base::fallo(std::move(t));
  }
  auto& proy = leido->proyecto;
  keldo_core::funcion::Almacen almacen;
  const auto& ruta = *panel.config.kv_boletin;
  if (const auto bytes = base::leer_archivo(ruta)) {
    auto a = keldo_core::funcion::decodificar_almacen(base::VistaBytes(*bytes));
    if (!a) return base::fallo(std::move(a).error());
    almacen = std::move(*a);
  } else {
    // A store that exists but cannot be read is an error; one not there yet has nobody.
    std::error_code ec;
    if (const auto st = fs::status(ruta, ec); !ec && fs::exists(st)) return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  }
  // The subscribers are picked before the project is moved into the pair, since the host comes
  // from its site address.
  auto lista = boletin::suscriptores(almacen, pelmo_core::host_de(proy.sitio.url));
  return std::pair{std::move(lista), std::move(proy)};
}

// The published, dated entries that may be mailed, newest first. The pointers lead into the given
// project, which must outlive them and must not be changed meanwhile.
std::vector<const Entrada*> mandables(const pelmo_core::carpeta::Proyecto& proyecto) {
  const auto& s = proyecto.sitio;
  std::vector<std::pair<const Entrada*, std::optional<std::string>>> lista;
  for (const auto& e : proyecto.entradas) {
    if (e.estado != pelmo_core::modelo::Estado::Publicado) continue;
    if (pelmo_proyectar::cuentas::de_miembros(e, s.base(), s)) continue;
    const auto* tipo = s.tipo(e.tipo);
    // An entry whose type the site does not declare is dropped here. mandar_boletin and
    // ofrecer_boletin rely on this when they dereference the type without a test.
    if (!tipo || !tipo->dated) continue;
    const auto* fecha = e.campo(s.base(), "date", s);
    lista.emplace_back(&e, fecha ? std::optional(pelmo_core::modelo::en_linea(*fecha)) : std::nullopt);
  }
  // Dates are compared as text, the greater first: "2024-05-02" comes before "2024-04-30". Entries
  // without a date go last, and ties keep the project's order because the sort is stable.
  std::stable_sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) {
    if (a.second && b.second) return *a.second > *b.second;
    return a.second.has_value() && !b.second.has_value();
  });
  std::vector<const Entrada*> r;
  r.reserve(lista.size());
  for (const auto& [e, _] : lista) r.push_back(e);
  return r;
}

// Builds the page from the files as they are now, so after a send it shows the new counts. The
// notice goes in as markup: whoever passes one must have escaped its variable parts.
// mandar_boletin calls this while holding cerrojo_boletin, so this function must not lock that
// mutex.
Respuesta pagina_boletin(Panel& panel, const Pedido& p, std::optional<std::string> aviso) {
  if (!panel.config.kv_boletin) return no_hay(p);
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  const std::string nombre = p.t("pelmo-nlp-title");  // `marco` escapes it; the heading needs it escaped
  const std::string titulo = esc(nombre);
  const auto leido = suscriptores_del_sitio(panel);
  if (!leido)
    return html(200, marco(p, nombre, "<h1>" + titulo + "</h1><p class=error>" + esc(leido.error()) + "</p>"));
  const auto& [subs, proy] = *leido;
  const auto& s = proy.sitio;

  std::map<std::string, std::uint64_t> por_idioma;
  // A subscriber with no language recorded counts under the site's base language.
  for (const auto& u : subs) ++por_idioma[u.idioma.empty() ? s.base() : u.idioma];
  std::string idiomas;
  for (const auto& [codigo, n] : por_idioma)
    idiomas += (idiomas.empty() ? "" : ", ") + codigo + ": " + std::to_string(n);
  const auto estado = estado_boletin(panel.config.usuarios);
  // A count left from another day shows as 0; the file itself is reset only by a send.
  const std::uint64_t hoy = estado.dia == hoy_de(panel.config) ? estado.hoy : 0;
  const std::string total = std::to_string(subs.size());

  std::string c = "<h1>" + titulo + "</h1>" + aviso.value_or("");
  c += "<p>" + esc(p.tn("pelmo-nlp-count", subs.size(), {{"langs", idiomas}})) + "</p>";
  c += "<p>" + esc(p.tn("pelmo-nlp-today", hoy, {{"cap", std::to_string(panel.config.boletin_diario)}})) + "</p>";
  if (!panel.config.cartero) c += "<p class=aviso>" + esc(p.t("pelmo-nlp-no-mail")) + "</p>";
  c += "<table><tr><th>" + esc(p.t("pelmo-nlp-entry")) + "</th><th>" + esc(p.t("pelmo-nlp-sent")) +
       "</th><th></th></tr>";
  // Stands in for entries never sent. It is static so that the reference taken in the loop can
  // bind to it without copying a set.
  static const std::set<std::string> kNadie;
  // Subscribers per address (one address may subscribe twice): a row then costs its served
  // addresses, not every subscriber.
  std::unordered_map<std::string_view, std::size_t> por_correo;
  // The keys are views into the addresses held by subs, which stays alive and unchanged for the
  // rest of the function.
  por_correo.reserve(subs.size());
  for (const auto& u : subs) ++por_correo[u.email];
  for (const auto* e : mandables(proy)) {
    const auto it = estado.enviados.find(llave_boletin(*e));
    const auto& servidos = it == estado.enviados.end() ? kNadie : it->second;
    // Starts from every subscriber and takes off those served. With 5 subscribers, one address
    // among them twice and that address served, 5 - 2 leaves 3. A served address that no longer
    // subscribes is not found and takes off nothing, so the count cannot fall below zero.
    std::size_t faltan = subs.size();
    for (const auto& correo : servidos)
      if (const auto n = por_correo.find(correo); n != por_correo.end()) faltan -= n->second;
    std::string form;
    if (faltan > 0 && panel.config.cartero)
      // Encoded first: a "?", "#" or "%" in a folder name must stay inside its path segment.
      form = "<form method=post action=\"/_/newsletter/" + esc(forma::codificar(e->tipo)) + "/" +
             esc(forma::codificar(e->clave)) + "\">" +
             csrf_campo(p.sesion->second.csrf) + "<button>" +
             esc(p.ta("pelmo-nlp-send", {{"n", std::to_string(faltan)}})) + "</button></form>";
    c += "<tr><td>" + esc(titulo_de(*e, s.base(), s)) + "</td><td>" +
         esc(p.ta("pelmo-nlp-sent-of", {{"n", std::to_string(servidos.size())}, {"total", total}})) + "</td><td>" + form +
         "</td></tr>";
  }
  c += "</table>";
  return html(200, marco(p, nombre, c));
}

// Mails one entry to the subscribers not yet served, up to the daily cap, and answers with the
// page and a notice of the outcome. What the cap leaves over goes out on a later press, because
// the pending list is worked out again from the saved state each time.
Respuesta mandar_boletin(Panel& panel, const Pedido& p, std::string_view tipo, std::string_view clave) {
  if (!panel.config.kv_boletin) return no_hay(p);
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  if (!panel.config.cartero) return pagina_boletin(panel, p);
  const auto error = [&](const std::string& t) {
    return pagina_boletin(panel, p, "<p class=error>" + esc(t) + "</p>");
  };

  // A second press waits here and then reads what the first one left.
  std::lock_guard<std::mutex> uno(panel.cerrojo_boletin);
  const auto leido = suscriptores_del_sitio(panel);
  if (!leido) return error(leido.error());
  const auto& [subs, proy] = *leido;
  const auto& s = proy.sitio;
  const auto lista = mandables(proy);
  // The entry is looked for among the mailable ones only, so a posted address that names a draft
  // or an undated entry gets the 404 page.
  const auto it = std::find_if(lista.begin(), lista.end(), [&](const Entrada* e) { return e->tipo == tipo && e->clave == clave; });
  if (it == lista.end()) return no_hay(p);
  const Entrada& e = **it;
  const auto& tipo_e = *s.tipo(e.tipo);

  // Must be read under the lock, or two presses could both start from the same served list.
  auto estado = estado_para_mandar(panel.config.usuarios);
  if (!estado) return error(estado.error());
  // The first send of a new day starts the count at zero; the served addresses are kept.
  if (const auto hoy = hoy_de(panel.config); estado->dia != hoy) {
    estado->dia = hoy;
    estado->hoy = 0;
  }
  std::string base = s.url;
  while (base.ends_with('/')) base.pop_back();
  const auto llave = llave_boletin(e);
  // The pointers lead into subs. The list is fixed before the loop, which then adds to the served
  // set as it goes.
  std::vector<const boletin::Suscriptor*> pendientes;
  {
    const auto servidos = estado->enviados.find(llave);
    for (const auto& u : subs)
      if (servidos == estado->enviados.end() || !servidos->second.contains(u.email)) pendientes.push_back(&u);
  }

  std::uint64_t enviados = 0;
  std::vector<std::string> rechazos;
  std::optional<std::string> fallo_guardar;
  for (const auto* u : pendientes) {
    // Checked before each mail: with a cap of 100 and 98 sent today, two more go out and the third
    // stops the loop.
    if (estado->hoy >= panel.config.boletin_diario) break;
    const bool declarado =
        std::any_of(s.languages.begin(), s.languages.end(), [&](const auto& l) { return l.code == u->idioma; });
    // The reader's language is used only if the site declares it and the entry has a version in
    // it; otherwise the mail is in the base language.
    const std::string idioma = declarado && e.version(u->idioma) ? u->idioma : s.base();
    const auto camino = pelmo_proyectar::url_de(s, tipo_e, e, idioma);
    // Without a path there is nothing to link to. The reader is neither served nor refused, so the
    // total below still counts them as left.
    if (!camino) continue;
    const std::string titulo = titulo_de(e, idioma, s);
    // The token is the reader's own; encoded, it cannot end the link or add parameters to it.
    const std::string baja = base + "/_newsletter/unsubscribe?token=" + forma::codificar(u->baja);
    const std::string texto =
        lokia_localize::t_args_en(idioma, "pelmo-nlp-mail-body",
                                  {{"title", titulo},
                                   {"summary", texto_campo(e, idioma, "description", s).value_or("")},
                                   {"url", base + *camino},
                                   {"unsubscribe", baja},
                                   {"site", s.name}});
    // Only an accepted mail raises the day's count and marks the address as served. A refused one
    // uses up none of the cap and is tried again on the next press.
    if (const auto r = panel.config.cartero->enviar_boletin(u->email, titulo, texto, baja)) {
      ++estado->hoy;
      estado->enviados[llave].insert(u->email);
      ++enviados;
      // Unrecorded, this mail would go out again on the next press: stop here and say why.
      if (auto g = guardar_estado_boletin(panel.config.usuarios, *estado); !g) {
        fallo_guardar = std::move(g).error();
        break;
      }
    } else {
      rechazos.push_back(u->email + ": " + r.error());
    }
    // The pause also follows a refusal, and it runs with the lock held, so a second press waits
    // for the whole send.
    if (panel.config.pausa_boletin.count() > 0) std::this_thread::sleep_for(panel.config.pausa_boletin);
  }
  // Saved once more even when no mail went out, so that a new day's zero reaches the file. After a
  // failed save it is not tried again.
  if (!fallo_guardar)
    if (auto g = guardar_estado_boletin(panel.config.usuarios, *estado); !g) fallo_guardar = std::move(g).error();

  // With 10 pending, 1 refused and 6 sent, 3 are left. A mail whose record could not be saved
  // still counts as sent. Each pending reader raises at most one of the two counts, so the
  // subtraction cannot wrap.
  const std::uint64_t quedan = pendientes.size() - rechazos.size() - enviados;
  std::string aviso =
      "<p class=aviso>" + esc(p.tn("pelmo-nlp-done", enviados, {{"left", std::to_string(quedan)}})) + "</p>";
  if (quedan > 0 && estado->hoy >= panel.config.boletin_diario)
    aviso += "<p class=aviso>" +
             esc(p.ta("pelmo-nlp-cap-reached", {{"cap", std::to_string(panel.config.boletin_diario)}})) + "</p>";
  // The refusals carry addresses and the mailer's own words, so each is escaped before it joins
  // the markup.
  for (const auto& r : rechazos) aviso += "<p class=error>" + esc(r) + "</p>";
  if (fallo_guardar) aviso += "<p class=error>" + esc(*fallo_guardar) + "</p>";
  return pagina_boletin(panel, p, std::move(aviso));
}

// Gives a notice for each mailable entry whose base-language page is in this build and was not in
// the previous manifest. With no previous manifest, every mailable entry in the build is offered.
// An unreadable project gives an empty text, so the publish itself is not disturbed.
std::string ofrecer_boletin(const Panel& panel, const Pedido& p, const publicar::Construccion& construccion,
                            const keldo_arbol::manifiesto::Manifiesto* anterior) {
  const auto leido = panel.proyecto();
  if (!leido) return {};
  const auto& proy = leido->proyecto;
  const auto& s = proy.sitio;
  std::string r;
  for (const auto* e : mandables(proy)) {
    auto camino = pelmo_proyectar::url_de(s, *s.tipo(e->tipo), *e, s.base());
    if (!camino) continue;
    // The manifest lists files, not addresses: "/blog/hola/" has to be looked up as
    // "/blog/hola/index.html".
    if (camino->ends_with('/')) *camino += "index.html";
    if (!construccion.principal.entradas.contains(*camino)) continue;
    if (anterior && anterior->entradas.contains(*camino)) continue;
    r += "<p class=aviso>" + esc(p.ta("pelmo-nlp-offer", {{"title", titulo_de(*e, s.base(), s)}})) +
         " <a href=\"/_/newsletter\">" + esc(p.t("pelmo-nlp-title")) + "</a></p>";
  }
  return r;
}

}  // namespace pelmo_panel::boletin
