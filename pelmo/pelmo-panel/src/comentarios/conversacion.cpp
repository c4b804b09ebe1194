// What a published page shows of its reader comments: its paragraphs as the live publication
// has them, and its approved comments in time order.
#include <algorithm>
#include <chrono>

#include "base/utf8.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_publicar/diferencia.hpp"

namespace pelmo_panel::comentarios {

namespace {

// A server that stopped answering must not hold a reader's request.
constexpr std::chrono::seconds kEsperaParrafos{10};

// The first `n` Unicode scalar values of valid UTF-8.
std::string comienzo_de_parrafo(std::string_view texto, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t vistos = 0; i < texto.size(); ++i) {
    // Continuation bytes (10xxxxxx) are passed over, and the loop stops on the lead byte of
    // character n+1, so the cut never splits a character. With n = 2 and "año", "a" and "ñ" are
    // counted, the second byte of "ñ" is skipped, and "o" breaks at i = 3, which gives "añ".
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80 && vistos++ == n) break;
  }
  return std::string(texto.substr(0, i));
}

}  // namespace

// Finds the hash of the live publication, takes the paragraphs kept under that hash and file if
// there are some, and otherwise reads the file and keeps its paragraphs. Every failure on the way,
// from an unknown page to a store that doesn't open, comes back as nullopt, which conversacion and
// pedido_de_comentario answer with a 404.
std::optional<std::vector<std::string>> parrafos_de(const Panel& panel, std::string_view pagina) {
  const auto archivo = comentarios::archivo_de(pagina);
  if (!archivo || !panel.config.destino) return std::nullopt;
  const auto elegir = [&](std::string_view ruta) { return ruta == *archivo; };
  const auto ya_leidos = [&](std::string_view publicacion) -> std::optional<std::vector<std::string>> {
    if (const auto p = panel.parrafos_leidos->ver(publicacion, *archivo)) return *p;
    return std::nullopt;
  };
  std::string publicacion;
  std::optional<keldo_arbol::manifiesto::Leido> leido;
  if (panel.config.destino->clase == Destino::Clase::Almacen) {
    const auto almacen = panel.almacen_destino();
    if (!almacen) return std::nullopt;
    const auto vigente = almacen->vigente(panel.config.arbol);
    if (!vigente) return std::nullopt;
    // The hash is part of the memory's key, so a new publication misses the old paragraphs without
    // anyone having to clear them.
    publicacion = vigente->hash.hex();
    if (auto p = ya_leidos(publicacion)) return p;
    auto r = almacen->leer_rutas(vigente->hash, elegir);
    if (!r) return std::nullopt;
    leido = std::move(*r);
  } else {
    // One deadline covers both remote calls: what finding the hash takes is no longer there for
    // reading the file.
    const auto hasta = std::chrono::steady_clock::now() + kEsperaParrafos;
    const auto vigente = publicar::vigente_hash(panel, hasta);
    if (!vigente || vigente->size() != 64) return std::nullopt;
    const auto hash = keldo_arbol::manifiesto::Hash::desde_hex(*vigente);
    if (!hash) return std::nullopt;
    // The key is written back from the parsed hash, not copied from the answer, so its spelling
    // there makes no difference.
    publicacion = hash->hex();
    if (auto p = ya_leidos(publicacion)) return p;
    auto r = keldo_arbol::remoto::leer_rutas(panel.config.destino->ruta, *hash, elegir, hasta);
    if (!r) return std::nullopt;
    leido = std::move(*r);
  }
  // The reading can succeed without holding the page's file; the loop then finds nothing and the
  // page counts as unknown.
  for (const auto& [ruta, bytes] : leido->archivos)
    if (ruta == *archivo)
      return *panel.parrafos_leidos->poner(publicacion, *archivo,
                                    pelmo_publicar::diferencia::parrafos(base::como_texto(bytes)));
  return std::nullopt;
}

