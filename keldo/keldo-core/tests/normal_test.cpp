// Canonical request paths, their URL form, and the redirect tables of published trees.
#include "keldo_core/normal.hpp"

#include <gtest/gtest.h>

#include <random>

#include "keldo_core/redirecciones.hpp"

namespace {

using keldo_core::normal::codificar;
using keldo_core::normal::es_normal;
using keldo_core::normal::normalizar;
using keldo_core::normal::RutaMala;
namespace redirecciones = keldo_core::redirecciones;

TEST(Normalizar, GivesTheCanonicalPath) {
  struct Caso {
    std::string_view entrada, salida;
  };
  // Escapes are decoded before the dot segments are resolved, so "%2e%2e" climbs just like "..".
  // Decoding happens once: "/%2525" gives "/%25", not "/%". A "." or ".." at the end leaves a
  // final slash, as in "/a/b/.." to "/a/", while "..." is an ordinary name and '+' is not a space.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/", "/"},
           {"//", "/"},
           {"/a//b", "/a/b"},
           {"/a/./b", "/a/b"},
           {"/a/b/..", "/a/"},
           {"/a/b/.", "/a/b/"},
           {"/a/..", "/"},
           {"/a/...", "/a/..."},
           {"/caf%C3%A9", "/café"},
           {"/a%20b", "/a b"},
           {"/./", "/"},
           {"/a/b/../", "/a/"},
           {"/a/%2e%2e/b", "/b"},
           {"/a%41", "/aA"},
           {"/caf%c3%a9", "/café"},
           {"/%2525", "/%25"},
           {"/a+b", "/a+b"},
           {"/.x/ y/", "/.x/ y/"},
           {"///a///b///", "/a/b/"},
           {"/a/b/c/../../d", "/a/d"},
       }) {
    const auto r = normalizar(c.entrada);
    ASSERT_TRUE(r.ok()) << c.entrada;
    EXPECT_EQ(*r, c.salida) << c.entrada;
  }
}

TEST(Normalizar, RefusesWhatCouldBeReadTwoWays) {
  struct Caso {
    std::string_view entrada;
    RutaMala razon;
  };
  using enum RutaMala;
  // A slash or backslash inside a segment is refused, escaped or not, as the file system and the
  // route patterns could split it differently. The raw NUL case gives its length, 4, so that the
  // literal does not end at the NUL.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/..", SubeDeMas},
           {"/%2e%2e", SubeDeMas},
           {"/a/../../b", SubeDeMas},
           {"/a%2Fb", BarraEscondida},
           {"/a%2fb", BarraEscondida},
           {"/a%5Cb", BarraEscondida},
           {"/a\\b", BarraEscondida},
           {"/a%2", EscapeRoto},
           {"/a%zz", EscapeRoto},
           {"/a%", EscapeRoto},
           {"/a%4", EscapeRoto},
           {"/a%4g", EscapeRoto},
           {"/a%00", Nulo},
           {std::string_view("/a\0b", 4), Nulo},
           {"/%FF", NoUtf8},
           {"/%C3", NoUtf8},
           {"/\xC3", NoUtf8},
           {"a/b", NoAbsoluta},
           {"", NoAbsoluta},
           // The first problem from the left wins; the climb only counts once decoding worked.
           {"/../%zz", EscapeRoto},
           {"/%2f/%00", BarraEscondida},
       }) {
    const auto r = normalizar(c.entrada);
    // error() is read next and needs a failed result, so a path accepted by mistake ends the test
    // here.
    ASSERT_FALSE(r.ok()) << c.entrada;
    EXPECT_EQ(r.error(), c.razon) << c.entrada;
  }
}

