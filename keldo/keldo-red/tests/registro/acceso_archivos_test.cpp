#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/prueba.hpp"
#include "registro/acceso_archivos.hpp"
#include "acceso_ayuda.hpp"

namespace keldo_red::acceso {
namespace {
namespace fs = std::filesystem;
using prueba::Carpeta;

void tocar(const fs::path& ruta, std::time_t mtime, std::string_view contenido = "x\n") {
  std::ofstream(ruta, std::ios::binary) << contenido;
  struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, ruta.c_str(), t, 0);
}

std::set<std::string> nombres(const fs::path& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename());
  return s;
}

TEST(EsRotado, OnlyThisLogsStampedNames) {
  struct Caso {
    std::string_view nombre;
    bool rotado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"access-2025-01-02T03-04-05.json", true},
           {"access-2025-01-02T03-04-05.json.gz", true},
           {"access-2025-01-02T03-04-05-2.json", true},
           {"access-2025-01-02T03-04-05-12.json.gz", true},
           {"access-10000-01-02T03-04-05.json", true},
           {"access.json", false},
           {"access-2025-01-02T03-04-05.json.gz.part", false},
           {"access-2025-01-02T03-04-05.log", false},
           {"access-2025-01-02T03-04-05-.json", false},
           {"access-2025-01-02T03-04-05-x.json", false},
           {"access-2025-01-02 03-04-05.json", false},
           {"access-api-2025-01-02T03-04-05.json", false},  // the log "access-api"
           {"access-old.json", false},
           {"access-.json", false},
           {"other-2025-01-02T03-04-05.json", false},
       }) {
    EXPECT_EQ(es_rotado(c.nombre, "access", "json"), c.rotado) << c.nombre;
  }
  EXPECT_TRUE(es_rotado("x-2025-01-02T03-04-05.gz.gz", "x", "gz"));
  EXPECT_TRUE(es_rotado("x-2025-01-02T03-04-05.gz", "x", "gz"));
}

TEST(Podar, KeepsTheNewestAndTouchesNothingElse) {
  Carpeta dir;
  const std::time_t ahora_s = std::time(nullptr);
  const std::time_t dia = 86400;
  tocar(dir.ruta / "access-2025-01-05T00-00-00.json.gz", ahora_s - 1 * dia);
  tocar(dir.ruta / "access-2025-01-04T00-00-00.json.gz", ahora_s - 2 * dia);
  tocar(dir.ruta / "access-2025-01-03T00-00-00-1.json.gz", ahora_s - 3 * dia);
  tocar(dir.ruta / "access-2025-01-02T00-00-00.json", ahora_s - 10 * dia);  // being compressed
  tocar(dir.ruta / "access-2025-01-01T00-00-00.json.gz", ahora_s - 20 * dia);
  // Not this log's rotated files, however old.
  for (const char* otro : {"access.json", "access-api-2025-01-01T00-00-00.json", "access-notes.json",
                           "access-2025-01-01T00-00-00.log", "access-2025-01-01T00-00-00.json.gz.part"})
    tocar(dir.ruta / otro, ahora_s - 30 * dia);
  const std::set<std::string> ajenos = {"access.json", "access-api-2025-01-01T00-00-00.json", "access-notes.json",
                                        "access-2025-01-01T00-00-00.log",
                                        "access-2025-01-01T00-00-00.json.gz.part"};
  const fs::path en_curso = dir.ruta / "access-2025-01-02T00-00-00.json";
  marcar_compresion(en_curso, true);

  podar(dir.ruta, "access", "json", 0, 0);
  EXPECT_EQ(nombres(dir.ruta).size(), 10u) << "keep 0, days 0 deletes nothing";

  podar(dir.ruta, "access", "json", 0, 7);  // by age only
  std::set<std::string> quedan = ajenos;
  quedan.insert({"access-2025-01-05T00-00-00.json.gz", "access-2025-01-04T00-00-00.json.gz",
                 "access-2025-01-03T00-00-00-1.json.gz", "access-2025-01-02T00-00-00.json"});
  EXPECT_EQ(nombres(dir.ruta), quedan);

  podar(dir.ruta, "access", "json", 2, 0);  // by count; the file being compressed does not count
  quedan.erase("access-2025-01-03T00-00-00-1.json.gz");
  EXPECT_EQ(nombres(dir.ruta), quedan);

  marcar_compresion(en_curso, false);
  podar(dir.ruta, "access", "json", 2, 0);
  quedan.erase("access-2025-01-02T00-00-00.json");
  EXPECT_EQ(nombres(dir.ruta), quedan);
}

