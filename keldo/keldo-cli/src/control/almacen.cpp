// The requests on the tree store: the publishing client's, the tree commands' and pelmo's.
#include <algorithm>
#include <array>
#include <span>

#include "base/codificacion.hpp"
#include "keldo_cli/control.hpp"
#include "pedido.hpp"

namespace keldo::control {

namespace {

using keldo_arbol::almacen::Almacen;
using keldo_arbol::manifiesto::Firmado;
using keldo_arbol::manifiesto::Hash;
using nlohmann::json;

// Keeps the key in the reply with a JSON null when there is no hash, so a client can tell "none"
// from an error.
json hex_o_nulo(const std::optional<Hash>& h) { return h ? json(h->hex()) : json(nullptr); }

json leer(Almacen& a, const json& p) {
  auto hash = Hash::desde_hex(texto_de(p, "hash"));
  if (!hash) return error("hash: 64 hexadecimales");
  auto bytes = a.leer_blob(*hash);
  if (!bytes) return error(hash->hex() + ": " + base::mensaje(bytes.error()));
  // The double braces build an object with one member; a single pair of braces would build a
  // two-element array.
  return {{"data", base::base64(*bytes)}};
}

// The blob's bytes, or the error reply.
base::Resultado<base::Bytes, json> datos_de(const json& p) {
  auto bytes = base::desde_base64(texto_de(p, "data"));
  if (!bytes) return base::fallo(error("base64: " + std::string(base::mensaje(bytes.error()))));
  return std::move(*bytes);
}

json blob(Almacen& a, const json& p) {
  auto bytes = datos_de(p);
  if (!bytes) return bytes.error();
  auto hash = a.poner(*bytes);
  if (!hash) return error(base::mensaje(hash.error()));
  return {{"hash", hash->hex()}};
}

// Entries that are not strings or not valid hashes are dropped without an error: of three entries
// with one malformed, the store is asked about two. A missing list gives an empty answer.
json faltan(Almacen& a, const json& p) {
  std::vector<Hash> hashes;
  if (auto it = p.find("hashes"); it != p.end() && it->is_array())
    for (const auto& h : *it)
      if (h.is_string())
        if (auto hash = Hash::desde_hex(h.get<std::string>())) hashes.push_back(*hash);
  auto lista = json::array();
  for (const auto& h : a.faltan(hashes)) lista.push_back(h.hex());
  return {{"missing", std::move(lista)}};
}

// Three steps can fail, each with its own reply: decoding the base64, reading the signed
// structure, and the store accepting it for the named tree.
json publicar(Almacen& a, const json& p) {
  auto bytes = base::desde_base64(texto_de(p, "signed"));
  if (!bytes) return error("signed: base64");
  auto firmado = Firmado::deserialize(*bytes);
  if (!firmado) return error("signed: ilegible");
  auto hash = a.publicar(texto_de(p, "tree"), *firmado);
  if (!hash) return error(keldo_arbol::almacen::mensaje(hash.error()));
  return {{"hash", hash->hex()}};
}

// A tree with no current publication is answered with null, not with an error.
json vigente(Almacen& a, const json& p) {
  auto v = a.vigente(texto_de(p, "tree"));
  return {{"current", hex_o_nulo(v ? std::optional(v->hash) : std::nullopt)}};
}

json historia(Almacen& a, const json& p) { return {{"history", historia_json(a, texto_de(p, "tree"))}}; }

// With a hash string, looks up that publication; otherwise takes the tree's current one. A
// malformed or unknown hash gives null and does not fall back to the current manifest.
json manifiesto(Almacen& a, const json& p) {
  if (auto it = p.find("hash"); it != p.end() && it->is_string()) {
    auto hash = Hash::desde_hex(it->get<std::string>());
    auto publicacion = hash ? a.manifiesto(*hash) : std::nullopt;
    // The bytes exactly as signed, never a re-encoding of the decoded manifest.
    return {{"manifest", publicacion ? json(base::base64(publicacion->firmado.manifiesto)) : json(nullptr)}};
  }
  auto v = a.vigente(texto_de(p, "tree"));
  return {{"manifest", v ? json(base::base64(v->manifiesto->bytes())) : json(nullptr)}};
}

json rollback(Almacen& a, const json& p) {
  auto hash = a.rollback(texto_de(p, "tree"));
  if (!hash) return error(keldo_arbol::almacen::mensaje(hash.error()));
  return {{"hash", hash->hex()}};
}

// One request name and the function that serves it. The table below drives both the name test and
// the dispatch, so a new request needs just one entry there.
struct Tipo {
  std::string_view nombre;
  json (*atender)(Almacen&, const json&);
};
// The size must match the entries: with too few, the rest would be filled with empty names and
// null function pointers, and with too many it does not compile.
constexpr std::array<Tipo, 8> kTipos = {{{"read", leer},
                                         {"blob", blob},
                                         {"missing", faltan},
                                         {"publish", publicar},
                                         {"current", vigente},
                                         {"history", historia},
                                         {"manifest", manifiesto},
                                         {"rollback", rollback}}};

}  // namespace

// Batch form of the upload. The hash is computed here from the bytes, and the reply has the same
// shape whether the blob was added to the batch or was already in the store.
json poner_en_lote(const Almacen& almacen, keldo_arbol::almacen::Lote& lote, const json& pedido) {
  auto bytes = datos_de(pedido);
  if (!bytes) return bytes.error();
  const Hash hash = Hash::de(*bytes);
  // faltan takes a list, so the single hash is passed as a span of one. An empty result means the
  // store has the blob and the batch is left alone.
  if (!almacen.faltan(std::span(&hash, 1)).empty())
    if (auto puesto = lote.poner(*bytes, hash); !puesto) return error(base::mensaje(puesto.error()));
  return {{"hash", hash.hex()}};
}

// The result is a view into the request, or si_falta itself, so it must not outlive either.
// get_ref matters here: get would return a temporary string and leave the view dangling.
std::string_view texto_de(const json& pedido, const char* clave, std::string_view si_falta) {
  if (pedido.is_object())
    if (auto it = pedido.find(clave); it != pedido.end() && it->is_string())
      return it->get_ref<const std::string&>();
  return si_falta;
}

// Lets a caller ask whether a request belongs to this table before sending it to atender_almacen.
bool es_de_almacen(std::string_view tipo) {
  return std::any_of(kTipos.begin(), kTipos.end(), [&](const Tipo& t) { return t.nombre == tipo; });
}

// Names are compared exactly; one that is not in the table gets an error reply that quotes it.
json atender_almacen(Almacen& almacen, std::string_view tipo, const json& pedido) {
  for (const auto& t : kTipos)
    if (t.nombre == tipo) return t.atender(almacen, pedido);
  return error("pedido desconocido «" + std::string(tipo) + "»");
}

// Keeps the order in which the store returns the publications. Each entry carries the number of
// manifest entries, not the entries themselves, and the signing key in hex.
json historia_json(const Almacen& almacen, std::string_view arbol) {
  auto lista = json::array();
  for (const auto& p : almacen.historia(arbol))
    lista.push_back({{"created", p.manifiesto.tiempo},
                     {"entries", p.manifiesto.entradas.size()},
                     {"hash", p.hash.hex()},
                     {"key", base::hex(p.firmado.clave)},
                     {"note", p.manifiesto.nota}});
  return lista;
}

}  // namespace keldo::control
