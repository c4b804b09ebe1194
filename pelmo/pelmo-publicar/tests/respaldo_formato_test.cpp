// The backup file's bytes: the worked example's headers, the root, and every way a damaged,
// cut or foreign file is told apart from a sound one.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>

#include "base/blake3.hpp"
#include "base/prueba.hpp"
#include "pelmo_publicar/respaldo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmo_publicar::respaldo;
using base::Bytes;
using T = Falla::Tipo;

// One record as a test states it. The writer adds the lengths and the hash.
struct Registro {
  std::string rol, ruta;
  std::uint32_t modo;
  std::string datos;
};

// A backup file written by the writer with the given records.
fs::path escribir(const fs::path& ruta, const std::vector<Registro>& registros, const Meta& meta = {}) {
  // Truncating lets a test reuse a path, and the descriptor then passes to the writer.
  base::Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  auto e = Escritor::empezar(std::move(fd), ruta, meta);
  EXPECT_TRUE(e);
  for (const Registro& r : registros) EXPECT_TRUE(e->registro(r.rol, r.ruta, r.modo, base::vista(r.datos)));
  // Writes the end record with the root; a file without one reads as Incompleto.
  EXPECT_TRUE(e->terminar());
  return ruta;
}

std::string hex(base::VistaBytes b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string t;
  // High half first, so 0x2A gives 2a.
  for (auto x : b) (t += d[x >> 4]) += d[x & 15];
  return t;
}

Bytes bytes_de(const fs::path& p) {
  const std::string s = base::prueba::leer_todo(p);
  return Bytes(s.begin(), s.end());
}

void poner(const fs::path& p, const Bytes& b) {
  base::prueba::escribir(p, base::como_texto(b));
}

TEST(RespaldoFormato, BytesDelEjemplo) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path f = escribir(tmp / "a.bak", {{"users", "", 0600, "hola\n"}});
  const Bytes b = bytes_de(f);
  
  // Magic and version take 17 bytes. The record has a 4 byte prefix, a 42 byte header and 5 bytes
  // of content; the end record has a prefix and 39 bytes. Checking the size first keeps the fixed
  // offsets below within the buffer.
  ASSERT_GE(b.size(), 17u + 4 + 42 + 5 + 4 + 39);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 17), std::string("PELMO-BACKUP\n\x01\x00\x00\x00", 17));
  // The "users" record: prefix 2A 00 00 00, header 05 "users" 00 80 03 05 + 32 hash bytes.
  const Bytes prefijo(b.begin() + 17, b.begin() + 21);
  EXPECT_EQ(prefijo, (Bytes{0x2A, 0, 0, 0}));
  const Bytes cabecera(b.begin() + 21, b.begin() + 63);
  // Mode 0600 is 384, which as a varint is 80 03: the low seven bits are zero with the
  // continuation bit set, then 384 / 128 = 3. The single zero before it is the length of the empty
  // path.
  Bytes esperada = {0x05, 'u', 's', 'e', 'r', 's', 0x00, 0x80, 0x03, 0x05};
  const auto h = base::blake3::hash(base::vista("hola\n"));
  esperada.insert(esperada.end(), h.begin(), h.end());
  EXPECT_EQ(cabecera, esperada);
  EXPECT_EQ(std::string(b.begin() + 63, b.begin() + 68), "hola\n");
  // The end record: prefix 27 00 00 00, 03 "end" 00 00 00 + the root, the hash of the one header.
  EXPECT_EQ(Bytes(b.begin() + 68, b.begin() + 72), (Bytes{0x27, 0, 0, 0}));
  Bytes fin = {0x03, 'e', 'n', 'd', 0x00, 0x00, 0x00};
  // The root covers headers, not contents. Content is still protected, because each header carries
  // the hash of its own content.
  const auto raiz = base::blake3::hash(esperada);
  fin.insert(fin.end(), raiz.begin(), raiz.end());
  // Compared up to the end of the file, so nothing may follow the root.
  EXPECT_EQ(Bytes(b.begin() + 72, b.end()), fin);

  auto leido = leer_respaldo(f);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->first.raiz, hex(raiz));
  EXPECT_EQ(leido->first.piezas.at("users"), (Cuenta{1, 5}));
  ASSERT_EQ(leido->second.size(), 1u);
  EXPECT_EQ(leido->second[0].modo, 0600u);
}

