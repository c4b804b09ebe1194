// The whole import: listeners and TLS modes from the site addresses, global options, the
// matcher helpers, and hostile input that must end bounded, never in a crash.
#include "keldo_importar/importar.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/prueba.hpp"
#include "base/utf8.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_importar/traducir.hpp"
#include "peer.hpp"

namespace keldo_importar {
namespace {

namespace m = keldo_core::modelo;
using Modo = m::TlsSitio::Tipo;

// Flattens the listeners, in configuration order, into one string such as "[::]:80
// [::]:443+tls+h3", so a single comparison covers addresses, flags, duplicates and order.
std::string escuchas(const m::Config& c) {
  std::string s;
  for (const m::Escucha& e : c.listen)
    s += (s.empty() ? "" : " ") + e.address + (e.tls ? "+tls" : "") + (e.http3 ? "+h3" : "") + (e.egress ? "+egress" : "");
  return s;
}

TEST(Importar, AddressesGiveListenersNamesAndTlsModes) {
  struct Caso {
    std::string caddyfile;
    std::string escuchas;
    std::vector<std::vector<std::string>> nombres;
    std::vector<Modo> modos;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"ejemplo.pe {\nroot * /srv\nfile_server\n}", "[::]:80 [::]:443+tls+h3", {{"ejemplo.pe"}}, {Modo::Auto}},
           {"http://ejemplo.pe {\nrespond 1\n}", "[::]:80", {{"ejemplo.pe"}}, {Modo::Off}},
           {"localhost {\n}", "[::]:80 [::]:443+tls+h3", {{"localhost"}}, {Modo::Internal}},
           {"127.0.0.1 {\n}", "[::]:80 [::]:443+tls+h3", {{"127.0.0.1"}}, {Modo::Internal}},
           {":8080 {\n}", "[::]:8080", {{"*"}}, {Modo::Auto}},
           {"https://ejemplo.pe:8443 {\n}", "[::]:80 [::]:8443+tls+h3", {{"ejemplo.pe"}}, {Modo::Auto}},
           {"ejemplo.pe:8443 {\n}", "[::]:8443", {{"ejemplo.pe"}}, {Modo::Auto}},
           {"ejemplo.pe:80 {\n}", "[::]:80", {{"ejemplo.pe"}}, {Modo::Off}},
           {"http://ejemplo.pe:8080 {\n}", "[::]:8080", {{"ejemplo.pe"}}, {Modo::Off}},
           {"http://a.pe {\n}\na.pe {\n}", "[::]:80 [::]:443+tls+h3", {{"a.pe"}, {"a.pe"}}, {Modo::Off, Modo::Auto}},
           {"a.pe, http://a.pe {\ntls internal\n}", "[::]:80 [::]:443+tls+h3", {{"a.pe", "a.pe"}}, {Modo::Off}},
           {"b.pe {\ntls internal\n}", "[::]:80 [::]:443+tls+h3", {{"b.pe"}}, {Modo::Internal}},
           {"[::1]:8443 {\n}\n[::1] {\n}", "[::]:80 [::]:443+tls+h3 [::]:8443", {{"[::1]"}, {"[::1]"}},
            {Modo::Auto, Modo::Auto}},
           {"a.pe:99999 {\n}", "[::]:80 [::]:443+tls+h3", {{"a.pe"}}, {Modo::Auto}},
           {"a.pe/ruta/ {\n}\nhttp://b.pe/ {\n}\nhttp:// {\n}", "[::]:80 [::]:443+tls+h3",
            {{"a.pe/ruta"}, {"b.pe"}, {"*"}}, {Modo::Auto, Modo::Off, Modo::Off}},
           {"*.a.pe, A.PE {\n}", "[::]:80 [::]:443+tls+h3", {{"*.a.pe", "A.PE"}}, {Modo::Auto}},
       }) {
    auto r = desde_caddyfile(c.caddyfile);
    ASSERT_TRUE(r) << c.caddyfile;
    EXPECT_EQ(escuchas(r->config), c.escuchas) << c.caddyfile;
    std::vector<std::vector<std::string>> nombres;
    std::vector<Modo> modos;
    for (const m::Sitio& s : r->config.sites) {
      nombres.push_back(s.names);
      modos.push_back(s.tls.tipo);
    }
    EXPECT_EQ(nombres, c.nombres) << c.caddyfile;
    EXPECT_EQ(modos, c.modos) << c.caddyfile;
    EXPECT_TRUE(r->sin_decir.empty()) << c.caddyfile;
  }
}

