// Random input through the upload, the mirror save request reader, the JSON-to-TOML rule and
// the version key (run under ASan/UBSan in the sanitizer build): nothing breaks, and what comes
// out keeps its rules.
#include <gtest/gtest.h>

#include <random>

#include "base/prueba.hpp"
#include "base/utf8.hpp"
#include "pelmo_core/tabla_toml.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/guardar_espejo.hpp"
#include "pelmo_panel/medios.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
namespace modelo = pelmo_core::modelo;

// One seeded generator feeds every choice of a test, so a failing round comes back on the next
// run. Adding or removing a draw shifts everything after it.
class Azar {
 public:
  explicit Azar(unsigned semilla) : g_(semilla) {}
  // Gives 0 to n - 1, so n must not be 0. Callers that cut a string pass its size plus one, which
  // both avoids that and allows a cut at the very end.
  std::size_t hasta(std::size_t n) { return g_() % n; }
  // Bytes weighted towards what the readers give meaning to.
  std::string texto(std::size_t max, std::string_view signos) {
    // The length stays below max, and may be 0. About half the bytes come from `signos` and the
    // rest are arbitrary, so the text may hold NULs and broken UTF-8.
    std::string s(hasta(max), '\0');
    for (char& c : s) c = hasta(2) ? signos[hasta(signos.size())] : static_cast<char>(g_());
    return s;
  }
  nlohmann::json json(int hondo) {
    // At depth 0 only the six scalar cases can be drawn, and each nested call passes one less, so
    // the recursion ends. Above that, arrays take two chances in nine and objects one.
    switch (hasta(hondo > 0 ? 9 : 6)) {
      case 0: return nullptr;
      case 1: return hasta(2) == 1;
      case 2: return static_cast<std::int64_t>(g_()) - (1LL << 31);
      // The top bit is set about three times in four, so many of these numbers exceed the largest
      // signed 64-bit integer, which TOML integers need not hold.
      case 3: return static_cast<std::uint64_t>(g_()) << 33 | g_();
      // The factor runs from 2^-100 to 2^99, so the result stays under 2^163: far beyond integer
      // range yet finite, and so still writable as a JSON number.
      case 4: return std::ldexp(static_cast<double>(g_()), static_cast<int>(hasta(200)) - 100);
      // Strings are repaired first because dump() throws on invalid UTF-8, which would end the
      // test before the code under test ran.
      case 5: return base::utf8_reparado(texto(12, " \r\n\t{}[]\",:ab\xC3\xA9"));
      case 6:
      case 7: {
        nlohmann::json a = nlohmann::json::array();
        for (std::size_t i = hasta(5); i > 0; --i) a.push_back(json(hondo - 1));
        return a;
      }
      default: {
        nlohmann::json o = nlohmann::json::object();
        // The letters can spell real field names such as `page`, so some objects come near a valid
        // request. A repeated key overwrites the earlier value.
        for (std::size_t i = hasta(5); i > 0; --i) o[base::utf8_reparado(texto(6, "pagedigstchn"))] = json(hondo - 1);
        return o;
      }
    }
  }

 private:
  std::mt19937_64 g_;
};

// Every string non-blank and without CR LF, at any depth.
void sin_vacios(const modelo::Valor& v) {
  // Only values are checked, at every depth. Table keys are not, and numbers and booleans pass
  // without a check.
  if (const auto* s = v.como<std::string>()) {
    EXPECT_NE(s->find_first_not_of(" \t\n\r\f\v"), std::string::npos);
    EXPECT_EQ(s->find("\r\n"), std::string::npos);
  } else if (const auto* l = v.como<modelo::Lista>()) {
    for (const auto& e : *l) sin_vacios(e);
  } else if (const auto* t = v.como<modelo::Tabla>()) {
    for (const auto& [k, e] : *t) sin_vacios(e);
  }
}

