// The records of keldo's configuration, as read from its file and its `sites.d` site files.
// Plain values: each owns its texts and lists, copies whole and compares field by field.
// A default-constructed record holds the defaults that the reader gives to keys left out;
// a key that the reader requires is empty here and must be filled by whoever builds one.
// Fields are named after their configuration keys, with "_" after a C++ keyword
// (`try_`, `not_`, `default_`); only `Capacidades` names its fields apart from its keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "keldo_core/patron.hpp"
#include "keldo_core/plantilla.hpp"
#include "keldo_core/red.hpp"

namespace keldo_core::modelo {

using patron::Patron;
using plantilla::Plantilla;
using red::Red;

// ---- Limits and TLS settings ----

enum class DesafioAcme : uint8_t { Http01, TlsAlpn01 };

struct Limites {
  uint64_t max_header_bytes = 65536;
  uint64_t max_body_bytes = 10485760;
  uint64_t header_timeout = 10;
  uint64_t idle_timeout = 120;
  uint32_t max_conns_per_ip = 256;
  uint32_t max_h2_streams = 128;
  uint64_t drain_timeout = 30;
  uint32_t rate_per_ip = 0;
  uint64_t body_timeout = 20;
  uint64_t min_body_rate = 500;
  uint32_t max_inflight = 4096;
  uint32_t ban_after = 200;
  uint64_t ban_secs = 600;
  std::optional<std::string> ban_file;
  bool operator==(const Limites&) const = default;
};

// The staging directory of a public ACME authority: certificates for testing only, until the
// operator points `acme_directory` at the production one.
inline constexpr const char* kAcmeStaging = "https://acme-staging-v02.api.letsencrypt.org/directory";
// The production directory of the same authority, for real certificates.
inline constexpr const char* kAcmeProduccion = "https://acme-v02.api.letsencrypt.org/directory";

// The HTTP mail service the `forms` and other mail-sending functions reach; configurations
// that pelmo writes grant them this host on port 443 and nothing else.
inline constexpr const char* kAnfitrionCorreo = "api.resend.com";

struct Tls {
  std::string state_dir = "/var/lib/keldo";
  std::string acme_directory = kAcmeStaging;
  std::optional<std::string> email;
  uint32_t renew_days = 30;
  DesafioAcme challenge = DesafioAcme::Http01;
  std::optional<std::string> acme_ca_root;

  static Tls por_defecto() { return Tls{}; }
  bool operator==(const Tls&) const = default;
};

// ---- Access logs ----

enum class Privacidad : uint8_t { Full, Truncated, None };
enum class Formato : uint8_t { Json, Binary };

struct Registro {
  std::string name;  // required
  std::string file;  // required
  Privacidad ip = Privacidad::Truncated;
  uint64_t roll_mb = 50;
  uint32_t roll_keep = 14;
  uint32_t roll_keep_days = 0;
  Formato format = Formato::Json;
  bool operator==(const Registro&) const = default;
};

// ---- Outbound section and function grants ----

struct Veredicto {
  enum class Tipo : uint8_t { Allow, Deny, Via };
  Tipo tipo = Tipo::Deny;
  std::string via;  // the further proxy's host:port, only for `Via`

