// The meaning-index step over a provider of the test's own: batching, the cache, and every way a
// run ends early without adding a file.
#include "pelmo_publicar/sentido.hpp"

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "keldo_core/sentido.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmo_publicar::sentido;
using lokia_verbo_core::EmbeddingVector;
using lokia_verbo_core::ModelId;

// A model of dimension 2: (length of the text, its first byte); records each batch's size.
class Proveedor final : public lokia_verbo_core::Provider {
 public:
  enum class Falla { ninguna, cuenta, modelo, dimension, error };
  explicit Proveedor(Falla f = Falla::ninguna) : falla_(f) {}
  const ModelId& model_id() const override { return modelo_; }
  base::Resultado<EmbeddingVector, lokia_verbo_core::EmbedError> embed(std::string_view t) const override {
    return EmbeddingVector{modelo_, {static_cast<float>(t.size()), static_cast<float>(t.empty() ? 0 : t[0])}};
  }
  base::Resultado<std::vector<EmbeddingVector>, lokia_verbo_core::EmbedError> embed_batch(
      const std::vector<std::string>& textos) const override {
    lotes.push_back(textos.size());
    if (falla_ == Falla::error) return base::fallo(lokia_verbo_core::EmbedError::backend("caído"));
    std::vector<EmbeddingVector> r;
    for (const auto& t : textos) r.push_back(*embed(t));
    if (falla_ == Falla::cuenta) r.pop_back();
    if (falla_ == Falla::modelo) r.back().model.name = "otro";
    if (falla_ == Falla::dimension) r.back().values.push_back(1);
    return r;
  }
  mutable std::vector<std::size_t> lotes;

 private:
  ModelId modelo_{"m", 2, std::nullopt};
  Falla falla_;
};

pelmo_proyectar::Salida salida_con(int documentos_es, int documentos_en) {
  pelmo_proyectar::Salida s;
  for (int i = 0; i < documentos_es + documentos_en; ++i) {
    const std::string idioma = i < documentos_es ? "es" : "en";
    s.documentos.push_back({idioma, {"/" + std::to_string(i) + "/", "Título " + std::to_string(i), ""},
                            "texto número " + std::to_string(i)});
  }
  return s;
}

TEST(Sentido, BatchesOf32AndTheCacheOnTheNextRun) {
  base::prueba::CarpetaTemporal t;
  auto s = salida_con(33, 2);
  Proveedor p;
  auto r = indexar(s, p, t / "cache");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Informe{35, 35, 35}));
  EXPECT_EQ(p.lotes, (std::vector<std::size_t>{32, 1, 2}));
  ASSERT_EQ(s.paginas.size(), 2u);
  EXPECT_EQ(s.paginas[0].ruta, "/pelmo-search/es.vec");
  EXPECT_EQ(s.paginas[1].ruta, "/pelmo-search/en.vec");

  // The same file, built from scratch, says what the step wrote.
  auto es = keldo_core::sentido::IndiceSentido::nuevo("es", p.model_id());
  for (int i = 0; i < 33; ++i) {
    const auto& d = s.documentos[static_cast<std::size_t>(i)];
    es.documentos.push_back(d.documento);
    const std::string trozo = d.documento.titulo + ": " + d.texto;
    es.trozos.push_back({static_cast<uint32_t>(i), trozo});
    es.vectores.push_back(p.embed(trozo)->values);
  }
  const auto b = es.codificar();
  EXPECT_EQ(s.paginas[0].bytes, std::string(b.begin(), b.end()));

  // Again: every vector from the cache, no request, the same bytes.
  auto otra = salida_con(33, 2);
  Proveedor q;
  auto r2 = indexar(otra, q, t / "cache");
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, (Informe{35, 35, 0}));
  EXPECT_TRUE(q.lotes.empty());
  EXPECT_EQ(otra.paginas, s.paginas);
}

TEST(Sentido, ARunThatFailsAddsNoFile) {
  struct Caso {
    Proveedor::Falla falla;
    std::string texto;
  };
  for (const Caso& c : std::vector<Caso>{
           {Proveedor::Falla::error, "backend de embeddings: caído"},
           {Proveedor::Falla::cuenta, "el modelo devolvió 1 vectores para 2 textos"},
           {Proveedor::Falla::modelo, "el modelo cambió a mitad: m y otro"},
           {Proveedor::Falla::dimension, "dimensión inválida: esperaba 2, vino 3"},
       }) {
    auto s = salida_con(2, 1);
    Proveedor p(c.falla);
    auto r = indexar(s, p, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.texto);
    EXPECT_TRUE(s.paginas.empty()) << c.texto;
  }
}

TEST(Sentido, CacheKeysAndFiles) {
  base::prueba::CarpetaTemporal t;
  const ModelId m{"mini", 384, std::nullopt};
  // The key is BLAKE3 over name, dimension (u64 LE), 0x00 and the text.
  base::prueba::escribir(t / "clave", std::string("mini") + std::string("\x80\x01\0\0\0\0\0\0", 8) +
                                          std::string(1, '\0') + "hola");
  EXPECT_EQ(clave(m, "hola") + "  " + (t / "clave").string() + "\n",
            base::prueba::ejecutar("b3sum " + (t / "clave").string()).salida);
  const ModelId d2{"m", 2, std::nullopt};
  al_cache(t / "c", d2, "x", {1.5f, -2.0f});
  EXPECT_EQ(del_cache(t / "c", d2, "x"), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(fs::file_size(t / "c" / (clave(d2, "x") + ".f32")), 8u);
  // A file of the wrong length is a miss; so is another dimension, and no cache at all.
  base::prueba::escribir(t / "c" / (clave(d2, "y") + ".f32"), "123");
  EXPECT_FALSE(del_cache(t / "c", d2, "y"));
  EXPECT_FALSE(del_cache(std::nullopt, d2, "x"));
  al_cache(std::nullopt, d2, "z", {1, 2});
  // An unwritable cache is skipped without a word.
  base::prueba::escribir(t / "archivo", "no soy carpeta");
  al_cache(t / "archivo", d2, "x", {1, 2});
  // Nothing but whole files is left behind.
  for (const auto& e : fs::directory_iterator(t / "c")) EXPECT_EQ(e.path().extension(), ".f32") << e.path();
}

TEST(Sentido, NoDaemonIsAnErrorWithTheSocket) {
  base::prueba::CarpetaTemporal t;
  auto s = salida_con(1, 0);
  const std::string socket = (t / "nadie.sock").string();
  auto r = indexar_con_daemon(s, socket, t / "cache");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), socket + ": backend de embeddings: el daemon verbo no respondió tras un reintento (¿caído?)");
  EXPECT_TRUE(s.paginas.empty());
}

}  // namespace
