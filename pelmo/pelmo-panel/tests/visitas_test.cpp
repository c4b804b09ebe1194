// Visit counting: the pieces of the log that are read, their text (gzip included), the site's
// records with the piece cache, the count, and the page that shows it.
#include "pelmo_panel/visitas.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <thread>

#include "pedido_prueba.hpp"

namespace pelmo_panel::visitas {
namespace {

namespace fs = std::filesystem;
using foreign_weblog::Acceso;
using std::chrono::hours;

constexpr std::int64_t kDia = 86400;
constexpr std::int64_t k2026 = 1767225600;  // 2026-01-01T00:00:00Z

// Window bits 15 + 16 make zlib write a gzip header and trailer instead of its own. One call gives
// one complete member, so tests can join results to build files of several members.
std::string gzip(std::string_view texto) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The whole text goes through a single deflate call, so the buffer must hold the worst case up
  // front; with too little room Z_FINISH would not return Z_STREAM_END.
  std::string salida(deflateBound(&z, texto.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = static_cast<uInt>(texto.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the worst-case buffer to the bytes written. Left in place, the zeros after the trailer
  // would make the piece a different file from the one meant.
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

// One keldo JSON log line.
std::string linea(std::string_view host, std::string_view uri, std::int64_t ts, std::string_view ip = "192.0.2.1",
                  std::string_view agente = "Mozilla/5.0", int estado = 200, std::string_view metodo = "GET") {
  // The arguments are pasted into the JSON without escaping, so a quote or a backslash in one
  // would make the line unreadable. The fraction .25 gives the timestamp the non-integer form that
  // the reader has to accept.
  return R"({"logger":"http.log.access.log0","ts":)" + std::to_string(ts) + R"(.25,"request":{"remote_ip":")" + std::string(ip) + R"(","method":")" +
         std::string(metodo) + R"(","host":")" + std::string(host) + R"(","uri":")" + std::string(uri) +
         R"(","headers":{"User-Agent":[")" + std::string(agente) + R"("]}},"status":)" + std::to_string(estado) + "}\n";
}

// Builds a record directly, without the log parser. The defaults describe a view that counts (GET,
// 200, a browser agent, no referrer), so a test case states just what it changes.
Acceso acceso(std::optional<std::string> host, std::string ruta, std::int64_t ts = k2026, std::string ip = "192.0.2.1",
              std::uint16_t estado = 200, std::string metodo = "GET", std::optional<std::string> referer = {},
              std::optional<std::string> agente = std::string("Mozilla/5.0")) {
  Acceso a;
  a.ts = ts;
  a.host = std::move(host);
  a.ruta = std::move(ruta);
  a.ip = std::move(ip);
  a.estado = estado;
  a.metodo = std::move(metodo);
  a.referer = std::move(referer);
  a.agente = std::move(agente);
  return a;
}

// Wraps the records as a single part, the shape that contar takes, with the number of unreadable
// lines beside it.
Accesos de(std::vector<Acceso> v, std::uint64_t ilegibles = 0) {
  return {{std::make_shared<const std::vector<Acceso>>(std::move(v))}, ilegibles};
}

TEST(Dia, ProlepticGregorianUtcDays) {
  // The cases sit on both sides of day boundaries. -1 must round down to 1969-12-31, where
  // division truncating toward zero would give 1970-01-01; 2000-02-29 exists because 2000 is
  // divisible by 400; the last two are the ends of the four-digit years.
  for (const auto& [s, d] : std::initializer_list<std::pair<std::int64_t, std::string_view>>{
           {0, "1970-01-01"},
           {86399, "1970-01-01"},
           {86400, "1970-01-02"},
           {-1, "1969-12-31"},
           {951782400, "2000-02-29"},
           {k2026 - 1, "2025-12-31"},
           {k2026, "2026-01-01"},
           {253402300799, "9999-12-31"},
           {-62135596800, "0001-01-01"},
       }) {
    EXPECT_EQ(dia(s), d) << s;
  }
}

TEST(Contar, WhatCountsAsAViewOfTheSite) {
  struct Caso {
    const char* nombre;
    Acceso a;
    std::uint64_t vistas, robots;
  };
  for (const Caso& c : std::vector<Caso>{
           {"the site, /", acceso("t.pe", "/"), 1, 0},
           {"www. and capitals", acceso("WWW.T.Pe", "/a/"), 1, 0},
           {"a port as the client wrote it", acceso("t.pe:8080", "/"), 1, 0},
           {"www. and a port", acceso("www.t.pe:443", "/"), 1, 0},
           {"a trailing dot", acceso("t.pe.", "/"), 1, 0},
           {"another site", acceso("otro.pe", "/"), 0, 0},
           {"a look-alike", acceso("xt.pe", "/"), 0, 0},
           {"www.www.", acceso("www.www.t.pe", "/"), 0, 0},
           {"no host", acceso(std::nullopt, "/"), 0, 0},
           {"/_ paths", acceso("t.pe", "/_/forms/"), 0, 0},
           {"/_x.html", acceso("t.pe", "/_x.html"), 0, 0},
           {"304 of .html", acceso("t.pe", "/a.html", k2026, "1", 304), 1, 0},
           {"299", acceso("t.pe", "/a.html", k2026, "1", 299), 1, 0},
           {"301", acceso("t.pe", "/a.html", k2026, "1", 301), 0, 0},
           {"404", acceso("t.pe", "/", k2026, "1", 404), 0, 0},
           {"HEAD", acceso("t.pe", "/", k2026, "1", 200, "HEAD"), 0, 0},
           {"get", acceso("t.pe", "/", k2026, "1", 200, "get"), 0, 0},
           {".xml", acceso("t.pe", "/feed.xml"), 0, 0},
           {".HTML", acceso("t.pe", "/A.HTML"), 0, 0},
           {"a robot of the site", acceso("t.pe", "/", k2026, "1", 200, "GET", {}, "Googlebot/2.1"), 0, 1},
           {"a robot's HEAD of a feed", acceso("t.pe", "/f.xml", k2026, "1", 200, "HEAD", {}, "curl/8 bot"), 0, 1},
           {"another site's robot", acceso("otro.pe", "/", k2026, "1", 200, "GET", {}, "Googlebot/2.1"), 0, 0},
           {"before the window", acceso("t.pe", "/", k2026 - 1), 0, 0},
           {"a robot before the window", acceso("t.pe", "/", k2026 - 1, "1", 200, "GET", {}, "Googlebot"), 0, 0},
       }) {
    // The window starts at k2026 inclusive: a record at that second counts and one a second
    // earlier does not. The 4 unreadable lines must come out unchanged even when the record itself
    // is rejected.
    const Informe inf = contar(de({c.a}, 4), "t.pe", k2026);
    EXPECT_EQ(inf.vistas, c.vistas) << c.nombre;
    EXPECT_EQ(inf.robots, c.robots) << c.nombre;
    EXPECT_EQ(inf.ilegibles, 4u) << c.nombre;
  }
}

TEST(Contar, Referrers) {
  struct Caso {
    std::optional<std::string> referer;
    std::string referente;  // empty: a direct view
  };
  for (const Caso& c : std::vector<Caso>{
           {std::nullopt, ""},
           {"https://t.pe/a/", ""},
           {"https://www.t.pe/", ""},
           {"https://blog.t.pe/x", ""},
           {"https://T.PE:8443/", ""},
           {"not a url", "not a url"},
           {"https://xt.pe/", "xt.pe"},
           {"https://www.otro.pe/q?x=1", "otro.pe"},
           {"https://t.pe.evil.com/", "t.pe.evil.com"},
       }) {
    const Informe inf = contar(de({acceso("t.pe", "/", k2026, "1", 200, "GET", c.referer)}), "t.pe", 0);
    const auto texto = c.referer.value_or("-");
    if (c.referente.empty()) {
      EXPECT_EQ(inf.directas, 1u) << texto;
      EXPECT_TRUE(inf.referentes.empty()) << texto;
    } else {
      EXPECT_EQ(inf.directas, 0u) << texto;
      EXPECT_EQ(inf.referentes, (std::vector<std::pair<std::string, std::uint64_t>>{{c.referente, 1}})) << texto;
    }
  }
}

TEST(Contar, DaysPagesAndDistinctAddresses) {
  std::vector<Acceso> v = {
      acceso("t.pe", "/", k2026 - 1, "a"),           // 2025-12-31 23:59:59
      acceso("t.pe", "/", k2026, "a"),               // 2026-01-01 00:00:00
      acceso("t.pe", "/", k2026 + 10, "b"),
      acceso("t.pe", "/x.html", k2026 + 20, "2001:db8::/48"),
  };
  // These 30 views use the default address and a path each, /p10/ to /p39/; the next 20 share
  // address "c" and the path "/", with a different referrer each.
  for (int i = 0; i < 30; ++i) v.push_back(acceso("t.pe", "/p" + std::to_string(10 + i) + "/", k2026 + kDia));
  for (int i = 0; i < 20; ++i)
    v.push_back(acceso("t.pe", "/", k2026 + kDia, "c", 200, "GET", "https://r" + std::to_string(100 + i) + ".pe/"));
  const Informe inf = contar(de(v), "t.pe", 0);
  // 4 + 30 + 20 views.
  EXPECT_EQ(inf.vistas, 54u);
  EXPECT_EQ(inf.direcciones, 5u);  // a, b, the shortened address, 192.0.2.1, c
  using Dia = std::pair<std::uint64_t, std::uint64_t>;
  // Each pair is views, then distinct addresses of that day. The daily addresses add up to 1 + 3 +
  // 2 = 6, one more than the total of 5, because "a" visits on two days.
  EXPECT_EQ(inf.por_dia, (std::map<std::string, Dia>{{"2025-12-31", {1, 1}}, {"2026-01-01", {3, 3}}, {"2026-01-02", {50, 2}}}));
  // There are 32 distinct paths and the list stops at 25. It goes by views, then by path bytes:
  // "/" comes first with 3 + 20 = 23 views from a, b and c, then index 1 is /p10/ and index 24 is
  // /p33/.
  ASSERT_EQ(inf.paginas.size(), 25u);
  EXPECT_EQ(inf.paginas[0], (Pagina{"/", 23, 3}));
  EXPECT_EQ(inf.paginas[1], (Pagina{"/p10/", 1, 1}));
  EXPECT_EQ(inf.paginas[24].ruta, "/p33/");  // 30 one-view paths: the first 23 by bytes, "/x.html" after them
  // 20 referrers with one view each are cut to 15, ties again in byte order.
  EXPECT_EQ(inf.referentes.size(), 15u);
  EXPECT_EQ(inf.referentes.front().first, "r100.pe");
  // 54 views less the 20 that carry a referrer. The cut of the referrer list does not move views
  // into this figure.
  EXPECT_EQ(inf.directas, 34u);
}

class Tramos : public ::testing::Test {
 protected:
  // The age is set through the modification time, because that is what tramos compares with the
  // start of the window; the date in the name can say something else.
  fs::path poner(std::string_view nombre, std::string_view texto, hours edad = hours(0)) {
    const fs::path p = tmp_.escribir(fs::path("logs") / nombre, texto);
    fs::last_write_time(p, fs::file_time_type::clock::now() - edad);
    return p;
  }
  std::vector<std::string> nombres(const fs::path& registro, hours ventana) {
    std::vector<std::string> v;
    for (const auto& p : tramos(registro, fs::file_time_type::clock::now() - ventana)) v.push_back(p.filename().string());
    // The live log must come first, so it is left out of the sort and the comparison still checks
    // its place. The rest follow directory order, which is unspecified. tramos must return at
    // least one path for begin() + 1 to be valid.
    std::sort(v.begin() + 1, v.end());
    return v;
  }
  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(Tramos, WhichFilesAreRead) {
  const fs::path log = poner("access.json", "");
  poner("access-2026-01-01T00-00-00.json", "");
  poner("access-2026-01-02T00-00-00.json.gz", "");
  poner("access-2026-01-03T00-00-00.json", "");  // caught beside its compressed twin
  poner("access-2026-01-03T00-00-00.json.gz", "");
  poner("access-2026-01-04T00-00-00.json.gz.part", "");
  poner("access-2025-12-24T00-00-00.json.gz", "", hours(8 * 24));
  poner("access-2025-12-28T00-00-00.json.gz", "", hours(6 * 24));
  poner("access-notes.txt", "");
  poner("accessory.json", "");
  poner("other-2026-01-01T00-00-00.json", "");
  // With 7 days, the piece aged 8 days drops out and the one aged 6 stays. Of a plain and
  // compressed pair only the .gz is read, otherwise its views would count twice. The .part, .txt,
  // accessory and other names don't match the pattern of a rotated piece.
  EXPECT_EQ(nombres(log, hours(7 * 24)),
            (std::vector<std::string>{"access.json", "access-2025-12-28T00-00-00.json.gz",
                                      "access-2026-01-01T00-00-00.json", "access-2026-01-02T00-00-00.json.gz",
                                      "access-2026-01-03T00-00-00.json.gz"}));
  // The wider window brings back the piece aged 8 days and nothing else.
  EXPECT_EQ(nombres(log, hours(90 * 24)).size(), 6u);
  EXPECT_EQ(tramos("access.json", fs::file_time_type::min()), std::vector<fs::path>{"access.json"});
  // The log itself is listed even when its folder doesn't exist, so that the reading that follows
  // can report the missing file instead of showing zero visits.
  EXPECT_EQ(tramos(tmp_ / "nada" / "access.json", fs::file_time_type::min()).size(), 1u);
}

// The text, or the error marked so that it never equals an expected text.
std::string texto_de(const fs::path& p) {
  auto r = leer_tramo(p);
  return r ? *r : "error: " + r.error();
}

TEST_F(Tramos, TheTextOfOnePiece) {
  const std::string texto = linea("t.pe", "/", k2026) + "roto\n";
  EXPECT_EQ(texto_de(poner("a.json", texto)), texto);
  // In a plain file an invalid byte becomes U+FFFD and the reading goes on; the same bytes inside
  // a gzip piece are an error, as the last case below shows.
  EXPECT_EQ(texto_de(poner("b.json", "ok \xff\n")), "ok \xEF\xBF\xBD\n");
  EXPECT_EQ(texto_de(poner("c.json.gz", gzip(texto))), texto);
  // A gzip file may hold several members, and their texts are joined in order.
  EXPECT_EQ(texto_de(poner("d.json.gz", gzip("uno\n") + gzip("dos\n"))), "uno\ndos\n");
  const std::string gz = gzip(texto);
  // None of these may give partial text, which would pass for a smaller count. "no trailer" loses
  // the 4 bytes of the length field that end a gzip member, so the data inflates in full and the
  // file is still refused.
  for (const auto& [nombre, bytes] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {"cut", gz.substr(0, gz.size() / 2)},
           {"no trailer", gz.substr(0, gz.size() - 4)},
           {"garbage after", gz + "x"},
           {"not gzip", "hola"},
           {"empty", ""},
           {"flipped", [&] {
              std::string g = gz;
              // XOR with a nonzero value guarantees that the byte changes; a fixed value could
              // have matched the one already there.
              g[g.size() / 2] = static_cast<char>(g[g.size() / 2] ^ 0x55);
              return g;
            }()},
           {"not UTF-8", gzip("ok \xff\n")},
       }) {
    EXPECT_FALSE(leer_tramo(poner("x.json.gz", bytes))) << nombre;
  }
  const auto falta = leer_tramo(tmp_ / "logs" / "nada.json");
  ASSERT_FALSE(falta);
  // The message is the bare system error. The path is put in front by accesos, not here.
  EXPECT_EQ(falta.error(), "No such file or directory");
}

TEST_F(Tramos, AGzipBombStopsPastOneGibibyte) {
  // 17 members of 64 MiB of zeros each: 1 GiB + 64 MiB of text from about 1 MB.
  const std::string miembro = gzip(std::string(std::size_t{64} << 20, '\0'));
  std::string salida;
  for (int i = 0; i < 17; ++i) salida += miembro;
  const auto r = leer_tramo(poner("bomba.json.gz", salida));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "more than 1 GiB of text");
}

