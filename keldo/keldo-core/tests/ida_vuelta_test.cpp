// Writing any configuration and reading the text back gives an equal configuration:
// a property checked over generated configurations that reach every record, variant and
// value kind, with texts full of characters that need escaping.
#include <gtest/gtest.h>

#include <random>

#include "keldo_core/notacion.hpp"

namespace {

using namespace keldo_core;
using namespace keldo_core::modelo;

// Builds a whole configuration from one seed. Every choice draws from the same engine, so adding,
// removing or moving a draw changes everything generated after it, and a failing seed can only be
// replayed with the same generator code.
class Generador {
 public:
  explicit Generador(uint64_t semilla) : azar_(semilla) {}

  Config config() {
    Config c;
    c.listen = lista<Escucha>([&] { return Escucha{texto(), moneda(), moneda(), moneda()}; });
    c.sites = lista<Sitio>([&] { return sitio(); });
    // Keys are random texts and may repeat, the empty one above all; a repeated key replaces the
    // earlier list, so the map can end up with fewer entries than rounds.
    for (int i = entre(0, 2); i > 0; --i) c.snippets[texto()] = lista<Ruta>([&] { return ruta(); });
    if (moneda()) c.egress = salida();
    c.tls = Tls{texto(), texto(), opcional(), entero<uint32_t>(), moneda() ? DesafioAcme::TlsAlpn01 : DesafioAcme::Http01,
                opcional()};
    c.logs = lista<Registro>([&] {
      // The enum casts here and below rely on ranges that match the enumerators: a new enumerator
      // is not generated until its upper bound is raised.
      return Registro{texto(), texto(), static_cast<Privacidad>(entre(0, 2)), entero<uint64_t>(), entero<uint32_t>(),
                      entero<uint32_t>(), static_cast<Formato>(entre(0, 1))};
    });
    c.limits = Limites{entero<uint64_t>(), entero<uint64_t>(), entero<uint64_t>(), entero<uint64_t>(),
                       entero<uint32_t>(), entero<uint32_t>(), entero<uint64_t>(), entero<uint32_t>(),
                       entero<uint64_t>(), entero<uint64_t>(), entero<uint32_t>(), entero<uint32_t>(),
                       entero<uint64_t>(), opcional()};
    c.trusted_proxies = lista<Red>([&] { return red(); });
    c.store = opcional();
    for (int i = entre(0, 2); i > 0; --i) c.trees[texto()] = lista<std::string>([&] { return texto(); });
    c.functions = opcional();
    c.embedder = opcional();
    return c;
  }

