// Markdown bodies: Markdown to an HTML fragment, the rewrite of link and image targets, and
// HTML to one line of plain text for descriptions and the search index. Pure functions that
// never fail; any input text is accepted and safe to call from several threads at once.
//
// The Markdown is CommonMark with exactly four extensions: pipe tables, footnotes, double-tilde
// strikethrough and task list items. Their markup:
//   table       <table><thead><tr><th>..</th></tr></thead><tbody><tr><td>..</td></tr></tbody></table>,
//               an aligned column's cells carry style="text-align: left|center|right"
//   task item   <li><input disabled="" type="checkbox"/> (checked="" when ticked)
//   footnote    <sup class="footnote-reference"><a href="#label">1</a></sup>
//   definition  <div class="footnote-definition" id="label"><sup class="footnote-definition-label">1</sup>..</div>
// Footnotes are numbered from 1 in the order their labels are first met in the output,
// reference or definition. A definition stands where it was written (one written inside a
// quote or list comes right after it); a definition never referenced is left out, and a
// reference to no definition stays text, as GitHub does.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo_proyectar::markdown {

// Answers the URL of a link target: an "@" reference without its fragment, or a whole
// "media/..." target. Nothing when the target names nothing. Borrowed for one call only.
using Resolver = std::function<std::optional<std::string>(std::string_view)>;

// Markdown to HTML. With `html_crudo` false, HTML blocks and inline HTML are written as
// escaped text (the markup is shown, not interpreted). Every link and image target goes
// through `destino`; one whose scheme is javascript:, vbscript: or data: becomes "#".
std::string a_html(std::string_view markdown, bool html_crudo, const Resolver& resolver);

// The rewrite of one link or image target:
//   "@ref#frag" -> resolver("@ref") followed by "#frag", unchanged when the resolver answers nothing;
//   "media/x"   -> resolver("media/x"), else "/media/x";
//   anything else is returned as it came, without copying.
std::string destino(std::string objetivo, const Resolver& resolver);

// True when a link, once leading spaces and controls and any tab or line break are ignored,
// begins with javascript:, vbscript: or data: in any letter case: such links become "#".
bool es_enlace_peligroso(std::string_view enlace);

inline constexpr std::size_t sin_limite = std::numeric_limits<std::size_t>::max();

// HTML to one line of plain text: tags stripped (a ">" always ends a tag and leaves a space),
// white space collapsed, five entities decoded in order (&amp; first, so "&amp;lt;" gives
// "<"). A text longer than `limite` characters is cut to at most `limite`, at its last space
// when the cut part has one, and ends with "…".
std::string plano(std::string_view html, std::size_t limite);

}  // namespace pelmo_proyectar::markdown
