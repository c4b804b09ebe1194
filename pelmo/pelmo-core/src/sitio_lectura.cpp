// Reading `pelmo.toml` into `Sitio` by the rules of its records: unknown keys skipped (but in
// the theme and shop tables), the first failure ends the reading with the TOML reader's text.
#include <array>

#include "lectura_ajustes.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::modelo {
namespace {

using namespace lectura;
using Nodo = ::toml::node;

// A single element that is not a text fails the whole list.
std::vector<std::string> textos(const Nodo& n) {
  std::vector<std::string> v;
  secuencia(n, [&](const Nodo& e) { v.push_back(texto(e)); });
  return v;
}

// Builds the list of accepted names for the error message. The loop ends at `Clase::Variantes`, so
// that must stay the last enumerator, or later kinds would be left out of the message.
std::string lista_de_clases() {
  std::string out;
  for (int i = 0; i <= static_cast<int>(Clase::Variantes); ++i) {
    if (i) out += ", ";
    out += '`';
    out += nombre_de(static_cast<Clase>(i));
    out += '`';
  }
  return out;
}

// `lugar` is the place of the name itself, whether it was written as a value or as a key. No
// return follows `fallar` because it never returns.
Clase clase_por_nombre(std::string_view nombre, const ::toml::source_region& lugar) {
  if (auto c = clase_de(nombre)) return *c;
  fallar("unknown variant `" + std::string(nombre) + "`, expected one of " + lista_de_clases(), lugar);
}

// A kind is its name, or a table with that name as its only key and an empty table as value.
Clase leer_clase(const Nodo& n) {
  // The plain form, such as `kind = "text"`; the table form below is `kind = { text = {} }`, and
  // both give the same result.
  if (const auto* s = n.as_string()) return clase_por_nombre(s->get(), n.source());
  const auto* t = n.as_table();
  if (!t) fallar("wanted string or table", n.source());
  // The size checks must come before `begin()` is dereferenced, which needs at least one entry.
  if (t->empty()) fallar("wanted exactly 1 element, found 0 elements", n.source());
  if (t->size() > 1) fallar("wanted exactly 1 element, more than 1 element", n.source());
  auto primero = t->begin();
  const ::toml::key& clave = primero->first;
  const Nodo& valor = primero->second;
  // Resolving the key first means an unknown name is reported, at the key, before any fault in its
  // value.
  Clase c = clase_por_nombre(clave.str(), clave.source());
  const auto* vacia = valor.as_table();
  // Both `{ text = 1 }` and `{ text = { a = 1 } }` are refused here: a kind carries no data of its
  // own.
  if (!vacia || !vacia->empty()) tipo_invalido(valor, "unit variant");
  return c;
}

// The pattern for the record readers below: each key is paired with a callback that writes into a
// local by reference, and the local is returned once `registro` is done. The field list and its
// callbacks last only until that call's full expression ends, so nothing may keep them for later.
// The `true` or `false` after a key says whether it is required.
Idioma leer_idioma(const Nodo& n) {
  Idioma i;
  registro(n, {"Idioma",
               {{"code", true, [&](const Nodo& v) { i.code = texto(v); }},
                {"required", false, [&](const Nodo& v) { i.required = booleano(v); }},
                {"prefix", false, [&](const Nodo& v) { i.prefix = texto(v); }}}});
  return i;
}

// `kind` accepts two spellings through `leer_clase`. Fields are read independently of each other,
// so whether `options` suits the `kind` is not checked here.
Campo leer_campo(const Nodo& n) {
  Campo c;
  registro(n, {"Campo",
               {{"name", true, [&](const Nodo& v) { c.name = texto(v); }},
                {"kind", true, [&](const Nodo& v) { c.kind = leer_clase(v); }},
                {"required", false, [&](const Nodo& v) { c.required = booleano(v); }},
                {"translatable", false, [&](const Nodo& v) { c.translatable = booleano(v); }},
                {"options", false, [&](const Nodo& v) { c.options = textos(v); }}}});
  return c;
}

// Nested field records go through `leer_campo`, which sets no place of its own, so a key missing
// there is blamed on that field's node rather than on the type. The member is `template_` because
// `template` is a C++ keyword.
Tipo leer_tipo(const Nodo& n) {
  Tipo t;
  registro(n, {"Tipo",
               {{"name", true, [&](const Nodo& v) { t.name = texto(v); }},
                {"route", true, [&](const Nodo& v) { t.route = texto(v); }},
                {"list", false, [&](const Nodo& v) { t.list = texto(v); }},
                {"per_page", false, [&](const Nodo& v) { t.per_page = tamano(v); }},
                {"tag_route", false, [&](const Nodo& v) { t.tag_route = texto(v); }},
                {"template", true, [&](const Nodo& v) { t.template_ = texto(v); }},
                {"list_template", false, [&](const Nodo& v) { t.list_template = texto(v); }},
                {"fields", false,
                 [&](const Nodo& v) { secuencia(v, [&](const Nodo& e) { t.fields.push_back(leer_campo(e)); }); }},
                {"dated", false, [&](const Nodo& v) { t.dated = booleano(v); }}}});
  return t;
}

// `label` is a required table of texts stored under their keys. An empty table still satisfies it,
// since `mapa` then has no pair to hand over.
ItemMenu leer_item(const Nodo& n) {
  ItemMenu item;
  registro(n, {"ItemMenu",
               {{"label", true,
                 [&](const Nodo& v) { mapa(v, [&](const std::string& k, const Nodo& e) { item.label[k] = texto(e); }); }},
                {"to", true, [&](const Nodo& v) { item.to = texto(v); }}}});
  return item;
}

Feed leer_feed(const Nodo& n) {
  Feed f;
  registro(n, {"Feed",
               {{"type", true, [&](const Nodo& v) { f.type = texto(v); }},
                {"items", false, [&](const Nodo& v) { f.items = tamano(v); }},
                {"full_text", false, [&](const Nodo& v) { f.full_text = booleano(v); }}}});
  return f;
}

// All three keys are required, so an output can't be declared in part.
SalidaPlantilla leer_salida(const Nodo& n) {
  SalidaPlantilla s;
  registro(n, {"SalidaPlantilla",
               {{"path", true, [&](const Nodo& v) { s.path = texto(v); }},
                {"template", true, [&](const Nodo& v) { s.template_ = texto(v); }},
                {"type", true, [&](const Nodo& v) { s.type = texto(v); }}}});
  return s;
}

}  // namespace

