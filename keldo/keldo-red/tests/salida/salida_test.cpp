// The outbound proxy's readings of a request: who sent it, where it asks to go, and the one
// address that target stands for.
#include "keldo_red/salida.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"

namespace {

using ClienteDeSalida = keldo_core::modelo::Cliente;  // a batch may see the test servers' `Cliente` too
using keldo_core::red::Ip;
using keldo_red::salida::Identificacion;
using keldo_red::salida::Objetivo;
using Tipo = keldo_red::salida::Identificacion::Tipo;

// The parse result is dereferenced unchecked, so pass only address literals that parse.
Ip ip(std::string_view t) { return *Ip::leer(t); }

// The scheme and its space take six characters, which is why cases below cut a value with
// substr(6) to put another scheme or spacing in front of the same Base64.
std::string basic(std::string_view credenciales) {
  return "Basic " + base::base64(base::VistaBytes(reinterpret_cast<const uint8_t*>(credenciales.data()),
                                                  credenciales.size()));
}

// A bcrypt hash as `htpasswd -B` writes it (cost 4, so the test stays quick).
std::string hash(const std::string& password) {
  // The password sits between single quotes in a shell command, so it must not contain one. An
  // empty password still reaches htpasswd as an empty argument.
  const auto r = base::prueba::ejecutar("htpasswd -nbBC 4 u '" + password + "'");
  // htpasswd prints "u:" and the hash, then a blank line. The first line is kept and everything up
  // to its first colon dropped, which leaves the bare hash for the client's user pair.
  std::string linea = r.salida.substr(0, r.salida.find('\n'));
  return linea.substr(linea.find(':') + 1);
}

// An empty `redes` sets no network condition and a missing `usuario` no credential condition; with
// neither, the client takes everybody.
ClienteDeSalida cliente(std::string nombre, std::vector<std::string> redes,
                std::optional<std::pair<std::string, std::string>> usuario = std::nullopt) {
  ClienteDeSalida c;
  c.name = std::move(nombre);
  for (const auto& r : redes) c.networks.push_back(*keldo_core::red::Red::from_str(r));
  c.user = std::move(usuario);
  return c;
}

TEST(Cliente, CredentialsAndAddressesPickTheFirstClientThatFits) {
  // Order decides here. "ana" and "ana-bis" share a user name but not a password, so the list
  // shows whether the search goes on after the first one fails.
  const std::vector<ClienteDeSalida> clientes = {
      cliente("oficina", {"10.0.0.0/8"}),
      cliente("ana", {}, std::pair{"ana", hash("secreto")}),
      cliente("ana-bis", {}, std::pair{"ana", hash("otra")}),
      cliente("solo", {}, std::pair{"solo", hash("")}),
  };
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this decodes as Base64 but not as
  // text.
  const std::string malo_utf8 = "\xff\xfe:secreto";
  struct Caso {
    std::string_view por_que;
    std::string ip;
    std::optional<std::string> autorizacion;
    Identificacion esperada;
  };
  // Three outcomes are told apart. A header that cannot be read as Basic credentials counts as
  // absent and gives Ninguno; readable credentials that fit no client give Rechazado; a fit gives
  // Cliente with its name. The unfilled Base64 case has 7 characters, not a multiple of four.
  for (const Caso& c : std::vector<Caso>{
           {"good credentials", "192.0.2.1", basic("ana:secreto"), {Tipo::Cliente, "ana"}},
           {"no credentials, no network", "192.0.2.1", std::nullopt, {Tipo::Ninguno, ""}},
           {"lower-case scheme", "192.0.2.1", "basic " + basic("ana:secreto").substr(6), {Tipo::Ninguno, ""}},
           {"bad Base64", "192.0.2.1", "Basic YW5h*Omc=", {Tipo::Ninguno, ""}},
           {"Base64 without its fill", "192.0.2.1", "Basic YW5hOng", {Tipo::Ninguno, ""}},
           {"not UTF-8", "192.0.2.1", basic(malo_utf8), {Tipo::Ninguno, ""}},
           {"no colon: empty password", "192.0.2.1", basic("solo"), {Tipo::Cliente, "solo"}},
           {"white space around the Base64", "192.0.2.1", "Basic  " + basic("ana:secreto").substr(6) + " ",
            {Tipo::Cliente, "ana"}},
           {"network-only client first, credentials unchecked", "10.1.2.3", basic("ana:mala"), {Tipo::Cliente, "oficina"}},
           {"wrong password for the first user refuses at once", "192.0.2.1", basic("ana:otra"), {Tipo::Rechazado, ""}},
           {"unknown user", "192.0.2.1", basic("nadie:x"), {Tipo::Rechazado, ""}},
       }) {
    // The view points into the string held by `c`, which outlives the call below.
    const auto autorizacion = c.autorizacion ? std::optional<std::string_view>(*c.autorizacion) : std::nullopt;
    EXPECT_EQ(keldo_red::salida::cliente(clientes, ip(c.ip), autorizacion), c.esperada) << c.por_que;
  }

  // No client list: everybody is anonymous; a client with no networks and no user takes everybody.
  EXPECT_EQ(keldo_red::salida::cliente({}, ip("192.0.2.1"), basic("ana:x")), Identificacion{});
  const std::vector<ClienteDeSalida> todos = {cliente("todos", {}), clientes[1]};
  EXPECT_EQ(keldo_red::salida::cliente(todos, ip("192.0.2.1"), basic("ana:mala")), (Identificacion{Tipo::Cliente, "todos"}));
  // A mapped peer address is its IPv4 address.
  EXPECT_EQ(keldo_red::salida::cliente(clientes, ip("::ffff:10.0.0.9"), std::nullopt),
            (Identificacion{Tipo::Cliente, "oficina"}));
}

TEST(Objetivo, RequestForms) {
  // The error texts are compared whole, so a changed wording in the proxy must be changed here
  // too.
  const std::string sin_puerto = "CONNECT sin host:puerto";
  const std::string origen = "esto es un proxy: el pedido va en forma absoluta o es un CONNECT";
  const std::string solo_http = "sólo http:// en forma absoluta; https va por CONNECT";
  struct Caso {
    std::string metodo, objetivo;
    std::optional<Objetivo> esperado;
    std::string error;
  };
  for (const Caso& c : std::vector<Caso>{
           {"CONNECT", "ejemplo.pe", Objetivo{"ejemplo.pe", 443}, ""},
           {"CONNECT", "ejemplo.pe:8443", Objetivo{"ejemplo.pe", 8443}, ""},
           {"CONNECT", "[::1]:8080", Objetivo{"[::1]", 8080}, ""},
           {"CONNECT", "/a", std::nullopt, sin_puerto},
           {"CONNECT", ":443", std::nullopt, sin_puerto},
           {"CONNECT", "ejemplo.pe:70000", std::nullopt, sin_puerto},
           {"GET", "http://ejemplo.pe/a?b=1", Objetivo{"ejemplo.pe", 80}, ""},
           {"POST", "HTTP://Ejemplo.pe:8080", Objetivo{"Ejemplo.pe", 8080}, ""},
           {"GET", "http://[::1]:81/", Objetivo{"[::1]", 81}, ""},
           {"GET", "/a/b", std::nullopt, origen},
           {"OPTIONS", "*", std::nullopt, origen},
           {"GET", "https://ejemplo.pe/", std::nullopt, solo_http},
           {"GET", "ftp://ejemplo.pe/", std::nullopt, solo_http},
           {"GET", "http:///sin-autoridad", std::nullopt, solo_http},
       }) {
    keldo_red::servir::Solicitud s;
    s.metodo = c.metodo;
    s.objetivo = c.objetivo;
    const auto r = keldo_red::salida::objetivo(s);
    if (c.esperado) {
      // ASSERT rather than EXPECT, because the next line dereferences the result; a failure here
      // ends the whole test, the remaining cases included.
      ASSERT_TRUE(r.ok()) << c.objetivo << ": " << r.error();
      EXPECT_EQ(*r, *c.esperado) << c.objetivo;
    } else {
      ASSERT_FALSE(r.ok()) << c.objetivo;
      EXPECT_EQ(r.error(), c.error) << c.objetivo;
    }
  }
}

TEST(Resolver, LiteralsNeedNoLookupAndNamesTakeTheFirstAnswer) {
  int consultas = 0;
  // Stands in for DNS and counts its calls: two addresses for "dos.prueba", none for other names.
  const keldo_red::salida::Resolutor falso = [&](const std::string& nombre) -> std::vector<Ip> {
    ++consultas;
    if (nombre == "dos.prueba") return {ip("198.51.100.7"), ip("127.0.0.1")};
    return {};
  };
  EXPECT_EQ(keldo_red::salida::resolver("[::1]", 8080, falso)->texto(), "[::1]:8080");
  EXPECT_EQ(keldo_red::salida::resolver("127.0.0.1", 80, falso)->texto(), "127.0.0.1:80");
  // Both literals above were turned into addresses without calling the resolver.
  EXPECT_EQ(consultas, 0);
  EXPECT_EQ(keldo_red::salida::resolver("dos.prueba", 443, falso)->texto(), "198.51.100.7:443");
  // An empty answer from the resolver yields no address at all.
  EXPECT_FALSE(keldo_red::salida::resolver("nada.prueba", 443, falso));
  // One lookup for each of the two names, and still none for the literals.
  EXPECT_EQ(consultas, 2);
  // This one asks the real system resolver, so the machine running the tests must know
  // "localhost".
  EXPECT_TRUE(keldo_red::salida::resolver("localhost", 80, keldo_red::salida::resolutor_del_sistema()));
}

TEST(PideCredenciales, AsksForBasicInRealmKeldo) {
  const auto r = keldo_red::salida::pide_credenciales();
  // 407 is the proxy's counterpart of 401, and it goes with Proxy-Authenticate rather than
  // WWW-Authenticate.
  EXPECT_EQ(r.estado, 407);
  EXPECT_EQ(r.cabeceras.valor("proxy-authenticate"), "Basic realm=\"keldo\"");
}

// Random bytes, and random edits of good values, through both readers of client input (run
// under ASan/UBSan in the sanitizer builds).
TEST(LectoresDeSalida, TakeAnyBytes) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 azar(20261214);
  // The 7-character prefix and 53 letters make the 60 characters of a bcrypt hash, with no need to
  // run htpasswd.
  const std::vector<ClienteDeSalida> clientes = {cliente("ana", {}, std::pair{"ana", "$2y$04$" + std::string(53, 'a')})};
  const std::vector<std::string> semillas = {basic("ana:secreto"), "CONNECT", "[::1]:80", "http://a:1/b?c",
                                             "[", "]:", "http://[", "@", "a@[::1]:"};
  for (int i = 0; i < 20000; ++i) {
    std::string t = semillas[azar() % semillas.size()];
    // Zero to three edits, so some seeds go through unchanged.
    for (int cambios = static_cast<int>(azar() % 4); cambios > 0; --cambios) {
      // The position may equal the size. For a 4-byte string it runs from 0 to 4: inserting at 4
      // appends, while erasing at 4 is pulled back to the last byte, 3.
      const size_t donde = t.empty() ? 0 : azar() % (t.size() + 1);
      if (azar() % 2)
        t.insert(donde, 1, static_cast<char>(azar() % 256));
      else if (!t.empty())
        t.erase(std::min(donde, t.size() - 1), 1);
    }
    (void)keldo_red::salida::cliente(clientes, ip("192.0.2.1"), std::string_view(t));
    keldo_red::servir::Solicitud s;
    s.metodo = azar() % 2 ? "CONNECT" : "GET";
    s.objetivo = t;
    // Most of the test is that neither reader crashes; the one result checked is that an accepted
    // target has a host.
    if (const auto r = keldo_red::salida::objetivo(s); r.ok()) {
      EXPECT_FALSE(r->host.empty()) << t;
    }
  }
}

}  // namespace
