/*
 * Turns a theme, whose settings may each be left out, into concrete colours, fonts and sizes,
 * judges it, and writes it as JSON or TOML. resolver starts from a named base row and lays the
 * theme's own readable values over it. validar first checks the settings one by one, then resolves
 * the theme and measures the contrast of the colour pairs that pares lists. Tema::serialize works
 * on the settings as written, so nothing filled in by resolver reaches its output.
 */
#include "pelmo_core/tema.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "unir.hpp"

namespace pelmo_core::tema {
namespace {

// Linear search that returns a pointer into the table itself, or null when no row has that name.
// The table must outlive the pointer.
template <class Tabla>
auto buscar(const Tabla& tabla, std::string_view nombre) -> decltype(&tabla[0]) {
  for (const auto& fila : tabla)
    if (fila.nombre == nombre) return &fila;
  return nullptr;
}

template <class Textos>
bool es_una_de(const Textos& opciones, std::string_view texto) {
  return std::find(opciones.begin(), opciones.end(), texto) != opciones.end();
}

template <class Tabla>
std::vector<std::string_view> nombres(const Tabla& tabla) {
  std::vector<std::string_view> v;
  for (const auto& fila : tabla) v.push_back(fila.nombre);
  return v;
}

int digito_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex(Color c) {
  // Seven characters and the terminator fill the buffer exactly.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rojo, c.verde, c.azul);
  return buf;
}

// Undoes the sRGB gamma, as the WCAG contrast formula needs. Channel 10 gives 0.0392 and takes the
// linear branch; channel 11 gives 0.0431 and takes the power.
double lineal(std::uint8_t canal) {
  const double s = canal / 255.0;
  return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminancia(Color c) { return 0.2126 * lineal(c.rojo) + 0.7152 * lineal(c.verde) + 0.0722 * lineal(c.azul); }

// A colour text of the static tables or of a resolved theme always reads.
Color color_de(std::string_view texto) { return leer_color(texto).value_or(Color{}); }

// Shortest form of the number: 4.5 gives "4.5" and 3.0 gives "3".
std::string corto(double d) {
  char buf[32];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, fin);
}

std::string dos_decimales(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

// The texts of the settings other than the palette, in declaration order.
std::vector<std::pair<const char*, const std::optional<std::string>*>> textos_de(const Tema& t) {
  // The pointers refer to fields of `t`, so the list must not outlive it.
  return {{"base", &t.base},
          {"fonts", &t.fonts},
          {"logo", &t.logo},
          {"radius", &t.radius},
          {"density", &t.density},
          {"header", &t.header},
          {"logo_position", &t.logo_position}};
}

}  // namespace

std::optional<Color> leer_color(std::string_view texto) {
  texto = base::recortar_espacios(texto);
  // The length is settled here, so the indexing below stays inside the text.
  if (!texto.starts_with('#') || (texto.size() != 4 && texto.size() != 7)) return std::nullopt;
  const bool corta = texto.size() == 4;
  std::uint8_t canales[3];
  for (int i = 0; i < 3; ++i) {
    // The short form uses one digit for both halves: in "#abc" the first channel is 10 * 16 + 10 =
    // 170, the same as "aa". In the long form channel 1 reads positions 3 and 4.
    const int alto = digito_hex(texto[corta ? 1 + i : 1 + 2 * i]);
    const int bajo = digito_hex(texto[corta ? 1 + i : 2 + 2 * i]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    canales[i] = static_cast<std::uint8_t>(alto * 16 + bajo);
  }
  return Color{canales[0], canales[1], canales[2]};
}

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero and bounds the
// result between 1 for equal colours and 21 for black on white.
double contraste(Color a, Color b) {
  const double la = luminancia(a), lb = luminancia(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Empty only when the base is unknown. Other unusable settings are replaced by a fallback without
// a word, since reporting them is the task of validar.
std::optional<Resuelto> resolver(const Tema& tema) {
  const Base* base = buscar(BASES, tema.base.value_or("service"));
  if (!base) return std::nullopt;
  Resuelto r;
  r.base = base->nombre;
  // ROLES and the base's colours run in parallel, so index i must mean the same role in both. Each
  // role gets an entry, which is what lets later code use at(). A readable colour of the theme is
  // normalised, so "#ABC" is stored as "#aabbcc".
  for (std::size_t i = 0; i < ROLES.size(); ++i) {
    auto propio = tema.palette.find(ROLES[i]);
    std::optional<Color> c = propio == tema.palette.end() ? std::nullopt : leer_color(propio->second);
    r.colores.emplace(ROLES[i], c ? hex(*c) : std::string(base->colores[i]));
  }
  const Color acento = color_de(r.colores.at("accent"));
  // Picks the text colour with the higher contrast on the accent, white on a tie. On a white
  // accent, white scores 1, so the dark one is taken.
  r.sobre_acento =
      contraste(acento, Color{255, 255, 255}) >= contraste(acento, Color{17, 17, 17}) ? "#ffffff" : "#111111";

  const Fuentes* f = buscar(FUENTES, tema.fonts.value_or(std::string(base->fonts)));
  // A name that is not in the table gives a fixed row, here the first and for radius and density
  // the second. The header and logo position fall back to the base's own value instead.
  f = f ? f : &FUENTES[0];
  r.titulos = f->titulos;
  r.cuerpo = f->cuerpo;
  const Radio* radio = buscar(RADIOS, tema.radius.value_or(std::string(base->radius)));
  r.radio = radio ? radio->valor : RADIOS[1].valor;
  const Densidad* d = buscar(DENSIDADES, tema.density.value_or(std::string(base->density)));
  d = d ? d : &DENSIDADES[1];
  r.espacio = d->espacio;
  r.hueco = d->hueco;
  r.header = tema.header && es_una_de(CABECERAS, *tema.header) ? *tema.header : std::string(base->header);
  r.logo_position = tema.logo_position && es_una_de(POSICIONES_LOGO, *tema.logo_position)
                        ? *tema.logo_position
                        : std::string(base->logo_position);
  if (tema.logo) r.logo = std::string(nombre_de_medio(*tema.logo));
  // With no height given it is 40; 500 becomes 160 and 8 becomes 16.
  r.logo_height = std::clamp<std::uint32_t>(tema.logo_height.value_or(40), 16, 160);
  return r;
}

// Needs the five roles read here to be present, which resolver ensures. The last number of each
// pair is the lowest contrast accepted.
std::vector<Par> pares(const Resuelto& r) {
  const std::string &fondo = r.colores.at("background"), &superficie = r.colores.at("surface"),
                    &texto = r.colores.at("text"), &acento = r.colores.at("accent"), &acento2 = r.colores.at("accent2");
  std::vector<Par> v;
  v.push_back({Mensaje("pelmo-def-pair-text-bg"), texto, fondo, 4.5});
  v.push_back({Mensaje("pelmo-def-pair-text-surface"), texto, superficie, 4.5});
  v.push_back({Mensaje("pelmo-def-pair-links"), acento, fondo, 4.5});
  v.push_back({Mensaje("pelmo-def-pair-button"), r.sobre_acento, acento, 4.5});
  v.push_back({Mensaje("pelmo-def-pair-accent2"), acento2, fondo, 3});
  return v;
}

Hallazgos validar(const Tema& tema, const Medios& medios) {
  Hallazgos h;
  if (tema.base && !buscar(BASES, *tema.base))
    h.emplace_back("base", Mensaje("pelmo-def-no-base").con("base", *tema.base).con("options", unir(nombres(BASES))));
  for (const auto& [rol, valor] : tema.palette) {
    if (!es_una_de(ROLES, rol))
      h.emplace_back("palette", Mensaje("pelmo-def-not-a-role").con("role", rol).con("options", unir(ROLES)));
    else if (!leer_color(valor))
      h.emplace_back("palette", Mensaje("pelmo-def-not-a-color").con("role", rol).con("value", valor));
  }
  // Holds a reference to the theme's setting, so it is only good while `tema` lives.
  struct Eleccion {
    const char* clave;
    const std::optional<std::string>& valor;
    std::vector<std::string_view> opciones;
  };
  const Eleccion elecciones[] = {
      {"fonts", tema.fonts, nombres(FUENTES)},
      {"radius", tema.radius, nombres(RADIOS)},
      {"density", tema.density, nombres(DENSIDADES)},
      {"header", tema.header, {CABECERAS.begin(), CABECERAS.end()}},
      {"logo_position", tema.logo_position, {POSICIONES_LOGO.begin(), POSICIONES_LOGO.end()}}};
  for (const Eleccion& e : elecciones) {
    if (e.valor && !es_una_de(e.opciones, *e.valor))
      h.emplace_back(e.clave,
                     Mensaje("pelmo-def-x-not-one-of").con("value", *e.valor).con("options", unir(e.opciones)));
  }
  if (tema.logo && !hay_medio(medios, *tema.logo))
    h.emplace_back("logo", Mensaje("pelmo-def-media-missing").con("media", *tema.logo));

  // An unknown base cannot be resolved, and a bad palette entry would be replaced by the base's
  // colour, so the ratios would judge colours the user did not choose. Findings on other settings
  // do not stop the contrast check.
  const bool colores_propios =
      std::none_of(h.begin(), h.end(), [](const auto& f) { return f.first == "base" || f.first == "palette"; });
  if (!colores_propios) return h;
  const std::optional<Resuelto> r = resolver(tema);
  if (!r) return h;
  for (Par& par : pares(*r)) {
    const double ratio = contraste(color_de(par.frente), color_de(par.fondo));
    // Compares the unrounded ratio, and one equal to the minimum passes.
    if (ratio >= par.minimo) continue;
    h.emplace_back("palette", Mensaje("pelmo-def-unreadable-pair")
                                  .con("pair", std::move(par.etiqueta))
                                  .con("fg", par.frente)
                                  .con("bg", par.fondo)
                                  .con("ratio", dos_decimales(ratio))
                                  .con("min", corto(par.minimo)));
  }
  return h;
}

std::string Tema::serialize(Formato formato) const {
  if (formato == Formato::Json) {
    // Starting from an object makes a theme without settings come out as {} and not as null.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [clave, valor] : textos_de(*this))
      if (*valor) j[clave] = **valor;
    if (logo_height) j["logo_height"] = *logo_height;
    if (!palette.empty()) j["palette"] = palette;
    // Texts that are not UTF-8 (possible only in a theme built in code) are replaced, not fatal.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out;
  auto linea = [&](std::string_view clave, const modelo::Valor& valor) {
    out += modelo::clave_toml(clave);
    out += " = ";
    modelo::en_linea(valor, out);
    out += '\n';
  };
  // The test for logo_height stands apart from the test on the value, so the height is written
  // even when no logo is set.
  for (const auto& [clave, valor] : textos_de(*this)) {
    if (*valor) linea(clave, **valor);
    // logo_height stands between logo and radius.
    if (std::string_view(clave) == "logo" && logo_height) linea("logo_height", std::int64_t{*logo_height});
  }
  // The palette has to come last: in TOML, keys after a table header belong to that table. The
  // blank line before the header is left out when nothing precedes it.
  if (!palette.empty()) {
    out += out.empty() ? "[palette]\n" : "\n[palette]\n";
    for (const auto& [rol, color] : palette) linea(rol, color);
  }
  return out;
}

}  // namespace pelmo_core::tema