// Writes each text into the log and rotates it away with compression, `roll_keep` as given. Each
// file is a second newer than the one before, since pruning goes by whole seconds.
void rotar_con(const fs::path& archivo, const std::vector<std::string>& textos, std::uint32_t roll_keep) {
  Rotacion rotacion;
  std::time_t mtime = std::time(nullptr) - static_cast<std::time_t>(textos.size());
  for (const std::string& texto : textos) {
    auto fd = abrir_para_anadir(archivo);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(escribir_registros(fd->get(), texto, true));
    const timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ++mtime;
    ASSERT_EQ(::futimens(fd->get(), t), 0);
    auto nuevo = rotar_archivo(archivo, roll_keep, 0, true, rotacion);
    ASSERT_TRUE(nuevo) << mensaje(nuevo.error());
  }
}

// Pruning may delete a file the compression thread has just opened; the next rotation must not
// take its free name, or the compression's final delete of that name removes the newer file.
TEST(Rotar, NeverTakesTheNameOfAFileUnderCompression) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  const std::time_t ahora_s = std::time(nullptr);
  std::vector<fs::path> ocupados;
  for (std::time_t s : {ahora_s, ahora_s + 1}) ocupados.push_back(dir.ruta / ("access-" + sello_utc(s) + ".json"));
  for (const auto& o : ocupados) marcar_compresion(o, true);
  tocar(archivo, ahora_s, "{\"n\":1}\n");
  Rotacion rotacion;
  auto nuevo = rotar_archivo(archivo, 0, 0, false, rotacion);
  for (const auto& o : ocupados) marcar_compresion(o, false);
  ASSERT_TRUE(nuevo) << mensaje(nuevo.error());
  std::set<std::string> rotados;
  for (const auto& n : nombres(dir.ruta))
    if (n != "access.json") rotados.insert(n);
  ASSERT_EQ(rotados.size(), 1u);
  for (const auto& o : ocupados) EXPECT_FALSE(rotados.count(o.filename())) << *rotados.begin();
}

// Waits until every rotated file of access.json is compressed, then gives their contents after
// checking each with gzip -t.
std::multiset<std::string> comprimidos(const fs::path& dir) {
  const bool listos = prueba::esperar([&] {
    for (const auto& n : nombres(dir))
      if (!n.ends_with(".gz") && n != "access.json") return false;
    return true;
  });
  EXPECT_TRUE(listos) << prueba::salida_de("ls -la " + dir.string());
  std::multiset<std::string> leidos;
  for (const auto& n : nombres(dir)) {
    if (n == "access.json") continue;
    EXPECT_TRUE(es_rotado(n, "access", "json")) << n;
    int rc = 0;
    prueba::salida_de("gzip -t " + (dir / n).string(), &rc);
    EXPECT_EQ(rc, 0) << n;
    leidos.insert(prueba::salida_de("gzip -dc " + (dir / n).string()));
  }
  return leidos;
}

TEST(Rotar, SameSecondGetsACounterAndGzipIsValid) {
  if (!prueba::hay_programa("gzip")) GTEST_SKIP() << "gzip is not installed";
  Carpeta dir;
  // More rotations at once than one compression takes: they wait their turn and all end up alike.
  std::vector<std::string> lineas;
  for (int i = 0; i < 6; ++i) lineas.push_back("{\"n\":" + std::to_string(i) + "}\n");
  ASSERT_NO_FATAL_FAILURE(rotar_con(dir.ruta / "access.json", lineas, 0));
  EXPECT_EQ(comprimidos(dir.ruta), std::multiset<std::string>(lineas.begin(), lineas.end()))
      << "a rotation in the same second must not overwrite the previous one";
}

// Files rotated faster than they compress wait their turn as ordinary rotated files: pruning
// deletes the oldest, their compression is skipped, and nothing is left half done.
TEST(Rotar, FilesWaitingForCompressionPruneLikeTheOthers) {
  if (!prueba::hay_programa("gzip")) GTEST_SKIP() << "gzip is not installed";
  Carpeta dir;
  std::vector<std::string> textos;
  for (int i = 0; i < 8; ++i) {
    std::string t;
    for (int k = 0; t.size() < (std::size_t{1} << 20); ++k)
      t += "{\"file\":" + std::to_string(i) + ",\"n\":" + std::to_string(k * 7919 % 100003) + "}\n";
    textos.push_back(std::move(t));
  }
  ASSERT_NO_FATAL_FAILURE(rotar_con(dir.ruta / "access.json", textos, 2));
  const auto quedan = comprimidos(dir.ruta);
  // The file being compressed at the last pruning is spared on top of the two kept.
  EXPECT_GE(quedan.size(), 2u);
  EXPECT_LE(quedan.size(), 3u);
  EXPECT_EQ(quedan.count(textos[7]), 1u);
  EXPECT_EQ(quedan.count(textos[6]), 1u);
}

