/*
 * Exercises the binary log format from both ends. Armador gathers records into a frame, cerrar
 * closes it as magic, length and zstd payload, Lector yields a Tramo or an error for the frames it
 * meets, and como_linea turns a row back into a record. The helpers also build frames by hand, so
 * that damaged, oversized and older ones can be fed to the reader. The last test takes the whole
 * path through Escritor, its thread and a file on disk.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>

#include "acceso_ayuda.hpp"
#include "keldo_red/tramos.hpp"
#include "tramos_ayuda.hpp"

namespace keldo_red::tramos {
namespace {

using acceso::Ip;
using acceso::Linea;
using acceso::Privacidad;

// The parts are views and their bytes are copied here, so they need to live only until the call
// returns.
base::Bytes concatenar(std::initializer_list<base::VistaBytes> partes) {
  base::Bytes b;
  for (auto p : partes) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Builds a frame with any magic and payload. The length is four bytes, lowest first, and leaves
// out the 8-byte header: a payload of 300 bytes gives 2C 01 00 00.
base::Bytes marco(std::string_view magia, base::VistaBytes payload) {
  base::Bytes b(magia.begin(), magia.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

base::Bytes comprimido(const base::Bytes& crudo) {
  // ZSTD_compressBound is the worst case for this input, so the output fits; the buffer is then
  // cut to the size that compression returns.
  base::Bytes salida(ZSTD_compressBound(crudo.size()));
  salida.resize(ZSTD_compress(salida.data(), salida.size(), crudo.data(), crudo.size(), 3));
  return salida;
}

std::vector<Tramo> todos(Lector lector) {
  std::vector<Tramo> tramos;
  // There are two levels here: an empty optional ends the stream, while a present item may still
  // hold an error. An error fails the test but the loop goes on, so later frames are still
  // collected.
  while (auto item = lector.siguiente()) {
    EXPECT_TRUE(*item) << mensaje(item->error());
    if (*item) tramos.push_back(std::move(*item).valor());
  }
  return tramos;
}

Tramo uno_solo(Privacidad privacidad, std::initializer_list<Linea> lineas) {
  Armador a(privacidad);
  for (const Linea& l : lineas) a.agregar(l);
  auto bytes = a.cerrar();
  EXPECT_TRUE(bytes);
  auto leidos = todos(Lector::de_memoria(*bytes));
  EXPECT_EQ(leidos.size(), 1u);
  // If nothing was read, an empty Tramo is returned rather than indexing an empty vector; the
  // failed expectation above already reports it.
  return leidos.empty() ? Tramo{} : leidos[0];
}

TEST(Armador, ClosedFrameIsMagicLengthAndZstdPayload) {
  Armador a(Privacidad::Truncated);
  a.agregar(acceso::prueba::completa());
  auto bytes = a.cerrar();
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 8u);
  EXPECT_EQ(std::memcmp(bytes->data(), "KLD2", 4), 0);
  std::uint32_t n;
  std::memcpy(&n, bytes->data() + 4, 4);
  // The stored length covers the payload alone, so the 8 bytes of magic and length are added to
  // reach the whole size.
  EXPECT_EQ(n + 8u, bytes->size());
  // Closing also empties the Armador, so filas and peso start again from zero for the next frame.
  EXPECT_EQ(a.filas(), 0u);
  EXPECT_EQ(a.peso(), 0u);
}

TEST(Armador, TimesAreOffsetsFromTheFirstRowSaturated) {
  Linea l = acceso::prueba::completa();
  Linea primera = l, despues = l, antes = l, lejos = l;
  // Times are rounded to milliseconds before subtracting: 1000000.4 becomes 1000000 and 1000250.6
  // becomes 1000251, hence +251. Subtracting first would give 250.2 and store 250. An earlier time
  // is held at 0, and 5e9 ms is held at the 32-bit maximum.
  primera.ts = 1000.0004;     // 1000000 ms
  despues.ts = 1000.2506;     // +251
  antes.ts = 999.0;           // clock stepped back
  lejos.ts = 1000.0 + 5e6;    // more than 2^32 ms later
  Tramo t = uno_solo(Privacidad::Full, {primera, despues, antes, lejos});
  ASSERT_EQ(t.filas.size(), 4u);
  EXPECT_EQ(t.base_ms, 1000000u);
  EXPECT_EQ(t.filas[0].ms, 0u);
  EXPECT_EQ(t.filas[1].ms, 251u);
  EXPECT_EQ(t.filas[2].ms, 0u);
  EXPECT_EQ(t.filas[3].ms, 4294967295u);
}

TEST(Armador, AddressesAsPrivacyAllows) {
  struct Caso {
    Privacidad privacidad;
    std::string_view remoto;
    std::optional<std::string_view> guardado;
    std::uint16_t puerto;
  };
  // The port survives only under Full. Truncated stores the shortened address itself, so the full
  // one can't be recovered from the frame, and an IPv4-mapped address is shortened as IPv4.
  for (const Caso& c : std::initializer_list<Caso>{
           {Privacidad::Full, "198.51.100.23", "198.51.100.23", 8080},
           {Privacidad::Truncated, "198.51.100.23", "198.51.100.0", 0},
           {Privacidad::Truncated, "2001:db8:1:2:3:4:5:6", "2001:db8:1::", 0},
           {Privacidad::Truncated, "::ffff:203.0.113.77", "203.0.113.0", 0},
           {Privacidad::None, "198.51.100.23", std::nullopt, 0},
       }) {
    Linea l = acceso::prueba::completa();
    l.remoto = {*Ip::leer(c.remoto), 8080};
    l.cliente = l.remoto.ip;
    Tramo t = uno_solo(c.privacidad, {l});
    ASSERT_EQ(t.filas.size(), 1u);
    const Asiento& f = t.filas[0];
    std::optional<Ip> esperada;
    if (c.guardado) esperada = Ip::leer(*c.guardado);
    EXPECT_EQ(f.ip, esperada) << c.remoto;
    EXPECT_EQ(f.cliente, esperada) << c.remoto;
    EXPECT_EQ(f.puerto, c.puerto) << c.remoto;
    EXPECT_EQ(t.privacidad, static_cast<std::uint8_t>(c.privacidad));
    // A row without addresses reads back as a default Ip and port 0, not as an error.
    if (!c.guardado) {
      const Linea leida = como_linea(t, f);
      EXPECT_EQ(leida.remoto, (acceso::DireccionSocket{Ip{}, 0}));
      EXPECT_EQ(leida.cliente, Ip{});
    }
  }
}

TEST(Armador, InternsEachTextOncePerFrame) {
  Linea a = acceso::prueba::completa(), b = a;
  b.referente = a.host;
  b.agente.reset();
  Tramo t = uno_solo(Privacidad::Full, {a, b});
  // The host text serves as the second record's referer too, yet it has one entry in the table,
  // and the row's fields refer to it by the same index.
  EXPECT_EQ(std::count(t.textos.begin(), t.textos.end(), "example.org"), 1);
  EXPECT_EQ(t.filas[1].referente, t.filas[1].host);
  EXPECT_EQ(t.textos[0], "GET");  // first use order: method first
}

TEST(Armador, WeightBoundsTheUncompressedFrame) {
  prueba::Generador g(7);
  Armador a(Privacidad::Full);
  for (int i = 0; i < 500; ++i) a.agregar(g.linea(1e9 + i));
  // The weight has to be read before cerrar, which resets it to zero.
  const std::size_t peso = a.peso();
  auto bytes = a.cerrar();
  ASSERT_TRUE(bytes);
  base::Bytes payload(bytes->begin() + 8, bytes->end());
  // zstd reports an unknown size or a bad header as a huge number, so this also fails if the frame
  // doesn't declare its size.
  EXPECT_LE(ZSTD_getFrameContentSize(payload.data(), payload.size()), peso);
}

TEST(ComoLinea, UnknownIndexAndProtocolReadAsDefaults) {
  Tramo t;
  t.textos = {"GET"};
  // Indexes 99 and 42 lie outside a table of one text and read as empty text. The optional agente
  // still counts as present, because the row did hold an index. The protocol code 9 falls back to
  // HTTP/1.1.
  Asiento f;
  f.metodo = 0;
  f.host = 99;
  f.agente = 42;
  f.proto = 9;
  const Linea l = como_linea(t, f);
  EXPECT_EQ(l.metodo, "GET");
  EXPECT_EQ(l.host, "");
  ASSERT_TRUE(l.agente);
  EXPECT_EQ(*l.agente, "");
  EXPECT_EQ(l.proto, "HTTP/1.1");
  EXPECT_FALSE(l.usuario);
}

TEST(Lector, DamagedHeadersAndCutFrames) {
  Armador a(Privacidad::Full);
  a.agregar(acceso::prueba::completa());
  const base::Bytes bueno = *a.cerrar();
  const base::Bytes magia_mala = marco("KLDX", {});
  // The length bytes run from lowest to highest: 01 00 00 10 is 0x10000001, one over the limit of
  // 2^28.
  std::uint8_t enorme[8] = {'K', 'L', 'D', '2', 0x01, 0x00, 0x00, 0x10};  // 268435457
  std::uint8_t justo[9] = {'K', 'L', 'D', '2', 0x00, 0x00, 0x00, 0x10, 0xAA};  // 268435456, cut
  struct Caso {
    std::string_view nombre;
    base::Bytes datos;
    std::vector<std::string> items;  // "ok" or an error text
  };
  // A tail that is cut short, in the header or in the payload, ends the stream without an error,
  // so a log still being written reads up to its last whole frame. A bad magic or a bad payload
  // yields one error, and the frame after it is still read.
  const std::vector<Caso> casos = {
      {"second cut after 5 bytes", concatenar({bueno, base::VistaBytes(bueno).first(5)}), {"ok"}},
      {"second cut inside payload", concatenar({bueno, base::VistaBytes(bueno).first(bueno.size() - 1)}), {"ok"}},
      {"three bytes", base::Bytes(bueno.begin(), bueno.begin() + 3), {}},
      {"bad magic then a frame", concatenar({magia_mala, bueno}),
       {"no es un registro de keldo (falta KLD2 o KLDT)", "ok"}},
      {"length over the limit", base::Bytes(enorme, enorme + 8), {"marco desmedido"}},
      {"length at the limit passes the check", base::Bytes(justo, justo + 9), {}},
      {"empty payload", marco("KLD2", {}), {"error"}},
      {"garbage payload then a frame", concatenar({marco("KLD2", base::vista("nonsense")), bueno}), {"error", "ok"}},
  };
  for (const Caso& c : casos) {
    Lector lector = Lector::de_memoria(c.datos);
    std::vector<std::string> items;
    while (auto item = lector.siguiente()) {
      // Only the header errors are compared by their text; payload failures are all recorded as
      // "error".
      if (*item) items.push_back("ok");
      else if (item->error().texto == "marco desmedido" || item->error().texto.starts_with("no es"))
        items.push_back(item->error().texto);
      else items.push_back("error");
    }
    EXPECT_EQ(items, c.items) << c.nombre;
  }
}

// A zstd frame of run-length blocks: `bytes` zeros from 4 bytes per 128 KiB, declaring its size
// or not. Nothing the writer makes, but what a hostile or damaged log may hold.
base::Bytes inflable(std::uint64_t bytes, bool declarado) {
  base::Bytes z;
  // Appends the lowest `largo` bytes of `valor`, lowest first, the byte order zstd uses for its
  // header fields.
  auto poner = [&](std::uint64_t valor, int largo) {
    for (int i = 0; i < largo; ++i) z.push_back(static_cast<std::uint8_t>(valor >> (8 * i)));
  };
  poner(0xFD2FB528, 4);
  poner(declarado ? 0xC0 : 0x00, 1);  // with an 8-byte content size or without
  // The upper five bits hold 7, and the window is 2^(10+7) = 131072 bytes.
  poner(0x38, 1);                     // a 128 KiB window
  if (declarado) poner(bytes, 8);
  for (std::uint64_t hecho = 0; hecho < bytes;) {
    const std::uint64_t n = std::min<std::uint64_t>(bytes - hecho, 128 << 10);
    // `hecho` must advance before the block header is written, because the last-block flag
    // compares it with the total. For 131073 bytes the loop writes one full block and then a block
    // of 1 byte that carries the flag.
    hecho += n;
    // The three header bytes hold the last-block flag in bit 0, type 1 (run-length) in bits 1 and
    // 2, and the size above them. A full block gives 0x100002, or 0x100003 when it is the last;
    // the single byte after it is the value to repeat.
    poner((n << 3) | (1 << 1) | (hecho == bytes ? 1 : 0), 3);
    poner(0, 1);
  }
  return z;
}

TEST(Lector, RefusesPayloadsThatInflateBeyondWhatTheWriterWrites) {
  Armador a(Privacidad::Full);
  a.agregar(acceso::prueba::completa());
  const base::Bytes bueno = *a.cerrar();
  const std::string refusal = "zstd: el marco pasa de 128 MiB descomprimido";
  struct Caso {
    std::string_view nombre;
    base::Bytes payload;
    std::string primero;  // the bomb's item: "ok" or its error text
  };
  // Declared and undeclared sizes are both tried because a declared one can be checked from the
  // header, while an undeclared one shows itself only during decompression.
  for (const Caso& c : std::initializer_list<Caso>{
           {"1 GiB from 32 KiB, undeclared", inflable(std::uint64_t{1} << 30, false), refusal},
           {"4 GiB declared", inflable(std::uint64_t{4} << 30, true), refusal},
           {"one byte over, undeclared", inflable(kCrudoMaximo + 1, false), refusal},
           {"one byte over, declared", inflable(kCrudoMaximo + 1, true), refusal},
           // The bound itself is still read; zeros decode as an empty frame with bytes over.
           {"at the bound, undeclared", inflable(kCrudoMaximo, false), "bytes sobrantes al final"},
           {"at the bound, declared", inflable(kCrudoMaximo, true), "bytes sobrantes al final"},
       }) {
    // The good frame behind the bomb shows that a refusal costs one item and does not end the
    // stream.
    Lector lector = Lector::de_memoria(concatenar({marco("KLD2", c.payload), bueno}));
    std::vector<std::string> items;
    while (auto item = lector.siguiente()) items.push_back(*item ? "ok" : item->error().texto);
    EXPECT_EQ(items, (std::vector<std::string>{c.primero, "ok"})) << c.nombre;
  }
}

// Frames under the bound, one after another: the stream as a whole may not inflate more than
// a frame's bound and kInfladoPorByte times what was read, so ten of 127 MiB of zeros cost one
// frame's work, each reported as damaged, and a real frame after them still reads.
TEST(Lector, BoundsWhatAWholeStreamInflates) {
  Armador a(Privacidad::Full);
  a.agregar(acceso::prueba::completa());
  const base::Bytes bueno = *a.cerrar();
  const std::string por_archivo = "zstd: el registro pasa de 64 veces su tamaño descomprimido";
  for (bool declarado : {false, true}) {
    // 127 MiB of zeros takes 1016 blocks of 4 bytes, about 4 KB, so 64 times the bytes read adds
    // only about 256 KB of allowance per frame.
    const base::Bytes bomba = marco("KLD2", inflable(std::size_t{127} << 20, declarado));
    base::Bytes datos;
    for (int i = 0; i < 10; ++i) datos.insert(datos.end(), bomba.begin(), bomba.end());
    datos.insert(datos.end(), bueno.begin(), bueno.end());
    Lector lector = Lector::de_memoria(std::move(datos));
    std::vector<std::string> items;
    while (auto item = lector.siguiente()) items.push_back(*item ? "ok" : item->error().texto);
    std::vector<std::string> esperado(10, por_archivo);
    // The first frame fits the allowance, is inflated and fails on its content. A second would
    // bring the total to 254 MiB, so the other nine are refused for the stream's limit.
    esperado[0] = "bytes sobrantes al final";
    esperado.push_back("ok");
    EXPECT_EQ(items, esperado) << declarado;
  }
}

TEST(Lector, ReadsOldFramesWithoutJa4) {
  Armador a(Privacidad::Full);
  a.agregar(acceso::prueba::completa());
  auto bytes = a.cerrar();
  Tramo nuevo = todos(Lector::de_memoria(*bytes)).at(0);
  // The record must carry a ja4, or losing it in the old form would not show.
  ASSERT_TRUE(nuevo.filas[0].ja4);
  // Passing true makes codificar write rows in the old form without ja4, and the KLDT magic tells
  // the reader to expect that form.
  const base::Bytes viejo = marco("KLDT", comprimido(codificar(nuevo, true)));
  const std::vector<Tramo> leidos = todos(Lector::de_memoria(viejo));
  ASSERT_EQ(leidos.size(), 1u);
  Tramo sin_ja4 = nuevo;
  sin_ja4.filas[0].ja4.reset();
  EXPECT_EQ(leidos[0], sin_ja4);
}

TEST(Lector, PayloadIsAPlainZstdFrame) {
  if (!acceso::prueba::hay_programa("zstd")) GTEST_SKIP() << "zstd is not installed";
  acceso::prueba::Carpeta dir;
  prueba::Generador g(3);
  Armador a(Privacidad::Truncated);
  for (int i = 0; i < 50; ++i) a.agregar(g.linea(1.7e9 + i));
  const base::Bytes bytes = *a.cerrar();
  const Tramo tramo = todos(Lector::de_memoria(bytes)).at(0);
  {
    // The enclosing block closes the file, and so flushes it, before the zstd program opens it.
    // Skipping 8 bytes leaves out the magic and the length.
    std::ofstream f(dir.ruta / "payload.zst", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<std::streamsize>(bytes.size() - 8));
  }
  int rc = 0;
  const std::string crudo = acceso::prueba::salida_de("zstd -d -c -q " + (dir.ruta / "payload.zst").string(), &rc);
  EXPECT_EQ(rc, 0);
  const base::Bytes esperado = codificar(tramo);
  // The bytes must match those of the decoded Tramo encoded again, so decoding and encoding lose
  // nothing between them.
  EXPECT_EQ(crudo, base::como_texto(esperado));
}

TEST(Escritor, BinaryRoundTripOfRandomRecords) {
  acceso::prueba::Carpeta dir;
  const auto archivo = dir.ruta / "logs" / "access.bin";
  constexpr int kRegistros = 10000;
  prueba::Generador g(11);
  std::vector<std::string> esperados;
  {
    auto escritor = acceso::Escritor::abrir({"bin", archivo, Privacidad::Full, 50, 0, 0, acceso::Formato::Binary});
    ASSERT_TRUE(escritor) << mensaje(escritor.error());
    double ts = 1.7e9;
    for (int i = 0; i < kRegistros; ++i) {
      // Each record is 13.7 ms after the last, so the times don't fall on whole milliseconds and
      // the rounding in `esperado` is put to use.
      const Linea l = g.linea(ts += 0.0137);
      esperados.push_back(prueba::esperado(l));
      escritor->escribir(l);
      // The queue holds 8192: let the thread catch up so a loaded machine loses nothing here.
      if (i % 4000 == 3999) { ASSERT_TRUE(acceso::prueba::esperar([&] { return escritor->en_cola() == 0; })); }
    }
    EXPECT_EQ(escritor->perdidas(), 0u);
  }
  std::vector<std::string> leidos;
  // The loop waits for an empty queue after records 4000 and 8000, so up to 2000 may still be
  // queued when the writer goes out of scope. Each attempt therefore reads the file again from the
  // start, and a frame cut at the end is not an error.
  ASSERT_TRUE(acceso::prueba::esperar([&] {
    leidos.clear();
    auto lector = Lector::de_archivo(archivo);
    if (!lector) return false;
    for (const Tramo& t : todos(std::move(*lector)))
      for (const Asiento& f : t.filas) leidos.push_back(acceso::json_de(como_linea(t, f), Privacidad::Full));
    // Using >= ends the wait when there are too many rows as well; the exact comparison below then
    // reports duplicates.
    return leidos.size() >= esperados.size();
  }));
  ASSERT_EQ(leidos.size(), esperados.size());
  for (std::size_t i = 0; i < leidos.size(); ++i) ASSERT_EQ(leidos[i], esperados[i]) << "record " << i;
}

}  // namespace
}  // namespace keldo_red::tramos
