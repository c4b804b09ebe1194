// Every decoder of the repository's records over random bytes and mutations of valid
// encodings: an error value or a record, never a crash, an overrun or an allocation the input
// cannot back (run under ASan/UBSan to see the last two).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_review/ancla.hpp"
#include "dorsk_review/comentario.hpp"
#include "dorsk_review/issue.hpp"
#include "dorsk_review/propuesta.hpp"
#include "dorsk_review/release.hpp"
#include "format/grafo.hpp"
#include "format/tipos.hpp"

namespace {

using Decodificador = std::function<void(base::VistaBytes)>;

// One row of the table: `valido` is decoded as it stands and is also the seed for every mutation.
// `decodificar` returns nothing, so a row passes by coming back from each call, whatever the
// decoder answered.
struct Caso {
  std::string nombre;
  base::Bytes valido;
  Decodificador decodificar;
};

// `F` appears only in the body, so callers must name it. A mutation that still parses goes on to
// verificar(), so that code also runs over altered fields; a refused input stops at the decoder.
template <class F>
Decodificador firmado() {
  return [](base::VistaBytes b) {
    auto r = F::deserializar(b);
    if (r) (void)r->verificar();
  };
}

// Adapts a reader that takes a cursor instead of a view. The reader is captured by value, so the
// returned function stays usable after this call ends.
template <class Leer>
Decodificador con_estado(Leer leer) {
  return [leer](base::VistaBytes b) {
    base::binario::Lector l(b);
    (void)leer(l);
  };
}

std::vector<Caso> casos() {
  // One fixed value serves as key seed, tree, parent and object id.
  format::cable::Id id{};
  id.fill(0x5A);
  const auto clave = dorsk_core::identity::Keypair::from_seed(id);
  // Holds `clave` by reference, so it is good only inside this function. The sellar calls below
  // use it while the table is built; no stored decoder may capture it, because the table outlives
  // `clave`.
  const auto firmar = [&](base::VistaBytes b) { return clave.sign(b); };

  crdt::map::LwwMap mapa;
  mapa.set("main", id, 3, 1);
  // A value with bit 60 set does not fit in 32 bits, so the map's encoding covers a wide number
  // next to the small ones.
  mapa.set("b", id, 1ull << 60, 2);
  format::grafo::ValorConflictuado conflicto;
  // One side is present and the other side and the base are absent, so the encoding holds both
  // forms of a term.
  conflicto.lados = {format::grafo::TerminoConflicto{format::grafo::TipoEntrada::Enlace, id}, std::nullopt};
  conflicto.bases = {std::nullopt};
  dorsk_commit::commit::Commit v2 = dorsk_commit::commit::Commit::nuevo(clave.clave_publica(), {id}, id, "m", 9);
  // The fields are set before v2.id() is signed further down; a change after that point would
  // leave the signature over another id.
  v2.version = 2;
  v2.intencion = dorsk_commit::intencion::IntencionEstructurada{"a", "b", true, "c", {"d", "e"}};

  base::binario::Escritor estado_propuesta;
  // A state that carries an id, which gives the mutations a payload to hit.
  dorsk_review::propuesta::escribir(estado_propuesta, dorsk_review::propuesta::Aprobada{id});

  return {
      {"objeto", format::tipos::Objeto{{1, 2, 3}, {id, id}}.serializar(),
       [](base::VistaBytes b) { (void)format::tipos::Objeto::deserializar(b); }},
      {"arbol",
       format::grafo::objeto_arbol({{"a", format::grafo::TipoEntrada::Archivo, id},
                                    {"sub", format::grafo::TipoEntrada::Subarbol, id}})
           ->bytes,
       [](base::VistaBytes b) { (void)format::grafo::Arbol::deserializar(b); }},
      {"conflicto", conflicto.serializar(),
       [](base::VistaBytes b) { (void)format::grafo::ValorConflictuado::deserializar(b); }},
      {"commit v1",
       dorsk_commit::commit::CommitFirmado{v2, format::firma::Umbral{1, {{id, clave.sign(id)}}}}.serializar(),
       [](base::VistaBytes b) {
         // The signature in this row was made over `id`, not over the commit's own id. The answer
         // of verificar() is dropped: the row only needs the call to return.
         auto c = dorsk_commit::commit::CommitFirmado::deserializar(b);
         if (c) (void)c->verificar();
       }},
      {"commit v2", dorsk_commit::commit::CommitFirmado{v2, clave.sign(v2.id())}.serializar(),
       [](base::VistaBytes b) { (void)dorsk_commit::commit::CommitFirmado::deserializar(b); }},
      {"issue",
       dorsk_review::issue::IssueFirmado::sellar({.autor = clave.clave_publica(), .texto = "t", .tiempo = 4}, firmar)
           .serializar(),
       firmado<dorsk_review::issue::IssueFirmado>()},
      {"propuesta",
       dorsk_review::propuesta::PropuestaFirmada::sellar({.commit = id, .frase = "f", .titulo = "[ab] t"}, firmar)
           .serializar(),
       firmado<dorsk_review::propuesta::PropuestaFirmada>()},
      {"release", dorsk_review::release::ReleaseFirmado::sellar({.nombre = "n", .nota = "x"}, firmar).serializar(),
       firmado<dorsk_review::release::ReleaseFirmado>()},
      {"comentario",
       dorsk_review::comentario::ComentarioFirmado::sellar({.respuesta_a = id, .texto = "hola"}, firmar).serializar(),
       firmado<dorsk_review::comentario::ComentarioFirmado>()},
      {"ancla", dorsk_review::ancla::AnclaFirmada::sellar({.pagina = "/", .parrafo = "1"}, firmar).serializar(),
       firmado<dorsk_review::ancla::AnclaFirmada>()},
      {"estado de issue", {1}, con_estado(dorsk_review::issue::leer_estado)},
      {"estado de propuesta", estado_propuesta.datos(),
       con_estado(dorsk_review::propuesta::leer_estado)},
      {"registro", crdt::register_::LwwRegister{"main", 5, 6}.serializar(),
       [](base::VistaBytes b) { (void)crdt::register_::LwwRegister::deserializar(b); }},
      {"mapa", mapa.serializar(), [](base::VistaBytes b) { (void)crdt::map::LwwMap::deserializar(b); }},
  };
}

// Huge counts and lengths at every varint position are what would tempt a reader to allocate.
const base::Bytes kGrande = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};