TEST(RespaldoFormato, MetaIdaYVuelta) {
  base::prueba::CarpetaTemporal tmp;
  const Meta meta{1, 1700000000123, "ejemplo.org", "sitio", std::string(64, 'a')};
  // Both optional fields absent and the domain empty, the smallest form the reader must accept.
  const Meta sin_arbol{1, 0, "", std::nullopt, std::nullopt};
  for (const Meta& m : {meta, sin_arbol}) {
    auto leida = Meta::leer(m.bytes());
    ASSERT_TRUE(leida);
    EXPECT_EQ(*leida, m);
  }
  // The reader takes its report's meta from the record; with none, the empty one.
  const fs::path con = escribir(tmp / "c.bak", {{"meta", "", 0644, std::string(base::como_texto(meta.bytes()))}});
  auto r = verificar(con);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->meta, meta);
  // The meta record describes the backup and is not counted among its pieces.
  EXPECT_TRUE(r->piezas.empty());
  auto vacio = verificar(escribir(tmp / "v.bak", {}));
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->meta, Meta{});
  // An option tag other than 0 or 1 is not a meta record.
  Bytes mala = sin_arbol.bytes();
  // With both optional fields absent, the last byte is the tag of the second one, so this change
  // hits a tag and not a value.
  mala.back() = 2;
  EXPECT_FALSE(Meta::leer(mala));
}

// A sound backup of three records, and where its pieces lie.
struct Muestra {
  Bytes b;
  std::size_t inicio_segundo;  // the second record's length prefix
  std::size_t inicio_tercero;
  std::size_t fin;             // the end record's length prefix
};

Muestra muestra(const fs::path& tmp) {
  // Roles, modes and lengths differ, and two records share a role, so a mix-up between them would
  // show.
  const fs::path f = escribir(tmp / "m.bak", {{"source", "a.md", 0644, "alfa"},
                                              {"source", "b/c.md", 0640, "beta beta"},
                                              {"site-key", "", 0600, "semilla"}});
  Muestra m{bytes_de(f), 0, 0, 0};
  // Skips the magic and version, then walks from record to record by the lengths each one
  // declares.
  std::size_t p = 17;
  std::vector<std::size_t> inicios;
  while (p < m.b.size()) {
    inicios.push_back(p);
    // Two of the four prefix bytes are enough, as these headers are far shorter than 65536 bytes.
    const std::uint32_t h = m.b[p] | m.b[p + 1] << 8;
    auto c = Cabecera::leer({m.b.data() + p + 4, h});
    // The end record declares no content, so the walk stops exactly at the file's end with four
    // starts collected: three records and the end.
    p += 4 + h + c->largo;
  }
  m.inicio_segundo = inicios[1];
  m.inicio_tercero = inicios[2];
  m.fin = inicios[3];
  return m;
}

