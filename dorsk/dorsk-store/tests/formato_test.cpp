// The on-disk formats, the stored forms and their settings, and the error texts.
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "base/codificacion.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/paquetes/formas.hpp"
#include "dorsk_store/paquetes/formato.hpp"

namespace dorsk_store::paquetes {
namespace {

using base::prueba::CarpetaTemporal;
using prueba::bytes;
using prueba::clave;
using prueba::ruido;

// Eight is a minimum width, not a limit: longer numbers, up to the largest 32-bit one, are written
// whole.
TEST(Formato, NamesPadToEightDigitsAtLeast) {
  EXPECT_EQ(nombre("/d", 7, "pack"), "/d/00000007.pack");
  EXPECT_EQ(nombre("/d", 123456789, "idx"), "/d/123456789.idx");
  EXPECT_EQ(nombre("/d", 4294967295u, "diario"), "/d/4294967295.diario");
}

TEST(Formato, CrcIsZlibsAsPythonComputesIt) {
  Clave k{};
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i * 7);
  const base::Bytes payload = bytes("123456789 y algo más");
  // The checksum covers the key and then the payload, with nothing in between. Passing them as hex
  // keeps arbitrary bytes out of the shell command.
  std::string orden = "python3 -c \"import zlib,sys; print(zlib.crc32(bytes.fromhex('" + base::hex(k) +
                      base::hex(payload) + "')))\"";
  auto py = base::prueba::ejecutar(orden);
  ASSERT_EQ(py.codigo, 0);
  // `print` ends its output with a line break, which is cut off here.
  EXPECT_EQ(std::to_string(crc(k, payload)), py.salida.substr(0, py.salida.size() - 1));
  // The check value of CRC-32/ISO-HDLC, through the index encoder's trailing CRC.
  const base::Bytes vacio = codificar_indice({});
  // An empty index is the four-byte magic, a four-byte row count and a four-byte CRC over those
  // eight bytes.
  EXPECT_EQ(vacio.size(), 12u);
  auto py2 = base::prueba::ejecutar("python3 -c \"import zlib; print(zlib.crc32(b'DPX1\\0\\0\\0\\0'))\"");
  // The CRC is stored lowest byte first. The last byte is widened to unsigned before the shift,
  // since a value of 128 or more shifted by 24 does not fit a signed int.
  std::uint32_t cola = vacio[8] | vacio[9] << 8 | vacio[10] << 16 | std::uint32_t(vacio[11]) << 24;
  EXPECT_EQ(std::to_string(cola) + "\n", py2.salida);
}

TEST(Formato, IndexSortsStablyAndOpensInPlace) {
  CarpetaTemporal t;
  const Fila a{clave(1), {100, 0, 5}}, b{clave(2), {200, 0, 6}}, a2{clave(1), {300, 0, 7}};
  const std::vector<Fila> filas{b, a, a2};
  ASSERT_TRUE(escribir_idx(t / "x.idx", filas).ok());
  // A row takes 44 bytes: 32 of key, 8 of offset and 4 of length. Three rows and the 12 fixed
  // bytes make 144.
  EXPECT_EQ(std::filesystem::file_size(t / "x.idx"), 12u + 3 * 44);
  EXPECT_FALSE(std::filesystem::exists(t / "x.idx.tmp"));
  auto s = Sellado::abrir(t / "x.idx", 9);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->crc_valido());
  // The rows were given with file number 0 but come back with 9: the number is the one passed to
  // `abrir`, not one read from the index.
  ASSERT_EQ(s->filas(), 3u);
  // Equal keys keep their given order; `buscar` gives the first.
  EXPECT_EQ(s->buscar(clave(1)), (Ubicacion{100, 9, 5}));
  // The lower bound lands on the first of the two equal keys, so the next row is `a2`, which was
  // given after `a`.
  EXPECT_EQ(s->fila(s->cota_inferior(clave(1)) + 1).ubicacion, (Ubicacion{300, 9, 7}));
  EXPECT_EQ(s->buscar(clave(2)), (Ubicacion{200, 9, 6}));
  EXPECT_FALSE(s->buscar(clave(3)));

