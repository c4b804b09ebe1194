/*
 * Produces the pieces of text that go into a finished copy: shortened path segments, literal route
 * patterns, the site's block in keldo notation, pages with the forms script added and strings
 * escaped for TOML. The functions keep no state and can be called in any order. Inside the file,
 * bloque_keldo relies on ruta_literal to decide which redirects can be written as routes.
 */
#include "pelmo_absorber/salida.hpp"

#include <algorithm>
#include <cstdio>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/normal.hpp"
#include "keldo_core/notacion.hpp"
#include "pelmo_proyectar/cliente.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

// Segments of up to 150 bytes pass unchanged. The hash covers the whole segment, so long names
// that share a beginning stay apart. A plain ASCII segment of 200 bytes ending in ".html" becomes
// 40 + 2 + 16 + 5 = 63 bytes.
std::string tramo_corto(std::string_view segmento) {
  if (segmento.size() <= 150) return std::string(segmento);
  std::string_view extension;
  // The extension counts up to 12 bytes with its dot. A longer one, or one holding a percent
  // escape, is dropped and survives only in the hash.
  if (const auto punto = segmento.rfind('.'); punto != std::string_view::npos) {
    const std::string_view e = segmento.substr(punto);
    if (e.size() <= 12 && e.find('%') == std::string_view::npos) extension = e;
  }
  std::size_t fin = 0;
  // Counts 40 characters, not bytes, so no UTF-8 sequence is split. Stopping at the first '%'
  // keeps an escape from being cut in half, and the minimum of 1 guarantees progress.
  for (int n = 0; n < 40 && fin < segmento.size() && segmento[fin] != '%'; ++n)
    fin += std::max<std::size_t>(1, base::largo_utf8(segmento.substr(fin)));
  const auto digest = base::blake3::hash(base::vista(segmento));
  const std::string hex = base::hex(base::VistaBytes(digest.data(), 8));
  return std::string(segmento.substr(0, fin)) + "-h" + hex + std::string(extension);
}

std::optional<std::string> ruta_literal(std::string_view ruta) {
  const auto q = ruta.find('?');
  auto canonica = keldo_core::normal::normalizar(ruta.substr(0, q));
  if (!canonica) return std::nullopt;
  std::string r = std::move(*canonica);
  if (q != std::string_view::npos) r.append(ruta.substr(q));
  if (!base::utf8_valido(r) || r.find('*') != std::string::npos) return std::nullopt;
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 would be negative there
  // and pass for control characters.
  for (const char c : r)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  return r;
}

// A redirect whose source has no literal form is left out without notice. The indentation is
// fixed, with the block starting at column 8, so the result fits inside an outer list.
std::string bloque_keldo(std::string_view sitio, std::string_view arbol, bool formularios,
                         const std::vector<std::pair<std::string, std::string>>& redirecciones) {
  using keldo_core::notacion::texto;
  std::string t;
  auto linea = [&t](std::size_t sangria, std::string_view s) {
    t.append(sangria, ' ');
    t += s;
    t += '\n';
  };
  auto ruta = [&linea](std::string_view match, const std::string& acciones) {
    linea(12, "(");
    linea(16, "match: (path: [" + texto(match) + "]),");
    linea(16, "actions: [" + acciones + "],");
    linea(12, "),");
  };
  linea(8, "(");
  linea(12, "names: [" + texto(sitio) + "],");
  linea(12, "tls: Auto,");
  linea(12, "routes: [");
  for (const auto& [de, a] : redirecciones)
    if (const auto literal = ruta_literal(de)) ruta(*literal, "Redirect(to: " + texto(a) + ", status: 301)");
  if (formularios) {
    ruta("/wp-admin/admin-ajax.php",
         "Function(module: \"forms\", grants: (store: true, clock: true, tree: Some(" + texto(arbol) + "), net: [" +
             texto(std::string(keldo_core::modelo::kAnfitrionCorreo) + ":443") + "], secrets: true))");
  }
  ruta("/*", "Encode(with: [Gzip, Zstd]), Tree(tree: " + texto(arbol) + ", on_missing: NotFound)");
  linea(12, "],");
  linea(8, "),");
  return t;
}

std::string_view script_de_formularios() { return pelmo_proyectar::cliente::forms_js(); }

// A page that already mentions the address comes back as it is, so a second call adds nothing.
std::string con_script_de_formularios(std::string_view html, std::string_view direccion) {
  if (html.find(direccion) != std::string_view::npos) return std::string(html);
  // The repair comes before the search because it can change lengths and so shift the insertion
  // point.
  std::string texto = base::utf8_reparado(html);
  const std::string elemento = "<script src=\"" + std::string(direccion) + "\" defer></script>";
  // Lower-casing ASCII keeps every byte position, so an offset found in bajo is valid in texto.
  // The last "</body>" is used, which passes over an earlier one quoted in a script.
  const std::string bajo = minusculas_ascii(texto);
  if (const auto fin = bajo.rfind("</body>"); fin != std::string::npos)
    texto.insert(fin, elemento);
  else
    texto += elemento;
  return texto;
}

// Adds no surrounding quotes. Bytes from 0x80 up are copied, so UTF-8 text stays readable.
std::string escapar_toml(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\b': r += "\\b"; break;
      case '\t': r += "\\t"; break;
      case '\n': r += "\\n"; break;
      case '\f': r += "\\f"; break;
      case '\r': r += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char e[8];
          std::snprintf(e, sizeof e, "\\u%04X", u);
          r += e;
        } else {
          r += c;
        }
    }
  }
  return r;
}

}  // namespace pelmo_absorber