TEST(Azar, JsonToTomlAndSaveRequests) {
  Azar azar(20261214);
  for (int i = 0; i < 5000; ++i) {
    const auto j = azar.json(4);
    // Refusing a value is a fair outcome. Whatever is accepted must keep the string rule and must
    // also convert back to JSON without failing.
    if (const auto v = editor::a_toml(j)) {
      sin_vacios(*v);
      (void)editor::a_json(*v);
    }
    // The reader gets the text whole, cut at any byte, and replaced by noise rich in JSON signs.
    // The results are discarded: the point is that it returns on all three.
    const std::string texto = j.dump();
    (void)guardar_espejo::Pedido2::leer(texto);
    (void)guardar_espejo::Pedido2::leer(texto.substr(0, azar.hasta(texto.size() + 1)));
    (void)guardar_espejo::Pedido2::leer(azar.texto(60, "{}[]\",:01pagedigstchn\\u"));
    const std::string clave = clave_version(azar.texto(40, "/.~-_aZ9\xC3\xA9\x80"));
    // Slashes, dots and non-ASCII bytes go in, but only letters, digits, hyphen, underscore and
    // tilde may come out. An empty key also passes, since nothing in it is outside the set.
    EXPECT_EQ(clave.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_~"),
              std::string::npos)
        << clave;
  }
}

// The editors' request readers on random bodies: blocks come out as a list without blank
// texts; a theme read comes out writable into a site file.
TEST(Azar, EditorRequestReaders) {
  Azar azar(59);
  constexpr std::array<std::string_view, 10> kClaves = {"base",   "palette", "fonts",  "logo",          "logo_height",
                                                       "radius", "density", "header", "logo_position", "otra"};
  // The theme table sits between other content, so replacing it must leave the name before it and
  // the languages after it readable.
  const std::string sitio = "name = \"T\"\n[theme]\nbase = \"store\"\n[[languages]]\ncode = \"es\"\n";
  int temas = 0;
  for (int i = 0; i < 3000; ++i) {
    nlohmann::json tema = nlohmann::json::object();
    for (std::size_t k = azar.hasta(5); k > 0; --k) {
      const std::string clave(kClaves[azar.hasta(kClaves.size())]);
      // Half of the palettes are built as objects with real role names and mostly hex-like
      // colours. Purely random JSON would hardly ever be accepted, and the round trip below would
      // go untested.
      if (clave == "palette" && azar.hasta(2)) {
        nlohmann::json paleta = nlohmann::json::object();
        for (std::size_t r = azar.hasta(4); r > 0; --r)
          paleta[std::string(pelmo_core::tema::ROLES[azar.hasta(5)])] =
              azar.hasta(2) ? nlohmann::json(base::utf8_reparado("#" + azar.texto(6, "0123456789abcdef"))) : azar.json(1);
        tema[clave] = paleta;
      } else {
        // Quotes, backslashes and newlines are what a TOML string must escape, so an accepted
        // value holding them tests the writer.
        tema[clave] = azar.hasta(2) ? nlohmann::json(base::utf8_reparado(azar.texto(8, "\"\\\n #a"))) : azar.json(2);
      }
    }
    Pedido p;
    // One request in ten gets a noisy content type, and one body in eight below is cut short, so
    // refusals before the JSON is examined are reached as well.
    p.tipo = azar.hasta(10) ? "application/json" : azar.texto(20, "application/json; ");
    const nlohmann::json cuerpo = {{"blocks", azar.json(4)}, {"theme", azar.hasta(4) ? tema : azar.json(3)}};
    p.cuerpo = azar.hasta(8) ? cuerpo.dump() : cuerpo.dump().substr(0, azar.hasta(cuerpo.dump().size() + 1));
    if (const auto b = editor::leer_bloques_pedidos(p)) {
      ASSERT_TRUE(b->es<modelo::Lista>());
      sin_vacios(*b);
    }
    if (const auto t = editor::leer_tema_pedido(p)) {
      ++temas;
      // The accepted theme is written as TOML into the site text, parsed again and compared. A
      // value that passed the reader but broke the file would show at one of these steps.
      const auto r = pelmo_core::tabla_toml::reemplazar(sitio, "theme", t->serialize(pelmo_core::tema::Tema::Formato::Toml));
      ASSERT_TRUE(r) << cuerpo.dump();
      const auto doc = modelo::leer_documento(*r);
      ASSERT_TRUE(doc) << *r;
      const auto it = doc->find("theme");
      // A missing table is read as an empty one, so a theme with nothing set may be written as no
      // table at all.
      const auto vuelto = pelmo_core::tema::Tema::leer(it == doc->end() ? modelo::Valor(modelo::Tabla{}) : it->second);
      ASSERT_TRUE(vuelto) << *r;
      EXPECT_EQ(*vuelto, *t) << *r;
    }
  }
  // Guards the test itself: if the reader refused nearly everything, the checks inside the branch
  // would pass without having run.
  EXPECT_GT(temas, 100);
}

