// Uploads read as they arrive: the same answers and files as a body gathered whole, whatever
// the chunks, and nothing left anywhere by an upload that is cut, refused or over its limit,
// in process and through the server with curl.
#include "pelmo_panel/subida.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/servidor.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSitio = "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n";
constexpr std::string_view kTipo = "multipart/form-data; boundary=XyZlimite";

std::string cuerpo(std::string_view csrf, std::string_view nombre, std::string_view bytes) {
  return "--XyZlimite\r\ncontent-disposition: form-data; name=\"csrf\"\r\n\r\n" + std::string(csrf) +
         "\r\n--XyZlimite\r\ncontent-disposition: form-data; name=\"file\"; filename=\"" + std::string(nombre) +
         "\"\r\ncontent-type: application/octet-stream\r\n\r\n" + std::string(bytes) + "\r\n--XyZlimite--\r\n";
}

// Every path below `carpeta`, hidden ones included.
std::vector<std::string> todo_en(const fs::path& carpeta) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) v.push_back(fs::relative(e.path(), carpeta));
  std::sort(v.begin(), v.end());
  return v;
}

class SubidaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* s : {"entero", "trozos"}) tmp_.escribir(std::string(s) + "/pelmo.toml", kSitio);
    auth::Usuarios us;
    ASSERT_TRUE(us.poner("ana", auth::Rol::Autor, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(tmp_ / "users.toml"));
  }
  std::shared_ptr<Panel> panel(std::string_view sitio, std::uint64_t tope = 33554432) {
    Config c = Config::nueva(tmp_ / std::string(sitio), tmp_ / "users.toml", "site");
    c.cookies_seguras = false;
    c.tope_cuerpo = tope;
    return Panel::nuevo(std::move(c));
  }
  // A signed-in user's cookie and CSRF token.
  static std::pair<std::string, std::string> entrar(Panel& p) {
    auto [token, sesion] = p.sesiones.abrir(auth::Usuario{"ana", auth::Rol::Autor, "", std::nullopt});
    return {p.nombre_cookie("") + "=" + token, sesion.csrf};
  }
  // The upload through the intake, its body whole or fed to a `Subida` in chunks of `trozo()` bytes.
  static Respuesta subir(const std::shared_ptr<Panel>& p, const std::string& body,
                         std::function<std::size_t()> trozo = {}) {
    const auto [galleta, csrf] = entrar(*p);
    std::string con_csrf = body;
    con_csrf.replace(con_csrf.find("CSRF"), 4, csrf);
    Peticion pet{"POST", "/_/media?json=1", {{"cookie", galleta}, {"content-type", std::string(kTipo)}}, con_csrf, {}, {}};
    if (trozo) {
      std::shared_ptr<Subida> s = p->subida_para(pet);
      EXPECT_TRUE(s);
      if (!s) return {};
      for (std::size_t i = 0; i < con_csrf.size();) {
        const std::size_t n = std::min(trozo(), con_csrf.size() - i);
        s->leer(base::vista(std::string_view(con_csrf).substr(i, n)));
        i += n;
      }
      pet.cuerpo.emplace();
      pet.subida = std::move(s);
    }
    return Panel::atender(p, std::move(pet), *keldo_core::red::Ip::leer("192.0.2.1"));
  }

  base::prueba::CarpetaTemporal tmp_;
};

// An image made by ImageMagick, `ancho` pixels square, given GPS, an author and a comment by exiftool.
std::string imagen(const base::prueba::CarpetaTemporal& tmp, const std::string& ext, int ancho) {
  const fs::path f = tmp / ("origen." + ext);
  const std::string hacer = "convert -size " + std::to_string(ancho) + "x" + std::to_string(ancho) +
                            " xc: +noise Random '" + f.string() +
                            "' && exiftool -q -overwrite_original -GPSLatitude=12.5 -GPSLatitudeRef=S "
                            "-Artist='Ana Autora' -Comment='comentario secreto' '" + f.string() + "'";
  EXPECT_EQ(std::system(hacer.c_str()), 0) << ext;
  return base::prueba::leer_todo(f);
}

