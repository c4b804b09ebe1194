// The parse of a Markdown text into cmark-gfm's tree, with the four extensions switched on
// and the footnote definitions put back where they were written.
#pragma once

#include <cmark-gfm.h>

#include <memory>
#include <string_view>

// Node types of the extensions, exported by libcmark-gfm-extensions but declared in no
// installed header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace pelmo_proyectar::markdown {

struct LiberarNodo {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Documento = std::unique_ptr<cmark_node, LiberarNodo>;

Documento parsear(std::string_view markdown);

// The task-list extension, to recognise its list items.
const cmark_syntax_extension* extension_tareas();

}  // namespace pelmo_proyectar::markdown