TEST(Azar, UploadsStoreOnlySafeNamesInTheMediaFolder) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("site/pelmo.toml", "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n");
  auto panel = Panel::nuevo(Config::nueva(tmp.ruta() / "site", tmp.ruta() / "u", "s"));
  Azar azar(7);
  const std::string limite = "B";
  int guardados = 0;
  for (int i = 0; i < 400; ++i) {
    Pedido p;
    p.metodo = "POST";
    p.ruta = "/_/media";
    p.consulta["json"] = "1";
    p.idioma = "en-US";
    p.sesion.emplace("t", auth::Sesion{"ana", auth::Rol::Autor, std::string(64, 'a'), {}, {}, 0});
    p.panel = panel.get();
    // One boundary in eight is random and need not match the `--B` of the body, so the multipart
    // reader also meets bodies whose parts it cannot find.
    p.tipo = "multipart/form-data; boundary=" + (azar.hasta(8) ? limite : azar.texto(3, "B\""));
    constexpr std::array<std::string_view, 5> kFinales = {".jpg", ".PNG", ".webp", ".gif", ""};
    // The name mixes slashes, dots, backslashes, quotes and line breaks, which could climb out of
    // the folder, end the quoted value or start a new header. The appended ending is often an
    // image one, so that some uploads get through.
    const std::string nombre =
        azar.texto(30, "./\\\"; aZ.jpg.png\xC3\xAD\r\n") + std::string(kFinales[azar.hasta(kFinales.size())]);
    // A quarter of the parts carry a noisy extra header and one in six lacks the closing boundary.
    // The content can hold `--B` by chance, and so a false end of the part.
    p.cuerpo = "--B\r\ncontent-disposition: form-data; name=\"file\"; filename=\"" + nombre + "\"\r\n" +
               (azar.hasta(4) ? "" : azar.texto(20, ":;=\r\n")) + "\r\n" +
               azar.texto(200, "\xFF\xD8\xE1\x89PNG\r\nRIFFWEBP--B") + (azar.hasta(6) ? "\r\n--B--\r\n" : "");
    const auto r = medios::subir(*panel, p);
    // Bad input must be answered as the client's fault: a 500 fails the test.
    ASSERT_TRUE(r.estado == 200 || r.estado == 400) << r.estado << r.cuerpo;
    const auto j = nlohmann::json::parse(r.cuerpo);
    if (r.estado == 200) {
      ++guardados;
      const std::string ruta = j["path"];
      ASSERT_TRUE(ruta.starts_with("/media/"));
      // Capitals are outside the set, so a stored `.PNG` must have been lowered.
      EXPECT_EQ(ruta.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-._/"), std::string::npos) << ruta;
      // The leading slash is cut because joining an absolute path with `/` would drop the
      // temporary folder and look in the root of the disk.
      EXPECT_TRUE(fs::is_regular_file(tmp.ruta() / "site" / ruta.substr(1)));
    }
  }
  EXPECT_GT(guardados, 20);  // the road to the disk was walked, not only refusals
  for (const auto& e : fs::recursive_directory_iterator(tmp.ruta() / "site"))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();  // no temporary file left behind
}

