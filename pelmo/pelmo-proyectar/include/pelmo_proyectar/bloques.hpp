// Blocks: the list held by an entry field of kind `blocks` written as one self-contained HTML
// fragment. Every block is a `section`, `figure` or `div` with the classes
// `pb pb-<kind> pb-<kind>--<variant>`, and the list sits in a `div.pb-bloques` that links the
// blocks stylesheet itself. Pure and infallible: validation belongs to the site model, so a
// block this writer cannot read (no kind, unknown kind) simply writes nothing, and a link with
// a dangerous scheme becomes "#". The `html` block goes through the allow-list sanitizer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmo_core/valor.hpp"

namespace pelmo_proyectar::bloques {

using pelmo_core::modelo::Tabla;

// What the projection context lends for one entry's blocks.
struct Entorno {
  std::string medios;                                     // media URL prefix, no trailing "/"
  std::function<std::string(std::string_view)> markdown;  // Markdown to HTML, as the entry's body
  std::function<std::string(std::string_view)> enlace;    // resolves "@" references; others unchanged
  std::string_view hoja;                                  // URL of the blocks stylesheet
  std::optional<std::string_view> formularios;            // URL of the forms script, when the site has forms

  // `<img class=.. src=.. alt=..>` from the table's `image`, lazily loaded when asked; empty without one.
  std::string img(const Tabla& tabla, std::string_view clase, bool perezosa) const;
  // A safe, resolved link target, not yet escaped.
  std::string url(std::string_view enlace) const;
  // The link button from `button` and `link`, empty unless both are there.
  std::string boton(const Tabla& tabla) const;
  // The URL of a media file, not yet escaped.
  std::string medio(std::string_view nombre) const;
  // `<h2 class="pb-titulo">` from a text key, or empty.
  std::string titulo(const Tabla& tabla, std::string_view clave) const;
};

// The whole fragment for one `blocks` value; empty unless it is an array.
std::string html(const pelmo_core::modelo::Valor& valor, const Entorno& entorno);
// One block at its 1-based position in the list; empty when its kind is absent or unknown.
std::string uno(const Tabla& bloque, std::size_t posicion, const Entorno& entorno);
// The opening tag of a block of that kind and variant, with its `id` when it has one.
std::string abrir(std::string_view etiqueta, std::string_view clase, std::string_view variante, const Tabla& bloque,
                  std::string_view clases_extra);
// A text key: a string, trimmed of Unicode white space, not empty; otherwise nothing.
std::optional<std::string_view> texto(const Tabla& tabla, std::string_view clave);
// Copies of the tables of the block's `items` list, in order.
std::vector<Tabla> items(const Tabla& bloque);
// Replaces & < > " and ' by their references.
std::string esc(std::string_view texto);

}  // namespace pelmo_proyectar::bloques
