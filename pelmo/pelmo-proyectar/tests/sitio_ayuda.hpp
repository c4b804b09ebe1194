// Test helpers: temporary site folders written from (path, text) pairs, projection of a
// folder, and a file of the result by path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace prueba {

namespace fs = std::filesystem;

// Owns a folder on disk for as long as the object lives: the constructor writes it and the
// destructor deletes the whole tree, so keep the object until the projection has read its sources.
class Carpeta {
 public:
  explicit Carpeta(const std::map<std::string, std::string>& archivos) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id, the test's name and a counter keep folders apart, between test processes
    // running at once and between two folders of one test. GoogleTest has a current test only
    // while one runs, so build this inside a test body, not in a suite's setup.
    raiz_ = fs::path(::testing::TempDir()) /
            ("pelmo_proyectar_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name() +
             "_" + std::to_string(contador()++));
    // Process ids come round again, so a folder left by an interrupted run could hold stray files.
    fs::remove_all(raiz_);
    for (const auto& [ruta, texto] : archivos) escribir(ruta, texto);
  }
  ~Carpeta() { fs::remove_all(raiz_); }
  void escribir(const std::string& ruta, const std::string& texto) const {
    fs::create_directories((raiz_ / ruta).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk when the
    // function returns.
    std::ofstream(raiz_ / ruta, std::ios::binary) << texto;
  }
  const fs::path& raiz() const { return raiz_; }

 private:
  static int& contador() {
    static int n = 0;
    return n;
  }
  fs::path raiz_;
};

inline pelmo_core::carpeta::Proyecto leer(const fs::path& raiz) {
  auto r = pelmo_core::carpeta::leer(raiz);
  EXPECT_TRUE(r) << raiz;
  // EXPECT_TRUE records the failure without stopping, hence the empty project.
  if (!r) return {};
  return std::move(r->proyecto);
}

inline const pelmo_proyectar::Pagina* buscar(const std::vector<pelmo_proyectar::Pagina>& paginas, std::string_view ruta) {
  for (const auto& p : paginas)
    if (p.ruta == ruta) return &p;
  return nullptr;
}

// A missing page or a failed read comes back as text, so a failed comparison prints the cause.
inline std::string texto(const std::vector<pelmo_proyectar::Pagina>& paginas, std::string_view ruta) {
  const auto* p = buscar(paginas, ruta);
  if (!p) return "(no " + std::string(ruta) + ")";
  auto r = p->leer();
  return r ? *r : r.error();
}

inline std::string defectos(const std::vector<pelmo_core::Defecto>& ds) {
  std::string s;
  for (const auto& d : ds) s += d.renglon("en-US") + "\n";
  return s;
}

inline std::string lista_de(const pelmo_proyectar::Salida& s) {
  std::string t;
  for (const auto& p : s.paginas) t += p.ruta + "\n";
  return t + defectos(s.defectos);
}

}  // namespace prueba