  ASSERT_TRUE(escribir_idx(t / "v.idx", {}).ok());
  // An index without rows is valid: it opens and finds nothing, unlike a file that is refused.
  auto v = Sellado::abrir(t / "v.idx", 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->filas(), 0u);
  EXPECT_FALSE(v->buscar(clave(1)));
}

TEST(Formato, IndexOpensOnlyWithMagicAndMatchingLength) {
  CarpetaTemporal t;
  ASSERT_TRUE(escribir_idx(t / "x.idx", std::vector<Fila>{{clave(1), {44, 0, 1}}}).ok());
  std::string bueno = base::prueba::leer_todo(t / "x.idx");
  std::string crc_malo = bueno;
  // Flips one bit in the stored CRC itself, so magic, count and rows stay intact.
  crc_malo.back() ^= 1;
  t.escribir("crc.idx", crc_malo);
  auto s = Sellado::abrir(t / "crc.idx", 0);
  ASSERT_TRUE(s);  // accepted here; opening a store checks it
  EXPECT_FALSE(s->crc_valido());
  // One byte short of the smallest index, a different magic, and one byte more than the row count
  // calls for.
  for (const std::string& malo : {bueno.substr(0, 11), "DPX2" + bueno.substr(4), bueno + "x"}) {
    t.escribir("m.idx", malo);
    EXPECT_FALSE(Sellado::abrir(t / "m.idx", 0));
  }
  EXPECT_FALSE(Sellado::abrir(t / "no.idx", 0));
}

TEST(Formato, JournalRewriteOfNoRowsIsEmpty) {
  CarpetaTemporal t;
  ASSERT_TRUE(reescribir_diario(t / "00000000.diario", std::vector<Fila>{{clave(1), {44, 0, 1}}}).ok());
  // A journal row takes 48 bytes, four more than an index row, and the file has no header.
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 48u);
  // The file is replaced, not appended to, so the earlier row is gone.
  ASSERT_TRUE(reescribir_diario(t / "00000000.diario", {}).ok());
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 0u);
  EXPECT_FALSE(std::filesystem::exists(t / "00000000.diario.tmp"));
}

