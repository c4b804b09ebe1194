// Form submissions: which records a site sees, their field columns, the page and the CSV
// export (read back by python3's csv module), and the cell rule every export shares.
#include "pelmo_panel/envios.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "pedido_prueba.hpp"
#include "pelmo_panel/csv.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using keldo_core::funcion::Almacen;

// Goes through string_view, so values may hold non-ASCII bytes. If a key is given twice, the later
// value replaces the earlier one.
Almacen almacen(std::initializer_list<std::pair<std::string_view, std::string_view>> entradas) {
  Almacen a;
  for (const auto& [k, v] : entradas) a[base::Bytes(k.begin(), k.end())] = base::Bytes(v.begin(), v.end());
  return a;
}

// Two rules are checked together. A cell starting with =, +, -, @, tab or CR gets a leading
// apostrophe, and a cell holding a comma, quote, CR or LF is quoted with inner quotes doubled. The
// apostrophe belongs to the content, so it lands inside the quotes: "\rx" needs both, "\tx" only
// the apostrophe, and "a=b" neither, because its = is not first.
TEST(CeldaCsv, QuotesWhatSplitsACellAndDisarmsFormulas) {
  struct Caso {
    std::string_view entrada, salida;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", ""},
           {"Ana María", "Ana María"},
           {"a,b", "\"a,b\""},
           {"di \"hola\"", "\"di \"\"hola\"\"\""},
           {"l1\nl2", "\"l1\nl2\""},
           {"l1\rl2", "\"l1\rl2\""},
           {"=1+1", "'=1+1"},
           {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
           {"+51 999", "'+51 999"},
           {"-3", "'-3"},
           {"@SUM(A1)", "'@SUM(A1)"},
           {"\tx", "'\tx"},
           {"\rx", "\"'\rx\""},
           {"a=b", "a=b"},
       }) {
    EXPECT_EQ(celda_csv(c.entrada), c.salida) << c.entrada;
  }
}

// A record counts when its key starts with "registro/", its value is a JSON object, and its
// "sitio" equals the host in any letter case. A missing or non-text "sitio" also passes, so
// records 3 and 4 of the second case are listed for t.pe.
TEST(EnviosDe, SelectionColumnsAndOrder) {
  struct Caso {
    const char* nombre;
    Almacen almacen;
    // An empty host turns the site filter off.
    std::string host;
    std::vector<std::string> fechas;  // fecha_utc of the records, in the order given
    // Holds only the form's own fields: sitio, pagina and fecha_utc never become columns here.
    std::vector<std::string> columnas;
  };
  for (const Caso& c : std::vector<Caso>{
           {"no registro/ keys", almacen({{"otra/1", R"({"fecha_utc":"a"})"}, {"registro", R"({"fecha_utc":"b"})"}}),
            "t.pe", {}, {}},
           {"host in capitals, another host, no sitio",
            almacen({{"registro/1", R"({"sitio":"T.PE","fecha_utc":"1"})"},
                     {"registro/2", R"({"sitio":"otro.pe","fecha_utc":"2"})"},
                     {"registro/3", R"({"fecha_utc":"3"})"},
                     {"registro/4", R"({"sitio":7,"fecha_utc":"4"})"}}),
            "t.pe", {"4", "3", "1"}, {}},
           {"a www. host is kept whole",
            almacen({{"registro/1", R"({"sitio":"t.pe","fecha_utc":"1"})"},
                     {"registro/2", R"({"sitio":"www.t.pe","fecha_utc":"2"})"}}),
            "www.t.pe", {"2"}, {}},
           {"no host: every record",
            almacen({{"registro/1", R"({"sitio":"a.pe","fecha_utc":"1"})"},
                     {"registro/2", R"({"sitio":"b.pe","fecha_utc":"2"})"}}),
            "", {"2", "1"}, {}},
           {"columns by first appearance in the text",
            almacen({{"registro/1", R"({"nombre":"a","correo":"b","pagina":"/c"})"},
                     {"registro/2", R"({"tel":"1", "correo":"x"})"}}),
            "", {"", ""}, {"nombre", "correo", "tel"}},
           {"escaped names follow, by bytes",
            almacen({{"registro/1", R"({"z":1,"\u0062":2,"\u0061":3})"}}), "", {""}, {"z", "a", "b"}},
           {"values that are no object are skipped",
            almacen({{"registro/1", "[1]"}, {"registro/2", "{"}, {"registro/3", "\"x\""},
                     {"registro/4", R"({"fecha_utc":"4"})"}}),
            "", {"4"}, {}},
           {"greater key first",
            almacen({{"registro/a", R"({"fecha_utc":"a"})"}, {"registro/b", R"({"fecha_utc":"b"})"},
                     {std::string_view("registro/\xff", 10), R"({"fecha_utc":"ff"})"}}),
            "", {"ff", "b", "a"}, {}},
       }) {
    const Envios e = envios_de(c.almacen, c.host);
    std::vector<std::string> fechas;
    // A record without the field is looked up as null, and the table expects an empty string for
    // it.
    for (const auto& r : e.registros) fechas.push_back(texto(r.contains("fecha_utc") ? &r["fecha_utc"] : nullptr));
    EXPECT_EQ(fechas, c.fechas) << c.nombre;
    EXPECT_EQ(e.columnas, c.columnas) << c.nombre;
  }
}

