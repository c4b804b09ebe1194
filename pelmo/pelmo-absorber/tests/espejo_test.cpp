// The mirror absorption's refusals before any request: the target folder and the start host.
#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "servidor_prueba.hpp"

namespace pelmo_absorber {
namespace {

TEST(Absorber, RefusedBeforeAnyRequest) {
  prueba::Servidor s([](const std::string&) { return prueba::Servidor::respuesta(200, "<p>x</p>", "text/html"); });
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("oculto/.h", "");
  tmp.escribir("archivo", "");
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  struct Caso {
    std::string url;
    std::filesystem::path dir;
    const char* id;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {s.base(), tmp / "oculto", "pelmo-abs-not-empty"},
           {s.base(), tmp / "archivo", "pelmo-def-raw"},
           {"mailto:a@b.example", tmp / "m", "pelmo-abs-no-host"},
           {"http://../", tmp / "d" / "e", "pelmo-abs-no-host"},
           {"http://./", tmp / "d" / "e", "pelmo-abs-no-host"},
       }) {
    auto r = absorber(*Url::parsear(c.url), c.dir, o);
    ASSERT_FALSE(r) << c.url;
    EXPECT_STREQ(r.error().id(), c.id) << c.url << " " << r.error().en("en-US");
  }
  EXPECT_TRUE(s.pedidos().empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "m"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "d"));
}

// An empty folder is fine, and what a loopback site gives lands under its host's folder.
TEST(Absorber, EmptyTargetAccepted) {
  prueba::Servidor s([](const std::string& o) {
    if (o == "/") return prueba::Servidor::respuesta(200, "<html><head><title>T</title></head><body>x</body></html>", "text/html");
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  base::prueba::CarpetaTemporal tmp;
  std::filesystem::create_directories(tmp / "vacia");
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  auto r = absorber(*Url::parsear(s.base()), tmp / "vacia", o);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->raiz, tmp / "vacia" / "127.0.0.1");
  EXPECT_EQ(r->paginas, 1u);
  EXPECT_EQ(r->titulo, "T");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "vacia" / "127.0.0.1" / "index.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "vacia" / "127.0.0.1" / "_redirects"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "vacia" / "media"));
}

}  // namespace
}  // namespace pelmo_absorber
