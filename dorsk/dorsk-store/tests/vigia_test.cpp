#include "dorsk_store/vigia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/prueba.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/arbol_fs.hpp"

namespace dorsk_store::vigia {
namespace {

Id id_de(std::uint8_t b) {
  Id id{};
  id.fill(b);
  return id;
}

TEST(EstadoVigia, AChangeDisturbsThePathAndEveryAncestor) {
  Estado e;
  for (const char* r : {"", "a", "a/b", "a/b/c.txt", "x", "a.b"}) e.recuerdos[r] = Recuerdo{std::nullopt, id_de(1)};
  e.vigilados = {"a/b/c.txt", "a/b"};
  e.perturbar("a/b/c.txt");
  EXPECT_EQ(e.generacion, 1u);
  for (const char* r : {"", "a", "a/b", "a/b/c.txt"}) {
    EXPECT_FALSE(e.recuerdos.contains(r)) << r;
    EXPECT_EQ(e.sucios.at(r), 1u) << r;
  }
  EXPECT_TRUE(e.recuerdos.contains("x"));
  EXPECT_EQ(e.vigilados, (std::set<std::string>{"a/b"}));

  // A ".gitignore" drops everything below its directory too; "a.b" is no child of "a".
  e.recuerdos = {{"a/q", {}}, {"a/q/r", {}}, {"a.b", {}}, {"b", {}}};
  e.perturbar("a/.gitignore");
  EXPECT_EQ(e.recuerdos.size(), 2u);
  EXPECT_TRUE(e.recuerdos.contains("a.b"));
  EXPECT_TRUE(e.recuerdos.contains("b"));
  e.olvidar_bajo("");
  EXPECT_TRUE(e.recuerdos.empty());
}

// Everything that needs the registry on runs in one test, after checking that it starts off.
TEST(Vigia, RegistryStartsOffThenWatchesChanges) {
  base::prueba::CarpetaTemporal dir;
  std::filesystem::create_directories(dir / "a/b");
  EXPECT_EQ(de(dir.ruta()), nullptr);

  encender_registro();
  const auto v = de(dir.ruta());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(de(dir.ruta() / "a" / ".."), v);  // one watcher per folder, found through any spelling

  ASSERT_TRUE(v->sincronizar());
  for (const char* r : {"", "a", "a/b"}) ASSERT_TRUE(v->vigilar(r)) << r;
  const std::uint64_t g = v->generacion();
  for (const char* r : {"", "a", "a/b"}) v->recordar(r, std::nullopt, id_de(7), g);
  ASSERT_TRUE(v->sincronizar());
  EXPECT_EQ(v->recordado("a/b", std::nullopt), id_de(7));
  EXPECT_EQ(v->recordado("a/b", id_de(1)), std::nullopt);  // another base
  EXPECT_TRUE(std::filesystem::is_empty(dir / "a/b"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.ruta()), {}), 1);  // the marker is gone

  dir.escribir("a/b/c.txt", "x");
  ASSERT_TRUE(v->sincronizar());
  EXPECT_EQ(v->recordado("a/b", std::nullopt), std::nullopt);
  EXPECT_EQ(v->recordado("a", std::nullopt), std::nullopt);
  EXPECT_EQ(v->recordado("", std::nullopt), std::nullopt);

  // A walk that began before a change is not remembered.
  v->recordar("a", std::nullopt, id_de(8), g);
  EXPECT_EQ(v->recordado("a", std::nullopt), std::nullopt);

  // A folder the marker cannot be written to: not synchronised, memories kept.
  v->recordar("a/b", std::nullopt, id_de(9), v->generacion());
  if (::geteuid() != 0) {
    ::chmod(dir.ruta().c_str(), 0555);
    EXPECT_FALSE(v->sincronizar());
    EXPECT_EQ(v->recordado("a/b", std::nullopt), id_de(9));
    ::chmod(dir.ruta().c_str(), 0755);
  }

  // The 33rd folder sends away the least recently handed out.
  std::vector<std::unique_ptr<base::prueba::CarpetaTemporal>> otras;
  const Vigia* primero = v.get();
  for (int i = 0; i < 32; ++i) {
    otras.push_back(std::make_unique<base::prueba::CarpetaTemporal>());
    ASSERT_NE(de(otras.back()->ruta()), nullptr);
  }
  EXPECT_NE(de(dir.ruta()).get(), primero);
}

// With the registry on, a snapshot takes unchanged directories whole and walks changed ones.
TEST(Vigia, SnapshotsReuseWhatDidNotChange) {
  encender_registro();
  base::prueba::CarpetaTemporal repo, sitio;
  auto tablas = *kv::Tablas::abrir(repo / "tablas.db");
  const objeto_store::KvObjetoStore objetos{tabla::Tabla(*tablas->open_tree("objetos"))};
  const kv::Arbol cache = *tablas->open_tree("snapshot_cache");
  for (const char* f : {"a/x", "a/y", "b/z", "raiz"}) sitio.escribir(f, f);
  const arbol_fs::Ignorar nada = [](std::string_view, bool) { return false; };
  std::optional<Id> previo;
  auto snapshot = [&] {
    auto r = arbol_fs::construir_arbol_cacheado_sobre(objetos, cache, sitio.ruta(), nada, previo);
    EXPECT_TRUE(r.ok());
    previo = r.ok() ? std::optional<Id>(r->first) : std::nullopt;
    return r.ok() ? r->second : arbol_fs::ConteoArbol{};
  };
  EXPECT_EQ(snapshot().reusados, 0u);  // remembered against no base
  EXPECT_EQ(snapshot().reusados, 0u);  // remembered against the first tree
  const Id igual = *previo;
  const auto tercero = snapshot();
  EXPECT_EQ(tercero.reusados, 2u);
  EXPECT_EQ(tercero.directorios, 1u);
  EXPECT_EQ(*previo, igual);

  sitio.escribir("a/x", "cambio");
  const auto cuarto = snapshot();
  EXPECT_EQ(cuarto.reusados, 1u);  // b
  EXPECT_NE(*previo, igual);
  auto raiz = dorsk_object::leer_arbol(objetos.fuente(), *previo);
  ASSERT_TRUE(raiz && *raiz);
  const Id a = raiz->valor().entradas[0].id;
  auto sub = dorsk_object::leer_arbol(objetos.fuente(), a);
  ASSERT_TRUE(sub && *sub);
  EXPECT_EQ(dorsk_object::leer_archivo(objetos.fuente(), sub->valor().entradas[0].id), base::Bytes({'c', 'a', 'm', 'b', 'i', 'o'}));
}

}  // namespace
}  // namespace dorsk_store::vigia