base::Resultado<Sitio, std::string> Sitio::leer(std::string_view fuente) {
  try {
    // Kept in a named variable because every node handed to the callbacks below belongs to this
    // table.
    const ::toml::table raiz = analizar(fuente);
    Sitio s;
    // Errors of the top-level table itself point at the start of the file.
    ::toml::source_region inicio;
    // Lines and columns count from 1, so this region covers just the first column of the first
    // line. It is passed as the record's `lugar`, and a missing `name` or `url` is blamed there.
    inicio.begin = {1, 1};
    inicio.end = {1, 2};
    // Nested readers return complete values before they are stored, and the first `Falla` leaves
    // this call at once. As `s` is local, a half-read site never reaches the caller.
    registro(raiz,
             {"Sitio",
              {{"name", true, [&](const Nodo& v) { s.name = texto(v); }},
               {"url", true, [&](const Nodo& v) { s.url = texto(v); }},
               {"languages", true,
                [&](const Nodo& v) { secuencia(v, [&](const Nodo& e) { s.languages.push_back(leer_idioma(e)); }); }},
               {"types", false,
                [&](const Nodo& v) { secuencia(v, [&](const Nodo& e) { s.types.push_back(leer_tipo(e)); }); }},
               {"menus", false,
                [&](const Nodo& v) {
                  mapa(v, [&](const std::string& nombre, const Nodo& items) {
                    // Indexing creates the menu before its items are read, so a menu with an empty
                    // list still exists under its name. The reference stays good because nothing
                    // else is added to `menus` while the items are read.
                    auto& menu = s.menus[nombre];
                    secuencia(items, [&](const Nodo& e) { menu.push_back(leer_item(e)); });
                  });
                }},
               {"feed", false, [&](const Nodo& v) { s.feed = leer_feed(v); }},
               {"description", false, [&](const Nodo& v) { s.description = texto(v); }},
               {"raw_html", false, [&](const Nodo& v) { s.raw_html = booleano(v); }},
               {"author", false, [&](const Nodo& v) { s.author = texto(v); }},
               {"media_path", false, [&](const Nodo& v) { s.media_path = texto(v); }},
               {"outputs", false,
                [&](const Nodo& v) { secuencia(v, [&](const Nodo& e) { s.outputs.push_back(leer_salida(e)); }); }},
               {"kind", false, [&](const Nodo& v) { s.kind = texto(v); }},
               {"root", false, [&](const Nodo& v) { s.root = texto(v); }},
               {"responsive_images", false, [&](const Nodo& v) { s.responsive_images = booleano(v); }},
               {"semantic_search", false, [&](const Nodo& v) { s.semantic_search = booleano(v); }},
               {"newsletter", false, [&](const Nodo& v) { s.newsletter = booleano(v); }},
               {"theme", false, [&](const Nodo& v) { s.theme = leer_tema(v); }},
               {"shop", false, [&](const Nodo& v) { s.shop = leer_tienda(v); }}},
              false,
              inicio});
    return s;
  } catch (const Falla& f) {
    // The source text is needed again here, since a `Falla` carries only a place and not the line
    // it points at.
    return base::fallo(texto_error(f, fuente));
  }
}

}  // namespace pelmo_core::modelo