class Accesos_ : public Tramos {
 protected:
  std::shared_ptr<Panel> panel() {
    prueba::sitio(tmp_, "https://t.pe");
    return prueba::panel(tmp_, [&](Config& c) { c.registro_accesos = tmp_ / "logs" / "access.json"; });
  }
};

// The first round fills the cache and the second reads from it; both must give the same count.
TEST_F(Accesos_, CachedPiecesCountAsFreshOnes) {
  const std::int64_t hoy = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  // One view and one unreadable line in the live log. The piece below adds one view, one robot,
  // another site's line and one unreadable line; its blank line is not counted as unreadable.
  // Hence 2, 1 and 2.
  const fs::path log = poner("access.json", linea("t.pe", "/", hoy) + "roto\n");
  poner("access-2026-01-01T00-00-00.json.gz",
        gzip(linea("t.pe", "/a/", hoy - 3600) + linea("t.pe", "/", hoy - 3600, "9", "Googlebot") +
             linea("otro.pe", "/", hoy - 3600) + "{roto\n\n"));
  auto p = panel();
  const auto desde = fs::file_time_type::clock::now() - hours(24 * 7);
  std::vector<Informe> informes;
  for (int i = 0; i < 2; ++i) {
    auto r = visitas::accesos(*p, log, desde, "t.pe");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->partes.size(), 2u);
    informes.push_back(contar(*r, "t.pe", 0));
  }
  // Two files were read but one is kept: the live log still grows, so its records can't be reused,
  // while a compressed piece no longer changes.
  EXPECT_EQ(p->tramos_leidos->tramos.size(), 1u);
  for (const Informe& inf : informes) {
    EXPECT_EQ(inf.vistas, 2u);
    EXPECT_EQ(inf.robots, 1u);
    EXPECT_EQ(inf.ilegibles, 2u);
  }
  // A changed host reads the piece again rather than count the former host's records.
  auto otro = visitas::accesos(*p, log, desde, "otro.pe");
  ASSERT_TRUE(otro);
  // The piece holds one line of otro.pe. Serving the records kept for t.pe would give 0.
  EXPECT_EQ(contar(*otro, "otro.pe", 0).vistas, 1u);
}