// Each test gets its own temporary folder with a site at t.pe. Call guardar to put a store where
// panel() will point the configuration; leaving it out is how a missing store is tested.
class EnviosPagina : public ::testing::Test {
 protected:
  void SetUp() override { prueba::sitio(tmp_, "https://t.pe/"); }
  void guardar(const Almacen& a) {
    auto bytes = keldo_core::funcion::codificar_almacen(a);
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep the
    // dereference below from running.
    ASSERT_TRUE(bytes);
    tmp_.escribir("forms.kv", base::como_texto(*bytes));
  }
  std::shared_ptr<Panel> panel() {
    return prueba::panel(tmp_, [&](Config& c) { c.kv_formularios = tmp_.ruta() / "forms.kv"; });
  }
  // Each row of a CSV text as python3's csv module reads it, cells joined by "|".
  std::string por_python(const std::string& csv) {
    const fs::path f = tmp_.escribir("export.csv", csv);
    // The \n is a real line break inside the shell's single quotes, needed because Python does not
    // accept a for loop after a semicolon. utf-8-sig drops the byte order mark, which would
    // otherwise stick to the first header, and newline="" leaves line breaks inside quoted cells
    // to the csv module.
    const std::string orden = "python3 -c 'import csv,sys\nfor r in csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", "
                              "newline=\"\")): print(\"|\".join(r))' " + f.string();
    std::string salida;
    FILE* p = ::popen(orden.c_str(), "r");
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) salida.append(b, n);
    // pclose gives the exit status, so a Python error fails the test even if some rows were
    // printed.
    EXPECT_EQ(::pclose(p), 0);
    return salida;
  }
  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(EnviosPagina, RefusalsAndUnreadableStores) {
  // With no store configured the address does not exist at all, for the page and the export alike.
  auto sin = prueba::panel(tmp_, [](Config&) {});
  EXPECT_EQ(prueba::get(*sin, "/_/forms").estado, 404);
  EXPECT_EQ(prueba::get(*sin, "/_/forms?csv=1").estado, 404);
  auto p = panel();
  const auto autor = prueba::get(*p, "/_/forms", auth::Rol::Autor);
  EXPECT_EQ(autor.estado, 403);
  EXPECT_NE(autor.cuerpo.find("<p class=error>You are not allowed to do this</p>"), std::string::npos);
  // A store that cannot be read answers with the HTML error page and status 200 even when the CSV
  // was asked for, so nobody downloads an error as data.
  for (const std::string_view destino : {"/_/forms", "/_/forms?csv"}) {
    const auto falta = prueba::get(*p, destino);
    EXPECT_EQ(falta.estado, 200);
    EXPECT_NE(falta.cuerpo.find("<p class=error>The submissions store could not be read (" +
                                (tmp_.ruta() / "forms.kv").string() + "): No such file or directory</p>"),
              std::string::npos)
        << falta.cuerpo;
  }
  tmp_.escribir("forms.kv", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff");
  EXPECT_NE(prueba::get(*p, "/_/forms?csv=1").cuerpo.find("<p class=error>The submissions store could not be read"),
            std::string::npos);
}

TEST_F(EnviosPagina, PageEscapesEveryTextAndLinksOnlyPathsOfTheSite) {
  // The second record has no "sitio" and is still listed. The fields cover markup in text, a quote
  // bound for an attribute, a number, a list and a null.
  guardar(almacen({
      {"registro/1", R"({"sitio":"t.pe","pagina":"/contacto.html","titulo":"Con\"tacto","fecha_utc":"2026-12-01 10:00:00",)"
                     R"("formulario":"<i>contacto</i>","nombre":"<script>x</script>","edad":41,"temas":["a","b"],"nota":null})"},
      {"registro/2", R"({"pagina":"relativa.html","fecha_utc":"2026-12-02","formulario":"f"})"},
  }));
  auto p = panel();
  const auto r = prueba::get(*p, "/_/forms");
  ASSERT_EQ(r.estado, 200);
  const std::string& b = r.cuerpo;
  EXPECT_NE(b.find("<h1>Form submissions: 2</h1>"), std::string::npos) << b;
  EXPECT_NE(b.find("<a href=\"/_/forms?csv=1\">Download as CSV</a>"), std::string::npos);
  // fecha_utc and pagina fill the two fixed columns, formulario goes under the page and titulo
  // into the link's title, so only the other four fields get headers. nota keeps its column
  // although its one value is null.
  EXPECT_NE(b.find("<table class=envios><tr><th>When (UTC)</th><th>Page</th><th>nombre</th><th>edad</th><th>temas</th>"
                   "<th>nota</th></tr>"),
            std::string::npos)
      << b;
  // Newest first; a relative page is text, the site's page a link; numbers and lists as JSON.
  EXPECT_LT(b.find("2026-12-02"), b.find("2026-12-01"));
  EXPECT_NE(b.find("<td>relativa.html<br><small>f</small></td>"), std::string::npos) << b;
  EXPECT_NE(b.find("<a href=\"https://t.pe/contacto.html\" title=\"Con&quot;tacto\" target=_blank>/contacto.html</a>"
                   "<br><small>&lt;i&gt;contacto&lt;/i&gt;</small>"),
            std::string::npos)
      << b;
  // Text is shown without JSON quotes, while a list is written as JSON first and escaped
  // afterwards, which turns its quotes into &quot;.
  EXPECT_NE(b.find("<td>&lt;script&gt;x&lt;/script&gt;</td><td>41</td><td>[&quot;a&quot;,&quot;b&quot;]</td><td></td>"),
            std::string::npos)
      << b;
  EXPECT_EQ(b.find("<script>"), std::string::npos);
}

