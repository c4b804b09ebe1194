/*
 * Checks a list of blocks against a fixed catalogue of kinds and collects a message for each
 * problem it finds, without stopping at the first. `validar` looks up each block's kind, checks
 * its variant and id itself, then hands the table to `revisar_campos`. That function judges single
 * values with `falla_de` and passes lists of items to `revisar_items`, which calls it back for
 * each item's table. One output vector goes down this chain and is only appended to, so messages
 * come out in block order.
 */
#include "pelmo_core/bloques.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/espacios.hpp"
#include "unir.hpp"

namespace pelmo_core::bloques {
namespace {

using enum TipoDato;
using modelo::Lista;
using modelo::Tabla;
using modelo::Valor;

constexpr Dato de(TipoDato tipo) { return Dato{.tipo = tipo}; }
// Both bounds are inclusive. `campos` is kept as a span, not copied, so it must name an array that
// lives as long as the catalogue.
constexpr Dato items(std::uint32_t minimo, std::uint32_t maximo, std::span<const CampoBloque> campos) {
  return Dato{.tipo = Items, .minimo = minimo, .maximo = maximo, .campos = campos};
}

// `variante` takes the first entry of such a list as the default, so no list of variants may be
// empty, and a new first entry changes how blocks without a `variant` read.
constexpr std::string_view kNormal[] = {"normal"};

constexpr std::string_view kVariantesHero[] = {"centered", "split", "background"};
// The third value marks a required field; where it is left out, the field may be missing or blank.
constexpr CampoBloque kHero[] = {{"title", de(Texto), true}, {"subtitle", de(TextoLargo)}, {"image", de(Medio)},
                                 {"alt", de(Texto)},         {"button", de(Texto)},        {"link", de(Enlace)}};

constexpr std::string_view kVariantesTexto[] = {"one", "two"};
constexpr CampoBloque kTexto[] = {{"heading", de(Texto)}, {"body", de(Markdown), true}};

constexpr std::string_view kVariantesImagen[] = {"normal", "wide"};
constexpr CampoBloque kImagen[] = {{"image", de(Medio), true}, {"alt", de(Texto)}, {"caption", de(Texto)}};

constexpr std::string_view kVariantesGaleria[] = {"grid", "masonry"};
// Gallery items use the very fields of the image block, so a change to `kImagen` changes both.
constexpr CampoBloque kGaleria[] = {{"heading", de(Texto)}, {"items", items(1, 200, kImagen), true}};

constexpr std::string_view kVariantesTarjetas[] = {"grid", "list", "overlay"};
constexpr CampoBloque kTarjeta[] = {{"title", de(Texto), true},
                                    {"text", de(TextoLargo)},
                                    {"image", de(Medio)},
                                    {"alt", de(Texto)},
                                    {"link", de(Enlace)}};
constexpr CampoBloque kTarjetas[] = {{"heading", de(Texto)}, {"items", items(1, 60, kTarjeta), true}};

constexpr std::string_view kVariantesCarrusel[] = {"full", "cards"};
constexpr CampoBloque kDiapositiva[] = {
    {"image", de(Medio), true}, {"alt", de(Texto)}, {"title", de(Texto)}, {"text", de(TextoLargo)}};
constexpr CampoBloque kCarrusel[] = {{"heading", de(Texto)}, {"items", items(1, 40, kDiapositiva), true}};

constexpr CampoBloque kColumna[] = {{"body", de(Markdown), true}, {"image", de(Medio)}, {"alt", de(Texto)}};
// The only list here with a minimum above one: a single column gives a count message, while an
// empty list counts as missing and gives the required-field message instead.
constexpr CampoBloque kColumnas[] = {{"heading", de(Texto)}, {"items", items(2, 3, kColumna), true}};

constexpr CampoBloque kCita[] = {{"text", de(TextoLargo), true}, {"author", de(Texto)}};

constexpr CampoBloque kPregunta[] = {{"question", de(Texto), true}, {"answer", de(Markdown), true}};
constexpr CampoBloque kPreguntas[] = {{"heading", de(Texto)}, {"items", items(1, 100, kPregunta), true}};

constexpr std::string_view kVariantesLlamada[] = {"normal", "banner"};
constexpr CampoBloque kLlamada[] = {
    {"title", de(Texto), true}, {"text", de(TextoLargo)}, {"button", de(Texto), true}, {"link", de(Enlace), true}};

// A form field may leave `type` out, but a text that is not blank must match one of these exactly,
// case included: "Email" is refused.
constexpr std::string_view kTiposDeEntrada[] = {"text", "email", "tel", "textarea"};
constexpr CampoBloque kCampoFormulario[] = {{"name", de(Texto), true},
                                            {"label", de(Texto), true},
                                            {"type", Dato{.tipo = Opcion, .opciones = kTiposDeEntrada}},
                                            {"required", de(Booleano)}};
constexpr CampoBloque kFormulario[] = {{"heading", de(Texto)},
                                       {"fields", items(1, 30, kCampoFormulario), true},
                                       {"button", de(Texto), true},
                                       {"action", de(Enlace)},
                                       {"sent", de(Texto)}};

constexpr CampoBloque kHtml[] = {{"html", de(Html), true}};

// `nombre_de` indexes this by the numeric value of `TipoDato`, so the order must follow the
// enumerators; a kind added or moved there needs the same change here.
constexpr std::string_view kNombresDeDato[] = {"text", "long_text", "markdown", "media", "link",
                                               "html", "bool",      "choice",   "items"};

// The value under `clave`, or null. The pointer looks into the table itself and holds only while
// that entry stays there.
const Valor* en(const Tabla& t, std::string_view clave) {
  auto it = t.find(clave);
  return it == t.end() ? nullptr : &it->second;
}

bool nombra(std::span<const CampoBloque> campos, std::string_view clave) {
  return std::any_of(campos.begin(), campos.end(), [&](const CampoBloque& c) { return c.nombre == clave; });
}

// Returns views, not copies: the rows' names must outlive the vector, which the callers use at
// once to build a message.
template <class Filas, class Proyeccion>
std::vector<std::string_view> columna(const Filas& filas, Proyeccion p) {
  std::vector<std::string_view> v;
  for (const auto& f : filas) v.push_back(p(f));
  return v;
}

// What counts as not filled in: no value, a text of nothing but white space, or an empty list.
// `false`, 0 and an empty table count as present.
bool ausente(const Valor* v) {
  if (!v) return true;
  if (const auto* s = v->como<std::string>()) return base::solo_espacios(*s);
  if (const auto* l = v->como<Lista>()) return l->empty();
  return false;
}

// One or more ASCII letters, digits, `-` or `_`, whatever the locale: "sobre-mi_2" passes, "sobre
// mi" and the empty text do not.
bool id_valido(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// What is wrong with a present value for its data kind; the items of a list are checked apart.
std::optional<Mensaje> falla_de(const Valor& v, const Dato& dato, const Medios& medios) {
  const std::string* texto = v.como<std::string>();
  switch (dato.tipo) {
    case Booleano:
      if (!v.es<bool>()) return Mensaje("pelmo-def-not-bool");
      return std::nullopt;
    case Opcion:
      if (!texto || std::find(dato.opciones.begin(), dato.opciones.end(), *texto) == dato.opciones.end())
        return Mensaje("pelmo-def-not-one-of").con("options", unir(dato.opciones));
      return std::nullopt;
    case Items:
      if (!v.es<Lista>()) return Mensaje("pelmo-def-not-items");
      return std::nullopt;
    case Medio:
      // Only a text can be looked up, so any other type falls through and is reported below as not
      // text. A medium that exists falls through too and passes there.
      if (texto && !hay_medio(medios, *texto)) return Mensaje("pelmo-def-media-missing").con("media", *texto);
      [[fallthrough]];
    // The remaining kinds, links, Markdown and HTML among them, are held only to being text; a new
    // kind without its own case lands here as well.
    default:
      if (!texto) return Mensaje("pelmo-def-not-text");
      return std::nullopt;
  }
}

void revisar_items(const Lista& lista, const CampoBloque& campo, const Medios& medios, const Mensaje& lugar,
                   std::vector<Mensaje>& salida) {
  const Dato& d = campo.dato;
  // A wrong count does not end the check: a `columns` block with one item reports min 2, max 3, n
  // 1, and that item's fields are still examined.
  if (lista.size() < d.minimo || lista.size() > d.maximo)
    salida.push_back(Mensaje("pelmo-def-block-items-count")
                         .con("where", lugar)
                         .con("field", campo.nombre)
                         .con("min", std::to_string(d.minimo))
                         .con("max", std::to_string(d.maximo))
                         .con("n", std::to_string(lista.size())));
  // Counts from 1 because the position goes into the messages; the element itself is at `i - 1`.
  for (std::size_t i = 1; i <= lista.size(); ++i) {
    const std::string posicion = std::to_string(i);
    const Tabla* item = lista[i - 1].como<Tabla>();
    if (!item) {
      salida.push_back(
          Mensaje("pelmo-def-block-item-not-table").con("where", lugar).con("field", campo.nombre).con("i", posicion));
      continue;
    }
    // The outer place is nested in the item's own, so a message from the call below still names
    // the block as well as the field and position.
    const Mensaje donde =
        Mensaje("pelmo-def-item-where").con("where", lugar).con("field", campo.nombre).con("i", posicion);
    // Items get no extra names, so a `kind`, `variant` or `id` inside one is reported as an
    // unknown field.
    revisar_campos(*item, d.campos, {}, medios, donde, salida);
  }
}

}  // namespace

// Each row holds the kind, its variants with the default first, and its fields. The message for an
// unknown kind lists the kinds in this order.
const std::array<ClaseBloque, 12> CATALOGO{{
    {"hero", kVariantesHero, kHero},
    {"text", kVariantesTexto, kTexto},
    {"image", kVariantesImagen, kImagen},
    {"gallery", kVariantesGaleria, kGaleria},
    {"cards", kVariantesTarjetas, kTarjetas},
    {"carousel", kVariantesCarrusel, kCarrusel},
    {"columns", kNormal, kColumnas},
    {"quote", kNormal, kCita},
    {"faq", kNormal, kPreguntas},
    {"cta", kVariantesLlamada, kLlamada},
    {"form", kNormal, kFormulario},
    {"html", kNormal, kHtml},
}};

// Passed as `otras` for whole blocks, which only keeps these names from being reported as unknown;
// their values are not examined by `revisar_campos`.
const std::array<CampoBloque, 3> COMUNES{{{"kind", de(Texto), true}, {"variant", de(Texto)}, {"id", de(Texto)}}};

std::string_view nombre_de(TipoDato tipo) { return kNombresDeDato[static_cast<std::size_t>(tipo)]; }

// Null for an unknown name, otherwise a pointer into `CATALOGO`, valid for the whole run. Case
// counts.
const ClaseBloque* clase(std::string_view nombre) {
  for (const ClaseBloque& c : CATALOGO)
    if (c.clase == nombre) return &c;
  return nullptr;
}

// Does not hold the text to the kind's list: a written variant comes back as it stands, and only a
// missing or non-text one gives the default. The view may look into `bloque`, so it must not
// outlive that table's text.
std::string_view variante(const Tabla& bloque, const ClaseBloque& c) {
  const Valor* v = en(bloque, "variant");
  const std::string* texto = v ? v->como<std::string>() : nullptr;
  return texto ? std::string_view(*texto) : c.variantes.front();
}

// Messages come in two runs: unknown keys in the table's byte order, then the declared fields in
// the order of `campos`.
void revisar_campos(const Tabla& tabla, std::span<const CampoBloque> campos, std::span<const CampoBloque> otras,
                    const Medios& medios, const Mensaje& lugar, std::vector<Mensaje>& salida) {
  for (const auto& [clave, valor] : tabla) {
    if (nombra(campos, clave) || nombra(otras, clave)) continue;
    salida.push_back(Mensaje("pelmo-def-block-unknown-field")
                         .con("where", lugar)
                         .con("key", clave)
                         .con("options", unir(columna(campos, [](const CampoBloque& c) { return c.nombre; }))));
  }
  for (const CampoBloque& campo : campos) {
    const Valor* v = en(tabla, campo.nombre);
    // Absence is tested before the type, so an optional field left blank passes whatever its kind:
    // `image = ""` is never looked up among the media.
    if (ausente(v)) {
      if (campo.requerido)
        salida.push_back(Mensaje("pelmo-def-block-required").con("where", lugar).con("field", campo.nombre));
      continue;
    }
    // A list is opened only once its own type is right, so `revisar_items` can count on a list and
    // on a field that describes items.
    if (auto falla = falla_de(*v, campo.dato, medios)) {
      salida.push_back(Mensaje("pelmo-def-block-field")
                           .con("where", lugar)
                           .con("field", campo.nombre)
                           .con("what", std::move(*falla)));
    } else if (const Lista* lista = v->como<Lista>(); lista && campo.dato.tipo == Items) {
      revisar_items(*lista, campo, medios, lugar, salida);
    }
  }
}

// An empty list of blocks is valid and gives no messages; a value that is not a list gives exactly
// one.
std::vector<Mensaje> validar(const Valor& valor, const Medios& medios) {
  const Lista* bloques = valor.como<Lista>();
  if (!bloques) return {Mensaje("pelmo-def-blocks-not-list")};
  std::vector<Mensaje> salida;
  for (std::size_t n = 1; n <= bloques->size(); ++n) {
    const std::string numero = std::to_string(n);
    const Tabla* bloque = (*bloques)[n - 1].como<Tabla>();
    if (!bloque) {
      salida.push_back(Mensaje("pelmo-def-block-not-table").con("n", numero));
      continue;
    }
    const Valor* kind = en(*bloque, "kind");
    const std::string* nombre = kind ? kind->como<std::string>() : nullptr;
    // Without a known kind there are no fields to check against, so the block ends with this one
    // message and the next is taken.
    if (!nombre) {
      salida.push_back(Mensaje("pelmo-def-block-no-kind").con("n", numero));
      continue;
    }
    const ClaseBloque* c = clase(*nombre);
    // `products` has no row in the catalogue but gets a message of its own; this test must stay
    // ahead of the general one, which would report it as unknown.
    if (!c && *nombre == "products") {
      salida.push_back(Mensaje("pelmo-def-block-later")
                           .con("n", numero)
                           .con("kind", *nombre)
                           .con("when", Mensaje("pelmo-def-products-later")));
      continue;
    }
    if (!c) {
      salida.push_back(Mensaje("pelmo-def-block-unknown")
                           .con("n", numero)
                           .con("kind", *nombre)
                           .con("options", unir(columna(CATALOGO, [](const ClaseBloque& k) { return k.clase; }))));
      continue;
    }
    const Mensaje donde = Mensaje("pelmo-def-block-where").con("n", numero).con("kind", *nombre);
    // The value is shown in its TOML form because it need not be a text: `variant = 3` is shown as
    // 3. A bad variant or id does not keep the fields from being checked.
    if (const Valor* v = en(*bloque, "variant")) {
      const std::string* texto = v->como<std::string>();
      if (!texto || std::find(c->variantes.begin(), c->variantes.end(), *texto) == c->variantes.end())
        salida.push_back(Mensaje("pelmo-def-block-variant")
                             .con("where", donde)
                             .con("variant", modelo::en_linea(*v))
                             .con("options", unir(c->variantes)));
    }
    // An empty text is a bad id here, not an absent one.
    if (const Valor* v = en(*bloque, "id"); v && v->es<std::string>() && !id_valido(*v->como<std::string>()))
      salida.push_back(Mensaje("pelmo-def-block-id").con("where", donde).con("id", *v->como<std::string>()));
    revisar_campos(*bloque, c->campos, COMUNES, medios, donde, salida);
  }
  return salida;
}

}  // namespace pelmo_core::bloques