TEST(Rotar, GzipKeepsTheRotatedFilesTimes) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  const std::time_t antes = std::time(nullptr) - 3 * 86400;
  tocar(archivo, antes, "{\"n\":1}\n");
  Rotacion rotacion;
  ASSERT_TRUE(rotar_archivo(archivo, 0, 0, true, rotacion));
  fs::path gz;
  ASSERT_TRUE(prueba::esperar([&] {
    for (const auto& n : nombres(dir.ruta))
      if (n.ends_with(".json.gz")) gz = dir.ruta / n;
    return !gz.empty();
  }));
  struct stat st;
  ASSERT_EQ(::stat(gz.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, antes) << "pruning orders rotated files by this time";
}

TEST(Rotar, AfterAFailedReopenRetriesTheConfiguredPath) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  const fs::path rotado = dir.ruta / "access-2025-01-02T03-04-05.json";
  tocar(rotado, std::time(nullptr));
  // The rename went through earlier; now the configured path cannot be opened.
  Rotacion rotacion{rotado};
  fs::create_directory(archivo);
  EXPECT_FALSE(rotar_archivo(archivo, 0, 0, false, rotacion));
  ASSERT_EQ(rotacion.renombrado, rotado);
  fs::remove(archivo);
  auto nuevo = rotar_archivo(archivo, 0, 0, false, rotacion);
  ASSERT_TRUE(nuevo) << mensaje(nuevo.error());
  EXPECT_FALSE(rotacion.renombrado);
  EXPECT_TRUE(fs::is_regular_file(archivo));
  EXPECT_EQ(nombres(dir.ruta), (std::set<std::string>{"access.json", "access-2025-01-02T03-04-05.json"}));
}

// A file that takes only part of a write (here a size limit; a full disk behaves alike) keeps
// whole records: the lines that ended, and no part of a frame.
TEST(EscribirRegistros, AWriteCutShortLeavesOnlyWholeRecords) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  auto fd = abrir_para_anadir(archivo);
  ASSERT_TRUE(fd);
  const std::string linea = std::string(399, 'a') + "\n";
  ASSERT_TRUE(escribir_registros(fd->get(), linea, true));
  struct Caso {
    std::string datos;
    bool lineas;
    std::uintmax_t queda;  // the file's size after the write that passed the limit
  };
  const Caso casos[] = {
      {linea + linea + linea, true, 1200},   // two of three lines fit under 1,300 bytes
      {std::string(300, 'f'), false, 1200},  // a frame that does not fit leaves nothing
      {linea, true, 1200},                   // a line that does not fit leaves nothing
  };
  std::vector<bool> escritos;
  std::vector<std::uintmax_t> tamanos;
  base::prueba::con_archivos_de_hasta(1300, [&] {
    for (const Caso& c : casos) {
      escritos.push_back(escribir_registros(fd->get(), c.datos, c.lineas));
      tamanos.push_back(fs::file_size(archivo));
    }
  });
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    EXPECT_FALSE(escritos[i]) << i;
    EXPECT_EQ(tamanos[i], casos[i].queda) << i;
  }
  EXPECT_EQ(prueba::leer(archivo), linea + linea + linea);
}

TEST(Abrir, FilesAre0640AndFolders0750) {
  Carpeta dir;
  const mode_t previa = ::umask(022);
  const fs::path archivo = dir.ruta / "a" / "b" / "access.json";
  ASSERT_TRUE(crear_carpetas(archivo.parent_path()));
  auto fd = abrir_para_anadir(archivo);
  ::umask(previa);
  ASSERT_TRUE(fd);
  struct stat st;
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const fs::path& carpeta : {dir.ruta / "a", dir.ruta / "a" / "b"}) {
    ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << carpeta;
  }
  EXPECT_FALSE(crear_carpetas(archivo / "below-a-file"));
}

TEST(Nombres, StemAndExtensionDefaults) {
  EXPECT_EQ(tallo_de("logs/access"), "access");
  EXPECT_EQ(extension_de("logs/access"), "json");
  EXPECT_EQ(tallo_de("logs/access.bin"), "access");
  EXPECT_EQ(extension_de("logs/access.bin"), "bin");
  EXPECT_EQ(tallo_de("logs/"), "registro");
}

}  // namespace
}  // namespace keldo_red::acceso
