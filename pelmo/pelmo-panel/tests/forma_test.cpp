// The edge codecs and the response builders: each rule as a table of cases, and the codecs over
// random bytes (run under ASan/UBSan in the sanitizer build), where they must neither fail nor
// let anything unsafe through.
#include "pelmo_panel/forma.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "pelmo_panel/respuesta.hpp"

namespace pelmo_panel::forma {
namespace {

// Exercises the form, cookie and multipart codecs, the file-name rules and the response builders
// with small tables of input and expected output. Two tests go further with random input: one
// holds the chunked multipart reader to the result of the whole-body one, the other checks rules
// that must hold for whatever bytes come in. Their generators start from fixed seeds, so a failing
// input comes back on the next run. The tests share no state and can run in any order.
TEST(Forma, CamposDecodificarCodificarEsc) {
  // A repeated key keeps its last value, the empty pair between the two ampersands is dropped, and
  // a key with no equals sign gets an empty value.
  EXPECT_EQ(campos("a=1&&b&a=2"), (Campos{{"a", "2"}, {"b", ""}}));
  // Keys are decoded like values: %zz is not hex and stays as it is, the plus turns into a space,
  // and %41 becomes A.
  EXPECT_EQ(campos("%zz+%41=v"), (Campos{{"%zz A", "v"}}));
  EXPECT_EQ(campos("k=a=b"), (Campos{{"k", "a=b"}}));
  EXPECT_EQ(campos(""), Campos{});
  struct Caso {
    std::string_view entrada, decodificado;
  };
  // A broken or cut escape passes through unchanged instead of failing the form. %FF decodes to a
  // byte that is not UTF-8, so it comes out as U+FFFD, the three bytes EF BF BD. %2B must give a
  // plus, so an escaped plus is not turned into a space afterwards.
  for (const Caso& c : std::initializer_list<Caso>{{"ab%4", "ab%4"},
                                                   {"%", "%"},
                                                   {"%C3%A9", "é"},
                                                   {"%c3%a9", "é"},
                                                   {"%FF", "\xEF\xBF\xBD"},
                                                   {"a+b", "a b"},
                                                   {"%2B", "+"},
                                                   {"%G1", "%G1"}})
    EXPECT_EQ(decodificar(c.entrada), c.decodificado) << c.entrada;
  EXPECT_EQ(codificar("é"), "%C3%A9");
  EXPECT_EQ(codificar("a-b_c.d~e"), "a-b_c.d~e");
  // Space is written %20 and not as a plus, and the slash is escaped too, so a whole path fits in
  // one query value.
  EXPECT_EQ(codificar("a b/c?&="), "a%20b%2Fc%3F%26%3D");
  EXPECT_EQ(esc("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(esc("plain é"), "plain é");
}

TEST(Forma, Cookie) {
  const std::string t = "pelmo-lang=en; pelmo=abc";
  // `pelmo-lang` comes first in the header and begins with the name asked for, so a match by
  // prefix would answer "en" here.
  EXPECT_EQ(cookie(t, "pelmo"), "abc");
  EXPECT_EQ(cookie(t, "pelmo-lang"), "en");
  EXPECT_EQ(cookie(t, "Pelmo"), std::nullopt);
  EXPECT_EQ(cookie("a=x=y", "a"), "x=y");
  // Spaces around names and values are trimmed, and the first of two equal names wins, the reverse
  // of `campos`.
  EXPECT_EQ(cookie("  a=1 ;b ; a=2", "a"), "1");
  EXPECT_EQ(cookie(std::nullopt, "a"), std::nullopt);
  EXPECT_EQ(cookie("a", "a"), std::nullopt);
}

// Builds one part with boundary B. The final CRLF belongs to the delimiter that follows, not to
// the content, so the caller must append another part or the closing "--B--".
std::string parte(std::string_view cabeza, std::string_view contenido) {
  return "--B\r\n" + std::string(cabeza) + "\r\n\r\n" + std::string(contenido) + "\r\n";
}

TEST(Forma, Multiparte) {
  // Kept in a named string because the parsed file is a view into this body, which has to outlive
  // it. The second header is in lower case to show that header names match in either case.
  const std::string dos = parte("Content-Disposition: form-data; name=\"csrf\"", "tok") +
                          parte("content-disposition: form-data; name=\"file\"; filename=\"a.png\"", "\x89PNG") +
                          parte("Content-Disposition: form-data; name=\"file\"; filename=\"b.png\"", "dos") + "--B--\r\n";
  for (const std::string_view tipo : {"multipart/form-data; boundary=B", "multipart/form-data; boundary=\"B\""}) {
    auto m = multiparte(tipo, base::vista(dos));
    ASSERT_TRUE(m) << tipo;
    EXPECT_EQ(m->campos, (Campos{{"csrf", "tok"}}));
    ASSERT_TRUE(m->archivo);
    EXPECT_EQ(m->archivo->nombre, "b.png");  // the last file wins
    EXPECT_EQ(base::como_texto(m->archivo->bytes), "dos");
    // Lent from the body, not copied.
    EXPECT_EQ(reinterpret_cast<const char*>(m->archivo->bytes.data()), dos.data() + dos.find("dos\r\n--B--"));
  }
  EXPECT_EQ(multiparte("multipart/form-data", base::vista(dos)), std::nullopt);  // no boundary
  // A part that is cut off before its closing delimiter is ignored and the result is empty but
  // valid. The cases below have a closed part with a broken head, and those reject the whole body.
  EXPECT_EQ(multiparte("multipart/form-data; boundary=B", base::vista("--B\r\nx")), Multiparte{});
  EXPECT_EQ(multiparte("multipart/form-data; boundary=B",
                       base::vista("--B\r\nContent-Disposition: form-data; name=a\r\nno empty line\r\n--B--")),
            std::nullopt);
  EXPECT_EQ(multiparte("multipart/form-data; boundary=B", base::vista(parte("X-Other: 1", "v") + "--B--")),
            std::nullopt);
  EXPECT_EQ(multiparte("multipart/form-data; boundary=B",
                       base::vista(parte("Content-Disposition: form-data; filename=\"x\"", "v") + "--B--")),
            std::nullopt);
  // A file input left empty is a text field under its name.
  auto vacio = multiparte("multipart/form-data; boundary=B",
                          base::vista(parte("Content-Disposition: form-data; name=\"file\"; filename=\"\"", "") + "--B--"));
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->campos, (Campos{{"file", ""}}));
  EXPECT_FALSE(vacio->archivo);
}

// The reader fed a body in chunks of 1 to 7 bytes gives what `multiparte` gives for it whole,
// the file's bytes through its `Destino`: random bodies made of parts, some malformed.
TEST(Forma, MultiparteInChunksGivesWhatTheWholeBodyGives) {
  // Collects the file as the reader hands it over. `ultimo` is set only when a file closes, so one
  // left unfinished does not replace the last good one. The cut at `largo` drops whatever `datos`
  // received beyond the file's final length.
  struct Recogido final : LectorMultiparte::Destino {
    std::string actual, ultimo;
    void archivo_nuevo() override { actual.clear(); }
    void datos(base::VistaBytes b) override { actual += base::como_texto(b); }
    void archivo_cerrado(std::uint64_t largo) override { ultimo = actual.substr(0, largo); }
  };
  std::mt19937 azar(20261218);
  // Mostly pieces of the delimiter, so that contents are full of near misses such as a CRLF and
  // one hyphen with no B after them.
  constexpr std::string_view kSignos = "\r\n-B=\"; x";
  constexpr std::string_view kCabezas[] = {"Content-Disposition: form-data; name=\"f\"; filename=\"a.jpg\"",
                                           "content-disposition: form-data; name=c", "X: y"};
  int archivos = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string cuerpo = azar() % 4 ? "" : "pre";
    for (int n = static_cast<int>(azar() % 5); n > 0; --n) {
      // One time in six the delimiter lacks its CRLF; the lines below likewise leave out the empty
      // line, the CRLF after the content or the closing delimiter now and then.
      cuerpo += azar() % 6 ? "--B\r\n" : "--B";
      cuerpo += kCabezas[azar() % 3];
      cuerpo += azar() % 6 ? "\r\n\r\n" : "\r\n";
      for (int m = static_cast<int>(azar() % 12); m > 0; --m) cuerpo += azar() % 5 ? kSignos.substr(azar() % kSignos.size(), 1) : "-B";
      if (azar() % 3) cuerpo += "\r\n";
    }
    if (azar() % 3) cuerpo += "--B--\r\n";
    const auto entero = multiparte("multipart/form-data; boundary=B", base::vista(cuerpo));
    Recogido recogido;
    auto lector = LectorMultiparte::para("multipart/form-data; boundary=B", &recogido);
    ASSERT_TRUE(lector);
    for (std::size_t p = 0; p < cuerpo.size();) {
      // The CRLF and "--B" take five bytes, so chunks this small often split a delimiter. The last
      // chunk is clamped: with 2 bytes left, a draw of 7 reads 2.
      const std::size_t n = std::min<std::size_t>(1 + azar() % 7, cuerpo.size() - p);
      lector->leer(base::vista(std::string_view(cuerpo).substr(p, n)));
      p += n;
    }
    const auto trozos = lector->terminar();
    // Both must agree on refusing a body as well; only accepted ones are compared further.
    ASSERT_EQ(trozos.has_value(), entero.has_value()) << cuerpo;
    if (!entero) continue;
    EXPECT_EQ(trozos->campos, entero->campos) << cuerpo;
    ASSERT_EQ(trozos->archivo.has_value(), entero->archivo.has_value()) << cuerpo;
    if (!entero->archivo) continue;
    ++archivos;
    EXPECT_EQ(trozos->archivo->nombre, entero->archivo->nombre) << cuerpo;
    EXPECT_EQ(recogido.ultimo, base::como_texto(entero->archivo->bytes)) << cuerpo;
  }
  // Guards against a generator that hardly ever yields a file, which would leave the comparisons
  // above with nothing to compare.
  EXPECT_GT(archivos, 1000);
}

TEST(Forma, NombreSeguroYDeMedio) {
  struct Caso {
    std::string entrada;
    std::optional<std::string> seguro;
  };
  // The name is what follows the last slash or backslash, trimmed and in lower case, with one
  // hyphen for each character outside the allowed set: " (" gives two, and "ñ" gives one although
  // it is two bytes. A leading dot, two dots in a row, an empty name or more than 120 characters
  // give no name.
  for (const Caso& c : std::vector<Caso>{{"../../etc/Passwd", "passwd"},
                                         {".htaccess", std::nullopt},
                                         {"Mi Foto (1).JPG", "mi-foto--1-.jpg"},
                                         {"C:\\fotos\\Año.png", "a-o.png"},
                                         {"  a.png  ", "a.png"},
                                         {"a..png", std::nullopt},
                                         {"dir/", std::nullopt},
                                         {std::string(120, 'a'), std::string(120, 'a')},
                                         {std::string(121, 'a'), std::nullopt}})
    EXPECT_EQ(nombre_seguro(c.entrada), c.seguro) << c.entrada;
  EXPECT_EQ(nombre_de_medio("informe.docx"), std::nullopt);
  EXPECT_EQ(nombre_de_medio("Logo.SVG"), std::nullopt);
  EXPECT_EQ(nombre_de_medio("sin-punto"), std::nullopt);
  EXPECT_EQ(nombre_de_medio("Foto.JPEG"), "foto.jpeg");
  EXPECT_EQ(nombre_de_medio("f.woff2"), "f.woff2");
}

// Random bytes, weighted towards the characters the codecs give meaning to.
TEST(Forma, RandomBytesNeverBreakTheRules) {
  std::mt19937 azar(20261214);
  constexpr std::string_view kSignos = "%&=+;\"\r\n-B/\\.<>' \t\x80\xC3\xFF";
  // Gives from 0 to `max` - 1 bytes, about half of them drawn from `kSignos` and the rest
  // arbitrary.
  auto texto = [&](std::size_t max) {
    std::string s(azar() % max, '\0');
    for (char& c : s) c = azar() % 2 ? kSignos[azar() % kSignos.size()] : static_cast<char>(azar());
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string s = texto(200);
    for (const auto& [k, v] : campos(s)) {
      EXPECT_TRUE(base::utf8_valido(k));
      EXPECT_TRUE(base::utf8_valido(v));
    }
    // Only valid UTF-8 can make the round trip, since decoding replaces invalid bytes.
    if (base::utf8_valido(s)) {
      EXPECT_EQ(decodificar(codificar(s)), s);
    }
    // The ampersand is left out of this check because the entities that `esc` writes contain it.
    EXPECT_EQ(esc(s).find_first_of("<>\"'"), std::string::npos);
    (void)cookie(s, "pelmo");
    // The results of parsing this are discarded: the calls are there for the sanitizers to watch,
    // one with a random boundary of up to 3 bytes.
    const std::string cuerpo = "--B\r\n" + texto(100) + "\r\n\r\n" + texto(100) + "--B" + texto(50) + "--B--";
    (void)multiparte("multipart/form-data; boundary=" + texto(4), base::vista(cuerpo));
    (void)multiparte("multipart/form-data; boundary=B", base::vista(cuerpo));
    if (auto n = nombre_seguro(s)) {
      EXPECT_FALSE(n->empty());
      EXPECT_LE(n->size(), 120u);
      EXPECT_NE(n->front(), '.');
      EXPECT_EQ(n->find(".."), std::string::npos);
      EXPECT_EQ(n->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-._"), std::string::npos) << *n;
    }
  }
}

TEST(Respuesta, BuildersSetTheirHeadersAndNothingElse) {
  const Respuesta h = html(404, "x");
  std::vector<std::string> nombres;
  for (const auto& [n, v] : h.cabeceras) nombres.push_back(n);
  // The whole list in order, so a header added to `html` or taken from it fails here.
  EXPECT_EQ(nombres, (std::vector<std::string>{"content-type", "cache-control", "x-frame-options", "referrer-policy",
                                               "x-content-type-options", "content-security-policy"}));
  EXPECT_EQ(h.cabecera("x-frame-options"), "DENY");
  EXPECT_EQ(h.cabecera("content-security-policy"), kPoliticaContenido);
  const Respuesta j = json_r(413, {{"error", "x"}});
  EXPECT_EQ(j.cabeceras.size(), 2u);
  EXPECT_EQ(j.cuerpo, R"({"error":"x"})");
  struct Caso {
    std::string_view destino, location;
  };
  // A line break in a Location value could start another header, so a target with a newline or DEL
  // is replaced whole by the panel's root. A tab is let through.
  for (const Caso& c : std::initializer_list<Caso>{{"/_/history", "/_/history"},
                                                   {"/a\tb", "/a\tb"},
                                                   {"/a\nb", "/_/"},
                                                   {"/a\x7F", "/_/"}}) {
    const Respuesta r = ir(c.destino);
    EXPECT_EQ(r.estado, 303);
    ASSERT_EQ(r.cabeceras.size(), 1u);
    EXPECT_EQ(r.cabecera("location"), c.location);
    EXPECT_TRUE(r.cuerpo.empty());
  }
  const nlohmann::json tres = 3, a = "a", nulo = nullptr, lista = {1, true};
  // Strings come out without their JSON quotes, a null pointer and a JSON null both as empty text,
  // and a list as compact JSON.
  EXPECT_EQ(texto(&tres), "3");
  EXPECT_EQ(texto(&a), "a");
  EXPECT_EQ(texto(&nulo), "");
  EXPECT_EQ(texto(nullptr), "");
  EXPECT_EQ(texto(&lista), "[1,true]");
  EXPECT_EQ(csrf_campo("a\"b"), "<input type=hidden name=csrf value=\"a&quot;b\">");
}

}  // namespace
}  // namespace pelmo_panel::forma
