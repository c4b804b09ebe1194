/*
 * Pins how a file name becomes a content type and which content types are worth compressing. The
 * first test feeds names and paths to the lookup, the second walks the extension table and sends
 * each entry back through that lookup, and the third checks the compression choice on type strings
 * alone. Nothing is shared between them but the static table, so they can run in any order.
 */
#include "keldo_red/tipos.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace keldo_red::tipos {
namespace {

TEST(TipoDe, NamesAndPaths) {
  struct Caso {
    std::string_view nombre, tipo;
  };
  // Extensions match in either case, but bare names do not: "README" is text while "readme" falls
  // back to octet-stream. The near misses, such as "x.webmanifestx", show that a known extension
  // must match whole.
  for (const Caso& c : std::initializer_list<Caso>{
           {"index.HTML", "text/html; charset=utf-8"},
           {"a/b/page.htm", "text/html; charset=utf-8"},
           {"archive.tar.gz", "application/gzip"},
           {"Makefile", "application/octet-stream"},
           {"ends.in.dot.", "application/octet-stream"},
           {"README", "text/plain; charset=utf-8"},
           {"docs/LICENSE", "text/plain; charset=utf-8"},
           {"readme", "application/octet-stream"},
           {"LICENSE-APACHE", "text/plain; charset=utf-8"},
           {"README.md", "text/plain; charset=utf-8"},
           {"site.webmanifest", "application/manifest+json"},
           {"app.js.map", "application/json"},
           {".htaccess", "application/octet-stream"},
           {"dir.css/file", "application/octet-stream"},  // only the last component counts
           {"font.WOFF2", "font/woff2"},
           {"x.xhtml", "application/octet-stream"},
           {"x.yaml", "application/octet-stream"},
           {"", "application/octet-stream"},
           {"a/", "application/octet-stream"},
           {"m.mjs", "text/javascript; charset=utf-8"},
           {"s.svg", "image/svg+xml"},
           {"v1.2/x.WebManifest", "application/manifest+json"},
           {"x.webmanifestx", "application/octet-stream"},
           {"x.pngpngpn", "application/octet-stream"},
           {"/a.b/c.PNG", "image/png"},
       }) {
    EXPECT_EQ(tipo_de(c.nombre), c.tipo) << c.nombre;
  }
}

TEST(TipoDe, EveryTableEntryIsReachableWhateverItsCase) {
  // Adding or removing a table entry means changing this count too.
  EXPECT_EQ(tabla().size(), 43u);
  std::set<std::string_view> vistas;
  for (const Extension& e : tabla()) {
    EXPECT_TRUE(vistas.insert(e.extension).second) << "twice: " << e.extension;
    std::string mayus = "f.";
    // The cast to unsigned char comes first because std::toupper is undefined for negative values
    // other than EOF.
    for (char ch : e.extension) mayus += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(tipo_de(mayus), e.tipo) << mayus;
  }
}

TEST(Comprimible, WorthCompressingOrNot) {
  for (std::string_view si : {"text/csv; charset=utf-8", "application/json", "application/manifest+json",
                              "image/svg+xml", "text/html; charset=utf-8", "application/javascript; x=y",
                              "application/wasm", "font/ttf", "font/otf", "application/xml"})
    EXPECT_TRUE(comprimible(si)) << si;
  // Parameters are not ignored for every type: plain "image/svg+xml" compresses, yet with a
  // charset it does not, while "application/javascript; x=y" still does.
  for (std::string_view no : {"image/png", "font/woff2", "font/woff", "application/pdf", "application/octet-stream",
                              "image/svg+xml; charset=utf-8", "application/gzip", "video/mp4", "audio/ogg", ""})
    EXPECT_FALSE(comprimible(no)) << no;
}

}  // namespace
}  // namespace keldo_red::tipos
