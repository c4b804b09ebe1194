// The parse of a Markdown text into cmark-gfm's tree, with the four extensions switched on
// and the footnote definitions put back where they were written.
#pragma once

#include <cmark-gfm.h>

#include <string_view>

#include "markdown/arena.hpp"

// Node types of the extensions, exported by libcmark-gfm-extensions but declared in no
// installed header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace pelmo_proyectar::markdown {

// A parsed document. Its nodes live in the thread's arena and are released with it, so a
// document must not outlive the call that parsed it nor move to another thread.
class Documento {
 public:
  explicit Documento(std::string_view markdown);
  cmark_node* raiz() const { return raiz_; }

 private:
  Uso uso_;
  cmark_node* raiz_;
};

// The task-list extension, to recognise its list items.
const cmark_syntax_extension* extension_tareas();

}  // namespace pelmo_proyectar::markdown
