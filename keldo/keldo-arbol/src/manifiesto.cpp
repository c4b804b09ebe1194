/*
 * Turns manifests and their signed envelopes into bytes and back, and signs them. Writers and
 * readers must visit the same fields in the same order, since the format carries no field names; a
 * reader stops at the first field that fails and returns its error. `firmar` serializes the
 * manifest once, signs those bytes behind a fixed prefix and keeps the same bytes in the
 * `Firmado`. A change to the encoding therefore changes new signatures and can leave stored
 * manifests unreadable.
 */
#include "keldo_arbol/manifiesto.hpp"

#include <algorithm>
#include <iterator>

#include "base/blake3.hpp"
#include "base/espacios.hpp"
#include "base/codificacion.hpp"

namespace keldo_arbol::manifiesto {

using ::base::binario::Escritor;
using ::base::binario::Lector;
using ::base::binario::Res;
using keldo_core::modelo::Codificacion;

namespace {

// The length is explicit because the literal contains a NUL: 14 visible characters plus that byte
// make 15. Built from the pointer alone, the view would stop before the NUL.
constexpr std::string_view kPrefijoFirma{"keldo-arbol-v1\0", 15};

int digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Smallest encoded sizes, so that a hostile count is refused before anything is reserved.
constexpr std::size_t kMinVariante = 1 + 32 + 1;
constexpr std::size_t kMinEntrada = 1 + 32 + 1 + 1 + 1;  // path, hash, size, type, variants
// Three empty texts, one byte each: pattern, name and value.
constexpr std::size_t kMinRegla = 3;

}  // namespace

Hash Hash::de(::base::VistaBytes datos) { return Hash{::base::blake3::hash(datos)}; }

// Surrounding whitespace is dropped, so a hash read from a text file may end in a newline. After
// that exactly 64 digits of either case are required; a caller that needs the canonical lowercase
// form must compare the result's `hex()` with its input.
std::optional<Hash> Hash::desde_hex(std::string_view texto) {
  texto = base::recortar_espacios(texto);
  if (texto.size() != 64) return std::nullopt;
  Hash h;
  for (std::size_t i = 0; i < 32; ++i) {
    int alto = digito(texto[2 * i]), bajo = digito(texto[2 * i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 and 7, so 10 << 4 | 7 = 167.
    h.bytes[i] = static_cast<std::uint8_t>(alto << 4 | bajo);
  }
  return h;
}

std::string Hash::hex() const { return ::base::hex(bytes); }

Res<Hash> Hash::leer(Lector& l) {
  auto a = l.arreglo<32>();
  if (!a) return ::base::fallo(a.error());
  return Hash{*a};
}

std::ostream& operator<<(std::ostream& os, const Hash& h) {
  std::string t = h.hex();
  // An unformatted write, so a width or fill set on the stream does not alter the digits.
  return os.write(t.data(), static_cast<std::streamsize>(t.size()));
}

void Entrada::escribir(Escritor& e) const {
  hash.escribir(e);
  e.varint(tamano);
  e.texto(tipo);
  e.cuenta(variantes.size());
  for (const Variante& v : variantes) {
    // The enum's number goes into the file, so renumbering `Codificacion` would change the meaning
    // of manifests already stored.
    e.variante(static_cast<std::uint32_t>(v.codificacion));
    v.hash.escribir(e);
    e.varint(v.tamano);
  }
}

Res<Entrada> Entrada::leer(Lector& l) {
  Entrada en;
  auto h = Hash::leer(l);
  if (!h) return ::base::fallo(h.error());
  en.hash = *h;
  auto t = l.u64();
  if (!t) return ::base::fallo(t.error());
  en.tamano = *t;
  auto tipo = l.texto();
  if (!tipo) return ::base::fallo(tipo.error());
  en.tipo = std::move(*tipo);
  auto n = l.cuenta(kMinVariante);
  if (!n) return ::base::fallo(n.error());
  // Reserving is acceptable only after `cuenta` has checked the count against the smallest
  // possible variant, 34 bytes.
  en.variantes.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto c = l.variante(2);
    if (!c) return ::base::fallo(c.error());
    auto vh = Hash::leer(l);
    if (!vh) return ::base::fallo(vh.error());
    auto vt = l.u64();
    if (!vt) return ::base::fallo(vt.error());
    // The cast does no checking itself; it relies on the bound given to `variante` above.
    en.variantes.push_back({static_cast<Codificacion>(*c), *vh, *vt});
  }
  return en;
}

void Manifiesto::escribir(Escritor& e) const {
  e.texto(arbol);
  e.cuenta(entradas.size());
  for (const auto& [ruta, entrada] : entradas) {
    e.texto(ruta);
    entrada.escribir(e);
  }
  e.cuenta(inmutables.size());
  for (const std::string& p : inmutables) e.texto(p);
  e.cuenta(cabeceras.size());
  for (const ReglaCabecera& r : cabeceras) {
    e.texto(r.patron);
    e.texto(r.nombre);
    e.texto(r.valor);
  }
  e.varint(tiempo);
  // A flag says whether a base hash follows. The first publication of a tree has none, so its note
  // comes straight after the flag.
  e.opcion(base.has_value());
  if (base) base->escribir(e);
  e.texto(nota);
}

Res<Manifiesto> Manifiesto::leer(Lector& l) {
  Manifiesto m;
  auto arbol = l.texto();
  if (!arbol) return ::base::fallo(arbol.error());
  m.arbol = std::move(*arbol);

  auto n = l.cuenta(kMinEntrada);
  if (!n) return ::base::fallo(n.error());
  for (std::size_t i = 0; i < *n; ++i) {
    auto ruta = l.texto();
    if (!ruta) return ::base::fallo(ruta.error());
    auto en = Entrada::leer(l);
    if (!en) return ::base::fallo(en.error());
    m.entradas.insert_or_assign(std::move(*ruta), std::move(*en));  // a repeated path: the last wins
  }

  auto ni = l.cuenta(1);
  if (!ni) return ::base::fallo(ni.error());
  m.inmutables.reserve(*ni);
  for (std::size_t i = 0; i < *ni; ++i) {
    auto p = l.texto();
    if (!p) return ::base::fallo(p.error());
    m.inmutables.push_back(std::move(*p));
  }

  auto nc = l.cuenta(kMinRegla);
  if (!nc) return ::base::fallo(nc.error());
  m.cabeceras.reserve(*nc);
  for (std::size_t i = 0; i < *nc; ++i) {
    ReglaCabecera r;
    // The order of this list is the order in which `escribir` puts the three texts.
    for (std::string* campo : {&r.patron, &r.nombre, &r.valor}) {
      auto t = l.texto();
      if (!t) return ::base::fallo(t.error());
      *campo = std::move(*t);
    }
    m.cabeceras.push_back(std::move(r));
  }

  auto tiempo = l.u64();
  if (!tiempo) return ::base::fallo(tiempo.error());
  m.tiempo = *tiempo;
  auto hay_base = l.opcion();
  if (!hay_base) return ::base::fallo(hay_base.error());
  if (*hay_base) {
    auto b = Hash::leer(l);
    if (!b) return ::base::fallo(b.error());
    m.base = *b;
  }
  auto nota = l.texto();
  if (!nota) return ::base::fallo(nota.error());
  m.nota = std::move(*nota);
  return m;
}

base::Bytes Manifiesto::bytes() const {
  Escritor e;
  escribir(e);
  return std::move(e).datos();
}

Res<Manifiesto> Manifiesto::deserialize(::base::VistaBytes datos) {
  Lector l(datos);
  return leer(l);
}

// The hashes of contents and variants together, sorted and without repeats, so callers check or
// copy a shared blob once. Two paths with the same content and the same single variant collect
// four hashes and return two.
std::vector<Hash> Manifiesto::blobs() const {
  std::vector<Hash> todos;
  for (const auto& [ruta, en] : entradas) {
    todos.push_back(en.hash);
    for (const Variante& v : en.variantes) todos.push_back(v.hash);
  }
  std::sort(todos.begin(), todos.end());
  todos.erase(std::unique(todos.begin(), todos.end()), todos.end());
  return todos;
}

void Firmado::escribir(Escritor& e) const {
  // The manifest travels as opaque bytes, so a signature is checked against exactly what was
  // signed and not against a new encoding of it.
  e.bytes(manifiesto);
  e.fijo(clave);
  e.bytes(firma);
}

Res<Firmado> Firmado::leer(Lector& l) {
  Firmado f;
  auto m = l.bytes();
  if (!m) return ::base::fallo(m.error());
  f.manifiesto = std::move(*m);
  auto c = l.arreglo<32>();
  if (!c) return ::base::fallo(c.error());
  f.clave = *c;
  // The signature is written with its length, unlike the key, and a length other than 64 is
  // refused so that the copy below fills `firma` exactly.
  auto s = l.bytes_de_largo(64);
  if (!s) return ::base::fallo(s.error());
  std::copy(s->begin(), s->end(), f.firma.begin());
  return f;
}

base::Bytes Firmado::bytes() const {
  Escritor e;
  escribir(e);
  return std::move(e).datos();
}

Res<Firmado> Firmado::deserialize(::base::VistaBytes datos) {
  Lector l(datos);
  return leer(l);
}

// The prefix ties a signature to this use: one made with the same key over other data does not
// pass for a manifest's unless that data starts with the same 15 bytes. Signing and verifying must
// both build the message here.
base::Bytes mensaje(::base::VistaBytes bytes) {
  ::base::Bytes m(kPrefijoFirma.size() + bytes.size());
  std::copy(kPrefijoFirma.begin(), kPrefijoFirma.end(), m.begin());
  std::copy(bytes.begin(), bytes.end(), m.begin() + static_cast<std::ptrdiff_t>(kPrefijoFirma.size()));
  return m;
}

ClavePublica clave_publica(const Semilla& semilla) {
  return sorva_core::identity::Keypair::from_seed(semilla).clave_publica();
}

Firmado firmar(const Manifiesto& m, const Semilla& semilla) {
  auto par = sorva_core::identity::Keypair::from_seed(semilla);
  Firmado f;
  f.manifiesto = m.bytes();
  f.clave = par.clave_publica();
  // Signs the bytes stored in `f`, not a second serialization, so the envelope and its signature
  // cannot disagree.
  f.firma = par.sign(mensaje(f.manifiesto));
  return f;
}

}  // namespace keldo_arbol::manifiesto
