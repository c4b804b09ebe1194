// Writers of feed documents and the text helpers every feed and sitemap writer shares.
// All are pure: they read the caller's records and return a new string, and none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foreign_feed::escribir {

// One entry of a feed. Texts are raw; escaping happens only when writing.
struct Item {
  std::string enlace;  // absolute URL of the entry's page; also its identity
  std::string titulo;
  std::vector<std::string> categorias;
  std::optional<std::string> resumen;    // plain text
  std::optional<std::string> contenido;  // HTML
  std::optional<std::string> autor;
  std::uint64_t fecha = 0;  // Unix seconds
};

// One feed.
struct Canal {
  std::string titulo;
  std::string enlace;         // URL of the site the feed belongs to
  std::string enlace_propio;  // URL of the feed document itself; empty when not given
  std::string descripcion;    // empty when none
  std::string idioma;         // language code; empty when none
  std::vector<Item> items;    // written all, in this order
  std::uint64_t actualizado = 0;  // Unix seconds
};

// Text made safe for XML character data and double- or single-quoted attribute values:
// the five markup characters become entity references, C0 controls other than tab, line
// feed and carriage return are dropped, everything else passes unchanged.
std::string escapar_xml(std::string_view texto);

// The text with every character that XML 1.0 does not allow left out: C0 controls other than
// tab, line feed and carriage return, U+FFFE, U+FFFF, and bytes that are not UTF-8.
std::string solo_xml(std::string_view texto);

// One address of a sitemap.
struct UrlSitemap {
  std::optional<std::uint64_t> lastmod;  // Unix seconds
  std::string loc;                       // absolute URL
  std::vector<std::pair<std::string, std::string>> alternas;  // (language code, absolute URL)
};

// The RSS 2.0 document of `canal`; the item content goes in CDATA, everything else escaped.
std::string rss(const Canal& canal);

// The sitemaps.org 0.9 document, alternates as xhtml:link elements, records in given order.
std::string sitemap(const std::vector<UrlSitemap>& urls);

// The whole Atom (RFC 4287) document of `canal`, one element per line, no indentation.
std::string atom(const Canal& canal);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; years past 9999 take the digits they need.
std::string rfc3339(std::uint64_t segundos);

// "Wdy, DD Mon YYYY HH:MM:SS GMT" in UTC, the date form of RSS.
std::string rfc822(std::uint64_t segundos);

}  // namespace foreign_feed::escribir
