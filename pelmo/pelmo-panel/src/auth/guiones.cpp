#include "pelmo_panel/guiones.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pelmo_panel::guiones {

namespace {

// What a browser runs or reads as code: pages (a script inside, or one an XML style sheet
// makes), scripts, styles and WebAssembly.
constexpr std::array<std::string_view, 14> kCodigo = {"html", "htm",  "xhtml", "shtml", "svg", "svgz", "xml",
                                                      "xsl",  "xslt", "js",    "mjs",   "cjs", "css",  "wasm"};

bool es_codigo(std::string_view ruta) {
  const std::string_view nombre = ruta.substr(ruta.rfind('/') + 1);
  const auto punto = nombre.rfind('.');
  if (punto == std::string_view::npos) return false;
  std::string ext(nombre.substr(punto + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kCodigo.begin(), kCodigo.end(), ext) != kCodigo.end();
}

}  // namespace

bool decide(std::string_view ruta) {
  while (ruta.starts_with("./")) ruta.remove_prefix(2);
  if (ruta == "pelmo.toml" || ruta.starts_with("templates/") || ruta.starts_with("assets/")) return true;
  if (ruta.starts_with("content/") || ruta.starts_with("texts/")) return false;
  return es_codigo(ruta);
}

bool puede(auth::Rol rol, std::string_view ruta) { return rol == auth::Rol::Admin || !decide(ruta); }

}  // namespace pelmo_panel::guiones