Respuesta conversacion(Panel& panel, const Pedido& p) {
  const auto q = p.consulta.find("page");
  const std::string pagina = q != p.consulta.end() ? q->second : std::string();
  const auto parrafos = parrafos_de(panel, pagina);
  if (!parrafos) return comentarios::error(404, "page");

  // This pointer must outlive `aprobados`, whose `clave` views point at the keys of the state's
  // map. A state file that can't be read arrives here as an empty state, so readers still get the
  // paragraphs, without comments.
  const auto compartido = estado_comentarios_compartido(panel);
  const comentarios::Estado& estado = *compartido;
  struct Aprobado {
    std::string_view clave;  // the id as the state file has it: lowercase hex
    comentarios::Id id;
    std::uint32_t parrafo;
    std::shared_ptr<const comentarios::Guardado> guardado;
  };
  std::vector<Aprobado> aprobados;
  for (const auto& [clave, registro] : estado.comentarios) {
    if (registro.pagina != pagina || registro.estado != "approved") continue;
    if (const auto id = comentarios::de_hex<32>(clave)) aprobados.push_back({clave, *id, registro.parrafo, nullptr});
  }

  // Comments met before come from memory; the repository opens only for the others.
  bool faltan = false;
  for (auto& a : aprobados) {
    a.guardado = panel.comentarios_leidos->ver(a.id);
    faltan = faltan || !a.guardado;
  }
  if (faltan) {
    // The lock is taken only when some comment is not in memory, so a page whose comments were all
    // met before doesn't wait for the history. If the repository doesn't open, the loop ends at
    // once and the remembered comments are still shown.
    std::lock_guard l(panel.cerrojo_historia);
    const auto repo = historia::abrir_repo(*panel.config.repo_historia);
    for (std::size_t i = 0; repo && i < aprobados.size(); ++i) {
      if (aprobados[i].guardado) continue;
      const auto leido = repo->comentarios.por_id(aprobados[i].id);
      if (!leido || !*leido) continue;
      const auto& c = (**leido).contenido;
      aprobados[i].guardado = panel.comentarios_leidos->poner(
          aprobados[i].id,
          comentarios::Guardado{comentarios::hex(c.autor), c.texto, c.tiempo,
                                c.respuesta_a ? std::optional(comentarios::hex(*c.respuesta_a)) : std::nullopt});
    }
  }
  // This has to come before the sort, which dereferences `guardado` and would meet a null for each
  // comment the repository didn't give.
  std::erase_if(aprobados, [](const Aprobado& a) { return !a.guardado; });
  // Comments of the same second keep the order of the state's map, so the listing doesn't change
  // between requests.
  std::stable_sort(aprobados.begin(), aprobados.end(),
                   [](const Aprobado& a, const Aprobado& b) { return a.guardado->tiempo < b.guardado->tiempo; });

  // The reply is written as text: every reader's request builds it, and it can be long.
  const auto texto = [](std::string& s, std::string_view t) {
    // JSON text must be valid UTF-8, so a broken text is repaired rather than failing the whole
    // reply.
    s += base::utf8_valido(t) ? pelmo_proyectar::json_texto(t) : pelmo_proyectar::json_texto(base::utf8_reparado(t));
  };
  std::string cuerpo = "{\"comments\":[";
  for (const Aprobado& a : aprobados) {
    const auto& c = *a.guardado;
    // The name comes from the state file, not from the comment: registering a key again under a
    // new name renames its earlier comments too. A key that isn't there gives an empty name.
    const auto llave = estado.llaves.find(c.autor);
    cuerpo += &a == aprobados.data() ? "{\"id\":\"" : ",{\"id\":\"";
    // The state file's key is the id as written here unless it was in capitals.
    if (a.clave.size() == 64 && std::ranges::none_of(a.clave, [](char h) { return h >= 'A' && h <= 'F'; }))
      cuerpo += a.clave;
    else
      cuerpo += comentarios::hex(a.id);
    cuerpo += "\",\"name\":";
    texto(cuerpo, llave != estado.llaves.end() ? std::string_view(llave->second.nombre) : std::string_view());
    cuerpo += ",\"paragraph\":" + std::to_string(a.parrafo) + ",\"reply_to\":";
    cuerpo += c.responde_a ? "\"" + *c.responde_a + "\"" : std::string("null");
    cuerpo += ",\"text\":";
    texto(cuerpo, c.texto);
    cuerpo += ",\"ts\":" + std::to_string(c.tiempo) + "}";
  }
  cuerpo += "],\"ok\":true,\"page\":";
  texto(cuerpo, pagina);
  cuerpo += ",\"paragraphs\":[";
  for (std::size_t n = 0; n < parrafos->size(); ++n) {
    const std::string& t = (*parrafos)[n];
    // `n` is the index that a reader posts back as "paragraph", counted from 0, and "alfa" is the
    // digest that pedido_de_comentario computes for the same paragraph.
    cuerpo += (n ? ",{\"alfa\":\"" : "{\"alfa\":\"") + comentarios::hex(comentarios::alfa(t)) +
              "\",\"n\":" + std::to_string(n) + ",\"start\":";
    texto(cuerpo, comienzo_de_parrafo(t, 40));
    cuerpo += "}";
  }
  cuerpo += "]}";
  Respuesta r = json_r(200, nullptr);
  r.cuerpo = std::move(cuerpo);
  return r;
}

}  // namespace pelmo_panel::comentarios
