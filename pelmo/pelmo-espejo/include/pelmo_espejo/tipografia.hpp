// The typefaces of a mirror site: which font families its style sheets, style elements and
// style attributes name (with their role, titles or text, and where each comes from), one
// family replaced by another everywhere, and the web-font service's fonts brought into the
// folder so that the site no longer asks the service for anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "pelmo_espejo/escritura.hpp"
#include "pelmo_espejo/paleta.hpp"

namespace pelmo_espejo::tipografia {

// ---- Inventory

enum class Rol { Titulos, Texto, Otro };
std::string_view texto(Rol r);  // "titles", "text", "other"
void to_json(nlohmann::json& j, Rol r);

// One family name of a font list: bytes [inicio, fin) of its item, quotes included.
struct Token {
  std::string nombre;  // quotes stripped and trimmed; unquoted words joined by one blank
  std::size_t inicio = 0;
  std::size_t fin = 0;
  bool primera = false;       // the first item kept from its list
  bool en_font_face = false;  // declared inside an @font-face rule
  Rol rol = Rol::Otro;
};

struct Familia {
  std::string family;                // as first met
  std::map<Rol, std::size_t> roles;  // lists it leads, per role
  std::size_t count = 0;             // names outside @font-face
  std::size_t files = 0;             // files naming it
  bool local = false;                // an @font-face rule of the folder declares it
  bool google = false;               // a web-font service style sheet requests it
  bool system = false;               // a common system font
  // Titles or text, whichever leads more lists (titles on a tie); other when neither does.
  Rol rol() const;
};
// {"family", "roles": {"titles"|"text"|"other": n}, "count", "files", "local", "google", "system"}
void to_json(nlohmann::json& j, const Familia& f);

// The families of every style file of the mirror: most files first, then most lists led, then
// most names, then by name. Never fails.
std::vector<Familia> tipografias(const std::filesystem::path& raiz);

// The family names of a file's font lists (font-family and "--…-font" / "--…-font-family"
// custom properties), in text order: the whole text of a ".css" name, the CSS stretches of a
// page, a style attribute taking its role from its element.
std::vector<Token> tokens_de(std::string_view nombre, std::string_view texto);
// The same for CSS text; `contexto`, when given, is every token's role.
std::vector<Token> tokens(std::string_view css, std::optional<Rol> contexto);
Rol rol_de_selector(std::string_view selector);

bool generica(std::string_view nombre);      // a CSS generic family or CSS-wide keyword
bool de_sistema(std::string_view nombre);    // one of the common system fonts
std::string clave(std::string_view nombre);  // full Unicode lower case: the family's identity
bool es_de_estilo(std::string_view nombre);
bool es_hoja(std::string_view url);  // a service family style sheet over https

// ---- Family change

// The file's text with every name of `viejo` (any case) outside @font-face rules written as
// `nuevo`, quoted as needed; and how many were replaced.
std::pair<std::string, std::size_t> reemplazar(std::string_view ruta, std::string_view texto, std::string_view viejo,
                                               std::string_view nuevo);
// `reemplazar` over every style file, each changed file shown to `antes` and rewritten
// safely. The caller checks the new name (`nombre_valido`).
base::Resultado<paleta::Cambiado, ErrorES> cambiar_familia(const std::filesystem::path& raiz, std::string_view viejo,
                                                           std::string_view nuevo, const AntesDeEscribir& antes);

// ---- Web-font service addresses

inline constexpr std::string_view kHostHojas = "fonts.googleapis.com";
inline constexpr std::string_view kHostFuentes = "fonts.gstatic.com";

struct UrlGoogle {
  std::string url;  // normal form: "&" decoded, "//" and "http://" made "https://"
  std::size_t inicio = 0;
  std::size_t fin = 0;  // the stretch as written, to replace exactly
};
// Every service address of a text, by `inicio`. On rare texts two stretches may overlap.
std::vector<UrlGoogle> urls_google(std::string_view texto);
// The families a style-sheet address requests, in order, repeats kept.
std::vector<std::string> familias_de_url(std::string_view url);
// The address of one family's style sheet (weights 400 to 700, italic 400).
std::string url_de_familia(std::string_view nombre);

// ---- Web fonts brought into the folder

// Fetches an absolute address: the body, or an error text.
using Descargador = std::function<base::Resultado<base::Bytes, std::string>(std::string_view url)>;

struct Traido {
  std::vector<std::pair<std::string, std::string>> hojas;  // (service address, local route)
  std::vector<std::string> cambiados;                      // files rewritten, in order
  std::vector<std::string> faltan;                         // requested families the service did not deliver
  std::size_t fuentes = 0;                                 // font addresses made local
};

// Files still naming the service, with how many times: (route, count) in walk order.
std::vector<std::pair<std::string, std::size_t>> pedidos_a_google(const std::filesystem::path& raiz);
// The first 16 hex digits of the bytes' BLAKE3, ".", `extension`.
std::string nombre_por_hash(base::VistaBytes bytes, std::string_view extension);
// The service style sheet with its font files stored in "fonts" and named by content; the
// rewritten sheet and how many addresses became local.
base::Resultado<std::pair<std::string, std::size_t>, std::string> localizar_hoja(std::string_view hoja,
                                                                                 const std::filesystem::path& raiz,
                                                                                 Descargador& bajar);
// The page without its preconnect / dns-prefetch / preload links to the service.
std::pair<std::string, std::size_t> sin_avisos_a_google(std::string_view pagina);
// Makes the mirror's service style sheets local, fetches the requested families that nothing
// serves yet (linking them into every page), and rewrites what pointed at the service. Files
// this creates are never shown to `antes`; a second run on a localized mirror writes nothing.
base::Resultado<Traido, std::string> traer_google(const std::filesystem::path& raiz,
                                                  const std::vector<std::string>& familias, Descargador& bajar,
                                                  const AntesDeEscribir& antes);
// 1 to 80 bytes once trimmed, not generic, only letters, digits, blanks, "-" and "_".
bool nombre_valido(std::string_view nombre);

}  // namespace pelmo_espejo::tipografia
