// Requests served in process over a temporary root, through the entry point the connection
// layer calls.
#include "keldo_red/servir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "archivos/al_vuelo.hpp"
#include "carpeta_temporal.hpp"
#include "servir_prueba.hpp"

namespace keldo_red {
namespace {

namespace fs = std::filesystem;
using prueba::Obtenida;
using Nombres = std::vector<std::string>;

// The trees interface from memory: path → piece.
class ArbolesMemoria final : public disco::Arboles {
 public:
  // The transparent comparison lets a string_view be looked up without building a string. Keys are
  // whole request paths, such as "/t/a.css"; the tree's name is ignored.
  std::map<std::string, disco::PiezaArbol, std::less<>> piezas;

  disco::Tipo existe(std::string_view, std::string_view ruta) const override {
    return piezas.contains(ruta) ? disco::Tipo::Archivo : disco::Tipo::Nada;
  }
  std::optional<disco::PiezaArbol> pieza(std::string_view, std::string_view ruta) const override {
    auto it = piezas.find(ruta);
    if (it == piezas.end()) return std::nullopt;
    return it->second;
  }
  std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view, std::string_view,
                                                                std::string_view) const override {
    return std::nullopt;
  }
};

// Numbered lines are added until there are at least n bytes, then the text is cut to exactly n.
// For n = 100, seven lines of 15 bytes make 105 and the last 5 are dropped.
std::string relleno(size_t n, char c = 'x') {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "<p>linea " + std::to_string(i) + "</p>\n";
  s.resize(n, c);
  return s;
}

// Decodes with the system's own gzip or zstd, so both programs must be installed. A damaged stream
// shows as a non-zero exit status. Later calls overwrite the same two files in `tmp`.
std::string descomprimir(const CarpetaTemporal& tmp, const std::string& bytes, const char* programa) {
  const fs::path p = tmp.escribir("salida.bin", bytes);
  const std::string orden = std::string(programa) + " -dc < " + p.string() + " > " + p.string() + ".plano";
  EXPECT_EQ(std::system(orden.c_str()), 0) << orden;
  return leer_todo(p.string() + ".plano");
}

class Servir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The served root is one level below the temporary directory, which leaves room for files
    // beside it that must not be reachable.
    raiz = tmp.ruta() / "www";
    fs::create_directories(raiz);
    arboles = std::make_shared<ArbolesMemoria>();
    comun = estado::Comun::nuevo(2);
    // The test keeps its own pointer to the same object, so pieces added through `arboles` are
    // what the server finds.
    comun->arboles = arboles;
  }

  prueba::Servidor servidor() {
    return prueba::Servidor(R"((sites: [(names: ["*"], tls: Off, routes: [
        (match: (path: ["/t/*"]), actions: [Encode(with: [Zstd]), Tree(tree: "blog")]),
        (match: (path: ["/h/*"]), actions: [Header(name: "X-Ruta", value: Some("h")), Files(root: ")" +
                                raiz.string() + R"(")]),
        (actions: [Encode(with: [Zstd, Gzip]), Files(root: ")" + raiz.string() + R"(", browse: true)])]),
        ], store: Some("/almacen")))",
                            comun);
  }

  // `nombre` is relative to the served root; its parent directories are made first.
  std::string escribir(const std::string& nombre, std::string_view contenido) {
    fs::create_directories((raiz / nombre).parent_path());
    tmp.escribir("www/" + nombre, contenido);
    return contenido.data();
  }

  // Declared first and so destroyed last: the directory is still there while `comun` and `arboles`
  // are torn down.
  CarpetaTemporal tmp;
  fs::path raiz;
  std::shared_ptr<ArbolesMemoria> arboles;
  std::shared_ptr<estado::Comun> comun;
};