TEST_F(Accesos_, FailuresNameTheFile) {
  auto p = panel();
  const fs::path log = tmp_ / "logs" / "access.json";
  // The earliest possible time puts every piece inside the window, whatever its age.
  const auto desde = fs::file_time_type::min();
  auto falta = visitas::accesos(*p, log, desde, "t.pe");
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(), log.string() + ": No such file or directory");
  poner("access.json", linea("t.pe", "/", k2026));
  const fs::path roto = poner("access-2026-01-01T00-00-00.json.gz", "roto");
  // One bad piece fails the whole reading, even though the live log is fine, rather than returning
  // a count that is silently too low.
  auto corrupto = visitas::accesos(*p, log, desde, "t.pe");
  ASSERT_FALSE(corrupto);
  EXPECT_TRUE(corrupto.error().starts_with(roto.string() + ": ")) << corrupto.error();
  // A link to a piece pruned since is no piece (one pruned between listing and reading is
  // visitas_keldo_test.sh's).
  fs::remove(roto);
  // The link's target doesn't exist. The old file had to be removed first, since create_symlink
  // fails on a path that is taken.
  fs::create_symlink(tmp_ / "logs" / "pruned.json.gz", roto);
  auto sin = visitas::accesos(*p, log, desde, "t.pe");
  ASSERT_TRUE(sin) << sin.error();
  EXPECT_EQ(sin->partes.size(), 1u);
}

