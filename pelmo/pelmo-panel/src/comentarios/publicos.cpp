// The public comments interface: routing under "/_comments", the reader's identity, key
// registration, and the two steps of posting a signed comment.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>

#include "base/archivo.hpp"
#include "base/espacios.hpp"
#include "comentarios/contenidos.hpp"
#include "dorsk_vista/base.hpp"
#include "keldo_core/funcion.hpp"
#include "keldo_funcion_accounts/accounts.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::comentarios {

namespace {

using comentarios::error;
using nlohmann::json;

// The pointer goes into `cuerpo` and is good only while that lives. A body that isn't an object
// simply has no members, so callers may pass null for a request without valid JSON.
const json* miembro_de_comentario(const json& cuerpo, std::string_view nombre) {
  if (!cuerpo.is_object()) return nullptr;
  const auto it = cuerpo.find(nombre);
  return it == cuerpo.end() ? nullptr : &*it;
}

// A missing member and one of another type both read as empty text, which the callers' own checks
// then refuse.
std::string texto_de_comentario(const json& cuerpo, std::string_view nombre) {
  const json* v = miembro_de_comentario(cuerpo, nombre);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// N counts bytes, not digits: 32 for keys and commits, 64 for signatures.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_de_comentario(const json& cuerpo, std::string_view nombre) {
  const json* v = miembro_de_comentario(cuerpo, nombre);
  if (!v || !v->is_string()) return std::nullopt;
  return comentarios::de_hex<N>(v->get<std::string>());
}

// Unicode scalar values of valid UTF-8 (JSON texts are).
std::size_t escalares_de(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Runs of white space as one blank, none at either end.
std::string colapsado(std::string_view s) {
  std::string r;
  while (!s.empty()) {
    if (const auto n = base::espacios_al_inicio(s); n > 0) {
      s.remove_prefix(n);
      // The blank is added only between two words: "  Ana   Ruiz " becomes "Ana Ruiz", since at
      // the start `r` is still empty and at the end `s` is.
      if (!r.empty() && !s.empty()) r += ' ';
      continue;
    }
    // Whole characters are taken, so the next test for white space never starts in the middle of
    // one.
    const auto e = base::leer_escalar(s);
    r.append(s.substr(0, e.largo));
    s.remove_prefix(e.largo);
  }
  return r;
}

std::int64_t ahora_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::uint64_t ahora_s() { return static_cast<std::uint64_t>(ahora_ms() / 1000); }

void avisar_comentarios(std::string_view motivo) { std::cerr << "pelmo: comentarios: " << motivo << std::endl; }

}  // namespace

// Returns nullopt only for paths that aren't under this prefix, leaving them to the caller;
// whatever is under it gets an answer, if only a 404.
std::optional<Respuesta> comentarios_publicos(Panel& panel, const Pedido& p) {
  constexpr std::string_view kPrefijo = "/_comments";
  if (!p.ruta.starts_with(kPrefijo)) return std::nullopt;
  const std::string_view resto = std::string_view(p.ruta).substr(kPrefijo.size());
  // A longer name such as "/_commentsx" shares the letters but isn't this interface.
  if (!resto.empty() && resto.front() != '/') return std::nullopt;
  if (!panel.config.repo_historia || !panel.config.kv_cuentas) return error(404, "off");
  const bool raiz = resto.empty() || resto == "/";
  if (p.metodo == "GET") {
    if (resto == "/comments.js") {
      const auto lang = p.consulta.find("lang");
      return comentarios::cliente(lang != p.consulta.end() ? lokia_localize::elegir(lang->second) : p.idioma);
    }
    if (raiz) return conversacion(panel, p);
  } else if (p.metodo == "POST") {
    if (resto == "/key") return registrar_llave(panel, p);
    if (resto == "/prepare") return preparar_comentario(panel, p);
    if (raiz) return recibir_comentario(panel, p);
  }
  return error(404, "route");
}

// Gives the email of the reader's session, looked up in the accounts store. The file is read and
// decoded again on each call. A missing token, an unreadable store and a session that isn't found
// all give nullopt, which callers answer with a 401.
std::optional<std::string> lector(const Panel& panel, const Pedido& p) {
  if (!panel.config.kv_cuentas || !p.ficha_lector) return std::nullopt;
  const auto bytes = base::leer_archivo(*panel.config.kv_cuentas);
  if (!bytes) return std::nullopt;
  const auto almacen = keldo_core::funcion::decodificar_almacen(*bytes);
  if (!almacen) return std::nullopt;
  const auto buscar = [&](std::string_view clave) -> std::optional<std::string> {
    const auto v = base::vista(clave);
    const auto it = almacen->find(base::Bytes(v.begin(), v.end()));
    if (it == almacen->end()) return std::nullopt;
    return std::string(base::como_texto(it->second));
  };
  return keldo_funcion_accounts::email_de_sesion(buscar, *p.ficha_lector, ahora_ms());
}

// Ties a public key to the reader's email under a display name. Registering one's own key again
// only changes the name; a key held by another email is refused.
Respuesta registrar_llave(Panel& panel, const Pedido& p) {
  const auto email = lector(panel, p);
  if (!email) return error(401, "login");
  const json cuerpo = p.json().value_or(json(nullptr));
  const auto llave = hex_de_comentario<32>(cuerpo, "key");
  if (!llave) return error(400, "key");
  const std::string nombre = colapsado(texto_de_comentario(cuerpo, "name"));
  // Counted after collapsing and in characters, so accents and extra blanks don't use up the 40.
  if (nombre.empty() || escalares_de(nombre) > 40) return error(400, "name");

  // Taken before the state is read, so that two requests at once can't both pass the key count or
  // lose each other's entry.
  std::lock_guard l(panel.escritura);
  auto estado = estado_comentarios_o_motivo(panel);
  if (!estado) {
    avisar_comentarios(estado.error());
    return error(500, "state");
  }
  const std::string clave = comentarios::hex(*llave);
  // A key already registered skips the limit, so a reader with 10 keys can still rename one. For a
  // new key, 9 present lets the tenth in and 10 present refuses it.
  if (const auto it = estado->llaves.find(clave); it != estado->llaves.end()) {
    if (it->second.email != *email) return error(403, "key-taken");
  } else if (std::count_if(estado->llaves.begin(), estado->llaves.end(),
                           [&](const auto& k) { return k.second.email == *email; }) >=
             static_cast<std::ptrdiff_t>(10)) {
    return error(400, "too-many-keys");
  }
  estado->llaves[clave] = comentarios::Llave{*email, nombre};
  if (auto g = guardar_estado_comentarios(panel, *estado); !g) {
    avisar_comentarios(g.error());
    return error(500, "state");
  }
  return json_r(200, {{"ok", true}});
}

// Both steps of posting go through here, so they apply the same checks and derive the same fields
// from the same body. That matters because the second step rebuilds the content that was signed
// after the first.
base::Resultado<comentarios::Preparado, Respuesta> pedido_de_comentario(const Panel& panel, const Pedido& p,
                                                                        const json& cuerpo) {
  comentarios::Preparado r;
  auto email = lector(panel, p);
  if (!email) return base::fallo(error(401, "login"));
  r.email = std::move(*email);
  const auto llave = hex_de_comentario<32>(cuerpo, "key");
  if (!llave) return base::fallo(error(400, "key"));
  r.llave = *llave;
  // A damaged state file is kept for repair: nothing is posted on top of it.
  const auto estado = estado_comentarios_o_motivo(panel);
  if (!estado) {
    avisar_comentarios(estado.error());
    return base::fallo(error(500, "state"));
  }
  const auto registrada = estado->llaves.find(comentarios::hex(r.llave));
  // The key must belong to the email of this session; being registered by someone is not enough.
  if (registrada == estado->llaves.end() || registrada->second.email != r.email) return base::fallo(error(403, "key"));
  // Only the ends are trimmed, before counting; line breaks and blanks inside the comment stay,
  // unlike in a name.
  r.texto = std::string(base::recortar_espacios(texto_de_comentario(cuerpo, "text")));
  if (const auto n = escalares_de(r.texto); n < 1 || n > 2000) return base::fallo(error(400, "text"));
  r.pagina = texto_de_comentario(cuerpo, "page");
  const json* parrafo = miembro_de_comentario(cuerpo, "paragraph");
  // A paragraph that is missing, negative or not an integer becomes the largest value, so the
  // range check below refuses it along with indexes past the end.
  const std::uint64_t n = parrafo && parrafo->is_number_unsigned() ? parrafo->get<std::uint64_t>()
                                                                   : std::numeric_limits<std::uint64_t>::max();
  const auto parrafos = parrafos_de(panel, r.pagina);
  if (!parrafos) return base::fallo(error(404, "page"));
  if (n >= parrafos->size() || n > std::numeric_limits<std::uint32_t>::max()) return base::fallo(error(400, "paragraph"));
  r.parrafo = static_cast<std::uint32_t>(n);
  // Null or no "reply_to" makes a comment that answers none, while a text that isn't a valid id is
  // an error and not quietly dropped.
  if (const json* responde = miembro_de_comentario(cuerpo, "reply_to"); responde && responde->is_string()) {
    r.responde_a = comentarios::de_hex<32>(responde->get<std::string>());
    if (!r.responde_a) return base::fallo(error(400, "reply_to"));
  }
  r.hash_parrafo = comentarios::alfa((*parrafos)[r.parrafo]);
  return r;
}

// Gives the id of the history's current tip, or nullopt when there is no repository or it can't be
// read.
std::optional<comentarios::Id> tip_historia(Panel& panel) {
  if (!panel.config.repo_historia) return std::nullopt;
  std::lock_guard l(panel.cerrojo_historia);
  const auto repo = historia::abrir_repo(*panel.config.repo_historia);
  if (!repo) return std::nullopt;
  const auto tip = dorsk_vista::base::tip_actual(*repo);
  if (!tip) return std::nullopt;
  return tip->second;
}

// First step of posting: stores nothing, and returns the canonical bytes of the comment and its
// anchor for the reader to sign. The commit and the time must come back unchanged in the second
// step, which builds both contents again from them.
Respuesta preparar_comentario(Panel& panel, const Pedido& p) {
  const auto preparado = pedido_de_comentario(panel, p, p.json().value_or(json(nullptr)));
  if (!preparado) return preparado.error();
  const auto tip = tip_historia(panel);
  if (!tip) return error(503, "history");
  const std::uint64_t ts = ahora_s();
  const auto [comentario, ancla] = comentarios::contenidos(*preparado, *tip, ts);
  return json_r(200, {{"anchor", comentarios::b64(ancla.bytes_canonicos())},
                      {"comment", comentarios::b64(comentario.bytes_canonicos())},
                      {"commit", comentarios::hex(*tip)},
                      {"ok", true},
                      {"ts", ts}});
}

// Second step of posting. The contents are built again from the request's fields, and the
// signatures must match those. After that come the rate limit, the repository and last the state
// file, where the comment waits as pending.
Respuesta recibir_comentario(Panel& panel, const Pedido& p) {
  const json cuerpo = p.json().value_or(json(nullptr));
  const auto preparado = pedido_de_comentario(panel, p, cuerpo);
  if (!preparado) return preparado.error();

  const json* ts_json = miembro_de_comentario(cuerpo, "ts");
  // Without a time this is 0, which falls outside the window below and is answered as expired.
  const std::uint64_t ts = ts_json && ts_json->is_number_unsigned() ? ts_json->get<std::uint64_t>() : 0;
  const std::uint64_t ahora = ahora_s();
  // At second 1000, times from 400 to 1060 are accepted. The test `ahora > ts` comes first because
  // the subtraction is unsigned and would wrap for a time slightly ahead.
  if (ts > ahora + 60 || (ahora > ts && ahora - ts > 600)) return error(400, "expired");

  const auto commit = hex_de_comentario<32>(cuerpo, "commit");
  const auto firma_comentario = hex_de_comentario<64>(cuerpo, "sig_comment");
  const auto firma_ancla = hex_de_comentario<64>(cuerpo, "sig_anchor");
  if (!commit || !firma_comentario || !firma_ancla) return error(400, "signature");
  auto [contenido, ancla] = comentarios::contenidos(*preparado, *commit, ts);
  const dorsk_review::comentario::ComentarioFirmado comentario{std::move(contenido), *firma_comentario};
  const dorsk_review::ancla::AnclaFirmada anclada{std::move(ancla), *firma_ancla};
  // Checked before the rate limit, so a wrong signature doesn't use up one of the reader's turns.
  if (!comentario.verificar() || !anclada.verificar()) return error(400, "signature");

  const auto tomado = comentarios::Ritmo::Reloj::now();
  if (!panel.ritmo_comentarios->tomar(preparado->email, tomado)) return error(429, "rate");
  bool aceptado = false;
  // Gives the turn back on every way out that doesn't reach the end, so a failed store doesn't
  // count against the reader. It refers to `aceptado`, and so sees the value at the moment of
  // leaving; it must be declared after everything it refers to, to be destroyed before them.
  struct Devolver {
    comentarios::Ritmo& ritmo;
    const std::string& email;
    comentarios::Ritmo::Reloj::time_point cuando;
    const bool& aceptado;
    ~Devolver() {
      if (!aceptado) ritmo.devolver(email, cuando);
    }
  } devolver{*panel.ritmo_comentarios, preparado->email, tomado, aceptado};

  {
    // This lock is released before `panel.escritura` is taken below, so the two are never held
    // together here.
    std::lock_guard l(panel.cerrojo_historia);
    const auto repo = historia::abrir_repo(*panel.config.repo_historia);
    if (!repo) {
      avisar_comentarios(repo.error());
      return error(503, "history");
    }
    const auto hay = repo->commits.get(*commit);
    // The commit comes from the request, so it must be one the repository has before an anchor to
    // it is stored.
    if (!hay || !*hay) return error(400, "commit");
    if (!repo->comentarios.add(comentario)) return error(400, "signature");
    if (!repo->anclas.add(anclada) || !repo->flush()) return error(500, "store");
  }

  const std::string id = comentarios::hex(comentario.id());
  {
    std::lock_guard l(panel.escritura);
    auto estado = estado_comentarios_o_motivo(panel);
    if (!estado) {
      avisar_comentarios(estado.error());
      return error(500, "state");
    }
    // An id already present keeps its entry: posting an approved or hidden comment again doesn't
    // put it back to pending, and the file isn't written.
    if (estado->comentarios
            .try_emplace(id, comentarios::Registro{.pagina = preparado->pagina, .parrafo = preparado->parrafo,
                                                   .estado = "pending"})
            .second)
      if (auto g = guardar_estado_comentarios(panel, *estado); !g) {
        avisar_comentarios(g.error());
        return error(500, "state");
      }
  }
  // Set only once both the repository and the state file have the comment; from here on the turn
  // counts.
  aceptado = true;
  return json_r(202, {{"id", id}, {"ok", true}, {"pending", true}});
}

}  // namespace pelmo_panel::comentarios
