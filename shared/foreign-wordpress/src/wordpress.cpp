/*
 * Works out sitemap addresses, reads the entries of a sitemap, strips version parameters and
 * decides which pages to skip. Sitemaps and pages are searched as plain text, without an XML or
 * HTML parser, so markup is matched byte for byte. Path tests run on a lowercased copy, while
 * query keys keep their case. descartar builds on ruta_saltada and then adds path endings and
 * query keys.
 */
#include "foreign_wordpress/wordpress.hpp"

#include <algorithm>
#include <array>

#include "base/espacios.hpp"

namespace foreign_wordpress {

namespace {

constexpr std::array<std::string_view, 3> kSitemaps{"/sitemap_index.xml", "/wp-sitemap.xml", "/sitemap.xml"};
// Matched anywhere in the path, so a site installed in a subdirectory is covered too.
constexpr std::array<std::string_view, 9> kSaltadas{"/wp-admin/", "/wp-json/", "/wp-login", "/xmlrpc.php", "/cart/",
                                                    "/checkout/", "/my-account/", "/wp-cron.php", "/comments/feed"};
// Matched only at the end of the path: "/blog/feed" is skipped, "/feedback/" is not.
constexpr std::array<std::string_view, 3> kFinales{"/feed/", "/feed", "/embed/"};

// The search resumes after the inserted text, so one pass does not decode its own output:
// "&amp;amp;" becomes "&amp;", not "&". `de` must not be empty.
void reemplazar(std::string& s, std::string_view de, std::string_view a) {
  for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += a.size()) s.replace(i, de.size(), a);
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string minusculas(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return t;
}

}  // namespace

std::vector<foreign_url::Url> sitemaps(const foreign_url::Url& base) {
  std::vector<foreign_url::Url> lista;
  for (std::string_view ruta : kSitemaps)
    if (auto u = base.unir(ruta)) lista.push_back(std::move(*u));
  return lista;
}

std::vector<std::string> locs(std::string_view documento, std::size_t hasta) {
  std::vector<std::string> lista;
  for (std::size_t i = 0; lista.size() < hasta;) {
    const auto abre = documento.find("<loc>", i);
    if (abre == std::string_view::npos) break;
    const auto cierra = documento.find("</loc>", abre + 5);
    if (cierra == std::string_view::npos) break;
    std::string_view t = base::recortar_espacios(documento.substr(abre + 5, cierra - abre - 5));
    // The wrapper takes 9 characters in front and 3 behind, so the size check keeps `t.size() -
    // 12` from wrapping around. Trimming came first, so spaces inside the CDATA stay.
    if (t.size() > 11 && t.starts_with("<![CDATA[") && t.ends_with("]]>")) t = t.substr(9, t.size() - 12);
    std::string s(t);
    // Going first lets the later passes see what it produces: "&amp;lt;" turns into "&lt;" here
    // and into "<" on the next line.
    reemplazar(s, "&amp;", "&");
    reemplazar(s, "&lt;", "<");
    reemplazar(s, "&gt;", ">");
    reemplazar(s, "&quot;", "\"");
    reemplazar(s, "&apos;", "'");
    lista.push_back(std::move(s));
    i = cierra;
  }
  return lista;
}

bool es_indice(std::string_view documento) { return documento.find("<sitemapindex") != std::string_view::npos; }

foreign_url::Url sin_version(const foreign_url::Url& url) {
  // Without a query the address goes back untouched; with one, the pairs are rewritten even if no
  // "ver" was among them.
  if (!url.consulta()) return url;
  foreign_url::Pares pares = foreign_url::leer_pares(*url.consulta());
  std::erase_if(pares, [](const auto& p) { return p.first == "ver"; });
  foreign_url::Url salida = url;
  if (pares.empty()) salida.poner_consulta(std::nullopt);
  else salida.poner_consulta(foreign_url::escribir_pares(pares));
  return salida;
}

bool ruta_saltada(const foreign_url::Url& url) {
  const std::string ruta = minusculas(url.ruta());
  return std::any_of(kSaltadas.begin(), kSaltadas.end(), [&](std::string_view s) { return ruta.find(s) != std::string::npos; });
}

bool descartar(const foreign_url::Url& url) {
  if (ruta_saltada(url)) return true;
  const std::string ruta = minusculas(url.ruta());
  if (std::any_of(kFinales.begin(), kFinales.end(), [&](std::string_view f) { return ruta.ends_with(f); })) return true;
  if (!url.consulta()) return false;
  // One other key is enough: "?lang=es&page=2" is discarded because of "page".
  for (const auto& [clave, valor] : foreign_url::leer_pares(*url.consulta()))
    if (clave != "lang" && clave != "ver") return true;
  return false;
}

bool tiene_formulario(std::string_view pagina) {
  // The first marker suffices alone. The AJAX address also turns up in scripts, so it counts only
  // together with a "<form" tag.
  return pagina.find("elementor-form") != std::string_view::npos ||
         (pagina.find("/wp-admin/admin-ajax.php") != std::string_view::npos &&
          pagina.find("<form") != std::string_view::npos);
}

}  // namespace foreign_wordpress
