/*
 * Turns a downloaded home page into the two halves of a template that other pages are set between.
 * `de` parses the page, removes what stands between its header and the last footer beside it,
 * leaves one comment as a mark there and another in the head, and serializes the tree. The text is
 * then cut at the first mark, while the second gives way to the template hooks and to the style
 * that `variables` derives from the page's own CSS. `limpiar_menu` runs the same `podar` over a
 * whole page without cutting it.
 */
#include "pelmo_absorber/contenido/cascara.hpp"

#include "base/utf8.hpp"

namespace pelmo_absorber::contenido::cascara {

namespace {

// The hooks every page's head gets: its title, its own head, the theme and the shop script.
constexpr std::string_view kCabeza =
    "<title>{{#entry.title}}{{entry.title}} · {{/entry.title}}{{site.name}}</title>{{{entry.head}}}"
    "<link rel=\"stylesheet\" href=\"{{site.theme.css}}\">{{#site.shop}}<script src=\"{{site.shop.script}}\" "
    "defer></script>{{/site.shop}}";
static_assert(kCabeza.size() == 222);

// Appended to the body's class in `de`. Its single "{{" is the "+ 1" in the count of braces there.
constexpr std::string_view kClase = "pt pt-base-{{site.theme.base}}";
constexpr std::string_view kAbreMain = "<main class=\"pt-principal\" id=\"contenido\">";

// Steps over two characters at a time, so "{{{entry.head}}}" counts once.
std::size_t llaves_dobles(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; (i = s.find("{{", i)) != std::string_view::npos; i += 2) ++n;
  return n;
}

}  // namespace

std::optional<Cascara> de(std::string_view html, const Rutas& rutas, const foreign_url::Url& base) {
  const NodoPtr doc = pelmo_espejo::dom::parsear(html);
  const NodoPtr head = buscar(doc, "head");
  const NodoPtr body = buscar(doc, "body");
  const NodoPtr header = body ? buscar(body, "header") : nullptr;
  // A missing body leaves `header` null, so this test covers it too and `body` can be dereferenced
  // below.
  if (!head || !header) return std::nullopt;
  const NodoPtr padre = header->padre();
  if (!padre) return std::nullopt;
  const auto& hijos = padre->hijos();
  std::size_t pos_header = 0;
  while (pos_header < hijos.size() && hijos[pos_header] != header) ++pos_header;
  std::size_t pos_footer = hijos.size();
  // Backwards, to find the last footer; it has to be a sibling of the header, since only then can
  // the nodes between them be taken out as one run.
  for (std::size_t i = hijos.size(); i-- > 0;)
    if (nombre(*hijos[i]) == "footer") {
      pos_footer = i;
      break;
    }
  if (pos_footer == hijos.size() || pos_footer <= pos_header) return std::nullopt;
  // A copy, because `quitar` changes the list of children being walked. The footer is fetched
  // before the removals too, as its position shifts with them.
  const std::vector<NodoPtr> entre(hijos.begin() + static_cast<std::ptrdiff_t>(pos_header) + 1,
                                   hijos.begin() + static_cast<std::ptrdiff_t>(pos_footer));
  const NodoPtr footer = hijos[pos_footer];
  for (const NodoPtr& n : entre) n->quitar();
  padre->insertar_antes(comentario("pelmo-contenido"), footer.get());

  std::string css;
  // Read before the head loses any child, so the text of a style element counts even if that
  // element is removed next.
  for (const NodoPtr& h : head->hijos())
    if (nombre(*h) == "style") css += texto(*h);
  const std::vector<NodoPtr> de_head = head->hijos();
  for (const NodoPtr& h : de_head)
    if (de_la_portada(*h)) h->quitar();
  head->agregar(comentario("pelmo-head"));
  podar(*body, true, rutas, base);
  if (const auto clase = atr(*body, "class")) body->poner_atributo("class", *clase + " " + std::string(kClase));
  else body->poner_atributo("class", std::string(kClase));

  const std::string todo = pelmo_espejo::dom::serializar(*doc);
  if (!base::utf8_valido(todo)) return std::nullopt;
  const std::string_view marca = "<!--pelmo-contenido-->";
  const auto m = todo.find(marca);
  if (m == std::string::npos) return std::nullopt;
  std::string antes = todo.substr(0, m);
  const std::string despues = todo.substr(m + marca.size());
  const std::string bloque = std::string(kCabeza) + variables(css);
  if (const auto h = antes.find("<!--pelmo-head-->"); h != std::string::npos)
    antes.replace(h, std::string_view("<!--pelmo-head-->").size(), bloque);
  // Every "{{" before the cut has to be ours: nine in `kCabeza`, none from `variables`, and one in
  // the body's class, ten in all. More would mean that the page's own text could be read as
  // template syntax; fewer, that the head mark was not found.
  if (llaves_dobles(antes) != llaves_dobles(bloque) + 1 || despues.find("{{") != std::string::npos) return std::nullopt;
  return Cascara{antes + std::string(kAbreMain), "</main>" + despues};
}

std::string limpiar_menu(std::string_view html, const Rutas& rutas, const foreign_url::Url& base) {
  // With nothing to prune the page keeps its exact bytes instead of passing through the parser and
  // serializer.
  if (rutas.empty()) return std::string(html);
  const NodoPtr doc = pelmo_espejo::dom::parsear(html);
  podar(*doc, false, rutas, base);
  return pelmo_espejo::dom::serializar(*doc);
}

}  // namespace pelmo_absorber::contenido::cascara