TEST(Importar, TakesTheGlobalOptionsItUnderstands) {
  const std::string caddyfile =
      "{\n"
      "\tadmin off\n"
      "\temail yo@ejemplo.pe\n"
      "\tdebug\n"
      "\tacme_ca https://a.test/dir https://b.test/dir\n"
      "\timport comun\n"
      "\tadmin localhost:2019\n"
      "\tservers {\n"
      "\t\tprotocols h1\n"
      "\t}\n"
      "}\n";
  // The peer judges a shorter text, because the long one also carries entries put there to be
  // reported, such as an `acme_ca` with two values.
  EXPECT_TRUE(prueba::caddy_acepta("{\n\tadmin off\n\temail yo@ejemplo.pe\n\tdebug\n}\n"));
  auto r = desde_caddyfile(caddyfile);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config.tls.email, "yo@ejemplo.pe");
  EXPECT_EQ(r->config.tls.acme_directory, m::kAcmeProduccion);
  EXPECT_EQ(r->sin_decir, (std::vector<NoDicho>{{4, "opción global «debug»"},
                                                {5, "opción global «acme_ca»"},
                                                {6, "opción global «import»"},
                                                {7, "opción global «admin»"},
                                                {8, "opción global «servers»"}}));

  // A single `acme_ca` value is taken as written. The last `email` has no value and clears the
  // address set one line before, without a report.
  auto otra = desde_caddyfile("{\nacme_ca https://ca.test/directory\nemail a@b.pe\nemail\n}\n");
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->config.tls.acme_directory, "https://ca.test/directory");
  EXPECT_EQ(otra->config.tls.email, std::nullopt);
  EXPECT_TRUE(otra->sin_decir.empty());
}

