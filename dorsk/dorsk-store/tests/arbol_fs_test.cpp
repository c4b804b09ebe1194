#include "dorsk_store/arbol_fs.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "base/prueba.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/snapshot_cache_store.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::arbol_fs {
namespace {

using format::grafo::TipoEntrada;

// A table store in a temporary folder with the two tables a snapshot needs.
struct Repo {
  base::prueba::CarpetaTemporal carpeta;
  std::shared_ptr<kv::Tablas> tablas = *kv::Tablas::abrir(carpeta / "tablas.db");
  objeto_store::KvObjetoStore objetos{tabla::Tabla(*tablas->open_tree("objetos"))};
  kv::Arbol cache = *tablas->open_tree("snapshot_cache");

  std::pair<Id, ConteoArbol> snapshot(const std::filesystem::path& raiz, const Ignorar& ignorar = nullptr,
                                      std::optional<Id> base = std::nullopt) {
    const Ignorar nada = [](std::string_view, bool) { return false; };
    auto r = construir_arbol_cacheado_sobre(objetos, cache, raiz, ignorar ? ignorar : nada, base);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error::mensaje(r.error()));
    return r.ok() ? *r : std::pair<Id, ConteoArbol>{};
  }

  // name -> (kind, id) of a stored tree.
  std::map<std::string, std::pair<TipoEntrada, Id>> entradas(const Id& arbol) const {
    std::map<std::string, std::pair<TipoEntrada, Id>> m;
    auto a = dorsk_object::leer_arbol(objetos.fuente(), arbol);
    EXPECT_TRUE(a && *a);
    if (a && *a)
      for (const auto& e : a->valor().entradas) m[e.nombre] = {e.tipo, e.id};
    return m;
  }
  std::string contenido(const Id& id) const {
    auto b = dorsk_object::leer_archivo(objetos.fuente(), id);
    return b ? std::string(b->begin(), b->end()) : "<ausente>";
  }
};

// Moves a file's modification time by `segundos` from now (back: the cache may vouch for it).
void envejecer(const std::filesystem::path& p, long segundos = -10) {
  const timeval t[2] = {{::time(nullptr) + segundos, 0}, {::time(nullptr) + segundos, 0}};
  ::lutimes(p.c_str(), t);
}

class Snapshot : public ::testing::Test {
 protected:
  Repo repo;
  base::prueba::CarpetaTemporal sitio;

  void SetUp() override {
    sitio.escribir("index.md", "hola");
    sitio.escribir("a/b/c.txt", "profundo");
    sitio.escribir("script.sh", "#!/bin/sh\n");
    ::chmod((sitio / "script.sh").c_str(), 0755);
    std::filesystem::create_directory(sitio / "vacio");
    std::filesystem::create_symlink("a", sitio / "enlace");
    for (const char* f : {"index.md", "a/b/c.txt", "script.sh"}) envejecer(sitio / f);
  }
};

TEST_F(Snapshot, KindsOfEntriesAndAnUnchangedSecondRunReadsNoFile) {
  const auto [id, c1] = repo.snapshot(sitio.ruta());
  EXPECT_EQ(c1, (ConteoArbol{4, 0, 4, 0}));
  auto raiz = repo.entradas(id);
  ASSERT_EQ(raiz.size(), 5u);
  EXPECT_EQ(raiz["index.md"].first, TipoEntrada::Archivo);
  EXPECT_EQ(repo.contenido(raiz["index.md"].second), "hola");
  EXPECT_EQ(raiz["script.sh"].first, TipoEntrada::Ejecutable);
  EXPECT_EQ(raiz["enlace"].first, TipoEntrada::Enlace);  // never followed
  EXPECT_EQ(repo.contenido(raiz["enlace"].second), "a");
  EXPECT_EQ(raiz["vacio"].first, TipoEntrada::Subarbol);
  EXPECT_TRUE(repo.entradas(raiz["vacio"].second).empty());

  // Links are read every time; regular files come from the cache. Through another spelling of
  // the folder the keys are the same.
  const auto [id2, c2] = repo.snapshot(sitio.ruta() / "a" / "..");
  EXPECT_EQ(id2, id);
  EXPECT_EQ(c2, (ConteoArbol{1, 3, 4, 0}));

  // Only the execute bit changes: read again, the kind changes.
  ::chmod((sitio / "script.sh").c_str(), 0644);
  const auto [id3, c3] = repo.snapshot(sitio.ruta());
  EXPECT_EQ(c3.leidos, 2u);
  EXPECT_EQ(repo.entradas(id3)["script.sh"].first, TipoEntrada::Archivo);
}

