// Who sends a request, what it asks for, and where that is: the parts of the outbound proxy
// that read a request without touching the network.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "htpasswd/verificar.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/salida.hpp"

namespace keldo_red::salida {

namespace {

using keldo_core::modelo::Cliente;
using keldo_core::red::Ip;

struct Credenciales {
  std::string usuario, password;
};

// "Basic " exactly, then padded standard Base64 of UTF-8 "user:password"; anything else is
// no credentials at all.
std::optional<Credenciales> credenciales(std::optional<std::string_view> valor) {
  constexpr std::string_view kBasic = "Basic ";
  if (!valor || !valor->starts_with(kBasic)) return std::nullopt;
  const auto resto = servir::sin_blancos(valor->substr(kBasic.size()));
  auto bytes = base::desde_base64(resto);
  if (!bytes) return std::nullopt;
  std::string texto(bytes->begin(), bytes->end());
  if (!base::utf8_valido(texto)) return std::nullopt;
  // The first colon splits, so a password may hold colons: "ana:a:b" gives user "ana" and password
  // "a:b". With no colon the whole text is the user and the password is empty.
  const size_t dos = texto.find(':');
  if (dos == std::string::npos) return Credenciales{std::move(texto), {}};
  return Credenciales{texto.substr(0, dos), texto.substr(dos + 1)};
}

// An entry that lists no networks admits every address.
bool admite(const Cliente& c, const Ip& ip) {
  return c.networks.empty() ||
         std::any_of(c.networks.begin(), c.networks.end(), [&](const auto& red) { return red.contiene(ip); });
}

// "host[:port]" with the host in brackets when it is an IPv6 literal; user information before
// an "@" is not part of the host. None when the host is empty or the port is not a number.
struct Autoridad {
  std::string host;
  std::optional<uint16_t> puerto;
};
std::optional<Autoridad> autoridad(std::string_view t) {
  // The last "@" counts: "u:p@host:80" leaves "host:80", so a colon in the user information is
  // never taken for the port's.
  if (const size_t arroba = t.rfind('@'); arroba != std::string_view::npos) t.remove_prefix(arroba + 1);
  std::string_view host = t, puerto;
  bool con_puerto = false;
  if (t.starts_with('[')) {
    const size_t cierre = t.find(']');
    if (cierre == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host, "[::1]:8080" giving "[::1]" and 8080; `resolver` strips them
    // before reading the address.
    host = t.substr(0, cierre + 1);
    const auto resto = t.substr(cierre + 1);
    if (!resto.empty()) {
      if (resto.front() != ':') return std::nullopt;
      puerto = resto.substr(1);
      con_puerto = true;
    }
  } else if (const size_t dos = t.rfind(':'); dos != std::string_view::npos) {
    host = t.substr(0, dos);
    puerto = t.substr(dos + 1);
    con_puerto = true;
  }
  if (host.empty()) return std::nullopt;
  Autoridad a{std::string(host), std::nullopt};
  // A trailing colon with nothing after it, as in "host:", counts as no port, and `objetivo` then
  // fills in its default.
  if (con_puerto && !puerto.empty()) {
    uint16_t n = 0;
    const auto [p, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), n);
    // Both tests are needed: 70000 overflows uint16_t and sets `ec`, while "80x" parses as 80 but
    // stops before the end.
    if (ec != std::errc() || p != puerto.data() + puerto.size()) return std::nullopt;
    a.puerto = n;
  }
  return a;
}

}  // namespace

// Entries are tried in order and the first that settles the matter wins, so their order in
// `clientes` matters. An entry without a user matches on address alone, even when credentials were
// sent.
Identificacion cliente(std::span<const Cliente> clientes, const Ip& ip, std::optional<std::string_view> autorizacion) {
  const auto dadas = credenciales(autorizacion);
  const bool con_usuarios = std::any_of(clientes.begin(), clientes.end(), [](const Cliente& c) { return c.user.has_value(); });
  for (const Cliente& c : clientes) {
    if (!admite(c, ip)) continue;
    if (!c.user) return {Identificacion::Tipo::Cliente, c.name};
    if (!dadas || c.user->first != dadas->usuario) continue;
    if (htpasswd::verificar(c.user->second, dadas->password)) return {Identificacion::Tipo::Cliente, c.name};
    // A wrong password ends the search: later entries, even ones open to this address without a
    // user, are not tried.
    return {Identificacion::Tipo::Rechazado, {}};
  }
  // Credentials that matched no entry are refused only if some entry has a user, whether or not it
  // admits this address; otherwise they are ignored.
  if (dadas && con_usuarios) return {Identificacion::Tipo::Rechazado, {}};
  return {};
}

// The scheme offered has to stay the one `credenciales` reads.
servir::Respuesta pide_credenciales() {
  auto r = reenviar::respuesta(407, "hace falta identificarse");
  r.cabeceras.anadir("Proxy-Authenticate", "Basic realm=\"keldo\"");
  return r;
}

base::Resultado<Objetivo, std::string> objetivo(const servir::Solicitud& solicitud) {
  const std::string_view t = solicitud.objetivo;
  if (solicitud.metodo == "CONNECT") {
    // `autoridad` does not look for slashes, so a target with a path is turned away before it.
    const auto a = t.find('/') == std::string_view::npos ? autoridad(t) : std::nullopt;
    if (!a) return base::fallo(std::string("CONNECT sin host:puerto"));
    return Objetivo{a->host, a->puerto.value_or(443)};
  }
  const size_t esquema = t.find("://");
  // `esquema > 0` comes before `t[0]` so that a target starting with "://" is refused. The casts
  // matter because the cctype functions are undefined for negative char values.
  const bool nombre_de_esquema =
      esquema != std::string_view::npos && esquema > 0 && std::isalpha(static_cast<unsigned char>(t[0])) &&
      std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(esquema), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!nombre_de_esquema) return base::fallo(std::string("esto es un proxy: el pedido va en forma absoluta o es un CONNECT"));
  const auto resto = t.substr(esquema + 3);
  const auto a = autoridad(resto.substr(0, resto.find_first_of("/?#")));
  if (!servir::igual_sin_caso(t.substr(0, esquema), "http") || !a)
    return base::fallo(std::string("sólo http:// en forma absoluta; https va por CONNECT"));
  return Objetivo{a->host, a->puerto.value_or(80)};
}