TEST(RespaldoFormato, RechazosEnOrden) {
  base::prueba::CarpetaTemporal tmp;
  const Muestra m = muestra(tmp.ruta());
  ASSERT_TRUE(verificar(tmp / "m.bak"));
  // Applies one change to a fresh copy, so no case inherits damage from another.
  const auto con = [&](auto cambio) {
    Bytes b = m.b;
    cambio(b);
    return b;
  };
  // Little-endian prefix; 65537 becomes 01 00 01 00.
  const auto largo_h = [](std::uint32_t h) { return Bytes{Bytes::value_type(h), Bytes::value_type(h >> 8), Bytes::value_type(h >> 16), 0}; };
  // The second record's content starts after its prefix and header.
  const std::size_t h2 = m.b[m.inicio_segundo] | m.b[m.inicio_segundo + 1] << 8;
  // Just before the content lie 32 hash bytes and one length byte, so contenido2 - 34 is the last
  // byte of the mode. Flipping its low bit turns 0640 into 0440 and leaves the content valid, so
  // only the root can tell.
  const std::size_t contenido2 = m.inicio_segundo + 4 + h2;
  struct Caso {
    const char* que;
    Bytes bytes;
    T tipo;
  };
  // Ordered roughly by how far a reader gets before it notices. Twelve bytes of magic are not a
  // backup, while all thirteen are one that was cut. Damage inside a content is Danado; changes
  // that leave every record sound in itself are found only by the root.
  const std::vector<Caso> casos = {
      {"empty file", {}, T::NoEsRespaldo},
      {"short magic", Bytes(m.b.begin(), m.b.begin() + 12), T::NoEsRespaldo},
      {"other magic", con([](Bytes& b) { b[0] = 'p'; }), T::NoEsRespaldo},
      {"magic only", Bytes(m.b.begin(), m.b.begin() + 13), T::Incompleto},
      {"version 2", con([](Bytes& b) { b[13] = 2; }), T::VersionAjena},
      {"magic and version alone", Bytes(m.b.begin(), m.b.begin() + 17), T::Incompleto},
      {"header length 65537", con([&](Bytes& b) {
         // One more than the longest header allowed. The limit is checked before the missing bytes
         // are, so the answer is NoEsRespaldo and not Incompleto.
         const Bytes l = largo_h(65537);
         std::copy(l.begin(), l.end(), b.begin() + 17);
       }),
       T::NoEsRespaldo},
      {"header cut", Bytes(m.b.begin(), m.b.begin() + 25), T::Incompleto},
      {"header not a header", con([&](Bytes& b) { b[m.inicio_segundo + 4] = 0xFF; }), T::NoEsRespaldo},
      {"content one byte short at the end", Bytes(m.b.begin(), m.b.begin() + m.inicio_tercero - 1), T::Incompleto},
      {"content changed", con([&](Bytes& b) { b[contenido2] ^= 1; }), T::Danado},
      {"no end record", Bytes(m.b.begin(), m.b.begin() + m.fin), T::Incompleto},
      {"end cut", Bytes(m.b.begin(), m.b.end() - 1), T::Incompleto},
      {"trailing byte", con([](Bytes& b) { b.push_back(0); }), T::RaizDistinta},
      {"root changed", con([](Bytes& b) { b.back() ^= 0x80; }), T::RaizDistinta},
      {"mode changed", con([&](Bytes& b) { b[contenido2 - 34] ^= 1; }), T::RaizDistinta},
      {"records reordered", con([&](Bytes& b) {
         // First, third, second, end: each record is intact and matches its own hash, but the root
         // depends on their order.
         Bytes r;
         r.insert(r.end(), m.b.begin(), m.b.begin() + m.inicio_segundo);
         r.insert(r.end(), m.b.begin() + m.inicio_tercero, m.b.begin() + m.fin);
         r.insert(r.end(), m.b.begin() + m.inicio_segundo, m.b.begin() + m.inicio_tercero);
         r.insert(r.end(), m.b.begin() + m.fin, m.b.end());
         b = r;
       }),
       T::RaizDistinta},
      {"record removed", con([&](Bytes& b) {
         // Removes exactly one whole record, so the remaining ones still line up and only the root
         // betrays the loss.
         b.erase(b.begin() + m.inicio_segundo, b.begin() + m.inicio_tercero);
       }),
       T::RaizDistinta},
      // A length that claims far more than the file holds is cut short, not allocated.
      {"content length past the end", con([&](Bytes& b) {
         // The new length takes nine varint bytes in place of one, so the header grows from 49 to
         // 57 bytes and its prefix has to be rebuilt too.
         Cabecera c = *Cabecera::leer({b.data() + m.inicio_segundo + 4, h2});
         c.largo = std::uint64_t{1} << 60;
         const Bytes nueva = c.bytes();
         Bytes r(b.begin(), b.begin() + m.inicio_segundo);
         const Bytes l = largo_h(static_cast<std::uint32_t>(nueva.size()));
         r.insert(r.end(), l.begin(), l.end());
         r.insert(r.end(), nueva.begin(), nueva.end());
         r.insert(r.end(), b.begin() + contenido2, b.end());
         b = r;
       }),
       T::Incompleto},
  };
  for (const Caso& c : casos) {
    const fs::path f = tmp / "x.bak";
    poner(f, c.bytes);
    // Reading the contents and merely verifying must reject the same file for the same reason.
    auto r = leer_respaldo(f);
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error().tipo, c.tipo) << c.que;
    auto v = verificar(f);
    ASSERT_FALSE(v) << c.que;
    EXPECT_EQ(v.error().tipo, c.tipo) << c.que;
    // The reader never changes what it reads.
    EXPECT_EQ(bytes_de(f), c.bytes) << c.que;
  }
  poner(tmp / "x.bak", con([&](Bytes& b) { b[13] = 2; }));
  // The error carries the version found, so that a caller can report it.
  EXPECT_EQ(verificar(tmp / "x.bak").error().version, 2u);
  poner(tmp / "x.bak", con([&](Bytes& b) { b[contenido2] ^= 1; }));
  // Damaged content is tied to one record, so the error can name its role and path.
  const Falla danado = verificar(tmp / "x.bak").error();
  EXPECT_EQ(danado.rol, "source");
  EXPECT_EQ(danado.ruta, "b/c.md");
  EXPECT_EQ(verificar(tmp / "falta.bak").error().tipo, T::NoSeLee);
}

