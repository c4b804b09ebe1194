/*
 * Converts between the site's model and the JSON that the editors exchange with the panel. a_json
 * and a_toml carry field values out and back, while the other builders describe what an editor can
 * offer (block catalogue, theme options, pages, languages) or report (defects, contrast rows).
 * They keep no state and return fresh values. hojas_adentro stands apart: it prepares a rendered
 * page for the preview by putting its stylesheets inline.
 */
#include "pelmo_panel/editor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "pelmo_proyectar/ayudas.hpp"

namespace pelmo_panel::editor {

namespace {

namespace modelo = pelmo_core::modelo;

template <class Lista>
nlohmann::json textos(const Lista& lista) {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& s : lista) r.push_back(std::string(s));
  return r;
}

// Copies the stretch before each match, then a, and goes on after the match, so inserted text is
// not searched again. With "x\r\ny", "\r\n" and "\n": j is 1, "x" and "\n" are appended, i becomes
// 3, the next find gives npos and the rest, "y", ends the result. The count npos - i is larger
// than the text, which substr cuts to its end. de must not be empty, or i would never advance.
std::string reemplazado(std::string_view texto, std::string_view de, std::string_view a) {
  std::string r;
  for (std::size_t i = 0;;) {
    const auto j = texto.find(de, i);
    r.append(texto.substr(i, j - i));
    if (j == std::string_view::npos) return r;
    r.append(a);
    i = j + de.size();
  }
}

}  // namespace

nlohmann::json dato_json(pelmo_core::bloques::TipoDato tipo) { return std::string(pelmo_core::bloques::nombre_de(tipo)); }

// Calls itself for data of type Items, whose own fields nest under "fields" with the allowed
// number of items in "min" and "max"; "options" is present only for an Opcion.
nlohmann::json campos_json(std::span<const pelmo_core::bloques::CampoBloque> campos) {
  using pelmo_core::bloques::TipoDato;
  nlohmann::json r = nlohmann::json::array();
  for (const auto& c : campos) {
    nlohmann::json j = {{"name", std::string(c.nombre)}, {"data", dato_json(c.dato.tipo)}, {"required", c.requerido}};
    if (c.dato.tipo == TipoDato::Opcion) j["options"] = textos(c.dato.opciones);
    if (c.dato.tipo == TipoDato::Items) {
      j["fields"] = campos_json(c.dato.campos);
      j["min"] = c.dato.minimo;
      j["max"] = c.dato.maximo;
    }
    r.push_back(std::move(j));
  }
  return r;
}

nlohmann::json catalogo_json() {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& clase : pelmo_core::bloques::CATALOGO)
    r.push_back(
        {{"kind", std::string(clase.clase)}, {"variants", textos(clase.variantes)}, {"fields", campos_json(clase.campos)}});
  return r;
}

// Goes down through lists and tables, keeping list order. A tabla becomes an object with the same
// keys.
nlohmann::json a_json(const modelo::Valor& valor) {
  return std::visit(
      [&](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity, so these become null.
          if (!std::isfinite(v)) return nullptr;
          return v;
        } else if constexpr (std::is_same_v<T, modelo::FechaHora>) {
          // JSON has no date type either; en_linea takes the whole Valor, hence valor and not v.
          return modelo::en_linea(valor);
        } else if constexpr (std::is_same_v<T, modelo::Lista>) {
          nlohmann::json r = nlohmann::json::array();
          for (const auto& e : v) r.push_back(a_json(e));
          return r;
        } else if constexpr (std::is_same_v<T, modelo::Tabla>) {
          nlohmann::json r = nlohmann::json::object();
          for (const auto& [k, e] : v) r[k] = a_json(e);
          return r;
        } else {
          return v;
        }
      },
      valor.variante());
}

