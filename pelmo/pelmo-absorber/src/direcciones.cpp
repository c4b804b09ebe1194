/*
 * Turns a crawled URL into the path the copy serves it under, and that path into a file below the
 * copy's root. `servida` works on text that is still percent-encoded: it closes page addresses
 * with a slash, folds the query into the name and passes the segments through `tramo_corto`.
 * `archivo_de` then decodes the result once and refuses pieces that would climb out of the root or
 * be hidden. The two type tests choose how a body is rewritten.
 */
#include "pelmo_absorber/direcciones.hpp"

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "pelmo_absorber/salida.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace {

// The path with "%XX" turned into "%25XX" where XX is a control character, "/" or "\\".
std::string sin_escapes_de_nombre(std::string p) {
  for (std::size_t i = p.find('%'); i != std::string::npos && i + 2 < p.size(); i = p.find('%', i + 1)) {
    const auto valor = foreign_url::decodificar_por_ciento(std::string_view(p).substr(i, 3));
    if (valor.size() != 1) continue;
    const auto c = static_cast<unsigned char>(valor[0]);
    // Escaping the "%" makes the single decoding in `archivo_de` yield text, not a separator:
    // "/a%2Fb" becomes "/a%252Fb", which decodes to the one name "a%2Fb".
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') p.insert(i + 1, "25");
  }
  return p;
}

}  // namespace

std::string servida(const foreign_url::Url& url, bool pagina) {
  std::string p = sin_escapes_de_nombre(url.ruta());
  if (pagina && !p.ends_with('/')) {
    const auto barra = p.rfind('/');
    const std::string_view ultimo = barra == std::string::npos ? std::string_view(p) : std::string_view(p).substr(barra + 1);
    // "/blog" becomes "/blog/", so its file is an index inside a folder; "/feed.xml" stays as it
    // is.
    if (ultimo.find('.') == std::string_view::npos) p.push_back('/');
  }
  if (url.consulta() && !url.consulta()->empty()) {
    const auto digest = base::blake3::hash(base::vista(*url.consulta()));
    const std::string etiqueta = base::hex(base::VistaBytes(digest.data(), 4));
    const auto barra = p.rfind('/');
    const auto punto = p.rfind('.');
    // A dot before the last slash belongs to a folder, so "/v1.2/foto" takes its tag at the end,
    // while "/a.css" takes it before the extension.
    if (p.empty() || p.ends_with('/')) p += "index-q" + etiqueta + ".html";
    else if (punto != std::string::npos && (barra == std::string::npos || punto > barra)) p.insert(punto, "-q" + etiqueta);
    else p += "-q" + etiqueta;
  }
  std::string salida;
  salida.reserve(p.size());
  for (std::size_t i = 0;;) {
    const auto j = p.find('/', i);
    salida += tramo_corto(std::string_view(p).substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    salida.push_back('/');
    i = j + 1;
  }
  return salida;
}

std::optional<std::filesystem::path> archivo_de(const std::filesystem::path& raiz, std::string_view local) {
  std::filesystem::path ruta = raiz;
  // Decoded before it is split, so that a separator or dot that was encoded meets the checks below
  // too.
  const std::string decodificada = base::utf8_reparado(foreign_url::decodificar_por_ciento(local));
  std::string_view resto = decodificada;
  for (;;) {
    const auto j = resto.find('/');
    const std::string_view pieza = resto.substr(0, j);
    if (pieza.find('\0') != std::string_view::npos) return std::nullopt;
    // Refuses ".." as well as hidden names; a lone "." is merely skipped.
    if (pieza.size() >= 2 && pieza.front() == '.') return std::nullopt;
    if (!pieza.empty() && pieza != ".") ruta /= std::string(pieza);
    if (j == std::string_view::npos) break;
    resto.remove_prefix(j + 1);
  }
  if (!local.empty() && local.back() == '/') ruta /= "index.html";
  return ruta;
}

bool es_html(std::string_view tipo) {
  return empieza_sin_caso(tipo, "text/html") || empieza_sin_caso(tipo, "application/xhtml");
}

bool es_css(std::string_view tipo, const foreign_url::Url& url) {
  return empieza_sin_caso(tipo, "text/css") || url.ruta().ends_with(".css");
}

}  // namespace pelmo_absorber
