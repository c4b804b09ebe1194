/*
 * Converts between the text of an entry file and a version. `partir` cuts the text at its `+++`
 * lines; once the header is parsed, `leer_cabecera` spreads its keys over the version. `texto_de`
 * goes the other way and gathers those same fields into one table before writing it between `+++`
 * lines.
 */
#include "cabecera.hpp"
#include "pelmo_core/carpeta.hpp"
#include "seguridad.hpp"

namespace pelmo_core::carpeta {

using modelo::Valor;

std::optional<Partes> partir(std::string_view t) {
  if (t.size() <= 2) return std::nullopt;
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  if (t.size() < 4) return std::nullopt;
  if (t.starts_with("+++\n")) {
    t.remove_prefix(4);
  } else if (t.starts_with("+++\r\n") && t.size() > 4) {
    t.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  auto sin_fin_de_linea = [](std::string_view cuerpo) {
    // Only the line break that ends the closing line is removed; a blank line after it belongs to
    // the body.
    if (cuerpo.starts_with("\r\n")) cuerpo.remove_prefix(2);
    else if (cuerpo.starts_with("\n")) cuerpo.remove_prefix(1);
    return cuerpo;
  };
  // The closing line may follow at once, as in "+++\n+++\nHola". The search below would miss it,
  // because the line break before it went with the opening line.
  if (t.starts_with("+++")) return Partes{t.substr(0, 0), sin_fin_de_linea(t.substr(3))};
  std::size_t cierre = t.find("\n+++");
  if (cierre == std::string_view::npos) return std::nullopt;
  // In "a=1\n+++\nHola" `cierre` is 3: the header is "a=1\n", with its line break, and the body
  // starts at 7, whose line break is then dropped.
  return Partes{t.substr(0, cierre + 1), sin_fin_de_linea(t.substr(cierre + 4))};
}

Cabecera leer_cabecera(modelo::Tabla&& tabla, modelo::Version& v) {
  Cabecera c;
  auto mal_tipo = [&](const std::string& clave) { c.hallazgos.emplace_back(clave, Mensaje("pelmo-def-wrong-kind")); };
  // The table is ordered by key bytes, which is the order the defects come in.
  for (auto& [clave, valor] : tabla) {
    // Null for a value that is not a string, so one pointer serves the type check of each reserved
    // key.
    std::string* texto = valor.como<std::string>();
    if (clave == "slug") {
      if (!texto) {
        mal_tipo(clave);
      } else if (!seguridad::tramo_seguro(*texto)) {
        c.hallazgos.emplace_back(clave, Mensaje("pelmo-def-unsafe-path").con("path", *texto));
      } else {
        v.slug = std::move(*texto);
      }
    } else if (clave == "state") {
      if (!texto) {
        mal_tipo(clave);
      } else if (auto e = modelo::estado_de(*texto)) {
        c.estado = e;
      } else {
        c.hallazgos.emplace_back(clave, Mensaje("pelmo-def-bad-state").con("state", *texto));
      }
    } else if (clave == "form") {
      // An unknown word is reported like a wrong type here, unlike `state`, which has its own
      // message.
      if (texto && *texto == "markdown") v.forma = modelo::Forma::Markdown;
      else if (texto && *texto == "html") v.forma = modelo::Forma::Html;
      else mal_tipo(clave);
    } else if (clave == "translated_from" || clave == "assisted") {
      if (!texto) mal_tipo(clave);
      else (clave == "assisted" ? v.asistido : v.traducido_de) = std::move(*texto);
    } else {
      v.campos.emplace(clave, std::move(valor));
    }
  }
  tabla.clear();
  return c;
}

base::Resultado<std::string, Mensaje> texto_de(const modelo::Version& v, std::optional<modelo::Estado> estado) {
  modelo::Tabla t;
  t["slug"] = v.slug;
  // The state comes from the caller because a version does not hold it; without one the key is not
  // written.
  if (estado) t["state"] = std::string(modelo::palabra_de(*estado));
  if (v.forma == modelo::Forma::Html) t["form"] = "html";
  if (v.traducido_de) t["translated_from"] = *v.traducido_de;
  if (v.asistido) t["assisted"] = *v.asistido;
  for (const auto& [clave, valor] : v.campos) t[clave] = valor;
  auto cabecera = modelo::documento(t);
  // An empty header would silently drop every field of the entry: refuse instead.
  if (!cabecera) return base::fallo(Mensaje("pelmo-def-unwritable-field").con("field", cabecera.error()));
  std::string out = "+++\n";
  out += *cabecera;
  out += "+++\n";
  out += v.cuerpo;
  return out;
}

}  // namespace pelmo_core::carpeta