// Nullopt means "leave this value out", and the list and table cases below do so. For example
// {"a": " ", "b": [null, "x\r\ny"]} gives a table with only b, a list holding the single string
// "x\ny".
std::optional<modelo::Valor> a_toml(const nlohmann::json& valor) {
  switch (valor.type()) {
    case nlohmann::json::value_t::boolean:
      return modelo::Valor(valor.get<bool>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = valor.get<std::uint64_t>();
      // The parser marks non-negative integers as unsigned, so ordinary numbers such as 3 come
      // through here. 9223372036854775807 still fits a signed 64-bit integer; 9223372036854775808
      // does not and becomes a double, which may lose precision.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return modelo::Valor(static_cast<std::int64_t>(n));
      return modelo::Valor(static_cast<double>(n));
    }
    case nlohmann::json::value_t::number_integer:
      return modelo::Valor(valor.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return modelo::Valor(valor.get<double>());
    case nlohmann::json::value_t::string: {
      const auto& s = valor.get_ref<const std::string&>();
      // A text of nothing but whitespace counts as a field left unfilled, so it is dropped instead
      // of stored.
      if (base::solo_espacios(s)) return std::nullopt;
      return modelo::Valor(reemplazado(s, "\r\n", "\n"));
    }
    case nlohmann::json::value_t::array: {
      // A list whose elements are all dropped is still a value, an empty list; con_bloques relies
      // on this to tell "no blocks" from a bad request.
      modelo::Lista l;
      for (const auto& e : valor)
        if (auto v = a_toml(e)) l.push_back(std::move(*v));
      return modelo::Valor(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      modelo::Tabla t;
      for (const auto& [k, e] : valor.items())
        if (auto v = a_toml(e)) t.emplace(k, std::move(*v));
      return modelo::Valor(std::move(t));
    }
    default:
      return std::nullopt;  // null, and the reader's own "discarded"
  }
}

nlohmann::json defectos_json(const std::vector<pelmo_core::Defecto>& defectos, std::string_view idioma) {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& d : defectos) {
    // Only errors are listed; defects of lesser weight are skipped, so an empty array does not
    // mean there were no defects.
    if (!d.es_error()) continue;
    r.push_back({{"file", d.ruta},
                 {"field", d.campo ? nlohmann::json(*d.campo) : nlohmann::json(nullptr)},
                 {"what", d.texto(idioma)}});
  }
  return r;
}

nlohmann::json filas_bloques(const std::vector<pelmo_core::Mensaje>& mensajes, std::string_view campo,
                             std::string_view idioma) {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& m : mensajes) r.push_back({{"field", std::string(campo)}, {"what", m.en(idioma)}});
  return r;
}

nlohmann::json filas_tema(const pelmo_core::Hallazgos& hallazgos, std::string_view idioma) {
  nlohmann::json r = nlohmann::json::array();
  // The prefix gives the full path of the setting: the key "radius" is shown as "theme.radius".
  for (const auto& [clave, m] : hallazgos) r.push_back({{"field", "theme." + clave}, {"what", m.en(idioma)}});
  return r;
}

// The choices come from the same core tables that define the theme, so an entry added there
// appears here without a change.
nlohmann::json opciones_tema() {
  namespace tema = pelmo_core::tema;
  nlohmann::json bases = nlohmann::json::array();
  for (const auto& b : tema::BASES)
    bases.push_back({{"name", std::string(b.nombre)},
                     {"palette", textos(b.colores)},
                     {"fonts", std::string(b.fonts)},
                     {"radius", std::string(b.radius)},
                     {"density", std::string(b.density)},
                     {"header", std::string(b.header)},
                     {"logo_position", std::string(b.logo_position)}});
  nlohmann::json fuentes = nlohmann::json::array(), radios = nlohmann::json::array(),
                 densidades = nlohmann::json::array();
  for (const auto& f : tema::FUENTES) fuentes.push_back(std::string(f.nombre));
  for (const auto& r : tema::RADIOS) radios.push_back(std::string(r.nombre));
  for (const auto& d : tema::DENSIDADES) densidades.push_back(std::string(d.nombre));
  return {{"roles", textos(tema::ROLES)},         {"bases", std::move(bases)},
          {"fonts", std::move(fuentes)},          {"radius", std::move(radios)},
          {"density", std::move(densidades)},     {"header", textos(tema::CABECERAS)},
          {"logo_position", textos(tema::POSICIONES_LOGO)}};
}