// Each row meets four kinds of input: every prefix of the valid bytes, a huge number inserted
// before each byte, random overwrites, and pure noise. There are no expectations, so a failure
// shows as a crash, an escaped exception or a sanitizer report.
TEST(EntradaHostil, EveryDecoderSurvivesRandomAndMutatedInput) {
  // The standard fixes the output of mt19937, so a failing run repeats. All rows share this one
  // sequence: adding or moving a row changes the random inputs of those after it.
  std::mt19937 azar(20261214);
  for (const Caso& c : casos()) {
    SCOPED_TRACE(c.nombre);
    c.decodificar(c.valido);
    // Runs from the empty input, n = 0, up to the whole encoding.
    for (std::size_t n = 0; n <= c.valido.size(); ++n) c.decodificar(base::VistaBytes(c.valido).first(n));
    for (std::size_t pos = 0; pos < c.valido.size(); ++pos) {
      // The five bytes are inserted, not written over, so the rest of the record still follows.
      // The one-byte row {1} becomes FF FF FF FF 0F 01, whose first five bytes read as a varint
      // give 4294967295.
      base::Bytes b(c.valido.begin(), c.valido.begin() + pos);
      b.insert(b.end(), kGrande.begin(), kGrande.end());
      b.insert(b.end(), c.valido.begin() + pos, c.valido.end());
      c.decodificar(b);
    }
    for (int i = 0; i < 1500; ++i) {
      base::Bytes b = c.valido;
      const int cambios = 1 + static_cast<int>(azar() % 4);
      // The emptiness test comes before `% b.size()`, which would otherwise divide by zero. Two
      // changes may land on the same byte.
      for (int k = 0; k < cambios && !b.empty(); ++k) b[azar() % b.size()] = static_cast<std::uint8_t>(azar());
      c.decodificar(b);
      base::Bytes ruido(azar() % 200);
      for (auto& x : ruido) x = static_cast<std::uint8_t>(azar());
      c.decodificar(ruido);
    }
  }
}

TEST(EntradaHostil, KeyBlobsOfAnyShapeAreRefusedAsValues) {
  std::mt19937 azar(85);
  const base::VistaBytes pass = base::vista("p");
  // Encrypted once, before the loop, so that every round is compared with the same blob.
  const base::Bytes valido = dorsk_core::identity::Keypair::from_seed({}).encrypt(pass).valor();
  // Each opening past the header costs a key derivation: a few dozen cases only.
  for (int i = 0; i < 24; ++i) {
    base::Bytes b = valido;
    // A new length of 0 to 119 bytes either cuts the blob or pads it.
    if (i % 3 == 0) b.resize(azar() % 120);
    // The mask is 1 to 255 and never 0, so the chosen byte always changes.
    if (i % 3 == 1) b[azar() % b.size()] ^= static_cast<std::uint8_t>(1 + azar() % 255);
    // Appends 0 to 63 bytes; with 0 the blob stays valid.
    if (i % 3 == 2) b.insert(b.end(), azar() % 64, 0xAB);
    auto r = dorsk_core::identity::Keypair::decrypt(b, pass);
    // The expected answer is computed because a resize to the same length or an empty append
    // leaves the blob intact, and that one must open.
    EXPECT_EQ(r.ok(), b == valido);
  }
}

}  // namespace