TEST_F(Snapshot, AFileFromTheFutureIsReadEveryTime) {
  sitio.escribir("nuevo", "x");
  envejecer(sitio / "nuevo", 1000);  // not earlier than any record written now
  repo.snapshot(sitio.ruta());
  const auto [id, c] = repo.snapshot(sitio.ruta());
  EXPECT_EQ(c.leidos, 2u);  // the link and "nuevo"
  EXPECT_EQ(repo.contenido(repo.entradas(id)["nuevo"].second), "x");

  // A damaged cache record is ignored and replaced.
  const std::string clave = snapshot_cache_store::clave(sitio.ruta(), "index.md");
  ASSERT_TRUE(repo.cache.insert(base::vista(clave), base::vista("\xff")).ok());
  EXPECT_EQ(repo.snapshot(sitio.ruta()).first, id);
  auto e = snapshot_cache_store::KvSnapshotCacheStore::get(repo.cache, base::vista(clave));
  ASSERT_TRUE(e.ok() && *e);
  EXPECT_EQ((*e)->tamano, 4u);
}

TEST(SnapshotCache, RecordsOfOneRootOnlyAndUndecodableOnesLeftOut) {
  Repo repo;
  const snapshot_cache_store::EntradaCache e{1, 2, 1, Id{}, 3};
  const std::string p = snapshot_cache_store::prefijo(repo.carpeta.ruta());
  ASSERT_EQ(p.size(), 17u);
  std::string antes = p, despues = p;
  antes[15] = antes[15] == '0' ? '1' : '0';  // another root
  despues.back() = '0';                       // sorts after every key of the root
  for (const std::string& k : {antes + "x", p + "a", p + "a/b", p + "z", p, despues})
    ASSERT_TRUE(repo.cache.insert(base::vista(k), e.serializar()).ok());
  ASSERT_TRUE(repo.cache.insert(base::vista(p + "roto"), base::vista("\x01")).ok());
  auto r = snapshot_cache_store::KvSnapshotCacheStore::de_raiz(repo.cache, p);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> claves;
  for (const auto& [k, v] : *r) {
    claves.push_back(k);
    EXPECT_EQ(v, e);
  }
  std::sort(claves.begin(), claves.end());
  EXPECT_EQ(claves, (std::vector<std::string>{"", "a", "a/b", "z"}));

  // Random bytes never decode into a record by accident of a crash, nor crash the reader.
  std::mt19937 azar(1);
  for (int i = 0; i < 2000; ++i) {
    base::Bytes b(azar() % 60);
    for (auto& x : b) x = static_cast<std::uint8_t>(azar());
    if (snapshot_cache_store::EntradaCache::deserializar(b)) {
      EXPECT_GE(b.size(), 36u);
    }
  }
}

TEST_F(Snapshot, OnlyFilesDirectoriesAndLinksEnterAndAPipeNeverBlocks) {
  ASSERT_EQ(::mkfifo((sitio / "tubo").c_str(), 0644), 0);
  sitio.escribir(".dorsk-vigia-1-2", "marca");
  sitio.escribir("a/.dorsk-vigia-1-2", "no es marca aquí");
  sitio.escribir(".dorsk-vigia", "tampoco");
  const auto raiz = repo.entradas(repo.snapshot(sitio.ruta()).first);
  EXPECT_FALSE(raiz.contains("tubo"));
  EXPECT_FALSE(raiz.contains(".dorsk-vigia-1-2"));
  EXPECT_TRUE(raiz.contains(".dorsk-vigia"));
  EXPECT_TRUE(repo.entradas(raiz.at("a").second).contains(".dorsk-vigia-1-2"));
}

TEST_F(Snapshot, AFileThatVanishesDuringTheWalkIsLeftOut) {
  for (int i = 0; i < 20; ++i) sitio.escribir("v/" + std::to_string(i), "x");
  // The first file of v/ judged removes all the others before their metadata is read.
  bool borrados = false;
  const Ignorar borrar_otros = [&](std::string_view ruta, bool) {
    if (!borrados && ruta.starts_with("v/")) {
      borrados = true;
      for (int i = 0; i < 20; ++i)
        if (ruta != "v/" + std::to_string(i)) std::filesystem::remove(sitio / "v" / std::to_string(i));
    }
    return false;
  };
  const auto raiz = repo.entradas(repo.snapshot(sitio.ruta(), borrar_otros).first);
  EXPECT_EQ(repo.entradas(raiz.at("v").second).size(), 1u);
}

TEST_F(Snapshot, TheFilterSeesRelativePathsAndSkipsWholeDirectories) {
  std::vector<std::pair<std::string, bool>> vistos;
  const Ignorar filtro = [&](std::string_view ruta, bool es_dir) {
    vistos.emplace_back(ruta, es_dir);
    return ruta == "a";
  };
  const auto raiz = repo.entradas(repo.snapshot(sitio.ruta(), filtro).first);
  EXPECT_FALSE(raiz.contains("a"));
  std::sort(vistos.begin(), vistos.end());
  EXPECT_EQ(vistos, (std::vector<std::pair<std::string, bool>>{
                        {"a", true}, {"enlace", false}, {"index.md", false}, {"script.sh", false}, {"vacio", true}}));
}

TEST_F(Snapshot, WhatCannotBeReadFailsTheSnapshot) {
  const Ignorar nada = [](std::string_view, bool) { return false; };
  auto r = construir_arbol_cacheado_sobre(repo.objetos, repo.cache, sitio / "no-existe", nada, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Io);
  if (::geteuid() != 0) {  // root reads every file
    ::chmod((sitio / "index.md").c_str(), 0);
    r = construir_arbol_cacheado_sobre(repo.objetos, repo.cache, sitio.ruta(), nada, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Io);
  }
}

