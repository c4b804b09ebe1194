// A repository in a temporary history directory, with trees and signed commits built directly
// in its stores (no site folder), for the tests of the reading views.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/prueba.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_vista/base.hpp"
#include "format/grafo.hpp"

namespace dorsk_vista::prueba {

using base::Id;
using base::PersistentRepo;
using format::grafo::TipoEntrada;

// The kind has a default so that a table can write {"text"} for a plain file and name the kind
// just for links, executables and the like.
struct Entrada {
  std::string contenido;
  TipoEntrada tipo = TipoEntrada::Archivo;
};
// Path ("/"-separated) → entry; directories are implied by the paths.
using Archivos = std::map<std::string, Entrada>;

class RepoDePrueba : public ::testing::Test {
 protected:
  ::base::prueba::CarpetaTemporal tmp;
  // Declared after tmp because it is built from it; repo comes later still, so it is destroyed
  // before the folder.
  std::filesystem::path h = tmp / "h";
  dorsk_core::identity::Keypair par = dorsk_core::identity::Keypair::generate();
  // Optional so that a test can drop it, change h and call SetUp again.
  std::optional<PersistentRepo> repo;

  void SetUp() override {
    auto r = base::abrir(h);
    ASSERT_TRUE(r.ok());
    repo.emplace(std::move(*r));
  }

  // A failed insert is recorded as a test failure and gives a default id, so the caller goes on.
  Id archivo(std::string_view contenido) {
    auto id = repo->objetos.insertar_archivo(::base::VistaBytes(
        reinterpret_cast<const std::uint8_t*>(contenido.data()), contenido.size()));
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : Id{};
  }

  Id arbol(const Archivos& archivos) {
    std::vector<format::grafo::EntradaArbol> entradas;
    std::map<std::string, Archivos> subdirs;
    for (const auto& [ruta, e] : archivos) {
      const auto barra = ruta.find('/');
      if (barra == std::string::npos) {
        entradas.push_back({ruta, e.tipo, archivo(e.contenido)});
      } else {
        // The path is cut at its first slash: "dir/sub/f.md" goes to the group "dir" as
        // "sub/f.md", and the recursion cuts the rest.
        subdirs[ruta.substr(0, barra)][ruta.substr(barra + 1)] = e;
      }
    }
    // A subtree is stored before its parent, which needs the subtree's id for its entry.
    for (const auto& [nombre, dentro] : subdirs) entradas.push_back({nombre, TipoEntrada::Subarbol, arbol(dentro)});
    auto objeto = format::grafo::objeto_arbol(std::move(entradas));
    EXPECT_TRUE(objeto.ok());
    auto id = repo->objetos.put(*objeto);
    EXPECT_TRUE(id.ok());
    return *id;
  }

  Id commit(const Id& arbol_id, std::vector<Id> padres, std::string mensaje = "cambio", std::uint64_t tiempo = 1000) {
    auto c = dorsk_commit::commit::Commit::nuevo(par.clave_publica(), std::move(padres), arbol_id, std::move(mensaje), tiempo);
    // The signature covers the commit's id, so the commit must be complete before it is signed.
    // The default time is the same for every commit; tests that depend on age pass their own.
    const dorsk_commit::commit::CommitFirmado firmado{c, par.sign(c.id())};
    auto id = repo->commits.put(firmado);
    EXPECT_TRUE(id.ok());
    return *id;
  }

  // A commit of `archivos` on top of the current branch, which moves to it.
  Id avanzar(const Archivos& archivos, std::string mensaje = "cambio", std::uint64_t tiempo = 1000) {
    auto tip = base::tip_actual(*repo);
    std::vector<Id> padres;
    // A branch without commits gives no tip, and the new commit is then a root.
    if (tip.ok()) padres.push_back(tip->second);
    const Id id = commit(arbol(archivos), std::move(padres), std::move(mensaje), tiempo);
    // Moves "principal" by name, after the commit is stored, so the next call finds it as its
    // parent while that is the current branch.
    EXPECT_TRUE(repo->refs.fijar_rama("principal", id).ok());
    return id;
  }
};

}  // namespace dorsk_vista::prueba
