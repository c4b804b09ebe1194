/*
 * Checks that saving an entry is a compare-then-write step: the caller passes the fingerprint of
 * the file it last read, or none for a new entry, and guardar writes only if the disk still
 * agrees. A disagreement is a normal result, a Conflicto with the present fingerprint, while a
 * refused path or a failing folder is an error. Each test works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "pelmo_core/carpeta.hpp"

namespace pelmo_core::carpeta {
namespace {

namespace fs = std::filesystem;

// Fingerprints are the BLAKE3 hash of the whole content as lower-case hex, computed here apart
// from guardar so that the two can be compared.
std::string b3(std::string_view s) { return base::hex(base::blake3::hash(base::vista(s))); }

// toupper is undefined for negative values other than EOF, hence the step through unsigned char.
std::string mayusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file is written in two cases only: nothing expected and nothing there, or an expected
// fingerprint equal to that of the present file. The match is by exact text, so the same hash in
// upper case is a conflict.
TEST(Guardar, WritesOnlyWhenTheFileIsStillTheExpectedOne) {
  enum class Previo { Ninguno, Viejo };
  struct Caso {
    const char* nombre;
    Previo previo;
    std::function<std::optional<std::string>()> esperada;
    bool escribe;
    std::optional<std::string> conflicto_con;  // fingerprint carried by the conflict
  };
  const std::string viejo = "+++\nslug = \"a\"\n+++\nviejo\n", nuevo = "+++\nslug = \"a\"\n+++\nnuevo\n";
  const Caso casos[] = {
      {"new file, nothing expected", Previo::Ninguno, [] { return std::nullopt; }, true, std::nullopt},
      {"new entry never overwrites", Previo::Viejo, [] { return std::nullopt; }, false, b3(viejo)},
      {"expected but removed", Previo::Ninguno, [&] { return b3(viejo); }, false, std::nullopt},
      {"unchanged since read", Previo::Viejo, [&] { return b3(viejo); }, true, std::nullopt},
      {"changed since read", Previo::Viejo, [&] { return b3("otro"); }, false, b3(viejo)},
      {"uppercase hex never matches", Previo::Viejo, [&] { return mayusculas(b3(viejo)); }, false, b3(viejo)},
  };
  for (const Caso& c : casos) {
    prueba::CarpetaTemporal tmp;
    // The folders content and post do not exist yet in the cases without a previous file, so the
    // first case also proves that guardar creates them.
    const fs::path ruta = tmp.ruta() / "content" / "post" / "a.en.md";
    if (c.previo == Previo::Viejo) prueba::escribir(ruta, viejo);
    auto r = guardar(ruta, nuevo, c.esperada());
    // A conflict still counts as ok; only the variant inside tells it from a write.
    ASSERT_TRUE(r.ok()) << c.nombre;
    if (c.escribe) {
      ASSERT_TRUE(std::holds_alternative<Escrito>(*r)) << c.nombre;
      EXPECT_EQ(std::get<Escrito>(*r).huella, b3(nuevo)) << c.nombre;
      EXPECT_EQ(prueba::leer(ruta), nuevo) << c.nombre;
    } else {
      ASSERT_TRUE(std::holds_alternative<Conflicto>(*r)) << c.nombre;
      EXPECT_EQ(std::get<Conflicto>(*r).actual, c.conflicto_con) << c.nombre;
      // A missing file counts as empty text here, so one line checks both that an old file is
      // untouched and that a removed one is not brought back.
      EXPECT_EQ(fs::exists(ruta) ? prueba::leer(ruta) : "", c.previo == Previo::Viejo ? viejo : "") << c.nombre;
    }
    // Nothing but the entry is left in its folder: the temporary file was renamed away.
    if (fs::exists(ruta.parent_path())) {
      // A default-made directory_iterator is the end mark, so the distance is the number of
      // entries in the folder.
      EXPECT_EQ(std::distance(fs::directory_iterator(ruta.parent_path()), fs::directory_iterator()),
                fs::exists(ruta) ? 1 : 0)
          << c.nombre;
    }
  }
}

// The first save turns "uno" into "dos", so a second one that still expects "uno" is refused and
// gets the fingerprint of "dos". A caller that saves repeatedly must carry on with the huella of
// its last Escrito.
TEST(Guardar, AStaleFingerprintAfterASaveConflictsWithTheNewOne) {
  prueba::CarpetaTemporal tmp;
  const fs::path ruta = tmp.ruta() / "a.md";
  prueba::escribir(ruta, "uno");
  auto primero = guardar(ruta, "dos", b3("uno"));
  ASSERT_TRUE(primero.ok());
  auto segundo = guardar(ruta, "tres", b3("uno"));
  ASSERT_TRUE(segundo.ok());
  ASSERT_TRUE(std::holds_alternative<Conflicto>(*segundo));
  EXPECT_EQ(std::get<Conflicto>(*segundo).actual, std::get<Escrito>(*primero).huella);
}

// The refusal comes before anything touches the disk: not even the content folder is created.
TEST(Guardar, RefusesEditorDocuments) {
  prueba::CarpetaTemporal tmp;
  auto r = guardar(tmp.ruta() / "content" / "post" / "a.fabel", "x", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().en_fabel);
  EXPECT_EQ(r.error().tipo, std::errc::permission_denied);
  EXPECT_EQ(mensaje(r.error()), "esta entrada vive en un .fabel: se edita en fabel");
  EXPECT_EQ(mensaje_de_io(r.error()), Mensaje("pelmo-def-in-fabel"));
  EXPECT_FALSE(fs::exists(tmp.ruta() / "content"));
}

// A plain file takes the name content, so no folder post can be made below it.
TEST(Guardar, FolderThatCannotBeCreatedIsAnError) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir(tmp.ruta() / "content", "a file where the folder should be");
  auto r = guardar(tmp.ruta() / "content" / "post" / "a.md", "x", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().en_fabel);
  EXPECT_STREQ(mensaje_de_io(r.error()).id(), "pelmo-def-raw");
}

// An empty file has a fingerprint, the hash of no bytes, and so differs from a missing file or a
// folder, which have none.
TEST(HuellaArchivo, ReadableFilesOnly) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir(tmp.ruta() / "vacio", "");
  EXPECT_EQ(huella_archivo(tmp.ruta() / "vacio"), b3(""));
  EXPECT_EQ(huella_archivo(tmp.ruta() / "no-existe"), std::nullopt);
  EXPECT_EQ(huella_archivo(tmp.ruta()), std::nullopt);
}

}  // namespace
}  // namespace pelmo_core::carpeta