TEST(RespaldoFormato, CabeceraDe65536SeLee) {
  base::prueba::CarpetaTemporal tmp;
  // A header of exactly 65536 bytes: a long path fills it.
  const std::size_t fijo = 1 + 6 + 3 + 1 + 1 + 1 + 32;  // rol, varint of the path length, mode, length, hash
  const std::string ruta(65536 - fijo, 'r');
  const fs::path f = escribir(tmp / "h.bak", {{"source", ruta, 0644, "x"}});
  const Bytes b = bytes_de(f);
  // 65536 in little-endian order, the largest header length accepted.
  EXPECT_EQ(Bytes(b.begin() + 17, b.begin() + 21), (Bytes{0x00, 0x00, 0x01, 0x00}));
  EXPECT_TRUE(verificar(f));
}

TEST(RespaldoFormato, DirectorioEnOrdenDeBytes) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("d/a", "1");
  tmp.escribir("d/B", "2");
  tmp.escribir("d/.oculto", "3");
  tmp.escribir("d/z/y", "4");
  // Links are neither followed nor recorded, so enlace must not appear in the result.
  fs::create_symlink(tmp / "d/a", tmp / "d/enlace");
  fs::create_directory(tmp / "solo_enlaces");
  fs::create_symlink(tmp / "d/a", tmp / "solo_enlaces/l");
  // Set explicitly, so the mode expected below does not depend on the umask.
  fs::permissions(tmp / "d/a", fs::perms(0640));
  const fs::path f = tmp / "d.bak";
  base::Descriptor fd(::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  auto e = Escritor::empezar(std::move(fd), f, {});
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->directorio("source", tmp / "d"));
  ASSERT_TRUE(e->directorio("history", tmp / "solo_enlaces"));
  // A missing folder gives an error but does not spoil the writer: the file can still be finished
  // and read.
  EXPECT_EQ(e->directorio("keys", tmp / "no-hay").error().tipo, T::NoSeLee);
  ASSERT_TRUE(e->terminar());
  auto r = leer_respaldo(f);
  ASSERT_TRUE(r);
  std::vector<std::string> rutas;
  for (const Pieza& p : r->second) rutas.push_back(p.ruta);
  // Byte order puts the dot before capitals and capitals before small letters. Paths are relative
  // to the folder given, with nested files written as z/y.
  EXPECT_EQ(rutas, (std::vector<std::string>{".oculto", "B", "a", "z/y"}));
  EXPECT_EQ(r->second[2].modo, 0640u);
  // A folder holding only links succeeds and adds no record, so its role is absent from the
  // counts.
  EXPECT_FALSE(r->first.piezas.contains("history"));
}

// Random and mutated files: the reader answers every one with a value, never a crash.
TEST(RespaldoFormato, BytesAlAzar) {
  base::prueba::CarpetaTemporal tmp;
  const Muestra m = muestra(tmp.ruta());
  // A fixed seed makes any failing round repeatable.
  std::mt19937 azar(7);
  for (int i = 0; i < 200; ++i) {
    Bytes b = m.b;
    // Every fourth round is pure noise of up to 199 bytes; the others start from the sound file,
    // so they get past the first checks.
    if (i % 4 == 0) {
      b.resize(azar() % 200);
      for (auto& x : b) x = static_cast<std::uint8_t>(azar());
      if (i % 8 == 0 && b.size() > 13) std::copy(m.b.begin(), m.b.begin() + 17, b.begin());
    } else {
      // Overwrites one to three bytes, and rounds divisible by five also lose their tail.
      for (int k = 0; k < 1 + i % 3; ++k) b[azar() % b.size()] = static_cast<std::uint8_t>(azar());
      if (i % 5 == 0) b.resize(azar() % b.size());
    }
    poner(tmp / "r.bak", b);
    auto r = leer_respaldo(tmp / "r.bak");
    auto v = verificar(tmp / "r.bak");
    // The two readers must agree on acceptance, and on the kind of error when both refuse.
    EXPECT_EQ(r.ok(), v.ok());
    if (!r && !v) {
      EXPECT_EQ(r.error().tipo, v.error().tipo);
    }
    // A random byte can equal the one it replaces, which leaves the file sound; it must then be
    // accepted.
    if (b == m.b) {
      EXPECT_TRUE(r);
    }
  }
}

}  // namespace
