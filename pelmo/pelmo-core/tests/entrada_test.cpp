/*
 * Checks how an entry file is cut into a TOML header and a body, how a version is written back to
 * that form, and how a header is read into a version. The table of varied versions feeds two round
 * trips: one has Python's tomllib judge the written files, the other sends them through partir,
 * lectura::tabla and leer_cabecera and compares field by field. The remaining tests cover refused
 * header values, unsafe slugs and the lookup of a field across languages.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ayuda.hpp"
#include "cabecera.hpp"
#include "lectura_toml.hpp"
#include "pelmo_core/carpeta.hpp"

namespace pelmo_core::carpeta {
namespace {

using modelo::Estado;
using modelo::FechaHora;
using modelo::Forma;
using modelo::Lista;
using modelo::Tabla;
using modelo::Valor;
using modelo::Version;

// The opening marker must be the very first thing after an optional byte order mark, with nothing
// but a line ending behind it; a leading or trailing space gives no parts. The closing marker is
// looser: whatever follows it on its line goes to the body, so "+++ x" leaves " x". The cut does
// not parse TOML, so a line of three plus signs inside a multi-line string closes the header too.
TEST(Partir, SplitsFrontMatterFromBody) {
  struct Caso {
    std::string texto;
    std::optional<std::pair<std::string, std::string>> partes;
  };
  const Caso casos[] = {
      {"+++\n", std::nullopt},
      {"+++\n+++\nHola", std::pair{"", "Hola"}},
      {"+++\n+++Hola", std::pair{"", "Hola"}},
      {"+++\r\n+++\r\nHola", std::pair{"", "Hola"}},
      {"+++\r\na = 1\r\n+++\r\nHola\r\n", std::pair{"a = 1\r\n", "Hola\r\n"}},
      {"+++\na = 1\n+++ x\n", std::pair{"a = 1\n", " x\n"}},
      {"+++\na = \"\"\"\n+++\n\"\"\"\n+++\nB", std::pair{"a = \"\"\"\n", "\"\"\"\n+++\nB"}},
      {"\xEF\xBB\xBF+++\nslug = \"x\"\n+++\n", std::pair{"slug = \"x\"\n", ""}},
      {" +++\n+++\n", std::nullopt},
      {"+++ \n+++\n", std::nullopt},
      {"+++\na = 1\n", std::nullopt},
      {"Hola", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) {
    auto p = partir(c.texto);
    // This has to stop the test on a mismatch, because c.partes is dereferenced below on the
    // strength of p alone.
    ASSERT_EQ(p.has_value(), c.partes.has_value()) << c.texto;
    if (p) {
      EXPECT_EQ(p->cabecera, c.partes->first) << c.texto;
      EXPECT_EQ(p->cuerpo, c.partes->second) << c.texto;
    }
  }
}

TEST(Estado, FileWordsExactly) {
  EXPECT_EQ(modelo::estado_de("published"), Estado::Publicado);
  EXPECT_EQ(modelo::estado_de("draft"), Estado::Borrador);
  EXPECT_FALSE(modelo::estado_de("Published"));
  EXPECT_FALSE(modelo::estado_de(" draft"));
  EXPECT_EQ(modelo::palabra_de(Estado::Archivado), "archived");
}

// Leaves forma at its Markdown default, which texto_de does not write as a key.
Version version(std::string slug, std::string cuerpo, Tabla campos = {}) {
  Version v;
  v.slug = std::move(slug);
  v.cuerpo = std::move(cuerpo);
  v.campos = std::move(campos);
  return v;
}

// Reserved keys and fields come out merged in one alphabetical order. On a clash the field wins:
// the version's slug is "hola", but the field "pisado" is what gets written.
TEST(TextoDe, WritesReservedKeysThenFields) {
  EXPECT_EQ(*texto_de(version("hola", "Hola"), std::nullopt), "+++\nslug = \"hola\"\n+++\nHola");
  Version v = version("hola", "<p>x</p>\n", {{"title", "T"}, {"slug", "pisado"}});
  v.forma = Forma::Html;
  v.traducido_de = "0123456789abcdef";
  v.asistido = "robot";
  EXPECT_EQ(*texto_de(v, Estado::Revision),
            "+++\nassisted = \"robot\"\nform = \"html\"\nslug = \"pisado\"\nstate = \"review\"\ntitle = \"T\"\n"
            "translated_from = \"0123456789abcdef\"\n+++\n<p>x</p>\n");
  // What TOML cannot carry fails the write instead of losing the header.
  auto malo = texto_de(version("a", "", {{"title", std::string("\xC3")}}), std::nullopt);
  // A lone C3 byte opens a two-byte UTF-8 sequence that never ends, so the title is not valid
  // text.
  ASSERT_FALSE(malo.ok());
  EXPECT_STREQ(malo.error().id(), "pelmo-def-unwritable-field");
}

const std::vector<Version>& versiones_variadas() {
  static const std::vector<Version> vs = [] {
    std::vector<Version> out;
    out.push_back(version("hola", "Hola"));
    // The body's second line starts with three plus signs on purpose: once the header is closed,
    // such a line must stay in the body.
    out.push_back(version("con-todo", "Cuerpo\n+++ no\n", {
        {"title", "dice \"sí\" \\ \t ñ"},
        {"date", FechaHora{modelo::Fecha{2024, 2, 3}, std::nullopt, std::nullopt}},
        {"at", FechaHora{modelo::Fecha{1979, 5, 27}, modelo::Hora{7, 32, 1, 999999000}, std::int16_t{-420}}},
        {"local", FechaHora{modelo::Fecha{1979, 5, 27}, modelo::Hora{7, 32, 0, 0}, std::nullopt}},
        {"hora", FechaHora{std::nullopt, modelo::Hora{23, 59, 59, 0}, std::nullopt}},
        {"n", std::int64_t{-12}},
        {"precio", 12.5},
        {"grande", 1e300},
        {"inf", -INFINITY},
        {"ok", true},
        {"tags", Lista{"a", "b c"}},
        {"mezcla", Lista{Lista{std::int64_t{1}}, Tabla{{"x", "y"}}}},
        {"seo", Tabla{{"title", "S"}, {"deep", Tabla{{"k", false}}}}},
        {"variants", Lista{Tabla{{"sku", "a"}}, Tabla{{"sku", "b"}, {"stock", std::int64_t{3}}}}},
        {"clave con espacio", "v"},
        {"multi", "línea 1\nlínea 2\r\n"},
    }));
    Version html = version("h", "");
    html.forma = Forma::Html;
    html.asistido = "bot";
    out.push_back(html);
    return out;
  }();
  return vs;
}

// Appends v to out as JSON, calling itself for lists and tables. Floats and dates have no exact
// JSON counterpart, so they are wrapped in objects keyed "$float" and "$dt", which keeps them
// apart from integers and strings.
void json_de(const Valor& v, std::string& out) {
  auto texto = [&](std::string_view s) {
    out += '"';
    // The bytes are taken as unsigned so that those of "ñ" or "í" are not negative, which would
    // send them into the control character branch below.
    for (unsigned char c : s) {
      // The comma operator keeps both appends under the one if: a quote comes out as a backslash
      // and a quote.
      if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
      else if (c < 0x20) { char u[8]; std::snprintf(u, sizeof u, "\\u%04x", c); out += u; }
      else out += static_cast<char>(c);
    }
    out += '"';
  };
  // The number is worked out before the call even when hay is false, which is why each caller
  // guards its own access to a missing date or time.
  auto opcional = [&](bool hay, long n) { out += hay ? std::to_string(n) : "null"; };
  if (auto* s = v.como<std::string>()) texto(*s);
  else if (auto* n = v.como<std::int64_t>()) out += std::to_string(*n);
  else if (auto* b = v.como<bool>()) out += *b ? "true" : "false";
  else if (auto* d = v.como<double>()) {
    // to_chars gives the shortest digits that read back as the same double, such as 12.5, so no
    // precision is lost. Infinity goes out as a quoted word because JSON has no number for it.
    char buf[64];
    if (std::isinf(*d)) out += *d < 0 ? R"({"$float": "-inf"})" : R"({"$float": "inf"})";
    else out += std::string(R"({"$float": )") + std::string(buf, std::to_chars(buf, buf + 64, *d).ptr) + "}";
  } else if (auto* f = v.como<FechaHora>()) {
    // Eight places in fixed order: year, month, day, hour, minute, second, microsecond, offset in
    // minutes. A time alone, 23:59:59, becomes [null, null, null, 23, 59, 59, 0, null].
    out += R"({"$dt": [)";
    opcional(!!f->fecha, f->fecha ? f->fecha->anio : 0); out += ", ";
    opcional(!!f->fecha, f->fecha ? f->fecha->mes : 0); out += ", ";
    opcional(!!f->fecha, f->fecha ? f->fecha->dia : 0); out += ", ";
    opcional(!!f->hora, f->hora ? f->hora->hora : 0); out += ", ";
    opcional(!!f->hora, f->hora ? f->hora->minuto : 0); out += ", ";
    opcional(!!f->hora, f->hora ? f->hora->segundo : 0); out += ", ";
    // Nanoseconds are cut to microseconds, the finest step of Python's datetime. The sample value
    // 999999000 divides evenly into 999999, so nothing is lost in the comparison.
    opcional(!!f->hora, f->hora ? f->hora->nanosegundo / 1000 : 0); out += ", ";
    // The flag keeps an offset of 0 apart from no offset, which is written as null.
    opcional(!!f->desfase_minutos, f->desfase_minutos.value_or(0)); out += "]}";
  } else if (auto* l = v.como<Lista>()) {
    out += '[';
    for (std::size_t i = 0; i < l->size(); ++i) { if (i) out += ", "; json_de((*l)[i], out); }
    out += ']';
  } else if (auto* t = v.como<Tabla>()) {
    out += '{';
    bool primero = true;
    for (const auto& [k, e] : *t) { if (!primero) out += ", "; primero = false; texto(k); out += ": "; json_de(e, out); }
    out += '}';
  }
}

// What the written header must hold, as a table.
Tabla cabecera_esperada(const Version& v, std::optional<Estado> estado) {
  Tabla t = v.campos;
  // The slug replaces a field of the same name here, whereas texto_de lets the field win. The two
  // agree as long as no version in versiones_variadas has a field named like a reserved key.
  t["slug"] = v.slug;
  if (estado) t["state"] = std::string(modelo::palabra_de(*estado));
  // Only HTML is named in a header; a Markdown version has no form key at all.
  if (v.forma == Forma::Html) t["form"] = "html";
  if (v.traducido_de) t["translated_from"] = *v.traducido_de;
  if (v.asistido) t["assisted"] = *v.asistido;
  return t;
}

// For each version a numbered .md file and a .json file with the expected header and body are
// written side by side. The script then gets the folder, and its exit status is the verdict.
TEST(TextoDe, PythonTomllibReadsBackTheSameValues) {
  // A machine without python3, or with one lacking tomllib, skips the test instead of failing it.
  if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 with tomllib missing";
  prueba::CarpetaTemporal tmp;
  int n = 0;
  for (const Version& v : versiones_variadas()) {
    std::optional<Estado> estado = n % 2 ? std::optional(Estado::Publicado) : std::nullopt;
    prueba::escribir(tmp.ruta() / (std::to_string(n) + ".md"), *texto_de(v, estado));
    std::string json = R"({"cabecera": )";
    json_de(cabecera_esperada(v, estado), json);
    json += R"(, "cuerpo": )";
    // The body string converts to a Valor here, so it gets the same escaping as the header's
    // strings.
    json_de(v.cuerpo, json);
    json += "}";
    prueba::escribir(tmp.ruta() / (std::to_string(n) + ".json"), json);
    ++n;
  }
  std::string orden = std::string("python3 ") + FIXTURES_DIR + "/../tomllib_igual.py " + tmp.ruta().string();
  EXPECT_EQ(std::system(orden.c_str()), 0);
}

TEST(TextoDe, OwnReaderReadsBackTheSameVersion) {
  for (const Version& v : versiones_variadas()) {
    for (auto estado : {std::optional<Estado>(), std::optional(Estado::Aprobado)}) {
      std::string texto = *texto_de(v, estado);
      auto partes = partir(texto);
      ASSERT_TRUE(partes);
      auto tabla = lectura::tabla(partes->cabecera);
      ASSERT_TRUE(tabla.ok()) << tabla.error();
      Version leida;
      // A slug that differs from all the written ones, so the comparison below proves that the
      // value came from the header and is not a leftover.
      leida.slug = "clave";
      Cabecera c = leer_cabecera(std::move(*tabla), leida);
      leida.cuerpo = std::string(partes->cuerpo);
      EXPECT_TRUE(c.hallazgos.empty());
      EXPECT_EQ(c.estado, estado);
      EXPECT_EQ(leida.slug, v.slug);
      EXPECT_EQ(leida.forma, v.forma);
      EXPECT_EQ(leida.traducido_de, v.traducido_de);
      EXPECT_EQ(leida.asistido, v.asistido);
      EXPECT_EQ(leida.cuerpo, v.cuerpo);
      // Equal sizes show that the reserved keys were taken out of the table and not left among the
      // fields. Together with the lookup of each key below, this rules out both extra and missing
      // fields.
      EXPECT_EQ(leida.campos.size(), v.campos.size());
      for (const auto& [k, valor] : v.campos) {
        if (auto* d = valor.como<double>(); d && std::isnan(*d)) continue;
        // Values are compared through their one-line text, which also gives a readable failure.
        EXPECT_EQ(modelo::en_linea(leida.campos.at(k)), modelo::en_linea(valor)) << k;
      }
    }
  }
}

// A refused value yields a finding and leaves the version's earlier value in place, and reading
// goes on with the other keys. An unknown key such as date becomes a field with its TOML type
// kept.
TEST(Cabecera, RefusedValuesAreLeftOutWithTheirKey) {
  auto tabla = lectura::tabla("slug = 3\nstate = \"Published\"\nform = \"HTML\"\nassisted = true\n"
                              "translated_from = \"abc\"\ndate = 2024-01-02\n");
  ASSERT_TRUE(tabla.ok());
  Version v;
  v.slug = "hola";
  Cabecera c = leer_cabecera(std::move(*tabla), v);
  std::vector<std::string> vistos;
  for (const auto& [campo, m] : c.hallazgos) vistos.push_back(campo + " " + m.id());
  // Findings come in alphabetical order of key, not in file order, where slug stands first and
  // assisted fourth. The check on the last finding below relies on this to reach state.
  EXPECT_EQ(vistos, (std::vector<std::string>{"assisted pelmo-def-wrong-kind", "form pelmo-def-wrong-kind",
                                               "slug pelmo-def-wrong-kind", "state pelmo-def-bad-state"}));
  EXPECT_EQ(*c.hallazgos.back().second.arg("state"), "Published");
  EXPECT_EQ(v.slug, "hola");
  EXPECT_EQ(v.forma, Forma::Markdown);
  EXPECT_FALSE(c.estado);
  EXPECT_EQ(v.traducido_de, "abc");
  ASSERT_TRUE(v.campos.contains("date"));
  EXPECT_TRUE(v.campos.at("date").es<FechaHora>());
}

// Refused are parent steps, absolute paths, empty or "." segments, backslashes and the empty
// string. Each gives exactly one finding and leaves the slug as it was. A plain slash between
// names is allowed, so a slug may lie in subfolders.
TEST(Cabecera, SlugThatCouldLeaveTheOutputFolderIsRefused) {
  for (const char* slug : {"../x", "a/../../b", "/abs", "a//b", ".", "a\\b", "", "x/."}) {
    Tabla t{{"slug", slug}};
    Version v;
    v.slug = "clave";
    Cabecera c = leer_cabecera(std::move(t), v);
    ASSERT_EQ(c.hallazgos.size(), 1u) << slug;
    EXPECT_STREQ(c.hallazgos[0].second.id(), "pelmo-def-unsafe-path") << slug;
    EXPECT_EQ(v.slug, "clave") << slug;
  }
  Tabla t{{"slug", "2024/hola-mundo"}};
  Version v;
  EXPECT_TRUE(leer_cabecera(std::move(t), v).hallazgos.empty());
  EXPECT_EQ(v.slug, "2024/hola-mundo");
}

// "es" is listed first and serves as the base. "en" has its own title but takes the price from
// "es", and "fr", which has no version, takes the title from there as well. The slug is not a
// field, so asking for it gives null.
TEST(Entrada, FieldFallsBackToTheBaseLanguage) {
  modelo::Sitio s;
  s.languages = {{"es", false, std::nullopt}, {"en", false, std::nullopt}};
  modelo::Entrada e;
  e.versiones["es"] = version("a", "", {{"title", "Hola"}, {"price", std::int64_t{3}}});
  e.versiones["en"] = version("a", "", {{"title", "Hello"}});
  EXPECT_EQ(*e.campo("en", "title", s)->como<std::string>(), "Hello");
  EXPECT_EQ(*e.campo("en", "price", s)->como<std::int64_t>(), 3);
  EXPECT_EQ(*e.campo("fr", "title", s)->como<std::string>(), "Hola");
  EXPECT_EQ(e.campo("en", "slug", s), nullptr);
}

}  // namespace
}  // namespace pelmo_core::carpeta