TEST(Normalizar, ReasonsReadAsTheTraceShowsThem) {
  // mensaje and depuracion have no using declaration above; the compiler finds them through the
  // namespace of their RutaMala argument.
  EXPECT_EQ(mensaje(RutaMala::NoAbsoluta), "la ruta no empieza con /");
  EXPECT_EQ(mensaje(RutaMala::EscapeRoto), "escape % incompleto");
  EXPECT_EQ(mensaje(RutaMala::Nulo), "NUL en la ruta");
  EXPECT_EQ(mensaje(RutaMala::BarraEscondida), "barra escapada adentro de un segmento");
  EXPECT_EQ(mensaje(RutaMala::NoUtf8), "la ruta no es UTF-8");
  EXPECT_EQ(mensaje(RutaMala::SubeDeMas), "'..' sale de la raíz");
  EXPECT_EQ(depuracion(RutaMala::SubeDeMas), "SubeDeMas");
  EXPECT_EQ(depuracion(RutaMala::NoAbsoluta), "NoAbsoluta");
}

TEST(Codificar, EscapesAllButThePathCharacters) {
  // '%' is escaped too, so the function must be applied once to a decoded path: a second pass
  // would turn "%20" into "%2520". Non-ASCII text is escaped byte by byte, so é gives two escapes,
  // in upper-case hex.
  EXPECT_EQ(codificar("/a b?c#d%"), "/a%20b%3Fc%23d%25");
  EXPECT_EQ(codificar("/café"), "/caf%C3%A9");
  EXPECT_EQ(codificar("/aA"), "/aA");
  EXPECT_EQ(codificar("/AZaz09!$&'()*+,-./:;=@_~"), "/AZaz09!$&'()*+,-./:;=@_~");
  EXPECT_EQ(codificar("\"<>[]^`{|}\x7f\n"), "%22%3C%3E%5B%5D%5E%60%7B%7C%7D%7F%0A");
}

// Random paths built from the bytes that matter to the decoder: never a crash, and whatever
// is accepted is canonical and comes back unchanged through its URL form; `es_normal` says
// exactly which paths come back unchanged.
TEST(Normalizar, RandomPathsComeOutCanonicalOrRefused) {
  // Broken pieces such as "%", "%f" and "%c3" are there to join with their neighbours into whole
  // or damaged escapes. "/" is listed three times to make several segments likely.
  static constexpr std::string_view kPiezas[] = {
      "/",    "/",   "/",   ".",      "..",  "%",   "%2e", "%2E", "%2f", "%5c", "%25",
      "%00",  "%c3", "%a9", "%C3%A9", "%f",  "%zz", "a",   "b",   "é",   "\\",  std::string_view("\0", 1),
      "\xff", " ",   "+",   "?",      "%2F", "%"};
  // The seed is fixed, so a failing path comes up again on the next run.
  std::mt19937_64 azar(20261213);
  size_t aceptadas = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string ruta;
    // About one path in sixteen lacks this first slash, which also exercises the refusal of paths
    // that are not absolute.
    if (azar() % 16 != 0) ruta = "/";
    const size_t n = azar() % 14;
    for (size_t k = 0; k < n; ++k) {
      if (azar() % 8 == 0) {
        ruta += static_cast<char>(azar() % 256);
      } else {
        ruta += kPiezas[azar() % std::size(kPiezas)];
      }
    }
    // Encoding first makes each '%' in the path literal, so decoding gives back the same bytes and
    // only slashes, dot segments and forbidden bytes can make a difference. "/%41" is sent as
    // "/%2541" and returns unchanged, so it is normal; "/a//b" returns as "/a/b", so it is not.
    const auto directa = normalizar(codificar(ruta));
    ASSERT_EQ(es_normal(ruta), directa.ok() && *directa == ruta) << ruta;
    const auto r = normalizar(ruta);
    // A refusal is a valid outcome; the checks below concern accepted paths only.
    if (!r.ok()) continue;
    ++aceptadas;
    ASSERT_TRUE(es_normal(*r)) << ruta;
    const std::string& p = *r;
    ASSERT_TRUE(p.starts_with("/")) << ruta;
    ASSERT_EQ(p.find("//"), std::string::npos) << ruta;
    ASSERT_EQ(p.find("/./"), std::string::npos) << ruta;
    ASSERT_EQ(p.find("/../"), std::string::npos) << ruta;
    ASSERT_FALSE(p.ends_with("/.") || p.ends_with("/..")) << ruta;
    ASSERT_EQ(p.find('\0'), std::string::npos) << ruta;
    ASSERT_EQ(p.find('\\'), std::string::npos) << ruta;
    const auto vuelta = normalizar(codificar(p));
    ASSERT_TRUE(vuelta.ok()) << ruta;
    ASSERT_EQ(*vuelta, p) << ruta;
  }
  EXPECT_GT(aceptadas, 20000u);  // the generator reaches the accepting paths too
}