// Names are stored as UTF-8: two that differ only in invalid bytes would be one name twice.
TEST_F(Snapshot, NamesThatReadAlikeAsUtf8AreRefusedAndShown) {
  sitio.escribir("d/a\xff", "1");
  sitio.escribir("d/a\xfe", "2");
  const Ignorar nada = [](std::string_view, bool) { return false; };
  auto r = construir_arbol_cacheado_sobre(repo.objetos, repo.cache, sitio.ruta(), nada, std::nullopt);
  ASSERT_FALSE(r.ok());
  const std::string m = error::mensaje(r.error());
  EXPECT_NE(m.find("a\\xff"), std::string::npos) << m;
  EXPECT_NE(m.find("a\\xfe"), std::string::npos) << m;
  EXPECT_NE(m.find("«d»"), std::string::npos) << m;
  // Alone, such a name is stored repaired.
  std::filesystem::remove(sitio / "d/a\xfe");
  const auto raiz = repo.entradas(repo.snapshot(sitio.ruta()).first);
  EXPECT_TRUE(repo.entradas(raiz.at("d").second).contains("a\xEF\xBF\xBD"));
}

// A link target is stored as it is: one that is not UTF-8 would come back as another target.
TEST_F(Snapshot, LinkTargetsThatAreNotUtf8AreRefusedAndShown) {
  std::filesystem::create_symlink("b\xff", sitio / "a/raro");
  const Ignorar nada = [](std::string_view, bool) { return false; };
  auto r = construir_arbol_cacheado_sobre(repo.objetos, repo.cache, sitio.ruta(), nada, std::nullopt);
  ASSERT_FALSE(r.ok());
  const std::string m = error::mensaje(r.error());
  EXPECT_NE(m.find("b\\xff"), std::string::npos) << m;
  EXPECT_NE(m.find("«a/raro»"), std::string::npos) << m;
  std::filesystem::remove(sitio / "a/raro");
  std::filesystem::create_symlink("b\xC3\xB1", sitio / "a/raro");  // "bñ" stays as written
  const auto raiz = repo.entradas(repo.snapshot(sitio.ruta()).first);
  const auto a = repo.entradas(raiz.at("a").second);
  EXPECT_EQ(repo.contenido(a.at("raro").second), "b\xC3\xB1");
}

// Runs `f` where a walk to the depth bound fits: AddressSanitizer's frames are several times
// the plain build's, so there it gets a thread with a larger stack.
template <class F>
void con_pila_para_el_tope(F f) {
#if defined(__SANITIZE_ADDRESS__)
  pthread_attr_t atributos;
  ::pthread_attr_init(&atributos);
  ::pthread_attr_setstacksize(&atributos, std::size_t{256} << 20);
  pthread_t hilo;
  ASSERT_EQ(::pthread_create(
                &hilo, &atributos, [](void* g) -> void* { (*static_cast<F*>(g))(); return nullptr; }, &f),
            0);
  ::pthread_join(hilo, nullptr);
  ::pthread_attr_destroy(&atributos);
#else
  f();
#endif
}

// A folder nested deeper than the bound ends the snapshot with an error, not the stack.
TEST_F(Snapshot, FoldersNestedPastTheBoundAreRefused) {
  const auto anidar = [](const std::filesystem::path& raiz, std::size_t niveles) {
    int fd = ::open(raiz.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t i = 0; i < niveles && fd >= 0; ++i) {
      ::mkdirat(fd, "d", 0755);
      const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = sub;
    }
    ::close(fd);
  };
  // The walk holds one descriptor per level.
  rlimit limite{};
  ::getrlimit(RLIMIT_NOFILE, &limite);
  limite.rlim_cur = std::max<rlim_t>(limite.rlim_cur, std::min<rlim_t>(limite.rlim_max, 8192));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limite), 0);
  ASSERT_GT(limite.rlim_cur, dorsk_core::ast::kProfundidadMaxima + 64);
  base::prueba::CarpetaTemporal hondo, justo;
  anidar(hondo.ruta(), 10000);
  anidar(justo.ruta(), dorsk_core::ast::kProfundidadMaxima);
  const Ignorar nada = [](std::string_view, bool) { return false; };
  con_pila_para_el_tope([&] {
    auto r = construir_arbol_cacheado_sobre(repo.objetos, repo.cache, hondo.ruta(), nada, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(error::mensaje(r.error()).find("2000 niveles"), std::string::npos) << error::mensaje(r.error());
    EXPECT_EQ(repo.snapshot(justo.ruta()).second.directorios, dorsk_core::ast::kProfundidadMaxima + 1);
  });
  // GNU rm removes any depth; the folder's own cleanup then finds them empty.
  for (const auto* c : {&hondo, &justo}) base::prueba::ejecutar("rm -rf " + (c->ruta() / "d").string());
}

}  // namespace
}  // namespace dorsk_store::arbol_fs
