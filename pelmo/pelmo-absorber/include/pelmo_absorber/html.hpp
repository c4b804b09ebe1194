// A page's references and their rewriting: during the crawl, every address a page refers to,
// marked as a page to read or a file it needs; after it, the page with each reference to an
// absorbed file pointing at the local copy, same-site links without a copy made absolute, and
// the generator meta element gone. Works on the mirror's document tree.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foreign_url/url.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "pelmo_espejo/dom.hpp"

namespace pelmo_absorber {

// References as written (not trimmed or resolved), in document order; anchors, data:,
// javascript:, mailto: and tel: left out. Of a parsed page (as `dom::parsear` reads it), or of
// its text.
std::vector<std::pair<std::string, Tipo>> referencias_html(const pelmo_espejo::dom::Nodo& documento);
std::vector<std::pair<std::string, Tipo>> referencias_html(std::string_view html);

// A page's copy is made in two steps, so that a page is parsed once, while it is crawled, and
// only its serialized form waits for the crawl to end: `plantilla` serializes the tree without
// its generator meta elements, marking each place whose rewriting depends on what the crawl
// absorbed (its text kept as written); `completar` rewrites those places once it has ended.
namespace reescribir_html {
// The tree is changed: its generator meta elements go and the marked places hold markers.
std::string plantilla(pelmo_espejo::dom::Nodo& documento);
// The copy; with `referencias`, the references of the copy that the mirror's lint reads
// (`pelmo_espejo::dom::referencias::ir`) are appended to it in document order.
std::string completar(std::string_view plantilla, const foreign_url::Url& base, const Absorber& absorber,
                      std::set<std::string>& faltantes, std::vector<std::string>* referencias = nullptr);
// The page parsed, rewritten and serialized.
std::string en_texto(std::string_view html, const foreign_url::Url& base, const Absorber& absorber,
                     std::set<std::string>& faltantes);
}  // namespace reescribir_html

std::optional<std::string> atributo(const std::vector<pelmo_espejo::dom::Atributo>& atributos, std::string_view nombre);
bool es_generator(const pelmo_espejo::dom::Nodo& nodo);
// The candidate addresses of a srcset value.
std::vector<std::string> lista(std::string_view valor);
std::vector<std::string> urls_importmap(const nlohmann::json& mapa);
void reescribir_importmap(nlohmann::json& mapa, const foreign_url::Url& base, const Absorber& absorber,
                          std::set<std::string>& faltantes);
// "&amp;", "&#038;", "&lt;", "&gt;", "&quot;", "&#039;", "&#8211;", "&#8217;", "&nbsp;", in that order.
std::string entidades(std::string_view texto);

}  // namespace pelmo_absorber