  static Veredicto allow() { return {Tipo::Allow, {}}; }
  static Veredicto deny() { return {Tipo::Deny, {}}; }
  static Veredicto por(std::string proxy) { return {Tipo::Via, std::move(proxy)}; }
  bool operator==(const Veredicto&) const = default;
};

struct Cliente {
  std::string name;  // required
  std::vector<Red> networks;
  std::optional<std::pair<std::string, std::string>> user;  // user name, stored hash
  std::optional<std::string> networks_file;
  bool operator==(const Cliente&) const = default;
};

struct ReglaSalida {
  std::optional<std::string> who;
  std::vector<Patron> to;
  std::vector<uint16_t> ports;
  std::vector<Red> networks;
  Veredicto verdict;  // required
  bool operator==(const ReglaSalida&) const = default;
};

struct Salida {
  std::vector<Cliente> clients;
  std::vector<ReglaSalida> rules;
  Veredicto default_ = Veredicto::deny();
  std::optional<std::string> users_file;
  std::optional<std::string> log;
  bool operator==(const Salida&) const = default;
};

// Keys: store, clock, net, fuel, tree, secrets, embed.
struct Capacidades {
  bool almacen = false;
  bool reloj = false;
  std::vector<std::string> red;  // host:port destinations
  uint64_t combustible = 0;      // 0 means 10,000,000
  std::optional<std::string> arbol;
  bool secretos = false;
  bool embeber = false;
  bool operator==(const Capacidades&) const = default;
};
// "Capacidades { almacen: false, … }", as a decision shows it in debug form.
std::string depuracion(const Capacidades& c);

// ---- Route actions ----

enum class Fase : uint8_t { Response, Request };
enum class Codificacion : uint8_t { Zstd, Gzip };
enum class SiFalta : uint8_t { NotFound, Continue };
enum class Reparto : uint8_t { First, RoundRobin, LeastConn };
std::string depuracion(Reparto r);  // the variant name

std::vector<std::string> indices_por_defecto();  // {"index.html"}
std::string indice_php();                        // "index.php"

namespace accion {
struct Header {
  std::string name;  // required
  std::optional<std::string> value;
  Fase phase = Fase::Response;
  bool operator==(const Header&) const = default;
};
struct Rewrite {
  Plantilla to;  // required
  bool operator==(const Rewrite&) const = default;
};
struct Encode {
  std::vector<Codificacion> with;  // required
  bool operator==(const Encode&) const = default;
};
struct Use {
  std::string snippet;  // required
  bool operator==(const Use&) const = default;
};
struct Files {
  std::string root;  // required
  std::vector<Plantilla> try_;
  bool browse = false;
  std::vector<std::string> index = indices_por_defecto();
  SiFalta on_missing = SiFalta::NotFound;
  bool hidden = false;
  bool operator==(const Files&) const = default;
};
struct Tree {
  std::string tree;  // required
  SiFalta on_missing = SiFalta::NotFound;
  bool operator==(const Tree&) const = default;
};
struct Proxy {
  std::vector<std::string> to;  // required
  Reparto policy = Reparto::First;
  bool operator==(const Proxy&) const = default;
};
struct FastCgi {
  std::string to;    // required
  std::string root;  // required
  std::string index = indice_php();
  bool operator==(const FastCgi&) const = default;
};
struct Redirect {
  Plantilla to;  // required
  uint16_t status = 302;
  bool operator==(const Redirect&) const = default;
};
struct Respond {
  uint16_t status = 0;  // required
  std::optional<std::string> body;
  std::optional<std::string> type;
  bool operator==(const Respond&) const = default;
};
struct Function {
  std::string module;  // required
  Capacidades grants;
  bool operator==(const Function&) const = default;
};
struct Challenge {
  uint8_t bits = 18;
  uint64_t ttl = 86400;
  bool operator==(const Challenge&) const = default;
};
}  // namespace accion

// The twelve actions, in variant-index order.
using Accion = std::variant<accion::Header, accion::Rewrite, accion::Encode, accion::Use, accion::Files,
                            accion::Tree, accion::Proxy, accion::FastCgi, accion::Redirect, accion::Respond,
                            accion::Function, accion::Challenge>;

// Whether the action always ends the walk: `Files` and `Tree` unless they continue when
// nothing is found; `Proxy`, `Redirect`, `Respond`, `Function`; never the others.
bool siempre_contesta(const Accion& a);

// ---- Routes and match conditions ----

struct Raiz {
  enum class Tipo : uint8_t { Dir, Tree };
  Tipo tipo = Tipo::Dir;
  std::string texto;  // directory path or tree name
  bool operator==(const Raiz&) const = default;
};

struct Existe {
  Raiz root;  // required
  std::vector<Plantilla> try_;  // empty acts as "{path}"
  bool operator==(const Existe&) const = default;
};

struct Coincide {
  std::vector<Patron> path;  // also read as `routes`
  std::vector<std::string> method;
  std::vector<std::pair<std::string, Patron>> header;
  std::vector<std::pair<std::string, Patron>> query;
  std::vector<Red> remote_ip;
  std::optional<Existe> file;
  std::vector<Coincide> not_;
  std::vector<Coincide> all;

  // True when it imposes nothing: every list empty and no `file`.
  bool es_todo() const;
  bool operator==(const Coincide&) const = default;
};

struct Ruta {
  Coincide match;
  std::optional<std::string> strip_prefix;
  std::vector<Accion> actions;
  bool operator==(const Ruta&) const = default;
};

// ---- Top level ----

struct Escucha {
  std::string address;  // required
  bool tls = false;
  bool egress = false;
  bool http3 = false;
  bool operator==(const Escucha&) const = default;
};

struct TlsSitio {
  enum class Tipo : uint8_t { Auto, Files, Internal, Off };
  Tipo tipo = Tipo::Auto;
  std::string cert;   // `Files` only
  std::string clave;  // `Files` only

  static TlsSitio archivos(std::string cert, std::string clave) {
    return {Tipo::Files, std::move(cert), std::move(clave)};
  }
  bool operator==(const TlsSitio&) const = default;
};

struct Sitio {
  std::vector<std::string> names;
  TlsSitio tls;
  std::optional<std::string> log;
  std::vector<Ruta> routes;
  bool operator==(const Sitio&) const = default;
};

struct Config {
  std::vector<Escucha> listen;
  std::vector<Sitio> sites;
  std::map<std::string, std::vector<Ruta>> snippets;
  std::optional<Salida> egress;
  Tls tls;
  std::vector<Registro> logs;
  Limites limits;
  std::vector<Red> trusted_proxies;
  std::optional<std::string> store;
  std::map<std::string, std::vector<std::string>> trees;
  std::optional<std::string> functions;
  std::optional<std::string> embedder;
  bool operator==(const Config&) const = default;
};

}  // namespace keldo_core::modelo