// The lookup blocks the calling thread until getaddrinfo returns. A failed lookup gives an empty
// list, which `resolver` turns into nullopt.
Resolutor resolutor_del_sistema() {
  return [](const std::string& nombre) {
    std::vector<Ip> ips;
    addrinfo pista{};
    pista.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may repeat each address once per type.
    pista.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    if (::getaddrinfo(nombre.c_str(), nullptr, &pista, &lista) != 0) return ips;
    for (const addrinfo* a = lista; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        std::array<uint8_t, 4> o;
        std::memcpy(o.data(), &v4->sin_addr, 4);
        ips.push_back(Ip::v4_de(o));
      } else if (a->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        std::array<uint8_t, 16> o;
        std::memcpy(o.data(), &v6->sin6_addr, 16);
        ips.push_back(Ip::v6_de(o));
      }
    }
    ::freeaddrinfo(lista);
    return ips;
  };
}

std::optional<keldo_core::red::DireccionSocket> resolver(std::string_view host, uint16_t puerto,
                                                         const Resolutor& resolutor) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // A literal address never reaches the resolver.
  if (const auto literal = Ip::leer(host)) return keldo_core::red::DireccionSocket{*literal, puerto};
  const auto ips = resolutor(std::string(host));
  if (ips.empty()) return std::nullopt;
  // Only the first address is used, so the order the resolver returns decides where the connection
  // goes.
  return keldo_core::red::DireccionSocket{ips.front(), puerto};
}

}  // namespace keldo_red::salida