TEST_F(EnviosPagina, NoSubmissionsIsAHeadingAndANoteAndAHeaderOnlyExport) {
  // The store is readable and not empty, but its only key lacks the "registro/" prefix, so this is
  // zero submissions and not a read error.
  guardar(almacen({{"sesion/1", "{}"}}));
  auto p = panel();
  const auto r = prueba::get(*p, "/_/forms");
  EXPECT_NE(r.cuerpo.find("<h1>Form submissions: 0</h1><p>No submission has arrived yet.</p>"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("<table"), std::string::npos);
  // An empty csv value still selects the export.
  const auto csv = prueba::get(*p, "/_/forms?csv=");
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows, and the f of fecha_utc would be read as part of \xBF.
  EXPECT_EQ(csv.cuerpo, "\xEF\xBB\xBF" "fecha_utc,pagina,formulario\n");
}

TEST_F(EnviosPagina, ExportReadsBackWithPythonsCsv) {
  // The second value needs the j delimiter, since its text contains )" and would end a plain raw
  // string early.
  guardar(almacen({
      {"registro/1", R"({"sitio":"t.pe","pagina":"/c.html","fecha_utc":"1","formulario":"c","nombre":"Ana, \"la\" de\nlejos","n":3})"},
      {"registro/2", R"j({"sitio":"T.PE","fecha_utc":"2","formulario":"c","nombre":"=HYPERLINK(\"http://x\",\"y\")","v":null})j"},
      {"registro/3", R"({"sitio":"otro.pe","fecha_utc":"3","nombre":"no"})"},
  }));
  auto p = panel();
  const auto r = prueba::get(*p, "/_/forms?csv=1");
  ASSERT_EQ(r.estado, 200);
  // Compared as a list, so the order of the headers matters and an extra one fails. The file name
  // carries the site's host.
  EXPECT_EQ(r.cabeceras, (std::vector<std::pair<std::string, std::string>>{
                             {"content-type", "text/csv; charset=utf-8"},
                             {"cache-control", "no-store"},
                             {"content-disposition", "attachment; filename=\"forms-t.pe.csv\""}}));
  EXPECT_TRUE(r.cuerpo.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(r.cuerpo.ends_with("\n"));
  // registro/3 belongs to another host and is gone. In the row of registro/2 the missing pagina
  // and n and the null v all read back as empty cells, and the apostrophe survives because it is
  // cell content, not CSV syntax.
  EXPECT_EQ(por_python(r.cuerpo),
            "fecha_utc|pagina|formulario|nombre|n|v\n"
            "2||c|'=HYPERLINK(\"http://x\",\"y\")||\n"
            "1|/c.html|c|Ana, \"la\" de\nlejos|3|\n");
}

TEST_F(EnviosPagina, AnUnreadableSiteListsEveryRecordAndNamesTheFileSite) {
  guardar(almacen({{"registro/1", R"({"sitio":"a.pe","pagina":"/x.html"})"}, {"registro/2", R"({"sitio":"b.pe"})"}}));
  // Without this file there is no host to filter by and no address to build links from, so both
  // sites' records appear and /x.html is plain text.
  fs::remove(tmp_.ruta() / "site" / "pelmo.toml");
  auto p = panel();
  EXPECT_NE(prueba::get(*p, "/_/forms").cuerpo.find("<td>/x.html<br>"), std::string::npos);
  const auto r = prueba::get(*p, "/_/forms?csv=1");
  EXPECT_EQ(r.cabecera("content-disposition"), "attachment; filename=\"forms-site.csv\"");
  // One header line and two records; no cell here contains a line break that would upset the
  // count.
  EXPECT_EQ(std::count(r.cuerpo.begin(), r.cuerpo.end(), '\n'), 3);
}

TEST_F(EnviosPagina, AControlCharacterInTheFileNameDropsOnlyThatHeader) {
  // Replaces the site written by SetUp. The doubled backslash passes on the escape as text, so the
  // control character appears only once the site's settings are parsed.
  prueba::sitio(tmp_, "https://t\\u0001x.pe/");
  // No "sitio", so the record is listed whatever the odd host turns out to be.
  guardar(almacen({{"registro/1", R"({"fecha_utc":"1"})"}}));
  auto p = panel();
  const auto r = prueba::get(*p, "/_/forms?csv=1");
  EXPECT_EQ(r.estado, 200);
  EXPECT_FALSE(r.cabecera("content-disposition"));
  EXPECT_EQ(r.cabecera("content-type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(r.cuerpo.ends_with("fecha_utc,pagina,formulario\n1,,\n"));
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

// Random and cut "registro/" values: skipped or listed, never a fault (run under the sanitizers).
TEST(EnviosDe, RandomValuesNeverFault) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937_64 azar(67);
  const std::string bueno = R"({"sitio":"t.pe","pagina":"/c.html","nombre":"Añ\u00f1a","n":[1,{"x":null}],"\"q\"":2})";
  for (int i = 0; i < 500; ++i) {
    // The + 1 allows every length from empty to the whole text, so an uncut value can also come
    // up.
    std::string v = bueno.substr(0, azar() % (bueno.size() + 1));
    // Overwrites none, one or two bytes in turn. The check for empty avoids a modulo by zero when
    // the cut left nothing.
    for (int j = 0; j < i % 3; ++j)
      if (!v.empty()) v[azar() % v.size()] = static_cast<char>(azar());
    // The intact second record matches both hosts used below, so there are columns to walk even
    // when the damaged one is skipped.
    const Almacen a = almacen({{"registro/1", v}, {"registro/2", bueno}});
    const Envios e = envios_de(a, i % 2 ? "t.pe" : "");
    // Sends every cell through the same text and CSV steps as an export. The results are dropped
    // because only finishing without a fault matters.
    for (const auto& r : e.registros)
      for (const auto& c : e.columnas) (void)celda_csv(texto(r.contains(c) ? &r[c] : nullptr));
  }
}

}  // namespace
}  // namespace pelmo_panel
