/*
 * Pins down the bytes of the review records and what their signatures cover. Small builders make
 * contents under one fixed key, `sellar` signs them through `firmador`, and the tests then alter
 * copies to see whether `verificar` or `id` notices. The storage tests go through serialized bytes
 * instead, where decoding does not look at the signature, so unsigned records serve there too.
 */
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_review/ancla.hpp"
#include "dorsk_review/comentario.hpp"
#include "dorsk_review/issue.hpp"
#include "dorsk_review/propuesta.hpp"
#include "dorsk_review/release.hpp"

namespace {

using namespace dorsk_review;
using dorsk_core::identity::Keypair;

// Also serves as a key seed, which keeps keys the same from run to run.
Id id_de(std::uint8_t b) {
  Id id;
  id.fill(b);
  return id;
}

const Keypair& lector() {
  static const Keypair k = Keypair::from_seed(id_de(0x11));
  return k;
}

// Holds the key pair by reference, so the pair must outlive the returned function.
Firmador firmador(const Keypair& k) {
  return [&k](base::VistaBytes b) { return k.sign(b); };
}

issue::ContenidoIssue una_issue(std::string texto) {
  // Eight different bytes in the time make a wrong byte order show up in the layout tests.
  return {.version = 1, .autor = lector().clave_publica(), .texto = std::move(texto), .tiempo = 0x0102030405060708};
}

comentario::ContenidoComentario un_comentario(std::optional<Id> respuesta, std::string texto) {
  return {.version = 1,
          .autor = lector().clave_publica(),
          .commit = id_de(2),
          .respuesta_a = respuesta,
          .texto = std::move(texto),
          .tiempo = 9};
}

TEST(Canonico, IssueLayoutByteForByte) {
  const base::Bytes b = una_issue("").bytes_canonicos();
  ASSERT_EQ(b.size(), 60u);
  // In order: tag, its zero, version 1 little-endian, the 32-byte key, a zero text length, and the
  // time with its lowest byte first.
  EXPECT_EQ(base::hex(b), base::hex(base::vista("dorsk-issue")) + "00" + "01000000" +
                              base::hex(lector().clave_publica()) + "00000000" + "0807060504030201");
  EXPECT_EQ(una_issue("abc").bytes_canonicos().size(), 63u);
}

TEST(Canonico, LengthsOfEveryKind) {
  EXPECT_EQ(un_comentario(std::nullopt, "").bytes_canonicos().size(), 98u);
  EXPECT_EQ(un_comentario(std::nullopt, "hola").bytes_canonicos().size(), 102u);
  EXPECT_EQ(un_comentario(id_de(3), "hola").bytes_canonicos().size(), 134u);
  // 100 is 16 for the tag and its zero, 4 for the version, 64 for author and commit, 8 for two
  // text lengths and 8 for the time.
  EXPECT_EQ((propuesta::ContenidoPropuesta{.frase = "ab", .titulo = "c"}.bytes_canonicos().size()), 100u + 3u);
  EXPECT_EQ((release::ContenidoRelease{.nombre = "ab", .nota = "c"}.bytes_canonicos().size()), 98u + 3u);
  EXPECT_EQ((ancla::ContenidoAncla{.pagina = "ab", .parrafo = "c"}.bytes_canonicos().size()), 160u + 3u);
  const base::Bytes c = un_comentario(id_de(3), "").bytes_canonicos();
  // The presence flag sits after 17 bytes of tag, 4 of version and two 32-byte fields: 17 + 4 + 64
  // = 85. The id follows at once.
  EXPECT_EQ(c[85], 1);
  EXPECT_EQ(c[86], 3);
}

TEST(Firmado, ASignatureOfOneKindDoesNotVerifyAsAnother) {
  // An issue and a release with the same author, time and texts differ only in the tag.
  const auto i = issue::IssueFirmado::sellar(una_issue("x"), firmador(lector()));
  EXPECT_TRUE(i.verificar());
  // Built directly with the issue's signature; `sellar` would sign the new content afresh and
  // defeat the check.
  const auto r = release::ReleaseFirmado{release::ContenidoRelease{.autor = lector().clave_publica()}, i.firma};
  EXPECT_FALSE(r.verificar());
  const auto p = propuesta::PropuestaFirmada{
      propuesta::ContenidoPropuesta{.autor = lector().clave_publica(), .tiempo = i.contenido.tiempo}, i.firma};
  EXPECT_FALSE(p.verificar());
}

TEST(Firmado, VerifyRefusesAlteredTextAndOtherSigners) {
  const auto c = comentario::ComentarioFirmado::sellar(un_comentario(std::nullopt, "bien"), firmador(lector()));
  EXPECT_TRUE(c.verificar());
  auto alterado = c;
  alterado.contenido.texto = "mal";
  EXPECT_FALSE(alterado.verificar());
  const Keypair otro = Keypair::from_seed(id_de(0x22));
  // The content still names `lector` as `autor`, and verification uses that key, not the one that
  // signed.
  EXPECT_FALSE(comentario::ComentarioFirmado::sellar(un_comentario(std::nullopt, "bien"), firmador(otro)).verificar());

  const ancla::ContenidoAncla contenido{.autor = lector().clave_publica(), .comentario = c.id(), .pagina = "/a"};
  const auto a = ancla::AnclaFirmada::sellar(contenido, firmador(lector()));
  EXPECT_TRUE(a.verificar());
  auto movida = a;
  movida.contenido.parrafo = "2";
  EXPECT_FALSE(movida.verificar());
}

TEST(Firmado, IdsFollowTheContentNotTheSignature) {
  const auto i = issue::IssueFirmado::sellar(una_issue("x"), firmador(lector()));
  EXPECT_EQ(i.id(), format::cable::hash(i.contenido.bytes_canonicos()));
  auto otra_firma = i;
  // Flipping one bit is enough to make a different signature, yet the id hashes only the content.
  otra_firma.firma[0] ^= 1;
  EXPECT_EQ(otra_firma.id(), i.id());
  auto otra_version = i;
  otra_version.contenido.version = 2;
  EXPECT_NE(otra_version.id(), i.id());
  auto otro_tiempo = i;
  otro_tiempo.contenido.tiempo += 1;
  EXPECT_NE(otro_tiempo.id(), i.id());
}

template <class F>
void ida_y_vuelta(const F& firmado) {
  base::Bytes b = firmado.serializar();
  // One stray byte after the record must not disturb decoding.
  b.push_back(0x7F);
  auto leido = F::deserializar(b);
  ASSERT_TRUE(leido.ok());
  EXPECT_EQ(*leido, firmado);
  b.pop_back();
  // The first pop removed the stray byte; this one takes the signature's last byte, leaving 63 of
  // the 64 that `leer` requires.
  b.pop_back();
  EXPECT_FALSE(F::deserializar(b).ok());
}

TEST(Almacenado, EveryRecordRoundTripsWithoutTagOrVersionCheck) {
  ida_y_vuelta(issue::IssueFirmado::sellar(una_issue("texto"), firmador(lector())));
  ida_y_vuelta(comentario::ComentarioFirmado::sellar(un_comentario(id_de(5), "sí"), firmador(lector())));
  ida_y_vuelta(comentario::ComentarioFirmado::sellar(un_comentario(std::nullopt, ""), firmador(lector())));
  ida_y_vuelta(release::ReleaseFirmado{{.version = 7, .commit = id_de(1), .nombre = "publicado-9", .nota = "n"}, {}});
  ida_y_vuelta(propuesta::PropuestaFirmada{{.commit = id_de(1), .frase = "f", .titulo = "[ab12] t"}, {}});
  // A time of 2^40 does not fit in 32 bits, so it shows that the full 64-bit width survives.
  ida_y_vuelta(ancla::AnclaFirmada{{.pagina = "/p", .parrafo = "3", .huella = id_de(4), .tiempo = 1ull << 40}, {}});

  // Layout of the storage encoding: varint version, raw key, varint-length text, varint time, signature.
  const issue::IssueFirmado i{una_issue("ab"), {}};
  // "02" is the length of "ab". The time is a varint of 7-bit groups, lowest first: 0x08 with the
  // continuation bit gives 88, the next group 0x0e gives 8e. The 128 zeros are the 64 bytes of the
  // default signature.
  EXPECT_EQ(base::hex(i.serializar()), "01" + base::hex(lector().clave_publica()) + "026162" + "888e98a8c0e0808101" +
                                           std::string(128, '0'));
}

TEST(Estados, EncodeAsVariantsAndRefuseUnknownOnes) {
  for (auto e : {issue::EstadoIssue::Abierto, issue::EstadoIssue::Cerrado}) {
    base::binario::Escritor w;
    issue::escribir(w, e);
    base::binario::Lector l(w.datos());
    EXPECT_EQ(issue::leer_estado(l).valor(), e);
  }
  for (const propuesta::EstadoPropuesta& e : std::vector<propuesta::EstadoPropuesta>{
           propuesta::Pendiente{}, propuesta::Aprobada{id_de(9)}, propuesta::Cerrada{}}) {
    base::binario::Escritor w;
    propuesta::escribir(w, e);
    // One byte for the variant number, plus the 32 raw commit bytes for Aprobada alone.
    EXPECT_EQ(w.datos().size(), e.index() == 1 ? 33u : 1u);
    base::binario::Lector l(w.datos());
    EXPECT_EQ(propuesta::leer_estado(l).valor(), e);
  }
  // The first two are one past the highest issue and proposal state; the last announces Aprobada
  // but brings one commit byte instead of 32.
  const base::Bytes dos = {2}, tres = {3}, aprobada_corta = {1, 0};
  base::binario::Lector l2(dos), l3(tres), l1(aprobada_corta);
  EXPECT_FALSE(issue::leer_estado(l2).ok());
  EXPECT_FALSE(propuesta::leer_estado(l3).ok());
  EXPECT_FALSE(propuesta::leer_estado(l1).ok());
}

}  // namespace
