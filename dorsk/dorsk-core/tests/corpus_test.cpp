// Faithful printing over real source trees already on the machine: every file parsed and
// rendered back must equal its bytes. Large corpora are sampled evenly (sorted paths, every
// k-th file) so the run stays within seconds; Go and TypeScript come from fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/prueba.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_core/parse.hpp"

namespace {

using dorsk_core::parse::Dialect;

std::vector<std::string> lineas(const std::string& orden) {
  const auto e = base::prueba::ejecutar(orden);
  EXPECT_EQ(e.codigo, 0) << orden;
  std::vector<std::string> r;
  std::istringstream in(e.salida);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) r.push_back(l);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// Renders every sampled file back; returns how many were checked.
std::size_t comprobar(const std::vector<std::string>& archivos, std::size_t muestra) {
  const std::size_t paso = std::max<std::size_t>(1, archivos.size() / muestra);
  std::size_t vistos = 0;
  for (std::size_t i = 0; i < archivos.size(); i += paso) {
    const std::string& ruta = archivos[i];
    const std::string texto = base::prueba::leer_todo(ruta);
    const auto dialecto = dorsk_core::parse::detect_by_extension(std::filesystem::path(ruta).extension().string().substr(1));
    if (!dialecto) {
      ADD_FAILURE() << ruta << ": no dialect";
      continue;
    }
    auto arbol = dialecto->parse(texto);
    if (!arbol) {
      ADD_FAILURE() << ruta << ": " << dorsk_core::parse::mensaje(arbol.error());
      continue;
    }
    const std::string_view fuentes[] = {texto};
    EXPECT_TRUE(dorsk_core::ast::a_fuente_fiel(*arbol, fuentes) == texto) << ruta;
    // From the children alone (the root's own span refused), the text still comes back.
    arbol->modificado = true;
    EXPECT_TRUE(dorsk_core::ast::a_fuente_fiel(*arbol, fuentes) == texto) << ruta << " (from children)";
    ++vistos;
  }
  return vistos;
}

TEST(Corpus, PythonStandardLibrary) {
  const auto raiz = lineas("/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()[\"stdlib\"])'");
  ASSERT_EQ(raiz.size(), 1u);
  const auto archivos = lineas("find '" + raiz[0] + "' -name '*.py' -not -path '*/site-packages/*'");
  ASSERT_GT(archivos.size(), 100u);
  EXPECT_GT(comprobar(archivos, 60), 50u);
}

TEST(Corpus, CHeadersOfLibc) {
  const auto archivos = lineas("dpkg -L libc6-dev | grep '\\.h$'");
  ASSERT_GT(archivos.size(), 100u);
  EXPECT_GT(comprobar(archivos, 120), 100u);
}

TEST(Corpus, RustCratesOfDebian) {
  const auto archivos = lineas("find /usr/share/cargo/registry -name '*.rs'");
  ASSERT_GT(archivos.size(), 50u);
  EXPECT_GT(comprobar(archivos, 60), 40u);
}

TEST(Corpus, JavaScriptOfNpm) {
  const auto npm = lineas("dirname \"$(dirname \"$(readlink -f \"$(command -v npm)\")\")\"");
  ASSERT_EQ(npm.size(), 1u);
  const auto archivos = lineas("find '" + npm[0] + "' -name '*.js' -o -name '*.mjs' -o -name '*.cjs'");
  ASSERT_GT(archivos.size(), 100u);
  EXPECT_GT(comprobar(archivos, 100), 80u);
}

TEST(Corpus, GoAndTypeScriptFixtures) {
  std::vector<std::string> archivos;
  for (const auto& e : std::filesystem::directory_iterator(std::string(FIXTURES_DIR) + "/fiel")) {
    archivos.push_back(e.path().string());
  }
  std::sort(archivos.begin(), archivos.end());
  EXPECT_EQ(comprobar(archivos, archivos.size()), 5u);
}

}  // namespace
