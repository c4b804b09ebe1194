// Where the crawler keeps what it stored: bodies leave memory for one unnamed file, on the copy's
// file system when told, and come back whole; without that file they stay in memory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/prueba.hpp"
#include "escritura.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber {
namespace {

// TMPDIR set for the life of the object, then put back.
class ConTmpdir {
 public:
  explicit ConTmpdir(const std::string& valor) {
    if (const char* v = ::getenv("TMPDIR")) antes_ = v;
    ::setenv("TMPDIR", valor.c_str(), 1);
  }
  ~ConTmpdir() {
    if (antes_) ::setenv("TMPDIR", antes_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  ConTmpdir(const ConTmpdir&) = delete;
  ConTmpdir& operator=(const ConTmpdir&) = delete;

 private:
  std::optional<std::string> antes_;
};

TEST(Deposito, StoredBodiesComeBackWhole) {
  std::string binario;
  for (int i = 0; i < 256; ++i) binario.push_back(static_cast<char>(i));
  std::string grande(3 << 20, '\0');
  for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>('a' + i % 23);
  // Stored in this order; "b" is stored twice, and the second body is the one kept.
  const std::vector<std::pair<std::string, std::string>> guardados = {
      {"a", "uno"}, {"b", grande}, {"c", ""}, {"b", "otro"}, {"d", binario}, {"e", grande.substr(7)},
  };
  const std::vector<std::pair<std::string, std::string>> esperados = {
      {"a", "uno"}, {"b", "otro"}, {"c", ""}, {"d", binario}, {"e", grande.substr(7)},
  };
  base::prueba::CarpetaTemporal tmp;
  std::filesystem::create_directories(tmp / "temporal");
  std::filesystem::create_directories(tmp / "copia");
  struct Caso {
    std::string tmpdir;
    std::optional<std::filesystem::path> lugar;
    bool en_disco;
  };
  // Told where, the file goes there, whatever the temporary folder; where it cannot be made, to
  // the temporary folder; where neither is possible the bodies stay in memory, still whole.
  for (const Caso& c : {
           Caso{(tmp / "temporal").string(), std::nullopt, true},
           Caso{(tmp / "no-hay").string(), tmp / "copia", true},
           Caso{(tmp / "temporal").string(), tmp / "no-hay", true},
           Caso{(tmp / "no-hay").string(), std::nullopt, false},
       }) {
    const ConTmpdir entorno(c.tmpdir);
    Opciones o;
    o.espera = std::chrono::milliseconds(0);
    auto a = Absorber::nuevo(prueba::url("http://sitio.example/"), o);
    ASSERT_TRUE(a) << c.tmpdir;
    if (c.lugar) a->depositar_en(*c.lugar);
    for (const auto& [llave, bytes] : guardados)
      a->guardar(llave, Bajado{prueba::url("http://sitio.example/" + llave), "text/plain", Cuerpo(bytes), {}});
    ASSERT_EQ(a->bajados.size(), esperados.size()) << c.tmpdir;
    for (const auto& [llave, bytes] : esperados) {
      const Cuerpo& cuerpo = a->bajados.at(llave).cuerpo;
      EXPECT_EQ(cuerpo.en_disco(), c.en_disco) << c.tmpdir << " " << llave;
      EXPECT_EQ(cuerpo.en_memoria().empty(), c.en_disco || bytes.empty()) << c.tmpdir << " " << llave;
      EXPECT_EQ(cuerpo.size(), bytes.size()) << c.tmpdir << " " << llave;
      auto leido = cuerpo.leer();
      ASSERT_TRUE(leido) << c.tmpdir << " " << llave << ": " << leido.error();
      EXPECT_TRUE(*leido == bytes) << c.tmpdir << " " << llave;
    }
    // The file never has a name, or loses it at once: nothing of it is ever seen or left behind.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "temporal")) << c.tmpdir;
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "copia")) << c.tmpdir;
  }
}

// The folder the crawler's file goes to, before the copy's folder exists.
TEST(Deposito, NearestFolderThatExists) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("hay/archivo", "x");
  const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> casos = {
      {tmp / "hay", tmp / "hay"},
      {tmp / "hay" / "nueva", tmp / "hay"},
      {tmp / "no" / "hay" / "nada", tmp.ruta()},
      {tmp / "hay" / "archivo", tmp / "hay"},
      {tmp / "hay" / "archivo" / "debajo", tmp / "hay"},
      {"no-hay-ni-esta/ni-esta", "."},
      {"/", "/"},
  };
  for (const auto& [dir, esperada] : casos) EXPECT_EQ(carpeta_existente(dir), esperada) << dir;
}

}  // namespace
}  // namespace pelmo_absorber