 private:
  // Both ends are included, so entre(0, 2) can give 0, 1 or 2.
  int entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar_); }
  bool moneda() { return entre(0, 1) == 1; }

  template <class T>
  T entero() {
    // A quarter of the draws give 0 and a quarter the largest value of T, since limits are where
    // number parsing tends to break. The rest keep the low bits of a 64-bit draw.
    switch (entre(0, 3)) {
      case 0: return 0;
      case 1: return std::numeric_limits<T>::max();
      default: return static_cast<T>(azar_());
    }
  }

  std::string texto() {
    // The NUL piece is built with a length because a plain literal would end at it and add
    // nothing. Single braces stand beside "{path}" to produce unclosed placeholders, and é appears
    // both as one code point and as e plus a combining accent, which must not be merged.
    static const std::vector<std::string> kTrozos = {
        "a", "Z", "/", "*", "{path}", "{", "}", "\"", "\\", "'", "\t", "\n", "\r", std::string(1, '\0'),
        "ñ", "é", "e\u0301", "\u200b", "\x7f", "\x01", "😀", "r#", "#", "//", "/*", "*/", " ", ":", ",", "("};
    std::string s;
    // Zero to six pieces are joined, so about one text in seven is empty. Neighbours can also form
    // new sequences: "r#" followed by a quote looks like the start of a raw string.
    for (int i = entre(0, 6); i > 0; --i) s += kTrozos[static_cast<size_t>(entre(0, int(kTrozos.size()) - 1))];
    return s;
  }

  std::optional<std::string> opcional() { return moneda() ? std::optional<std::string>(texto()) : std::nullopt; }

  // Calls f anew for each element, so the elements differ. The length starts at 0, which also
  // covers empty lists.
  template <class T, class F>
  std::vector<T> lista(F&& f, int maximo = 3) {
    std::vector<T> v;
    for (int i = entre(0, maximo); i > 0; --i) v.push_back(f());
    return v;
  }

  Red red() {
    red::Ip ip;
    ip.v6 = moneda();
    // Half of the octets are forced to zero to get the runs of zeros that IPv6 text can shorten.
    // All octets are filled even for IPv4.
    for (auto& o : ip.octetos) o = moneda() ? 0 : static_cast<uint8_t>(azar_());
    if (ip.v6 && moneda()) {  // mapped addresses print with a dotted tail
      std::fill(ip.octetos.begin(), ip.octetos.begin() + 10, 0);
      ip.octetos[10] = ip.octetos[11] = 0xff;
    }
    // The prefix has to suit the family, because the result of from_str is dereferenced without a
    // check.
    const int prefijo = entre(0, ip.v6 ? 128 : 32);
    // Going through text gives the network the form the parser itself produces, the same one that
    // reading the configuration back will be compared with.
    return *Red::from_str(ip.texto() + "/" + std::to_string(prefijo));
  }

  Sitio sitio() {
    Sitio s;
    s.names = lista<std::string>([&] { return texto(); });
    const int modo = entre(0, 3);
    // Only mode 1 carries two texts; the other modes are a bare tag with both fields left empty.
    s.tls = modo == 1 ? TlsSitio::archivos(texto(), texto()) : TlsSitio{static_cast<TlsSitio::Tipo>(modo), {}, {}};
    s.log = opcional();
    s.routes = lista<Ruta>([&] { return ruta(); });
    return s;
  }

  // The depth bounds the recursion. Each level adds at most two conditions under not_ and two
  // under all, so from depth 3 a tree has at most 1 + 4 + 16 + 64 = 85 nodes.
  Coincide coincide(int profundidad) {
    Coincide c;
    // Half of the conditions stay at their defaults, which tests the empty form at every level and
    // keeps most trees small.
    if (moneda()) return c;
    c.path = lista<Patron>([&] { return Patron::de(texto()); });
    c.method = lista<std::string>([&] { return texto(); });
    c.header = lista<std::pair<std::string, Patron>>([&] { return std::pair{texto(), Patron::de(texto())}; });
    c.query = lista<std::pair<std::string, Patron>>([&] { return std::pair{texto(), Patron::de(texto())}; });
    c.remote_ip = lista<Red>([&] { return red(); });
    if (moneda()) c.file = Existe{Raiz{moneda() ? Raiz::Tipo::Tree : Raiz::Tipo::Dir, texto()}, plantillas()};
    if (profundidad > 0) {
      c.not_ = lista<Coincide>([&] { return coincide(profundidad - 1); }, 2);
      c.all = lista<Coincide>([&] { return coincide(profundidad - 1); }, 2);
    }
    return c;
  }

  std::vector<Plantilla> plantillas() {
    return lista<Plantilla>([&] { return Plantilla::de(texto()); });
  }

  Ruta ruta() { return Ruta{coincide(3), opcional(), lista<Accion>([&] { return accion(); }, 4)}; }

  Veredicto veredicto() {
    switch (entre(0, 2)) {
      case 0: return Veredicto::allow();
      case 1: return Veredicto::deny();
      default: return Veredicto::por(texto());
    }
  }

  Salida salida() {
    Salida s;
    s.clients = lista<Cliente>([&] {
      Cliente k{texto(), lista<Red>([&] { return red(); }), std::nullopt, opcional()};
      // The user is a pair, so name and password are either both present or both absent.
      if (moneda()) k.user = std::pair{texto(), texto()};
      return k;
    });
    s.rules = lista<ReglaSalida>([&] {
      return ReglaSalida{opcional(), lista<Patron>([&] { return Patron::de(texto()); }),
                         lista<uint16_t>([&] { return entero<uint16_t>(); }), lista<Red>([&] { return red(); }),
                         veredicto()};
    });
    s.default_ = veredicto();
    s.users_file = opcional();
    s.log = opcional();
    return s;
  }

  Accion accion() {
    using namespace accion;
    // One number per action kind, with the last under default. A new kind needs its own case and a
    // higher upper bound, or the round trip never sees it.
    switch (entre(0, 11)) {
      case 0: return Header{texto(), opcional(), moneda() ? Fase::Request : Fase::Response};
      case 1: return Rewrite{Plantilla::de(texto())};
      case 2: return Encode{lista<Codificacion>([&] { return static_cast<Codificacion>(entre(0, 1)); })};
      case 3: return Use{texto()};
      case 4:
        return Files{texto(), plantillas(), moneda(), lista<std::string>([&] { return texto(); }),
                     static_cast<SiFalta>(entre(0, 1)), moneda()};
      case 5: return Tree{texto(), static_cast<SiFalta>(entre(0, 1))};
      case 6: return Proxy{lista<std::string>([&] { return texto(); }), static_cast<Reparto>(entre(0, 2))};
      case 7: return FastCgi{texto(), texto(), texto()};
      case 8: return Redirect{Plantilla::de(texto()), entero<uint16_t>()};
      case 9: return Respond{entero<uint16_t>(), opcional(), opcional()};
      case 10:
        return Function{texto(), Capacidades{moneda(), moneda(), lista<std::string>([&] { return texto(); }),
                                             entero<uint64_t>(), opcional(), moneda(), moneda()}};
      default: return Challenge{entero<uint8_t>(), entero<uint64_t>()};
    }
  }

  std::mt19937_64 azar_;
};

// Each seed goes from configuration to text, back to a configuration and to text again. An ASSERT
// ends the test at the first bad seed, and its message gives the seed and, once there is text, the
// text itself.
TEST(IdaVuelta, WrittenConfigurationsReadBackEqual) {
  for (uint64_t semilla = 1; semilla <= 300; ++semilla) {
    const Config original = Generador(semilla).config();
    auto texto = notacion::escribir_config(original);
    ASSERT_TRUE(texto.ok()) << semilla;
    auto leida = notacion::leer_config(*texto);
    ASSERT_TRUE(leida.ok()) << "semilla " << semilla << ": " << notacion::mensaje(leida.error()) << "\n" << *texto;
    ASSERT_EQ(*leida, original) << "semilla " << semilla << "\n" << *texto;
    // The second writing must match the first byte for byte, which also catches differences that
    // the equality of Config might not notice.
    EXPECT_EQ(*notacion::escribir_config(*leida), *texto) << semilla;
  }
}

TEST(IdaVuelta, DefaultConfigurationNamesEveryKey) {
  const std::string texto = *notacion::escribir_config(Config{});
  // Empty lists, empty maps and absent values must be written out too, not left out, so the
  // default text shows every one of these keys.
  for (std::string_view clave : {"listen: []", "sites: []", "snippets: {}", "egress: None", "email: None",
                                 "renew_days: 30", "challenge: Http01", "acme_ca_root: None", "logs: []",
                                 "ban_file: None", "trusted_proxies: []", "store: None", "trees: {}",
                                 "functions: None", "embedder: None"})
    EXPECT_NE(texto.find(clave), std::string::npos) << clave;
  EXPECT_EQ(*notacion::leer_config(texto), Config{});
}

}  // namespace