TEST_F(Servir, CompressedHtmlCarriesItsHeadersInOrder) {
  // 300 bytes are enough to be compressed; the next test shows that 100 are not.
  const std::string html = relleno(300);
  escribir("p.html", html);
  const auto s = servidor();
  const Obtenida r = s.get("/p.html", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.estado, 200);
  // The whole list is compared, order included. Accept-Ranges is absent, unlike in the unencoded
  // answers below.
  EXPECT_EQ(r.nombres(), (Nombres{"Content-Type", "ETag", "Vary", "Last-Modified", "Content-Encoding",
                                  "Content-Length", "Server"}));
  EXPECT_EQ(r.valor("Content-Type"), "text/html; charset=utf-8");
  // The compressed form has a weak tag with the coding as suffix, so it cannot be confused with
  // the plain file's tag.
  EXPECT_TRUE(r.valor("ETag")->starts_with("W/\"") && r.valor("ETag")->ends_with("-gzip\"")) << *r.valor("ETag");
  EXPECT_EQ(r.valor("Vary"), "Accept-Encoding");
  EXPECT_EQ(r.valor("Content-Encoding"), "gzip");
  EXPECT_EQ(r.valor("Content-Length"), std::to_string(r.cuerpo.size()));
  EXPECT_EQ(r.valor("Server"), "keldo");
  struct ::stat st {};
  ::stat((raiz / "p.html").c_str(), &st);
  // HTTP dates count whole seconds, so only the seconds of the file time are compared.
  EXPECT_EQ(r.valor("Last-Modified"), archivos::fecha_http(st.st_mtim.tv_sec));
  EXPECT_EQ(descomprimir(tmp, r.cuerpo, "gzip"), html);
  // The first offered coding the client takes wins: zstd when both are accepted.
  const Obtenida z = s.get("/p.html", {{"Accept-Encoding", "gzip, zstd"}});
  EXPECT_EQ(z.valor("Content-Encoding"), "zstd");
  EXPECT_EQ(descomprimir(tmp, z.cuerpo, "zstd"), html);
}

TEST_F(Servir, WhatStaysUnencoded) {
  escribir("small.html", relleno(100));
  // 9 MiB and 8 MiB stand on either side of the size limit for compressing on the fly, which is
  // inclusive: 8388608 bytes still qualify.
  escribir("big.txt", relleno(9u << 20));
  escribir("ok.txt", relleno(8u << 20));
  escribir("i.png", relleno(1000));
  const auto s = servidor();
  const std::vector<std::pair<std::string, std::string>> gzip = {{"Accept-Encoding", "gzip"}};

  const Obtenida pequeno = s.get("/small.html", gzip);
  // Vary is there although this body is not compressed, since its type is one that can be; the PNG
  // below gets none.
  EXPECT_EQ(pequeno.nombres(), (Nombres{"Content-Type", "ETag", "Vary", "Accept-Ranges", "Last-Modified",
                                        "Content-Length", "Server"}));
  EXPECT_EQ(pequeno.valor("Content-Length"), "100");
  EXPECT_EQ(pequeno.cuerpo, relleno(100));
  EXPECT_FALSE(pequeno.valor("ETag")->ends_with("-gzip\""));

  EXPECT_FALSE(s.get("/big.txt", gzip).valor("Content-Encoding"));  // over 8 MiB
  EXPECT_EQ(s.get("/ok.txt", gzip).valor("Content-Encoding"), "gzip");  // exactly 8 MiB

  // The file holds the same text filler as the others, so it is the type taken from the name, not
  // the bytes, that rules compression out.
  const Obtenida png = s.get("/i.png", gzip);
  EXPECT_FALSE(png.valor("Vary"));
  EXPECT_FALSE(png.valor("Content-Encoding"));

  // Any Range header keeps the file unencoded, even one that is ignored.
  const Obtenida con_rango = s.get("/ok.txt", {{"Accept-Encoding", "gzip"}, {"Range", "items=0-5"}});
  // "items" is not a unit the server knows, so the range is ignored and the whole file comes with
  // 200.
  EXPECT_EQ(con_rango.estado, 200);
  EXPECT_FALSE(con_rango.valor("Content-Encoding"));
  EXPECT_EQ(con_rango.valor("Accept-Ranges"), "bytes");
  EXPECT_EQ(con_rango.valor("Vary"), "Accept-Encoding");
}