TEST_F(Accesos_, ConcurrentReadersShareTheCache) {
  const fs::path log = poner("access.json", linea("t.pe", "/", k2026));
  std::string pieza;
  // Four pieces of 2000 lines plus the one line of the live log make the 8001 views expected
  // below.
  for (int i = 0; i < 2000; ++i) pieza += linea("t.pe", "/", k2026 + i, std::to_string(i));
  for (int i = 0; i < 4; ++i) poner("access-2026-01-0" + std::to_string(i + 1) + "T00-00-00.json.gz", gzip(pieza));
  auto p = panel();
  std::vector<std::thread> hilos;
  // The threads only add up their good results and the check comes after the join: 4 threads by 5
  // readings is 20. They start on an empty cache, so the first readings compete to fill it.
  std::atomic<int> bien{0};
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (auto r = visitas::accesos(*p, log, fs::file_time_type::min(), "t.pe");
            r && contar(*r, "t.pe", 0).vistas == 8001)
          ++bien;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(bien, 20);
}

class PaginaVisitas : public Accesos_ {
 protected:
  // The page counts its window back from the present, so log lines need current times. The parent
  // fixtures define no SetUp; if one is added there, this override must call it.
  void SetUp() override { hoy_ = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count(); }
  std::int64_t hoy_ = 0;
};