TEST(Ajustes, ParseLikeTheTable) {
  struct Caso {
    std::string_view texto;
    std::optional<std::int32_t> nivel;
    std::optional<std::uint8_t> tope;
  };
  // The same text is read as a signed 32-bit level and as an unsigned 8-bit cap, so "-5" and "256"
  // are levels only, and 2147483648 is one past the highest level. A plus sign is accepted before
  // digits but not alone, and spaces are not trimmed. "0" gives a real 0, not an absent value.
  for (const Caso& c : std::initializer_list<Caso>{{"0", 0, 0},
                                                    {"-5", -5, std::nullopt},
                                                    {"+7", 7, 7},
                                                    {"abc", std::nullopt, std::nullopt},
                                                    {"3.5", std::nullopt, std::nullopt},
                                                    {"", std::nullopt, std::nullopt},
                                                    {"+", std::nullopt, std::nullopt},
                                                    {" 3", std::nullopt, std::nullopt},
                                                    {"255", 255, 255},
                                                    {"256", 256, std::nullopt},
                                                    {"-1", -1, std::nullopt},
                                                    {"2147483648", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(leer_nivel(c.texto), c.nivel) << c.texto;
    EXPECT_EQ(leer_tope(c.texto), c.tope) << c.texto;
  }
}

TEST(Formas, PlainUnder64AndZstdOnlyWhenItPays) {
  const base::Bytes a63(63, 'a'), a64(64, 'a');
  EXPECT_EQ(guardado(a63, 3).magia, "DPK1");
  const Guardado g = guardado(a64, 3);
  EXPECT_EQ(g.magia, "DPZ1");
  // The payload starts with the four-byte length of the plain value, which is not counted here:
  // the frame itself may take at most 53 bytes for a value of 64.
  EXPECT_LE(g.payload.size() - 4, 53u);
  // Level 0 and negative levels store the value plain, even though `leer_nivel` parses them.
  EXPECT_EQ(guardado(a64, 0).magia, "DPK1");
  EXPECT_EQ(guardado(a64, -5).magia, "DPK1");
  // 64 bytes of noise compress to more than 53: plain.
  const base::Bytes n64 = ruido(64, 1);
  EXPECT_EQ(guardado(n64, 3).magia, "DPK1");
  // A plain payload points into the caller's bytes, so the value must outlive the `Guardado`.
  EXPECT_EQ(guardado(n64, 3).payload.data(), n64.data());  // not copied
}

TEST(Formas, FramesDecodeWithTheZstdProgram) {
  CarpetaTemporal t;
  base::Bytes valor;
  for (int i = 0; i < 300; ++i) {
    const std::string linea = "línea " + std::to_string(i % 17) + " del archivo\n";
    valor.insert(valor.end(), linea.begin(), linea.end());
  }
  const Guardado g = guardado(valor, 3);
  ASSERT_EQ(g.magia, "DPZ1");
  // Past the four length bytes the payload is an ordinary zstd frame, which the command-line
  // program can read.
  t.escribir("z.zst", base::como_texto(g.payload.subspan(4)));
  auto z = base::prueba::ejecutar("zstd -d -q -c " + (t / "z.zst").string());
  EXPECT_EQ(z.salida, base::como_texto(valor));
  EXPECT_EQ(*descomprimir(g.payload), valor);

  base::Bytes nuevo = valor;
  nuevo[100] = 'X';
  const base::Bytes base_valor = valor;
  auto d = delta(nuevo, clave(1), base_valor, 4, 3);
  ASSERT_TRUE(d);
  // The first byte of a delta is the depth it was made with.
  EXPECT_EQ((*d)[0], 4);
  EXPECT_LT(d->size(), g.payload.size());
  t.escribir("dict", base::como_texto(diccionario(base_valor)));
  // The frame starts after 37 bytes: one of depth, 32 of base key and 4 of length.
  t.escribir("d.zst", base::como_texto(base::VistaBytes(*d).subspan(37)));
  auto zd = base::prueba::ejecutar("zstd -d -q -c -D " + (t / "dict").string() + " " + (t / "d.zst").string());
  EXPECT_EQ(zd.salida, base::como_texto(nuevo));
  // The reader is asked for the base at one level more than the depth passed in, so 0 becomes 1.
  // The depth of 4 stored in the delta plays no part in that number.
  auto r = resolver_delta(*d, 0, [&](const Clave& k, std::uint32_t prof) {
    EXPECT_EQ(k, clave(1));
    EXPECT_EQ(prof, 1u);
    return base::Resultado<std::optional<base::Bytes>, ErrorPaquete>(std::optional(base_valor));
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, nuevo);
}

TEST(Formas, DecodingFailuresHaveTheirTexts) {
  const base::Bytes valor(1000, 'q');
  base::Bytes p = guardado(valor, 3).propio;
  EXPECT_EQ(descomprimir(base::Bytes{1, 2, 3}).error(), "registro comprimido sin largo");
  base::Bytes absurdo = p;
  absurdo[3] = 0x80;  // announces 2^31 + ...
  EXPECT_EQ(descomprimir(absurdo).error().rfind("largo descomprimido absurdo: ", 0), 0u);
  base::Bytes de_mas = p;
  // 1001 is 0x03e9, so the low bytes become 0xe9 and 0x03. The frame still decodes to 1000 bytes,
  // and the mismatch is found by comparing lengths afterwards.
  de_mas[0] = static_cast<std::uint8_t>(1001 & 0xff);
  de_mas[1] = static_cast<std::uint8_t>(1001 >> 8);
  EXPECT_EQ(descomprimir(de_mas).error(), "descomprimido 1000 en vez de 1001");
  base::Bytes de_menos = p;
  de_menos[0] = static_cast<std::uint8_t>(999 & 0xff);
  de_menos[1] = static_cast<std::uint8_t>(999 >> 8);
  // With 999 announced, the 1000 bytes do not fit, so the error comes from zstd and not from the
  // length comparison.
  EXPECT_EQ(descomprimir(de_menos).error().rfind("zstd: ", 0), 0u);

  const LectorBase sin_base = [](const Clave&, std::uint32_t) {
    return base::Resultado<std::optional<base::Bytes>, ErrorPaquete>(std::optional<base::Bytes>());
  };
  // The error is either a text or an `ErrorPaquete`. `std::get` throws if it holds the other one,
  // so this also checks which kind came back.
  const auto texto = [](auto r) { return std::get<std::string>(r.error()); };
  // 36 bytes are one short of the header. The next case is long enough but is refused for its
  // depth of 256, with the same text.
  EXPECT_EQ(texto(resolver_delta(base::Bytes(36), 0, sin_base)), "delta sin cabecera o con una cadena sin fin");
  EXPECT_EQ(texto(resolver_delta(base::Bytes(40), 256, sin_base)), "delta sin cabecera o con una cadena sin fin");
  auto d = *delta(valor, clave(5), valor, 1, 3);
  EXPECT_EQ(texto(resolver_delta(d, 0, sin_base)), "falta su base " + hex(clave(5)));
  const auto roto = [](const Clave&, std::uint32_t) {
    return base::Resultado<std::optional<base::Bytes>, ErrorPaquete>(base::fallo(ErrorPaquete::danado("x")));
  };
  // An error from the base reader is handed on unchanged, not turned into text.
  EXPECT_EQ(std::get<ErrorPaquete>(resolver_delta(d, 0, roto).error()), ErrorPaquete::danado("x"));
}

TEST(Errores, DisplayTexts) {
  EXPECT_EQ(mensaje(ErrorPaquete::io("/a/b.pack", EIO)), "io en /a/b.pack: Input/output error");
  EXPECT_EQ(mensaje(ErrorPaquete::danado("x")), "registro dañado: x");
  EXPECT_EQ(mensaje(ErrorPaquete::envenenado("y")), "el almacén de paquetes quedó envenenado y no escribe más: y");
  // `io_en` keeps the path and returns a callable that takes the error number later.
  EXPECT_EQ(io_en("/z")(ENOENT), ErrorPaquete::io("/z", ENOENT));
  EXPECT_EQ(mensaje(StoreError(std::make_error_code(std::errc::permission_denied))), "io: Permission denied");
  EXPECT_EQ(mensaje(StoreError::objeto("commit corrupto")), "objeto/árbol: commit corrupto");
  EXPECT_EQ(mensaje(StoreError::attestation("firma de la atestación no verifica")),
            "attestation: firma de la atestación no verifica");
  EXPECT_EQ(mensaje(StoreError::retraction("firma de la retracción no verifica")),
            "retraction: firma de la retracción no verifica");
  EXPECT_EQ(mensaje(StoreError::hash_inconsistente()), "hash inconsistente con el contenido del nodo");
  EXPECT_EQ(mensaje(StoreError::firma_invalida()), "revisión con firma inválida");
  // Wrapping a pack error puts "paquetes: " in front of its full text, so both prefixes show.
  EXPECT_EQ(mensaje(StoreError(ErrorPaquete::danado("x"))), "paquetes: registro dañado: x");
  EXPECT_EQ(mensaje(StoreError(base::binario::ErrorBinario::Truncado)).rfind("serialización: ", 0), 0u);
  EXPECT_EQ(mensaje(StoreError::tablas("t")), "base de tablas: t");
  EXPECT_EQ(mensaje(StoreError::antigua("a")), "almacén antiguo: a");
}

}  // namespace
}  // namespace dorsk_store::paquetes