TEST(Redirecciones, ReadsOnlyTheLinesThatFit) {
  // Fields are split at Unicode spaces as well, and only the first three count, so text after a
  // status is ignored. In "/c /d # al final" the "#" stands where the status belongs, and the line
  // is dropped. 65844 is 65536 + 308, so it would pass as 308 if it were cut to 16 bits. The
  // literal is broken before "302" because those digits would otherwise join the hex escape.
  const redirecciones::Tabla t = redirecciones::leer(
      "# comentario\r\n"
      "  /viejo   /nuevo  \r\n"
      "/a /b 302\n"
      "/mas /b +301\n"
      "/cuarto /b 307 otra cosa\n"
      "/nota /b 308 # al final\n"
      "/c /d # al final\n"
      "/doscientos /b 200\n"
      "/signo /b +\n"
      "/menos /b -301\n"
      "/grande /b 65844\n"
      "/ftp ftp://x/\n"
      "/mayus HTTPS://x/\n"
      "/rel relativo\n"
      "sinbarra /x\n"
      "/solo\n"
      "\n"
      "/abs https://ejemplo.org/x 303\n"
      "/plano http://ejemplo.org/\n"
      "/dos /primero\n"
      "/dos /segundo 307\n"
      "\xE3\x80\x80/ancho\xC2\xA0/b\xE2\x80\x83"
      "302\n"
      "/fin /f");
  // A line without a status gets 301, the later of two lines for "/dos" wins, and the last line
  // counts without a line feed.
  const redirecciones::Tabla esperada = {
      {"/viejo", {"/nuevo", 301}},
      {"/a", {"/b", 302}},
      {"/mas", {"/b", 301}},
      {"/cuarto", {"/b", 307}},
      {"/nota", {"/b", 308}},
      {"/abs", {"https://ejemplo.org/x", 303}},
      {"/plano", {"http://ejemplo.org/", 301}},
      {"/dos", {"/segundo", 307}},
      {"/ancho", {"/b", 302}},
      {"/fin", {"/f", 301}},
  };
  EXPECT_EQ(t, esperada);
  EXPECT_TRUE(redirecciones::leer("").empty());
}

TEST(Redirecciones, LooksUpQueryThenPathThenSlashForm) {
  const redirecciones::Tabla t = redirecciones::leer("/p?x=1 /uno\n/p /dos\n/d/ /dir 308\n/e /e-sin\n");
  struct Caso {
    std::string_view ruta, consulta;
    std::optional<redirecciones::Destino> destino;
  };
  // "/p" with "x=1" finds the entry written with that query; any other query falls back to the
  // plain path. The slash form works one way only: "/d" finds "/d/", but "/e/" does not find "/e".
  for (const Caso& c : std::initializer_list<Caso>{
           {"/p", "x=1", redirecciones::Destino{"/uno", 301}},
           {"/p", "x=2", redirecciones::Destino{"/dos", 301}},
           {"/p", "", redirecciones::Destino{"/dos", 301}},
           {"/d", "", redirecciones::Destino{"/dir", 308}},
           {"/d/", "", redirecciones::Destino{"/dir", 308}},
           {"/e/", "", std::nullopt},
           {"/q", "", std::nullopt},
       }) {
    // The result points into the table, or is null when nothing fits, so it is copied before the
    // comparison.
    const redirecciones::Destino* d = redirecciones::buscar(t, c.ruta, c.consulta);
    EXPECT_EQ(d ? std::optional(*d) : std::nullopt, c.destino) << c.ruta << "?" << c.consulta;
  }
}

}  // namespace
