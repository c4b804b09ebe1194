// The FastCGI pieces that are plain data: variables, pairs, records, reading records, CGI output.
#include <gtest/gtest.h>

#include <random>

#include "keldo_red/fcgi.hpp"

namespace {

namespace fcgi = keldo_red::fcgi;
using keldo_red::servir::Cabeceras;

std::string texto(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// Returns the first match only, which matters for repeated names such as HTTP_COOKIE. Nullopt
// means the variable is absent, as opposed to present with an empty value.
std::optional<std::string> buscar(const fcgi::Lista& l, std::string_view nombre) {
  for (const auto& [n, v] : l)
    if (n == nombre) return v;
  return std::nullopt;
}

TEST(Parametros, BuildsTheVariables) {
  Cabeceras h;
  h.anadir("User-Agent", "curl");
  h.anadir("Cookie", "a=1");
  h.anadir("Content-Type", "text/plain");
  h.anadir("Content-Length", "3");
  // As a variable this would become HTTP_PROXY, which many programs read as their own outgoing
  // proxy setting, so a client could redirect their traffic. It must not appear in the list.
  h.anadir("Proxy", "http://mal");
  h.anadir("X_Real_IP", "6.6.6.6");  // would pose as X-Real-IP
  // Names match without regard to case, and this value is placed right after the first cookie
  // although other fields stand between them.
  h.anadir("cookie", "b=2");
  // A value with a byte outside ASCII: the expected list has no HTTP_X_BIN, so the field is
  // dropped.
  h.anadir("X-Bin", "\x80");
  fcgi::Parametros p;
  p.remoto = *keldo_core::red::DireccionSocket::leer("[2001:db8::1]:5555");
  // The final slash is removed before joining, so the script becomes /srv/www/index.php and not
  // /srv/www//index.php.
  p.raiz = "/srv/www/";
  p.guion = "/index.php";
  p.resto = "/a/b";
  p.metodo = "POST";
  p.consulta = "x=1";
  p.uri = "/index.php/a/b?x=1";
  p.servidor = "sitio.example";
  p.cabeceras = &h;
  p.largo = 3;
  p.puerto_local = 8080;
  p.tls = true;
  const fcgi::Lista l = fcgi::parametros(p);
  // The order is part of the check. Content-Length and Content-Type get no HTTP_ form: the first
  // comes from `largo`, and the second is added at the end.
  const fcgi::Lista esperada = {
      {"GATEWAY_INTERFACE", "CGI/1.1"},      {"SERVER_SOFTWARE", "keldo"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},       {"SERVER_NAME", "sitio.example"},
      {"SERVER_PORT", "8080"},               {"REQUEST_METHOD", "POST"},
      {"REQUEST_URI", "/index.php/a/b?x=1"}, {"QUERY_STRING", "x=1"},
      {"DOCUMENT_ROOT", "/srv/www"},         {"SCRIPT_FILENAME", "/srv/www/index.php"},
      {"SCRIPT_NAME", "/index.php"},         {"PATH_INFO", "/a/b"},
      {"REMOTE_ADDR", "2001:db8::1"},        {"REMOTE_PORT", "5555"},
      {"CONTENT_LENGTH", "3"},               {"HTTPS", "on"},
      {"HTTP_USER_AGENT", "curl"},           {"HTTP_COOKIE", "a=1"},
      {"HTTP_COOKIE", "b=2"},                {"CONTENT_TYPE", "text/plain"},
  };
  EXPECT_EQ(l, esperada);
  // The bytes sent are those of the same list, written without it.
  EXPECT_EQ(fcgi::pares_de(p), fcgi::pares(l));

  // A root of "/" alone, no body, no TLS, no fields.
  fcgi::Parametros q = p;
  // Without its slash this root is the empty string, so DOCUMENT_ROOT is empty and SCRIPT_FILENAME
  // is just "/index.php".
  q.raiz = "/";
  q.largo = 0;
  q.tls = false;
  q.cabeceras = nullptr;
  const auto m = fcgi::parametros(q);
  EXPECT_EQ(buscar(m, "DOCUMENT_ROOT"), "");
  EXPECT_EQ(buscar(m, "SCRIPT_FILENAME"), "/index.php");
  // With no body the length is sent as an empty value, while HTTPS is left out altogether when
  // there is no TLS.
  EXPECT_EQ(buscar(m, "CONTENT_LENGTH"), "");
  EXPECT_EQ(buscar(m, "HTTPS"), std::nullopt);
  EXPECT_EQ(fcgi::pares_de(q), fcgi::pares(m));
}

// Many fields (each name seen twice, far apart) and a long name: every value still reaches its
// variable, in order of the name's first appearance, and the bytes match the list's.
TEST(Parametros, ManyFieldsAndLongNames) {
  Cabeceras h;
  for (int vuelta = 0; vuelta < 2; ++vuelta)
    for (int i = 0; i < 40; ++i) h.anadir("X-" + std::to_string(i), std::to_string(vuelta));
  const std::string largo(200, 'n');
  h.anadir(largo, "v");
  fcgi::Parametros p;
  p.cabeceras = &h;
  const fcgi::Lista l = fcgi::parametros(p);
  // There are 15 fixed variables without HTTPS, then 40 names with two values each, then the long
  // name. The values of X-0 sit at 15 and 16, those of X-39 at 93 and 94, and the long name at 95.
  ASSERT_EQ(l.size(), 15u + 80u + 1u);
  EXPECT_EQ(l[15], (fcgi::Lista::value_type{"HTTP_X_0", "0"}));
  EXPECT_EQ(l[16], (fcgi::Lista::value_type{"HTTP_X_0", "1"}));
  EXPECT_EQ(l[94], (fcgi::Lista::value_type{"HTTP_X_39", "1"}));
  EXPECT_EQ(l[95], (fcgi::Lista::value_type{"HTTP_" + std::string(200, 'N'), "v"}));
  EXPECT_EQ(fcgi::pares_de(p), fcgi::pares(l));
}

TEST(Pares, EncodesShortAndLongLengths) {
  struct Caso {
    std::size_t nombre, valor;
    std::string cabeza;
  };
  // A length below 128 takes one byte; a longer one takes four, high byte first, with the top bit
  // set. So 200 is 80 00 00 C8, and 70000, which is 0x11170, is 80 01 11 70. The explicit sizes
  // keep the zero bytes, at which a plain literal would end.
  for (const Caso& c : std::initializer_list<Caso>{
           {127, 0, std::string("\x7F\x00", 2)},
           {1, 200, std::string("\x01\x80\x00\x00\xC8", 5)},
           {128, 1, std::string("\x80\x00\x00\x80\x01", 5)},
           {70000, 1, std::string("\x80\x01\x11\x70\x01", 5)},
       }) {
    const std::string n(c.nombre, 'N'), v(c.valor, 'v');
    const std::string b = texto(fcgi::pares({{n, v}}));
    EXPECT_EQ(b, c.cabeza + n + v) << c.nombre << " " << c.valor;
  }
}

TEST(Registro, CutsPadsAndEndsStreams) {
  base::Bytes b;
  fcgi::registro(fcgi::kEntrada, {}, b);
  // Empty content still writes one record, a bare 8-byte header: version 1, type 5, request 1,
  // length 0, no padding. That is how a stream is ended.
  EXPECT_EQ(texto(b), std::string("\x01\x05\x00\x01\x00\x00\x00\x00", 8));

  base::Bytes grande(70000, 'x');
  // Records are appended to what the buffer already holds, so it must be emptied first.
  b.clear();
  fcgi::registro(fcgi::kEntrada, grande, b);
  // 65535 bytes padded to 65536, then 4465 padded to 4472; no empty record of its own.
  ASSERT_EQ(b.size(), 8 + 65536 + 8 + 4472u);
  // The header gives the content length, FF FF for 65535, and then the padding, 1. In the second
  // record 4465 is 0x1171 and the padding is 7, which brings each record to a multiple of 8.
  EXPECT_EQ(texto(base::Bytes(b.begin(), b.begin() + 8)), std::string("\x01\x05\x00\x01\xFF\xFF\x01\x00", 8));
  const auto segundo = b.begin() + 8 + 65536;
  EXPECT_EQ(texto(base::Bytes(segundo, segundo + 8)), std::string("\x01\x05\x00\x01\x11\x71\x07\x00", 8));
  EXPECT_EQ(b.back(), 0);
}

// A reply made of records, fed to the reader in pieces of every size.
TEST(LeerRespuesta, GathersStdoutSkipsTheRestEndsAtEndRequest) {
  base::Bytes r;
  fcgi::registro(fcgi::kSalida, base::vista("Status: 200\r\n"), r);
  fcgi::registro(fcgi::kErrores, base::vista("aviso"), r);
  fcgi::registro(9, base::vista("otro tipo"), r);
  fcgi::registro(fcgi::kSalida, base::vista("\r\nhola"), r);
  fcgi::registro(fcgi::kSalida, {}, r);
  // An END_REQUEST record written by hand: type 3 with an 8-byte body of zeros.
  const std::string fin("\x01\x03\x00\x01\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
  r.insert(r.end(), fin.begin(), fin.end());
  r.push_back('!');  // past the end: ignored
  // Small steps split headers, contents and padding across calls, so the reader must keep its
  // place between them. The reply is 105 bytes with the extra one, so a step of 1000 delivers it
  // whole, end record and stray byte together.
  for (std::size_t paso : {1u, 3u, 7u, 8u, 1000u}) {
    fcgi::Lector l(1 << 20);
    bool terminado = false;
    for (std::size_t i = 0; i < r.size(); i += paso) {
      auto x = l.leer_respuesta(base::VistaBytes(r).subspan(i, std::min(paso, r.size() - i)));
      ASSERT_TRUE(x.ok());
      terminado = *x;
      if (terminado) break;
    }
    EXPECT_TRUE(terminado) << paso;
    EXPECT_EQ(texto(l.salida()), "Status: 200\r\n\r\nhola") << paso;
  }
  // Over the cap.
  fcgi::Lector chico(10);
  base::Bytes mucho;
  fcgi::registro(fcgi::kSalida, base::Bytes(11, 'x'), mucho);
  auto x = chico.leer_respuesta(mucho);
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error(), "la respuesta FastCGI pasa el tope");
}

TEST(Convertir, ReadsTheCgiHead) {
  struct Caso {
    std::string salida;
    uint16_t estado;
    std::vector<std::pair<std::string, std::string>> campos;
    std::string cuerpo;
  };
  // A Location turns a missing Status, or one of 200, into a 302, while another code such as 404
  // stays. A Status that is out of range or not a number counts as 200, and Status itself is not
  // passed on as a field. Lines without a colon or with a space in the name are dropped, and the
  // rest of the head still counts.
  for (const Caso& c : std::initializer_list<Caso>{
           {"Location: /x\r\n\r\n", 302, {{"Location", "/x"}}, ""},
           {"Status: 404 No\r\nLocation: /x\r\n\r\n", 404, {{"Location", "/x"}}, ""},
           {"Status: 200\nLocation: /x\n\n", 302, {{"Location", "/x"}}, ""},
           {"Status: 99\r\n\r\nc", 200, {}, "c"},
           {"Status: +201\r\n\r\n", 201, {}, ""},
           {"Status: nada\r\nX: 1\r\n\r\n", 200, {{"X", "1"}}, ""},
           {"Content-Type: text/plain\nmala linea\nBad Name: x\nX-A:  b \n\ncuerpo\r\n\r\nmas",
            200,
            {{"Content-Type", "text/plain"}, {"X-A", "b"}},
            "cuerpo\r\n\r\nmas"},
           // The first blank line ends the head, whichever form it takes.
           {"A: 1\r\n\r\nB\n\nC", 200, {{"A", "1"}}, "B\n\nC"},
           {"A: 1\r\n\nB\r\n\r\nC", 200, {{"A", "1"}}, "B\r\n\r\nC"},
           {"\r\n\r\nB", 200, {}, "B"},
       }) {
    auto r = fcgi::convertir(base::Bytes(c.salida.begin(), c.salida.end()));
    ASSERT_TRUE(r.ok()) << c.salida;
    EXPECT_EQ(r->estado, c.estado) << c.salida;
    EXPECT_EQ(r->cabeceras.pares(), c.campos) << c.salida;
    keldo_red::cuerpo::Espera e;
    std::string cuerpo;
    // Collects the body piece by piece and stops at the first step that is not data.
    for (auto p = r->cuerpo.sondear(e); p.clase == keldo_red::cuerpo::Paso::Clase::datos; p = r->cuerpo.sondear(e))
      cuerpo.append(base::como_texto(p.datos));
    EXPECT_EQ(cuerpo, c.cuerpo) << c.salida;
  }
  // Without a blank line the head never ends, so even complete field lines are refused, as is
  // empty output.
  for (std::string_view sin : {"", "X: 1\r\n", "X: 1\r\nY: 2\r\n"}) {
    auto r = fcgi::convertir(base::Bytes(sin.begin(), sin.end()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "la salida CGI no trae cabeceras");
  }
}

// Random bytes through the reader and the converter: never a crash, never a read out of bounds
// (this is what the sanitizer builds look for).
TEST(Fcgi, SurvivesRandomReplies) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 azar(7);
  for (int i = 0; i < 3000; ++i) {
    base::Bytes b(azar() % 300);
    // About one byte in four is drawn from CR, LF, colon and S, so that line ends and field
    // separators turn up far more often than in uniform noise. The index stays below 4 and so
    // never reaches the literal's closing zero.
    for (auto& x : b) x = static_cast<uint8_t>(azar() % 4 == 0 ? "\r\n:S"[azar() % 4] : azar());
    fcgi::Lector l(128);
    (void)l.leer_respuesta(b);
    (void)fcgi::convertir(b);
  }
}

}  // namespace
