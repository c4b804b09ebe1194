// The RSS 2.0 and sitemap writers. Every text from the records passes `solo_xml` before it
// is escaped or wrapped: a stray control character in an entry must not make the whole
// document unreadable to a feed reader or a crawler.
#include <cstdint>

#include "foreign_feed/escribir.hpp"

namespace foreign_feed::escribir {
namespace {

// `escapar_xml` lets bytes of 0x80 and above through unchecked, so `solo_xml` has to remove broken
// UTF-8 and U+FFFE or U+FFFF for it.
std::string e(std::string_view texto) { return escapar_xml(solo_xml(texto)); }

void elemento(std::string& s, std::string_view nombre, std::string_view texto) {
  s += '<';
  s += nombre;
  s += '>';
  s += e(texto);
  s += "</";
  s += nombre;
  s += ">\n";
}

// "]]>" cannot stand inside CDATA: close the section before its ">" and open another.
std::string cdata(std::string_view html) {
  // Cleaning comes before the search: dropping a control character between "]]" and ">" would
  // otherwise create a terminator that the loop had already passed.
  const std::string limpio = solo_xml(html);
  std::string s = "<![CDATA[";
  std::size_t desde = 0;
  for (std::size_t p; (p = limpio.find("]]>", desde)) != std::string::npos; desde = p + 3) {
    // `a]]>b` becomes one section holding `a]]` and a second holding `>b`, which a parser joins
    // back into the original text.
    s.append(limpio, desde, p - desde);
    s += "]]]]><![CDATA[>";
  }
  s.append(limpio, desde);
  s += "]]>";
  return s;
}

}  // namespace

std::string solo_xml(std::string_view t) {
  std::string s;
  s.reserve(t.size());
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') s += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t largo = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // Skips one byte for a stray continuation byte, for 0xC0 and 0xC1 (which could only encode
    // ASCII in two bytes), for leads above U+10FFFF, and for a sequence cut off by the end; the
    // last test also keeps the reads below in bounds.
    if (largo == 0 || b >= 0xF5 || (b & 0xFE) == 0xC0 || i + largo > n) {
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. C3 A9 gives
    // 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    char32_t c = b & (0x7F >> largo);
    bool bien = true;
    for (std::size_t k = 1; k < largo; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) bien = false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    const bool corto = (largo == 3 && c < 0x800) || (largo == 4 && (c < 0x10000 || c > 0x10FFFF));
    const bool prohibido = (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF;
    // Only the lead is skipped, so valid text after it survives: E2 41 42 still yields "AB". A
    // well-formed but overlong or forbidden sequence is instead dropped whole.
    if (!bien) {
      ++i;
      continue;
    }
    if (!corto && !prohibido) s.append(t.substr(i, largo));
    i += largo;
  }
  return s;
}

std::string rss(const Canal& canal) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n";
  elemento(s, "title", canal.titulo);
  elemento(s, "link", canal.enlace);
  // Written even when empty, since RSS 2.0 requires a channel description; language and the self
  // link are optional.
  elemento(s, "description", canal.descripcion);
  if (!canal.idioma.empty()) elemento(s, "language", canal.idioma);
  if (!canal.enlace_propio.empty())
    s += "<atom:link href=\"" + e(canal.enlace_propio) + "\" rel=\"self\" type=\"application/rss+xml\"/>\n";
  s += "<lastBuildDate>" + rfc822(canal.actualizado) + "</lastBuildDate>\n";
  for (const auto& item : canal.items) {
    s += "<item>\n";
    elemento(s, "title", item.titulo);
    elemento(s, "link", item.enlace);
    // The page URL doubles as the permanent identifier, so readers take an entry whose URL changes
    // for a new one.
    s += "<guid isPermaLink=\"true\">" + e(item.enlace) + "</guid>\n";
    s += "<pubDate>" + rfc822(item.fecha) + "</pubDate>\n";
    if (item.autor) elemento(s, "author", *item.autor);
    for (const auto& c : item.categorias) elemento(s, "category", c);
    if (item.resumen) elemento(s, "description", *item.resumen);
    if (item.contenido) s += "<content:encoded>" + cdata(*item.contenido) + "</content:encoded>\n";
    s += "</item>\n";
  }
  s += "</channel>\n</rss>\n";
  return s;
}

std::string sitemap(const std::vector<UrlSitemap>& urls) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
      "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n";
  for (const auto& u : urls) {
    s += "<url><loc>" + e(u.loc) + "</loc>";
    // An absent date omits the element, while a present 0 is written as 1970-01-01T00:00:00Z.
    if (u.lastmod) s += "<lastmod>" + rfc3339(*u.lastmod) + "</lastmod>";
    for (const auto& [codigo, url] : u.alternas)
      s += "<xhtml:link rel=\"alternate\" hreflang=\"" + e(codigo) + "\" href=\"" + e(url) + "\"/>";
    s += "</url>\n";
  }
  s += "</urlset>\n";
  return s;
}

}  // namespace foreign_feed::escribir