TEST_F(Servir, RangesInsideAndBeyondTheEnd) {
  const std::string mil = relleno(1000);
  escribir("m.txt", mil);
  const auto s = servidor();
  // Both ends of a range count, so 0-99 is 100 bytes. They are bytes of the plain file even though
  // the client accepts gzip.
  const Obtenida parte = s.get("/m.txt", {{"Range", "bytes=0-99"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(parte.estado, 206);
  EXPECT_EQ(parte.valor("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(parte.valor("Content-Length"), "100");
  EXPECT_EQ(parte.cuerpo, mil.substr(0, 100));
  // A range without a start counts from the end: the last 100 of 1000 bytes are 900 to 999.
  const Obtenida cola = s.get("/m.txt", {{"Range", "bytes=-100"}});
  EXPECT_EQ(cola.valor("Content-Range"), "bytes 900-999/1000");
  EXPECT_EQ(cola.cuerpo, mil.substr(900));

  // The last byte is number 999, so a range starting at 1000 holds nothing; the 416 answer tells
  // the real size instead.
  const Obtenida fuera = s.get("/m.txt", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(fuera.estado, 416);
  EXPECT_EQ(fuera.valor("Content-Range"), "bytes */1000");
  EXPECT_FALSE(fuera.valor("Content-Length"));
  EXPECT_EQ(fuera.cuerpo, "");

  // Several ranges in one header are not served as parts: the whole file is sent.
  const Obtenida varios = s.get("/m.txt", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(varios.estado, 200);
  EXPECT_EQ(varios.cuerpo, mil);

  const std::string etag = *parte.valor("ETag");
  // The tag still matches with a space on either side, so the range is honoured.
  EXPECT_EQ(s.get("/m.txt", {{"Range", "bytes=0-9"}, {"If-Range", " " + etag + " "}}).estado, 206);
  // A date in If-Range gets the whole file, even when it is exactly the Last-Modified value the
  // server sent.
  const Obtenida fecha = s.get("/m.txt", {{"Range", "bytes=0-9"}, {"If-Range", *parte.valor("Last-Modified")}});
  EXPECT_EQ(fecha.estado, 200);
  EXPECT_EQ(fecha.cuerpo, mil);

  escribir("vacio.txt", "");
  // An empty file has no last byte to give, so even a range counted from the end cannot be met.
  EXPECT_EQ(s.get("/vacio.txt", {{"Range", "bytes=-1"}}).valor("Content-Range"), "bytes */0");
}

TEST_F(Servir, ConditionalRequests) {
  escribir("c.html", relleno(1000));
  const auto s = servidor();
  const Obtenida plano = s.get("/c.html");
  // The same file gives two tags, one for each form, and the checks below depend on their being
  // different.
  const Obtenida gz = s.get("/c.html", {{"Accept-Encoding", "gzip"}});
  const std::string etag = *plano.valor("ETag"), etag_gz = *gz.valor("ETag");

  const Obtenida no = s.get("/c.html", {{"If-None-Match", etag}});
  EXPECT_EQ(no.estado, 304);
  // The 304 keeps the headers of the plain answer except Content-Length.
  EXPECT_EQ(no.nombres(), (Nombres{"Content-Type", "ETag", "Vary", "Accept-Ranges", "Last-Modified", "Server"}));
  EXPECT_EQ(no.cuerpo, "");
  // The plain tag does not match the gzip variant, the variant's tag does.
  EXPECT_EQ(s.get("/c.html", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}}).estado, 200);
  EXPECT_EQ(s.get("/c.html", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag_gz}}).estado, 304);
  EXPECT_EQ(s.get("/c.html", {{"If-None-Match", "*"}}).estado, 304);
  // If-None-Match takes precedence. The date in 2094 would by itself give 304, but the tag does
  // not match, so the file is sent.
  EXPECT_EQ(s.get("/c.html", {{"If-None-Match", "\"otro\""}, {"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}})
                .estado,
            200);
  const std::string lm = *plano.valor("Last-Modified");
  // A date equal to the file's own counts as unmodified; one second earlier, below, counts as
  // modified.
  EXPECT_EQ(s.get("/c.html", {{"If-Modified-Since", lm}}).estado, 304);
  const auto antes = archivos::fecha_http(*archivos::leer_fecha_http(lm) - 1);
  EXPECT_EQ(s.get("/c.html", {{"If-Modified-Since", antes}}).estado, 200);
  EXPECT_EQ(s.pedir("HEAD", "/c.html", {{"If-None-Match", etag}}).estado, 304);
}

TEST_F(Servir, HeadAnswersLikeGetWithoutBody) {
  escribir("h.css", relleno(2000));
  const auto s = servidor();
  for (const auto& cabeceras : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"Accept-Encoding", "gzip"}}, {{"Range", "bytes=10-19"}}}) {
    const Obtenida get = s.get("/h.css", cabeceras), head = s.pedir("HEAD", "/h.css", cabeceras);
    EXPECT_EQ(head.estado, get.estado);
    // The headers must be equal as a whole, so HEAD also announces the Content-Length of the body
    // that GET would send.
    EXPECT_EQ(head.cabeceras, get.cabeceras);
    EXPECT_EQ(head.cuerpo, "");
    // Guards the comparison: with an empty GET body the check on HEAD would prove nothing.
    EXPECT_FALSE(get.cuerpo.empty());
  }
}

TEST_F(Servir, PathsAndLinksThatLeaveTheRootAreRefused) {
  escribir("dentro/a.txt", "A");
  // Written to `tmp` itself, beside the served root, so reaching it means having left the root.
  tmp.escribir("secreto.txt", "S");
  fs::create_symlink(tmp.ruta() / "secreto.txt", raiz / "fuera.txt");
  // This target is relative and stays inside the root, so the link is followed.
  fs::create_symlink("dentro/a.txt", raiz / "bien.txt");
  const auto s = servidor();
  // A ".." is resolved as long as the path stays inside the root; the climbs above it, below, are
  // answered 400.
  EXPECT_EQ(s.get("/dentro/../dentro/a.txt").cuerpo, "A");
  EXPECT_EQ(s.get("/../secreto.txt").estado, 400);
  EXPECT_EQ(s.get("/dentro/../../secreto.txt").estado, 400);
  // The percent escapes are decoded before the path is judged, so this equals the plain ".." form.
  EXPECT_EQ(s.get("/%2e%2e/secreto.txt").estado, 400);
  // The request path itself is well formed; it is the link's target that lies outside, hence 404
  // and not 400.
  EXPECT_EQ(s.get("/fuera.txt").estado, 404);
  const Obtenida bien = s.get("/bien.txt");
  EXPECT_EQ(bien.cuerpo, "A");
  EXPECT_EQ(bien.valor("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(s.pedir("POST", "/dentro/a.txt").nombres(), (Nombres{"Allow", "Server"}));
  EXPECT_EQ(s.pedir("POST", "/dentro/a.txt").estado, 405);
  // Header rules of the route that answered apply to its files.
  escribir("h/x.txt", "X");
  EXPECT_EQ(s.get("/h/x.txt").valor("X-Ruta"), "h");
}

// Every descriptor of the process taken while it lives: the limit lowered to at most 1024 and
// each free number below it taken by a copy of one.
class SinDescriptores {
 public:
  SinDescriptores() {
    ::getrlimit(RLIMIT_NOFILE, &antes_);
    rlimit bajo = antes_;
    // Lowering the soft limit bounds how many copies are needed: 1048576 becomes 1024, while 256
    // stays 256. The hard limit is left alone, so the destructor can raise the soft one again.
    bajo.rlim_cur = std::min<rlim_t>(antes_.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &bajo);
    const int uno = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (uno >= 0) copias_.push_back(uno);
    // Asking for a number from 0 up gives the lowest free one, so gaps are filled too. The loop
    // ends when the system has none left.
    for (int fd; uno >= 0 && (fd = ::fcntl(uno, F_DUPFD_CLOEXEC, 0)) >= 0;) copias_.push_back(fd);
  }
  ~SinDescriptores() {
    for (int fd : copias_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &antes_);
  }
  SinDescriptores(const SinDescriptores&) = delete;
  SinDescriptores& operator=(const SinDescriptores&) = delete;

 private:
  rlimit antes_{};
  std::vector<int> copias_;
};

// Out of descriptors, a file, a listing or a tree file that is there is no 404: 503 and a retry.
TEST_F(Servir, OutOfDescriptorsWhatExistsIs503) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan tests an object's memory through a pipe of its own: with no descriptor left, every
  // check it makes meanwhile reads as a bad object.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  escribir("a.txt", "A");
  escribir("dir/b.txt", "B");
  escribir("blob/x", "X");
  disco::PiezaArbol p;
  p.ruta = (raiz / "blob/x").string();
  p.tipo = "text/plain; charset=utf-8";
  p.etag = "\"0123456789abcdef0123456789abcdef\"";
  arboles->piezas["/t/x.txt"] = p;
  // Built while descriptors are still to be had, so the shortage falls on the requests alone.
  const auto s = servidor();
  const std::vector<std::string> rutas{"/a.txt", "/dir/", "/t/x.txt"};
  {
    // The inner block limits the shortage: its end closes the copies and restores the limit before
    // the 200 checks.
    SinDescriptores sin;
    for (const auto& ruta : rutas) {
      const Obtenida r = s.get(ruta);
      EXPECT_EQ(r.estado, 503) << ruta;
      EXPECT_EQ(r.valor("Retry-After"), "1") << ruta;
    }
  }
  // The same three paths now succeed, so the earlier 503 was not remembered.
  for (const auto& ruta : rutas) EXPECT_EQ(s.get(ruta).estado, 200) << ruta;
  EXPECT_EQ(s.get("/nada.txt").estado, 404);
}

TEST_F(Servir, ListingsSortEscapeAndKeepLinksRelative) {
  // Names beginning with a dot, this directory and the ".oculto" file, must be missing from the
  // expected rows.
  for (const char* d : {"dir/z", "dir/.git"}) fs::create_directories(raiz / d);
  for (const char* f : {"dir/b.txt", "dir/A", "dir/a", "dir/a<b.html", "dir/con espacio", "dir/javascript:alert(1)",
                        "dir/.oculto"})
    escribir(f, "12345");
  const auto s = servidor();
  const Obtenida r = s.get("/dir/");
  ASSERT_EQ(r.estado, 200);
  // A listing carries neither a length nor validators such as ETag.
  EXPECT_EQ(r.nombres(), (Nombres{"Content-Type", "Server"}));
  EXPECT_EQ(r.valor("Content-Type"), "text/html; charset=utf-8");
  // The style sheet in front of the table is left out of the comparison.
  const std::string filas = r.cuerpo.substr(r.cuerpo.find("<table>"));
  // Directories come first, then files in byte order, so "A" precedes "a". The leading "./" keeps
  // "javascript:alert(1)" a relative path instead of a scheme. A "<" is percent-encoded in the
  // link and written as an entity in the text.
  EXPECT_EQ(filas,
            "<table><tr><td><a href=\"../\">../</a><td></tr>"
            "<tr><td><a href=\"./z/\">z/</a><td class=n></tr>"
            "<tr><td><a href=\"./A\">A</a><td class=n>5</tr>"
            "<tr><td><a href=\"./a\">a</a><td class=n>5</tr>"
            "<tr><td><a href=\"./a%3Cb.html\">a&lt;b.html</a><td class=n>5</tr>"
            "<tr><td><a href=\"./b.txt\">b.txt</a><td class=n>5</tr>"
            "<tr><td><a href=\"./con%20espacio\">con espacio</a><td class=n>5</tr>"
            "<tr><td><a href=\"./javascript:alert(1)\">javascript:alert(1)</a><td class=n>5</tr>"
            "</table>");
  EXPECT_TRUE(r.cuerpo.starts_with("<!doctype html><meta charset=utf-8><meta name=viewport "
                                   "content=\"width=device-width\"><title>/dir/</title><style>"));
  // The root has no parent to link to, so "../" must not appear.
  const Obtenida raiz_ = s.get("/");
  EXPECT_EQ(raiz_.estado, 200);
  EXPECT_EQ(raiz_.cuerpo.find("../"), std::string::npos);
}

TEST_F(Servir, TreeFilesTakeTheirCachingAndHeaderRules) {
  const std::string css = relleno(1000);
  escribir("blob/css", css);
  // Not real gzip data: it shows that a stored variant is sent byte for byte.
  escribir("blob/css.gz", "gzip-bytes");
  disco::PiezaArbol p;
  p.ruta = (raiz / "blob/css").string();
  p.tipo = "text/css; charset=utf-8";
  p.etag = "\"0123456789abcdef0123456789abcdef\"";
  // The size given with the variant, 10, is the length of "gzip-bytes" and comes back as
  // Content-Length.
  p.variantes = {{keldo_core::modelo::Codificacion::Gzip, (raiz / "blob/css.gz").string(), 10}};
  p.modificado = archivos::Instante{1700000000, 0};
  p.inmutable = true;
  arboles->piezas["/t/a.css"] = p;
  // `p` is copied into the map at each assignment, so changing it here leaves "/t/a.css" as it
  // was. The three paths differ in one point each: no header rules, header rules, and a variant
  // file that is not there.
  p.cabeceras = {{"Cache-Control", "max-age=60"}, {"X-Bad", "a\nb"}, {"Bad Name", "x"}};
  arboles->piezas["/t/b.css"] = p;
  p.variantes[0].ruta = (raiz / "blob/missing.gz").string();
  p.cabeceras.clear();
  arboles->piezas["/t/c.css"] = p;
  const auto s = servidor();

  const Obtenida gz = s.get("/t/a.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gz.valor("Content-Encoding"), "gzip");
  EXPECT_EQ(gz.cuerpo, "gzip-bytes");
  EXPECT_EQ(gz.valor("Content-Length"), "10");
  EXPECT_EQ(gz.valor("ETag"), "W/\"0123456789abcdef0123456789abcdef-gzip\"");
  // An immutable piece without a rule of its own may be cached for 31536000 seconds, which is 365
  // days.
  EXPECT_EQ(gz.valor("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(gz.valor("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");

  // Only zstd accepted, the route offers zstd: trees never compress on the fly.
  const Obtenida zstd = s.get("/t/a.css", {{"Accept-Encoding", "zstd"}});
  EXPECT_FALSE(zstd.valor("Content-Encoding"));
  // Vary stays, since another client could be given the gzip variant under the same path.
  EXPECT_EQ(zstd.valor("Vary"), "Accept-Encoding");
  EXPECT_EQ(zstd.cuerpo, css);

  // `p` still has the tag of "/t/a.css", and byte 5000 lies beyond its 1000 bytes, so these give
  // 304 and 416; both must keep the caching header.
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"If-None-Match", p.etag}, {"Range", "bytes=5000-"}}) {
    const Obtenida r = s.get("/t/a.css", {c});
    EXPECT_TRUE(r.estado == 304 || r.estado == 416) << r.estado;
    EXPECT_EQ(r.valor("Cache-Control"), "public, max-age=31536000, immutable");
  }
  const Obtenida regla = s.get("/t/b.css");
  // The piece is still marked immutable, but its own Cache-Control rule wins.
  EXPECT_EQ(regla.valor("Cache-Control"), "max-age=60");
  EXPECT_FALSE(regla.valor("X-Bad"));
  // The plain file exists, yet the server does not fall back to it once the gzip variant has been
  // chosen.
  EXPECT_EQ(s.get("/t/c.css", {{"Accept-Encoding", "gzip"}}).estado, 404);  // its variant file is gone
  EXPECT_EQ(s.get("/t/none.css").estado, 404);
}

TEST_F(Servir, CompressedBodiesAreCachedByFileVersion) {
  const std::string uno = relleno(5000, 'a');
  escribir("k.js", uno);
  const auto s = servidor();
  const Obtenida a = s.get("/k.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(comun->al_vuelo->impl().en_cache(), 1u);
  const Obtenida b = s.get("/k.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(a.cuerpo, b.cuerpo);
  // Still one entry: the second request was answered from the cached copy.
  EXPECT_EQ(comun->al_vuelo->impl().en_cache(), 1u);
  // A new version is compressed anew, never answered from the old copy.
  const std::string dos = relleno(5000, 'b') + "!";
  escribir("k.js", dos);
  const Obtenida c = s.get("/k.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(descomprimir(tmp, c.cuerpo, "gzip"), dos);
  // The entry of the old version is not removed by the new one, so two are held.
  EXPECT_EQ(comun->al_vuelo->impl().en_cache(), 2u);
}

TEST_F(Servir, ConcurrentCompressionsWaitTheirTurn) {
  comun->al_vuelo = std::make_shared<archivos::AlVuelo>(*comun->piscina, 1, 0);  // one at a time, nothing kept
  // The lengths run from 20000 to 20011, so a body handed to the wrong request would show.
  for (int i = 0; i < 12; ++i) escribir("f" + std::to_string(i) + ".txt", relleno(20000 + i));
  const auto s = servidor();
  std::vector<std::thread> hilos;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed; the joins below come before the first read.
  std::vector<std::string> cuerpos(12);
  for (int i = 0; i < 12; ++i)
    hilos.emplace_back([&, i] { cuerpos[i] = s.get("/f" + std::to_string(i) + ".txt", {{"Accept-Encoding", "gzip"}}).cuerpo; });
  for (auto& h : hilos) h.join();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(descomprimir(tmp, cuerpos[i], "gzip"), relleno(20000 + i)) << i;
  EXPECT_EQ(comun->al_vuelo->impl().en_cache(), 0u);
}

}  // namespace
}  // namespace keldo_red

namespace keldo_red {
namespace {

TEST(Ejecutar, AnswersThatNeedNoFile) {
  // Neither site has a "*" name, so a host other than "a" or "b" belongs to no site. Site "b" has
  // no routes, and no function runtime is installed for "/f".
  const prueba::Servidor s(R"((sites: [(names: ["a"], tls: Off, routes: [
      (match: (path: ["/r"]), actions: [Redirect(to: "/nuevo", status: 301)]),
      (match: (path: ["/t"]), actions: [Respond(status: 201, body: Some("hola"))]),
      (match: (path: ["/sin"]), actions: [Respond(status: 204, type: Some("text/html"))]),
      (match: (path: ["/f"]), actions: [Function(module: "m")]),
      (match: (path: ["/h"]), actions: [Header(name: "Server", value: Some("otro")), Respond(status: 200)])]),
      (names: ["b"], tls: Off)], functions: Some("/funciones")))");
  struct Caso {
    const char* host;
    const char* ruta;
    uint16_t estado;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    const char* cuerpo;
  };
  // The cases hold some less obvious rules: a 204 drops its configured type, a Header rule
  // replaces the default Server value, an unknown host is 421 while a known site without a fitting
  // route is 404, and refusals carry Server too.
  const Caso casos[] = {
      {"a", "/r", 301, {{"Location", "/nuevo"}, {"Server", "keldo"}}, ""},
      {"a", "/t", 201, {{"Content-Type", "text/plain; charset=utf-8"}, {"Server", "keldo"}}, "hola"},
      {"a", "/sin", 204, {{"Server", "keldo"}}, ""},
      {"a", "/f", 501, {{"Content-Type", "text/plain; charset=utf-8"}, {"Server", "keldo"}},
       "501 las funciones no están encendidas\n"},
      {"a", "/h", 200, {{"Server", "otro"}}, ""},
      {"b", "/x", 404, {{"Server", "keldo"}}, ""},
      {"c", "/x", 421, {{"Server", "keldo"}}, ""},
      {"a", "/../x", 400, {{"Server", "keldo"}}, ""},
  };
  for (const Caso& c : casos) {
    // Goes through `responder` because the host changes from case to case.
    const auto r = prueba::drenar(s.responder("GET", c.ruta, {}, c.host));
    EXPECT_EQ(r.estado, c.estado) << c.ruta;
    EXPECT_EQ(r.cabeceras, c.cabeceras) << c.ruta;
    EXPECT_EQ(r.cuerpo, c.cuerpo) << c.ruta;
  }
}

}  // namespace
}  // namespace keldo_red

namespace keldo_red {
namespace {

// Records what serving hands the runtime and answers with a set reply.
class FuncionesFalsas final : public estado::Funciones {
 public:
  // Set by the test before the request; `modulo` and `visto` are read after it.
  keldo_core::funcion::RespuestaFuncion respuesta;
  std::string modulo;
  std::optional<keldo_core::funcion::PedidoFuncion> visto;
  void atender(std::string_view m, const keldo_core::modelo::Capacidades&, keldo_core::funcion::PedidoFuncion p,
               std::function<void(keldo_core::funcion::RespuestaFuncion)> listo) override {
    modulo = m;
    visto = std::move(p);
    // Answers before returning, on the calling thread, so the reply callback runs inside the
    // serving call.
    listo(respuesta);
  }
};

TEST(Ejecutar, FuncionPedidoYRespuesta) {
  base::prueba::CarpetaTemporal tmp;
  auto comun = estado::Comun::nuevo(2);
  auto falsas = std::make_shared<FuncionesFalsas>();
  // Installed before the server is built from `comun`; without a runtime the route would answer
  // 501, as in the test above.
  comun->funciones = falsas;
  const prueba::Servidor s(R"((sites: [(names: ["*"], tls: Off, log: Some("l"), routes: [
      (match: (path: ["/api/*"]), actions: [Function(module: "m")])])],
      logs: [(name: "l", file: ")" + (tmp / "a.log").string() + R"(", ip: Full)], functions: Some("/f")))",
                           comun);
  const std::string cuerpo = "cuerpo";
  // 42 is below the valid statuses. "X-A" comes twice in different letter case to show that the
  // later value replaces the earlier.
  falsas->respuesta = {42,
                       {{"X-A", "1"}, {"x-a", "2"}, {"mal nombre", "v"}, {"x-b", "a\x01"}, {"server", "otro"}},
                       base::Bytes(cuerpo.begin(), cuerpo.end())};
  const auto r = prueba::drenar(s.responder("POST", "/api/x?q=1", {{"X-Uno", "v"}, {"X-Bin", "\xff"}}, "A.Example:8080"));
  // A status outside 100–999 is 500; headers replace earlier ones, bad names and values are left out.
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(r.valor("x-a"), "2");
  EXPECT_EQ(r.valor("server"), "otro");
  EXPECT_FALSE(r.valor("x-b"));
  EXPECT_FALSE(r.valor("mal nombre"));
  EXPECT_EQ(r.cuerpo, "cuerpo");

  EXPECT_EQ(falsas->modulo, "m");
  // ASSERT, because the request is dereferenced next and is empty if the runtime was never called.
  ASSERT_TRUE(falsas->visto);
  const auto& p = *falsas->visto;
  EXPECT_EQ(p.metodo, "POST");
  // The host is lower-cased and loses its port, while the "host" header below keeps what the
  // client sent.
  EXPECT_EQ(p.host, "a.example");
  EXPECT_EQ(p.ruta, "/api/x");
  EXPECT_EQ(p.consulta, "q=1");
  // Header names arrive in lower case, and "X-Bin" is left out because its value, the byte 0xff,
  // is not valid UTF-8 text.
  EXPECT_EQ(p.cabeceras, (keldo_core::funcion::Cabeceras{{"host", "A.Example:8080"}, {"x-uno", "v"}}));
  EXPECT_EQ(p.cliente, "127.0.0.1");
}

}  // namespace
}  // namespace keldo_red