TEST_F(PaginaVisitas, RefusalsAndFailures) {
  // This panel has no access log configured, and then the page doesn't exist, which differs from a
  // configured log that can't be read: that gives 200 with the error in the page.
  auto sin = prueba::panel(tmp_, [](Config&) {});
  EXPECT_EQ(prueba::get(*sin, "/_/visits").estado, 404);
  auto p = panel();
  EXPECT_EQ(prueba::get(*p, "/_/visits", auth::Rol::Autor).estado, 403);
  const auto falta = prueba::get(*p, "/_/visits");
  EXPECT_EQ(falta.estado, 200);
  EXPECT_NE(falta.cuerpo.find("<p class=error>The access log can&#39;t be read: " +
                              (tmp_ / "logs" / "access.json").string() + ": No such file or directory</p>"),
            std::string::npos)
      << falta.cuerpo;
  // With a readable log in place, what remains to fail is the missing site file, and that is a 500
  // with an empty body.
  poner("access.json", "");
  fs::remove(tmp_ / "site" / "pelmo.toml");
  const auto sin_sitio = prueba::get(*p, "/_/visits");
  EXPECT_EQ(sin_sitio.estado, 500);
  EXPECT_EQ(sin_sitio.cuerpo, "");
}

TEST_F(PaginaVisitas, ThePeriodFromDays) {
  poner("access.json", "");
  auto p = panel();
  // Only 7, 30 and 90 are periods; the rest falls back to 30, including a number too large to
  // hold. Leading zeros and one encoded plus sign are accepted, so 007 and %2B7 mean 7.
  for (const auto& [consulta, dias] : std::initializer_list<std::pair<std::string_view, int>>{
           {"", 30}, {"?days=7", 7}, {"?days=%2B7", 7}, {"?days=007", 7}, {"?days=90", 90}, {"?days=30", 30},
           {"?days=14", 30}, {"?days=-7", 30}, {"?days=7d", 30}, {"?days=", 30}, {"?days=++7", 30},
           {"?days=99999999999999999999999", 30}, {"?days=%2B%2B7", 30}, {"?days=%2D7", 30}}) {
    const std::string b = prueba::get(*p, "/_/visits" + std::string(consulta)).cuerpo;
    const std::string n = std::to_string(dias);
    EXPECT_NE(b.find("<h1>Visits in the last " + n + " days</h1>"), std::string::npos) << consulta;
    EXPECT_NE(b.find("<a href=\"/_/visits?days=" + n + "\" aria-current=page>"), std::string::npos) << consulta;
    const std::string filtros = b.substr(b.find("<p class=filtros>"), b.find("</p>", b.find("<p class=filtros>")));
    // Equal first and last positions mean one occurrence, so a single period is marked as current.
    EXPECT_EQ(filtros.find("aria-current"), filtros.rfind("aria-current")) << consulta;
  }
}

