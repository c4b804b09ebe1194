// What a published page shows of its reader comments: its paragraphs as the live publication
// has them, and its approved comments in time order.
#include <algorithm>
#include <chrono>

#include "base/utf8.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_publicar/diferencia.hpp"

namespace pelmo_panel {

namespace {

// A server that stopped answering must not hold a reader's request.
constexpr std::chrono::seconds kEsperaParrafos{10};

// The first `n` Unicode scalar values of valid UTF-8.
std::string comienzo_de_parrafo(std::string_view texto, std::size_t n) {
  // Bytes of the form 10xxxxxx continue a character, and the others start one. The loop stops at
  // the start of character n + 1, so no character is cut: "añb" with n = 2 stops at byte 3 and
  // gives "añ".
  std::size_t i = 0;
  for (std::size_t vistos = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80 && vistos++ == n) break;
  }
  return std::string(texto.substr(0, i));
}

}  // namespace

// Empty when the page names no file, no destination is set, or the live publication cannot be read
// or lacks that file; conversacion answers 404 for all of these.
std::optional<std::vector<std::string>> Panel::parrafos_de(std::string_view pagina) const {
  const auto archivo = comentarios::archivo_de(pagina);
  if (!archivo || !config.destino) return std::nullopt;
  // A single deadline covers both the hash lookup and the remote read, so together they share the
  // ten seconds instead of getting ten each.
  const auto hasta = std::chrono::steady_clock::now() + kEsperaParrafos;
  const auto vigente = vigente_hash(hasta);
  if (!vigente || vigente->size() != 64) return std::nullopt;
  const auto hash = keldo_arbol::manifiesto::Hash::desde_hex(*vigente);
  if (!hash) return std::nullopt;
  // Limits the read to the page's own file, so the rest of the publication is not asked for.
  const auto elegir = [&](std::string_view ruta) { return ruta == *archivo; };
  std::optional<keldo_arbol::manifiesto::Leido> leido;
  if (config.destino->clase == Destino::Clase::Almacen) {
    const auto almacen = keldo_arbol::almacen::Almacen::abrir(config.destino->ruta);
    if (!almacen) return std::nullopt;
    auto r = (*almacen)->leer_rutas(*hash, elegir);
    if (!r) return std::nullopt;
    leido = std::move(*r);
  } else {
    auto r = keldo_arbol::remoto::leer_rutas(config.destino->ruta, *hash, elegir, hasta);
    if (!r) return std::nullopt;
    leido = std::move(*r);
  }
  for (const auto& [ruta, bytes] : leido->archivos)
    if (ruta == *archivo) return pelmo_publicar::diferencia::parrafos(base::como_texto(bytes));
  return std::nullopt;
}

// Works in three passes: the approved ids of the page from the comment state, their contents from
// memory or the repository, then one JSON row for each, sorted by time.
Respuesta Panel::conversacion(const Pedido& p) {
  const auto q = p.consulta.find("page");
  const std::string pagina = q != p.consulta.end() ? q->second : std::string();
  const auto parrafos = parrafos_de(pagina);
  if (!parrafos) return comentarios::error(404, "page");

  const auto estado = estado_comentarios();
  std::vector<std::pair<comentarios::Id, std::uint32_t>> aprobados;
  for (const auto& [clave, registro] : estado.comentarios) {
    if (registro.pagina != pagina || registro.estado != "approved") continue;
    // The state is keyed by the id in hex; a key that does not decode to 32 bytes is skipped.
    if (const auto id = comentarios::de_hex<32>(clave)) aprobados.emplace_back(*id, registro.parrafo);
  }

  // Comments met before come from memory; the repository opens only for the others.
  std::vector<std::optional<comentarios::Guardado>> guardados;
  bool faltan = false;
  for (const auto& [id, parrafo] : aprobados) {
    // `guardados` runs parallel to `aprobados`: the same index is the same comment in both, and an
    // empty slot means its content is still to be found.
    guardados.push_back(comentarios_leidos.ver(id));
    faltan = faltan || !guardados.back();
  }
  // Once every comment is in memory, a reader's request neither takes the history lock nor waits
  // for a repository in use.
  if (faltan) {
    std::lock_guard l(cerrojo_historia);
    const auto repo = historia::abrir_repo(*config.repo_historia);
    // If the repository does not open, the loop does not run. Comments still without content are
    // then left out below, and the rest of the reply goes out as usual.
    for (std::size_t i = 0; repo && i < aprobados.size(); ++i) {
      if (guardados[i]) continue;
      const auto leido = repo->comentarios.por_id(aprobados[i].first);
      if (!leido || !*leido) continue;
      const auto& c = (**leido).contenido;
      guardados[i] = comentarios::Guardado{c.autor, c.texto, c.tiempo, c.respuesta_a};
      comentarios_leidos.poner(aprobados[i].first, *guardados[i]);
    }
  }

  // The reply is written as text: every reader's request builds it, and it can be long.
  const auto texto = [](std::string& s, std::string_view t) {
    // JSON has to be valid Unicode, so broken UTF-8 is repaired before it is quoted.
    s += base::utf8_valido(t) ? pelmo_proyectar::json_texto(t) : pelmo_proyectar::json_texto(base::utf8_reparado(t));
  };
  std::vector<std::pair<std::uint64_t, std::string>> filas;
  for (std::size_t i = 0; i < aprobados.size(); ++i) {
    if (!guardados[i]) continue;
    const auto& c = *guardados[i];
    const auto llave = estado.llaves.find(comentarios::hex(c.autor));
    std::string f = "{\"id\":\"" + comentarios::hex(aprobados[i].first) + "\",\"name\":";
    // An author who is not in the state's key table gets an empty name, and the comment is still
    // shown.
    texto(f, llave != estado.llaves.end() ? std::string_view(llave->second.nombre) : std::string_view());
    f += ",\"paragraph\":" + std::to_string(aprobados[i].second) + ",\"reply_to\":";
    f += c.responde_a ? "\"" + comentarios::hex(*c.responde_a) + "\"" : std::string("null");
    f += ",\"text\":";
    texto(f, c.texto);
    f += ",\"ts\":" + std::to_string(c.tiempo) + "}";
    filas.emplace_back(c.tiempo, std::move(f));
  }
  // Stable, so comments with the same second or other equal time keep the order they have in the
  // state.
  std::stable_sort(filas.begin(), filas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string cuerpo = "{\"comments\":[";
  for (std::size_t i = 0; i < filas.size(); ++i) cuerpo += (i ? "," : "") + filas[i].second;
  cuerpo += "],\"ok\":true,\"page\":";
  texto(cuerpo, pagina);
  cuerpo += ",\"paragraphs\":[";
  for (std::size_t n = 0; n < parrafos->size(); ++n) {
    const std::string& t = (*parrafos)[n];
    cuerpo += (n ? ",{\"alfa\":\"" : "{\"alfa\":\"") + comentarios::hex(comentarios::alfa(t)) +
              "\",\"n\":" + std::to_string(n) + ",\"start\":";
    // Only the first 40 characters are sent, enough to recognise a paragraph without repeating the
    // page.
    texto(cuerpo, comienzo_de_parrafo(t, 40));
    cuerpo += "}";
  }
  cuerpo += "]}";
  Respuesta r = json_r(200, nullptr);
  // Replaces the null body that json_r was given with the text built above.
  r.cuerpo = std::move(cuerpo);
  return r;
}

}  // namespace pelmo_panel