TEST_F(SubidaTest, ChunksGiveTheAnswersAndFilesOfAWholeBody) {
  auto entero = panel("entero"), trozos = panel("trozos");
  struct Caso {
    std::string nombre, bytes;
  };
  const std::vector<Caso> casos = {
      {"foto.jpg", imagen(tmp_, "jpg", 900)},         // cleaned as it comes, once its scan begins
      {"foto.png", imagen(tmp_, "png", 40)},          // cleaned at the end
      {"grande.png", imagen(tmp_, "png", 700)},       // past the head a decision may hold
      {"foto.webp", imagen(tmp_, "webp", 40)},
      {"rota.jpg", std::string("\xff\xd8\xff\xe1\xff\xff", 6)},
      {"casi.pdf", "a\r\n--XyZlimit\r\n-\r"},          // nearly a delimiter, and a line break at the end
      {"vacio.pdf", ""},
      {"logo.svg", "<svg/>"},
  };
  std::mt19937 azar(3);
  const std::vector<std::pair<std::string, std::function<std::size_t()>>> formas = {
      {"one byte", [] { return std::size_t{1}; }},
      {"1 to 1500 bytes", [&] { return std::size_t{1} + azar() % 1500; }},
      {"64 KiB", [] { return std::size_t{65536}; }},
  };
  for (const auto& c : casos)
    for (const auto& [forma, trozo] : formas) {
      if (forma == "one byte" && c.bytes.size() > 100000) continue;
      const std::string body = cuerpo("CSRF", c.nombre, c.bytes);
      const auto a = subir(entero, body), b = subir(trozos, body, trozo);
      ASSERT_EQ(b.estado, a.estado) << c.nombre << ", " << forma << ": " << b.cuerpo;
      ASSERT_EQ(b.cuerpo, a.cuerpo) << c.nombre << ", " << forma;
      if (a.estado != 200) continue;
      const std::string ruta = nlohmann::json::parse(a.cuerpo)["path"].get<std::string>().substr(1);
      ASSERT_EQ(base::prueba::leer_todo(tmp_ / "trozos" / ruta), base::prueba::leer_todo(tmp_ / "entero" / ruta))
          << c.nombre << ", " << forma;
    }
  EXPECT_EQ(todo_en(tmp_ / "trozos"), todo_en(tmp_ / "entero"));
  // The metadata went from the large JPEG read a few bytes at a time.
  const std::string limpio = base::prueba::leer_todo(tmp_ / "trozos/media/foto-2.jpg");
  EXPECT_EQ(limpio.find("comentario secreto"), std::string::npos);
  EXPECT_EQ(limpio.find("Ana Autora"), std::string::npos);
  EXPECT_GT(limpio.size(), 1000000u);
}

TEST_F(SubidaTest, ACutOrRefusedUploadLeavesNothing) {
  auto p = panel("trozos");
  const std::string body = cuerpo("CSRF", "foto.jpg", imagen(tmp_, "jpg", 300));
  const auto antes = todo_en(tmp_.ruta());
  {
    // Cut: half the body came, then the connection went.
    const auto [galleta, csrf] = entrar(*p);
    auto s = p->subida_para(Peticion{"POST", "/_/media", {{"cookie", galleta}, {"content-type", std::string(kTipo)}},
                                     std::nullopt, {}, {}});
    ASSERT_TRUE(s);
    s->leer(base::vista(std::string_view(body).substr(0, body.size() / 2)));
    EXPECT_EQ(todo_en(tmp_.ruta()), antes);
  }
  // Refused: a wrong CSRF token, and no session at all (its body is not even read this way).
  const auto r = subir(p, cuerpo("CSRF" + std::string(60, '0'), "foto.jpg", "x"), [] { return std::size_t{7}; });
  EXPECT_EQ(r.estado, 403);
  EXPECT_FALSE(p->subida_para(Peticion{"POST", "/_/media", {{"content-type", std::string(kTipo)}}, std::nullopt, {}, {}}));
  EXPECT_EQ(todo_en(tmp_.ruta()), antes);
}

// Through the server: curl's upload over the limit is refused part way and leaves nothing; one
// within it is stored cleaned.
TEST_F(SubidaTest, OverTheLimitThroughTheServerLeavesNothing) {
  auto p = panel("trozos", 262144);
  auto escucha = Escucha::tcp("127.0.0.1:0", p);
  ASSERT_TRUE(escucha) << escucha.error();
  const auto [galleta, csrf] = entrar(*p);
  const fs::path grande = tmp_ / "grande.jpg", chica = tmp_ / "chica.jpg";
  tmp_.escribir("grande.jpg", imagen(tmp_, "jpg", 500));
  tmp_.escribir("chica.jpg", imagen(tmp_, "jpg", 60));
  ASSERT_GT(fs::file_size(grande), 262144u);
  const auto antes = todo_en(tmp_ / "trozos");
  const auto curl = [&, galleta = galleta, csrf = csrf](const fs::path& archivo) {
    return base::prueba::ejecutar("curl -s -o /dev/null -w '%{http_code}' -b '" + galleta + "' -F csrf=" + csrf +
                                  " -F 'file=@" + archivo.string() + "' 'http://127.0.0.1:" +
                                  std::to_string((*escucha)->puerto()) + "/_/media?json=1'")
        .salida;
  };
  EXPECT_EQ(curl(grande), "413");
  EXPECT_EQ(todo_en(tmp_ / "trozos"), antes);
  EXPECT_EQ(curl(chica), "200");
  const std::string guardado = base::prueba::leer_todo(tmp_ / "trozos/media/chica.jpg");
  EXPECT_EQ(guardado.find("comentario secreto"), std::string::npos);
  EXPECT_GT(guardado.size(), 1000u);
}

}  // namespace
}  // namespace pelmo_panel