TEST_F(PaginaVisitas, NoViewsShowsNoTable) {
  // One robot and one unreadable line: there is something to report below the summary, but no view
  // to put in a table.
  poner("access.json", linea("t.pe", "/", hoy_, "1", "Googlebot") + "x\n");
  auto p = panel();
  const std::string b = prueba::get(*p, "/_/visits?days=7").cuerpo;
  EXPECT_NE(b.find("<p class=resumen><strong>0 page views</strong> · 0 distinct addresses</p><p class=nota>They come"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<p>Nobody viewed a page of the site in this period (not counting robots).</p><p class=nota>Not "
                   "counted: 1 requests from robots that say so; 1 log lines could not be read.</p>"),
            std::string::npos)
      << b;
  EXPECT_EQ(b.find("<table"), std::string::npos);
}

TEST_F(PaginaVisitas, BarsLinksAndNoAddresses) {
  struct Caso {
    std::vector<int> por_dia;
    std::vector<std::string> barras;
  };
  // Widths are percentages of the busiest day: 10, 5 and 1 views give 100, 50 and 10. One view
  // against 1000 would be 0.1%, and is drawn as 1 so that a day with visits still shows a bar.
  for (const Caso& c : std::vector<Caso>{{{10, 5, 1}, {"100", "50", "10"}}, {{1000, 1}, {"100", "1"}}}) {
    std::string texto;
    for (std::size_t d = 0; d < c.por_dia.size(); ++d)
      for (int i = 0; i < c.por_dia[d]; ++i)
        texto += linea("t.pe:8443", "/<b>/", hoy_ - static_cast<std::int64_t>(d) * kDia, "203.0.113.77");
    poner("access.json", texto);
    auto p = panel();
    const std::string b = prueba::get(*p, "/_/visits?days=7").cuerpo;
    std::size_t en = 0;
    for (const std::string& barra : c.barras) {  // newest day first
      // Searching on from the previous match checks the order as well as the widths. After a miss
      // the position is npos, so the remaining bars fail too.
      en = b.find("width:" + barra + "%;background:#2b59c3", en);
      EXPECT_NE(en, std::string::npos) << barra;
    }
    EXPECT_EQ(b.find("203.0.113.77"), std::string::npos);
    // The link is built from the site's own address, so the client's port 8443 is absent, and the
    // path from the log is escaped both in the attribute and in the text.
    EXPECT_NE(b.find("<a href=\"https://t.pe/&lt;b&gt;/\" target=_blank>/&lt;b&gt;/</a>"), std::string::npos) << b;
    EXPECT_NE(b.find("<tr><td><em>Direct, or not saying where from</em></td><td>"), std::string::npos);
  }
}