// Mirror saves with random bodies and random change lists, each sent with the page's current
// digest so that the applier runs: every answer is JSON with a known status, and the page file
// is always whole (a 200 wrote it, anything else left it as it was).
TEST(Azar, MirrorSavesOfRandomChanges) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("site/pelmo.toml",
               "kind = \"static\"\nroot = \"www\"\nname = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n");
  // The page has several levels and uneven branches, so short random paths sometimes hit an
  // element and sometimes point past the last child.
  const fs::path pagina = tmp.escribir("site/www/index.html",
                                       "<html><body><div><h1>A</h1><p>b <b>c</b></p><ul><li>d</li><li>e</li></ul></div>"
                                       "<section><p>f</p><img src=x.jpg></section></body></html>");
  auto panel = Panel::nuevo(Config::nueva(tmp.ruta() / "site", tmp.ruta() / "u", "s"));
  Azar azar(60);
  // Besides the five known operations there are an unknown one, an empty one and one in the wrong
  // case.
  const std::array<std::string_view, 8> kOps = {"delete", "duplicate", "move_up", "move_down", "retag", "x", "", "RETAG"};
  int escritos = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string antes = base::prueba::leer_todo(pagina);
    if (antes.size() > 200000) tmp.escribir("site/www/index.html", "<html><body><p>otra vez</p></body></html>");
    // Taken anew in each round, because every successful save changes the file and with it the
    // digest. A stale one would not get past the digest check.
    const std::string digest = *pelmo_core::carpeta::huella_archivo(pagina);
    nlohmann::json cambios = nlohmann::json::array();
    for (std::size_t n = azar.hasta(4); n > 0; --n) {
      nlohmann::json c = nlohmann::json::object();
      nlohmann::json ruta = nlohmann::json::array();
      // Up to three steps, each from 0 to 3, which suits the small page. An empty path is possible
      // too.
      for (std::size_t k = azar.hasta(4); k > 0; --k) ruta.push_back(azar.hasta(4));
      c["path"] = azar.hasta(10) ? ruta : azar.json(2);
      if (azar.hasta(2)) c["op"] = std::string(kOps[azar.hasta(kOps.size())]);
      if (azar.hasta(3) == 0) c["tag"] = azar.hasta(2) ? "ul" : base::utf8_reparado(azar.texto(6, "h1pulo"));
      if (azar.hasta(2)) c["html"] = base::utf8_reparado(azar.texto(80, "<>/\"=pbscriptonerrorjavascript:&;"));
      if (azar.hasta(3) == 0)
        c["attrs"] = nlohmann::json::array({{base::utf8_reparado(azar.texto(8, "hrefsrconclickstyle")),
                                             azar.hasta(3) ? nlohmann::json(base::utf8_reparado(azar.texto(20, "javascript:/\"")))
                                                           : nlohmann::json(nullptr)}});
      // One change in twelve is replaced by arbitrary JSON, which need not even be an object.
      if (azar.hasta(12) == 0) c = azar.json(3);
      cambios.push_back(std::move(c));
    }
    Pedido p;
    p.metodo = "POST";
    p.ruta = "/_/edit";
    p.idioma = "en-US";
    p.panel = panel.get();
    p.tipo = "application/json";
    p.cuerpo = nlohmann::json{{"page", "/"}, {"digest", digest}, {"changes", cambios}}.dump();
    // The damage comes after the body is built, so a cut can fall inside the digest or the change
    // list. The noise of the next line replaces the body altogether.
    if (azar.hasta(5) == 0) p.cuerpo = p.cuerpo.substr(0, azar.hasta(p.cuerpo.size() + 1));
    if (azar.hasta(9) == 0) p.cuerpo = azar.texto(120, "{}[]\",:0123pagedigestchangespathhtml");
    const auto r = espejo::guardar_espejo(*panel, p, tmp.ruta() / "site/www");
    ASSERT_TRUE(r.estado == 200 || r.estado == 400) << r.estado << r.cuerpo;
    ASSERT_TRUE(nlohmann::json::accept(r.cuerpo)) << r.cuerpo;
    const std::string despues = base::prueba::leer_todo(pagina);
    if (r.estado == 200) {
      ++escritos;
      // The digest in the answer must be that of the file now on disk, as the page needs it for
      // its next save without reloading.
      EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["digest"], *pelmo_core::carpeta::huella_archivo(pagina));
      // The first page has no script, so any found here would have come in through a change.
      EXPECT_EQ(despues.find("<script"), std::string::npos) << despues;
    } else {
      EXPECT_EQ(despues, antes);
    }
  }
  EXPECT_GT(escritos, 50);  // the applier's road was walked, not only refusals
}

}  // namespace
}  // namespace pelmo_panel