// Environment markers are not expanded: the text stays as written in the site name, and the report
// gives the line where it stands.
TEST(Importar, EnvironmentVariablesInAddressesAndOptionsAreReported) {
  auto r = desde_caddyfile("{\nemail {$CORREO}\nacme_ca {$CA}\n}\n{$SITIO:a.pe}, b.pe {\nrespond 1\n}\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config.sites.at(0).names, (std::vector<std::string>{"{$SITIO:a.pe}", "b.pe"}));
  EXPECT_EQ(r->sin_decir, (std::vector<NoDicho>{{2, "marcador «{$CORREO}» sin traducir"},
                                                {3, "marcador «{$CA}» sin traducir"},
                                                {5, "marcador «{$SITIO:a.pe}» sin traducir"}}));
  // Markers inside file paths count too, even in the middle of a word: `/l/{$L}.log` reports just
  // the `{$L}` part.
  auto archivos = desde_caddyfile("a.pe {\nlog {\noutput file /l/{$L}.log\n}\ntls {$C} k.pem\n}\n");
  ASSERT_TRUE(archivos);
  EXPECT_EQ(archivos->sin_decir, (std::vector<NoDicho>{{3, "marcador «{$L}» sin traducir"},
                                                       {5, "marcador «{$C}» sin traducir"}}));
}

TEST(Importar, AnEmptyCaddyfileGivesTheDefaults) {
  auto r = desde_caddyfile("# nada\n");
  ASSERT_TRUE(r);
  // The ACME directory is the one difference from a default-constructed Config: the import fills
  // it in even without an options block.
  m::Config esperada;
  esperada.tls.acme_directory = m::kAcmeProduccion;
  EXPECT_EQ(r->config, esperada);
  EXPECT_TRUE(r->sin_decir.empty());
  // The comparison above uses the constant itself and would follow a mistyped URL, so the lengths
  // are pinned separately.
  EXPECT_EQ(std::string_view(m::kAcmeProduccion).size(), 46u);
  EXPECT_EQ(std::string_view(m::kAcmeStaging).size(), 54u);
}

TEST(Importar, ReaderErrorsEndTheImport) {
  auto r = desde_caddyfile("a.pe {\n}\nb.pe\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(foreign_caddy::arbol::mensaje(r.error()), "línea 3: «b.pe» sin bloque");
}

TEST(Matchers, CombineAndMeasure) {
  m::Coincide vacia, a, b;
  a.path = {keldo_core::patron::Patron::de("/a/*")};
  b.method = {"GET"};
  // An empty condition is neutral, so combining with it returns the other operand unwrapped. Two
  // filled ones go side by side, in order, under `all`; their fields are not merged into one
  // record.
  EXPECT_EQ(y(vacia, b), b);
  EXPECT_EQ(y(a, vacia), a);
  m::Coincide ab;
  ab.all = {a, b};
  EXPECT_EQ(y(a, b), ab);
  // With nothing to exclude, the condition comes back unchanged. Otherwise the exclusions go into
  // `not_` and a non-empty base moves under `all`. An empty exclusion is kept, not dropped, as
  // `ambos` shows.
  EXPECT_EQ(y_no(a, {}), a);
  m::Coincide solo_no;
  solo_no.not_ = {b};
  EXPECT_EQ(y_no(vacia, {b}), solo_no);
  m::Coincide ambos;
  ambos.not_ = {b, vacia};
  ambos.all = {a};
  EXPECT_EQ(y_no(a, {b, vacia}), ambos);

  EXPECT_EQ(largo_ruta(Pieza{a, {}, nullptr, 0}), 4u);
  EXPECT_EQ(largo_ruta(Pieza{ab, {}, nullptr, 0}), 0u);
  m::Coincide con_metodo = a;
  con_metodo.method = {"GET"};
  EXPECT_EQ(largo_ruta(Pieza{con_metodo, {}, nullptr, 0}), 0u);
  m::Coincide dos = a;
  dos.path.push_back(keldo_core::patron::Patron::de("/b"));
  EXPECT_EQ(largo_ruta(Pieza{dos, {}, nullptr, 0}), 0u);
}

TEST(Matchers, DestinationsAsKeldoWritesThem) {
  for (const auto& [entrada, salida] : std::initializer_list<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9000", "127.0.0.1:9000"},
           {"http://http://a.pe:1", "a.pe:1"},
           {":9000", "127.0.0.1:9000"},
           {"unix//run/php/fpm.sock", "unix:/run/php/fpm.sock"},
           {"unix/", "unix:"},
           {"app.interna:8080", "app.interna:8080"},
           {"https://a.pe", "https://a.pe"},
           {"", ""},
       })
    EXPECT_EQ(destino(entrada), salida) << entrada;
}

// ---- Hostile input ----

// Each import either fails with a located error or gives a result whose text the notation
// writes and reads back equal.
void importa_acotado(const std::string& texto) {
  auto r = desde_caddyfile(texto);
  if (!r) {
    // Input may be refused, but the error must point at a line; lines count from 1, so 0 would
    // mean no location.
    EXPECT_GT(r.error().linea, 0u);
    return;
  }
  auto escrito = keldo_core::notacion::escribir_config(r->config);
  ASSERT_TRUE(escrito) << escrito.error().mensaje;
  // The command reads only UTF-8 text; other bytes pass through to the written text.
  if (!base::utf8_valido(texto)) return;
  auto leido = keldo_core::notacion::leer_config(*escrito);
  // A failed ASSERT returns from this helper alone, so a caller's loop goes on with its next text.
  ASSERT_TRUE(leido) << keldo_core::notacion::mensaje(leido.error());
  EXPECT_EQ(*leido, r->config) << texto << "\n" << *escrito;
}

TEST(Hostil, SiblingHandlesStayWithinTheBound) {
  std::string t = "a.pe {\n";
  // Handles in one group exclude each other, so every one needs the negated conditions of those
  // placed before it, and the total grows with the square of the count: 1,000 handles already need
  // 499,500 negations, and 10,000 would need almost 50 million.
  for (int i = 0; i < 10'000; ++i) t += "handle /p" + std::to_string(i) + " {\nrespond 204\n}\n";
  t += "}\n";
  auto r = desde_caddyfile(t);
  ASSERT_TRUE(r);
  std::size_t elementos = 0;
  for (const m::Ruta& ruta : r->config.sites[0].routes) {
    elementos += 1 + ruta.match.not_.size() + ruta.match.all.size();
    EXPECT_LE(ruta.match.not_.size(), 10'000u);
  }
  // This count also includes one per route and the `all` entries, so it is held to twice the limit
  // instead of the limit itself.
  EXPECT_LE(elementos, 2 * kLimiteCondiciones);
  ASSERT_FALSE(r->sin_decir.empty());
  EXPECT_EQ(r->sin_decir.front().mensaje, "la traducción pasa de 500000 condiciones: esto queda afuera");
  EXPECT_GT(r->config.sites[0].routes.size(), 100u);  // those within the bound are kept
}

TEST(Hostil, DeepConditionsAreReportedNotOverflowed) {
  // A `not` chain on one line, a nested `not` block, and nested handles with conditions.
  std::string cadena = "a.pe {\n@m";
  // Half a million nested negations would exhaust the stack if each one cost a recursive call, so
  // the depth has to be cut before the chain is followed.
  for (int i = 0; i < 500'000; ++i) cadena += " not";
  cadena += " path /a\nrespond @m 204\n}\n";
  auto r = desde_caddyfile(cadena);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sin_decir.at(0), (NoDicho{2, "matcher «not» anidado a más de 60 niveles"}));
  importa_acotado(cadena);

  std::string bloques = "a.pe {\n@m {\n";
  for (int i = 0; i < 120; ++i) bloques += "not {\n";
  bloques += "path /a\n";
  for (int i = 0; i < 122; ++i) bloques += "}\n";
  bloques += "respond @m 204\n}\n";
  importa_acotado(bloques);

  std::string manejos = "a.pe {\n";
  // Each handle joins its own path to the condition it inherits, so 126 of them go past the 60
  // levels allowed. The 127 closing braces are these handles plus the site.
  for (int i = 0; i < 126; ++i) manejos += "handle /h" + std::to_string(i) + "/* {\n";
  manejos += "respond 204\n";
  for (int i = 0; i < 127; ++i) manejos += "}\n";
  auto h = desde_caddyfile(manejos);
  ASSERT_TRUE(h);
  ASSERT_FALSE(h->sin_decir.empty());
  EXPECT_EQ(h->sin_decir.front().mensaje, "condición anidada a más de 60 niveles: esto queda afuera");
  importa_acotado(manejos);
}

// Each use of @m copies its condition into a route: 2,000 uses of 2,000 paths would make 4,000,000
// copies from a short text. The limit must therefore count what is copied, and the routes past it
// are reported and left out.
TEST(Hostil, NamedMatchersUsedOverAndOverStayBounded) {
  std::string t = "a.pe {\n@m {\n";
  for (int i = 0; i < 2'000; ++i) t += "path /p" + std::to_string(i) + "\n";
  t += "}\n";
  for (int i = 0; i < 2'000; ++i) t += "respond @m " + std::to_string(200 + i % 100) + "\n";
  t += "}\n";
  auto r = desde_caddyfile(t);
  ASSERT_TRUE(r);
  EXPECT_LT(r->config.sites[0].routes.size(), 2'000u);
  EXPECT_FALSE(r->sin_decir.empty());
}

TEST(Hostil, RandomAndMutatedTextNeverCrashes) {
  std::vector<std::string> semillas = {
      "{\nadmin off\nemail a@b.pe\n}\n(c) {\nheader X 1\nimport c\n}\n"
      "a.pe, http://b.pe:8080 {\nimport c\nroot * /srv\n@m {\nnot path /x\nremote_ip private_ranges\n}\n"
      "handle_path /s/* {\nfile_server browse\n}\nhandle @m {\nreverse_proxy :9000 {\nlb_policy first\n}\n}\n"
      "try_files {path} /i.html\nredir /v /n 301\nlog {\noutput file /l/a.log {\nroll_size 5MiB\n}\n}\n"
      "route {\nrespond \"x\" 404\n}\n}\n",
      "a.pe\nrespond `crudo\n#` 200\nheader -Server\n",
  };
  for (const auto& e : std::filesystem::directory_iterator(FIXTURES_DIR))
    if (e.path().extension() == ".caddyfile") semillas.push_back(base::prueba::leer_todo(e.path()));
  // The fixed seed makes the generator repeat its sequence on every run. The order in which the
  // folder lists its fixtures is unspecified, though, so the same round may start from another
  // seed text on another machine.
  std::mt19937 azar(20261213);
  auto byte = [&] { return static_cast<char>(azar() % 256); };
  const std::string simbolos = "{}\"`\\#\n \t@/*:,()";
  for (int vuelta = 0; vuelta < 3'000; ++vuelta) {
    std::string t = semillas[vuelta % semillas.size()];
    const int cambios = 1 + static_cast<int>(azar() % 8);
    for (int k = 0; k < cambios; ++k) {
      // The extra position is the end of the text, where an insertion is valid. Erasing and
      // overwriting need an existing byte, hence their own check of `pos`.
      const std::size_t pos = azar() % (t.size() + 1);
      switch (azar() % 4) {
        case 0: t.insert(pos, 1, simbolos[azar() % simbolos.size()]); break;
        case 1: if (pos < t.size()) t.erase(pos, 1 + azar() % 4); break;
        case 2: if (pos < t.size()) t[pos] = byte(); break;
        // The text must not be empty here, or `% t.size()` divides by zero. Seven earlier erasures
        // can take 28 bytes, so a seed has to be longer than that; the shorter literal above has
        // 42.
        default: t.insert(pos, t.substr(azar() % t.size(), azar() % 40)); break;
      }
    }
    importa_acotado(t);
  }
  for (int vuelta = 0; vuelta < 500; ++vuelta) {
    std::string t(azar() % 512, '\0');
    // Odd rounds use arbitrary bytes, mostly invalid UTF-8. Even rounds draw from the syntax
    // characters alone, which give far more quotes, braces and escapes to the reader. A length of
    // 0 is possible, so empty text is covered too.
    for (char& c : t) c = vuelta % 2 ? byte() : simbolos[azar() % simbolos.size()];
    importa_acotado(t);
  }
}

TEST(Hostil, HugeInputEndsBounded) {
  // These cover one huge complete argument (10 MiB), a quote left open for 1 MiB, and 100,000
  // opening braces without a close.
  importa_acotado("a.pe {\nrespond " + std::string(10 << 20, 'x') + "\n}\n");
  importa_acotado("a.pe {\nrespond \"" + std::string(1 << 20, 'x'));
  importa_acotado("a.pe {\n" + std::string(100'000, '{'));
  std::string hondo = "a.pe {\n";
  for (int i = 0; i < 100'000; ++i) hondo += "route {\n";
  importa_acotado(hondo);
  auto cuatro = desde_caddyfile("(s) {\nimport s\nimport s\nimport s\nimport s\n}\na.pe {\nimport s\n}\n");
  ASSERT_FALSE(cuatro);
  EXPECT_EQ(cuatro.error().linea, 8u);
  // One large snippet imported many times: bounded by the bytes it would copy.
  std::string grande = "(s) {\nrespond " + std::string(1 << 20, 'x') + "\n}\na.pe {\n";
  for (int i = 0; i < 100'000; ++i) grande += "import s\n";
  auto copiado = desde_caddyfile(grande + "}\n");
  ASSERT_FALSE(copiado);
  EXPECT_EQ(copiado.error().linea, 4u + 64u);
}

}  // namespace
}  // namespace keldo_importar