nlohmann::json paginas_tema(const pelmo_core::carpeta::Proyecto& proyecto) {
  const auto& sitio = proyecto.sitio;
  nlohmann::json r = nlohmann::json::array();
  // Needed before front(), which is undefined on an empty vector.
  if (sitio.languages.empty()) return r;
  const std::string& idioma = sitio.languages.front().code;
  for (const auto& e : proyecto.entradas) {
    const auto* tipo = sitio.tipo(e.tipo);
    if (!tipo) continue;
    // Entries of an unknown type, or without a URL in the first language, are left out, so each
    // row can be opened.
    const auto url = pelmo_proyectar::url_de(sitio, *tipo, e, idioma);
    if (!url) continue;
    // The key stands in as title when "title" is absent or is not a string.
    std::string titulo = e.clave;
    if (const auto* v = e.campo(idioma, "title", sitio))
      if (const auto* s = v->como<std::string>()) titulo = *s;
    r.push_back({{"url", *url}, {"title", std::move(titulo)}});
  }
  return r;
}

nlohmann::json idiomas_json(const modelo::Sitio& sitio) {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& l : sitio.languages) r.push_back(l.code);
  return r;
}

// The ratio is rounded to two decimals for display, but "ok" compares the unrounded one. A ratio
// of 4.496 against a minimum of 4.5 is shown as 4.5 and still fails.
nlohmann::json fila_contraste(std::string what, std::string fg, std::string bg, double ratio, double minimo) {
  return {{"what", std::move(what)}, {"fg", std::move(fg)},  {"bg", std::move(bg)},
          {"ratio", std::round(ratio * 100) / 100},            {"min", minimo},
          {"ok", ratio >= minimo}};
}

nlohmann::json filas_contraste(const pelmo_core::tema::Resuelto& resuelto, std::string_view idioma) {
  namespace tema = pelmo_core::tema;
  nlohmann::json r = nlohmann::json::array();
  for (const auto& par : tema::pares(resuelto)) {
    const auto fg = tema::leer_color(par.frente), bg = tema::leer_color(par.fondo);
    // A colour that does not read counts as black, as the theme check takes it.
    const double ratio = tema::contraste(fg.value_or(tema::Color{}), bg.value_or(tema::Color{}));
    r.push_back(fila_contraste(par.etiqueta.en(idioma), par.frente, par.fondo, ratio, par.minimo));
  }
  return r;
}

// Replaces the link of each stylesheet under /assets/ with a style element holding its text, so
// the page needs no request for it.
std::string hojas_adentro(std::string_view pagina, const std::vector<pelmo_proyectar::Pagina>& archivos) {
  std::string r(pagina);
  for (const auto& archivo : archivos) {
    const std::string& ruta = archivo.ruta;
    if (ruta.size() < 8 || !ruta.starts_with("/assets/") || !ruta.ends_with(".css")) continue;
    // Must match the rendered tag character for character; a link with other attributes or another
    // order is not found and stays. The search also spares reading sheets that the page does not
    // use.
    const std::string etiqueta = "<link rel=\"stylesheet\" href=\"" + ruta + "\">";
    if (r.find(etiqueta) == std::string::npos) continue;
    const auto bytes = archivo.leer();
    if (!bytes) continue;  // the link stays: the frame shows the page unstyled
    // A "</style>" inside the sheet would close the element early and spill the rest into the
    // page; written as "<\/style>" it cannot. Invalid UTF-8 is repaired first.
    const std::string hoja = reemplazado(base::utf8_reparado(*bytes), "</", "<\\/");
    r = reemplazado(r, etiqueta, "<style>" + hoja + "</style>");
  }
  return r;
}

}  // namespace pelmo_panel::editor