TEST_F(PaginaVisitas, SiteAddressesShapeTheLinksAndTheHost) {
  struct Caso {
    std::string url, host, enlace;
  };
  for (const Caso& c : std::vector<Caso>{{"https://t.pe///", "t.pe", "https://t.pe/a/"},
                                         {"", "", "/a/"},
                                         {"https://www.t.pe", "t.pe", "https://www.t.pe/a/"}}) {
    poner("access.json", linea(c.host, "/a/", hoy_) + linea("www." + c.host, "/a/", hoy_));
    auto p = panel();
    prueba::sitio(tmp_, c.url);
    const std::string b = prueba::get(*p, "/_/visits").cuerpo;
    EXPECT_NE(b.find("<a href=\"" + c.enlace + "\" target=_blank>/a/</a>"), std::string::npos) << c.url << b;
    // The "<" closes the match, so "1 page view" can't be satisfied by a plural. With an empty
    // address just one of the two lines counts.
    EXPECT_NE(b.find(c.host.empty() ? "<strong>1 page view<" : "<strong>2 page views<"), std::string::npos) << c.url;
  }
}

}  // namespace
}  // namespace pelmo_panel::visitas

namespace pelmo_panel::visitas {
namespace {

// Random, cut and bit-flipped gzip pieces and log lines: every one is a text or an error,
// and whatever reads counts without fault (run under the sanitizers).
TEST_F(Tramos, CutAndCorruptPiecesAreErrorsNeverFaults) {
  // A fixed seed makes the sequence the same on each run, so a failure can be reproduced.
  std::mt19937_64 azar(67);
  std::string texto;
  for (int i = 0; i < 200; ++i)
    texto += linea(i % 3 ? "t.pe" : "www.T.pe:80", "/p" + std::to_string(i % 7) + (i % 2 ? "/" : ".html"),
                   k2026 + i * 3600, std::to_string(i % 11));
  const std::string gz = gzip(texto);
  const fs::path ruta = tmp_ / "logs" / "p.json.gz";
  auto probar = [&](const std::string& bytes) {
    base::prueba::escribir(ruta, bytes);
    // Nothing is asserted about which inputs read: a damaged piece may be an error or a text, and
    // a text goes on through the parser and the count.
    if (auto r = leer_tramo(ruta)) {
      const auto lectura = foreign_weblog::leer(*r);
      (void)contar(de(lectura.accesos, lectura.ilegibles), "t.pe", k2026);
    }
  };
  // The step grows with the position: lengths 0 to 16 are tried one by one, which covers the
  // 10-byte gzip header, then the jumps are about a sixteenth of the length.
  for (std::size_t n = 0; n < gz.size(); n += 1 + n / 16) probar(gz.substr(0, n));
  for (int i = 0; i < 300; ++i) {
    std::string g = gz;
    // Overwrites one to four bytes. A random byte may equal the old one, so a piece can come
    // through intact.
    for (int j = 0; j < 1 + i % 4; ++j) g[azar() % g.size()] = static_cast<char>(azar());
    probar(g);
    std::string basura(azar() % 512, '\0');
    for (char& c : basura) c = static_cast<char>(azar());
    probar(basura);
    // A log line cut anywhere, with random bytes in it.
    std::string l = texto.substr(azar() % texto.size(), azar() % 600);
    // The random length can be 0, and then the modulo would divide by zero.
    if (!l.empty()) l[azar() % l.size()] = static_cast<char>(azar());
    const auto lectura = foreign_weblog::leer(l);
    (void)contar(de(lectura.accesos), "t.pe", 0);
  }
}

}  // namespace
}  // namespace pelmo_panel::visitas
