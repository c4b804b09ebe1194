// TypeScript and JavaScript: parameters bind in function bodies, let/const/var declarations
// in the rest of their statement block, a for initializer in the condition, update and body.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

bool es_declaracion(const SemanticNode& n) {
  return n.kind == "lexical_declaration" || n.kind == "variable_declaration";
}

Nombres declaration_binders(const SemanticNode& n) {
  Nombres out;
  for (const SemanticNode& d : n.hijos) {
    if (d.kind != "variable_declarator") continue;
    const SemanticNode* nombre = hijo_con_campo(d, "name");
    if (nombre && nombre->kind == "identifier") agregar_nombre(*nombre, out);
  }
  return out;
}

void formal_parameter_binders(const SemanticNode* params, Nombres& out) {
  if (!params) return;
  for (const SemanticNode& h : params->hijos) {
    if (h.kind == "identifier") {
      agregar_nombre(h, out);
    } else if (es_uno_de(h.kind, {"rest_pattern", "required_parameter", "optional_parameter"})) {
      if (const SemanticNode* id = primer_hijo_de_kind(h, "identifier")) agregar_nombre(*id, out);
    }
  }
}

// The child under `campo` when it is an identifier.
const SemanticNode* identifier_en(const SemanticNode& n, std::string_view campo) {
  const SemanticNode* h = hijo_con_campo(n, campo);
  return h && h->kind == "identifier" ? h : nullptr;
}

class EscritorEcmascript : public Escritor {
 protected:
  void cuerpo(const SemanticNode& n) override {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      referencia(n);
    } else if (es_uno_de(k, {"function_declaration", "function_expression", "generator_function_declaration",
                             "generator_function", "method_definition", "arrow_function"})) {
      funcion(n);
    } else if (k == "catch_clause") {
      captura(n);
    } else if (k == "for_statement") {
      para(n);
    } else if (k == "for_in_statement") {
      para_en(n);
    } else if (k == "statement_block") {
      bloque(n);
    } else if (es_declaracion(n)) {
      declaracion(n);
    } else {
      ordinario(n);
    }
  }

 private:
  [[gnu::noinline]] void captura(const SemanticNode& n) {
    const SemanticNode* param = identifier_en(n, "parameter");
    Nombres b;
    if (param) agregar_nombre(*param, b);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (&h == param) header_y_binder(h);
      else if (tiene_campo(h, "body")) walk_con(h, b);
      else walk(h);
    }
  }

  [[gnu::noinline]] void para(const SemanticNode& n) {
    const SemanticNode* init = hijo_con_campo(n, "initializer");
    const Nombres b = init && es_declaracion(*init) ? declaration_binders(*init) : Nombres{};
    const std::size_t m = marca();
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      walk(h);
      if (&h == init) agregar(b);
    }
    volver(m);
  }

  [[gnu::noinline]] void para_en(const SemanticNode& n) {
    const SemanticNode* izq = identifier_en(n, "left");
    Nombres b;
    if (izq) agregar_nombre(*izq, b);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (&h == izq) header_y_binder(h);
      else if (tiene_campo(h, "body")) walk_con(h, b);
      else walk(h);
    }
  }

  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    const std::size_t m = marca();
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (es_declaracion(h)) {
        declaracion(h);
        agregar(declaration_binders(h));
      } else {
        walk(h);
      }
    }
    volver(m);
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    Nombres b;
    const SemanticNode* param = n.kind == "arrow_function" ? identifier_en(n, "parameter") : nullptr;
    if (param) agregar_nombre(*param, b);
    formal_parameter_binders(hijo_con_campo(n, "parameters"), b);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (&h == param) header_y_binder(h);
      else if (tiene_campo(h, "parameters")) formal_parameters(h);
      else if (tiene_campo(h, "body")) walk_con(h, b);
      else walk(h);
    }
  }

  [[gnu::noinline]] void formal_parameters(const SemanticNode& n) {
    header(n);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (h.kind == "identifier") {
        header_y_binder(h);
      } else if (h.kind == "rest_pattern") {
        header(h);
        scope(h);
        for (const SemanticNode& c : h.hijos) {
          if (c.kind == "identifier") header_y_binder(c);
          else walk(c);
        }
      } else if (h.kind == "required_parameter" || h.kind == "optional_parameter") {
        header(h);
        scope(h);
        const SemanticNode* id = primer_hijo_de_kind(h, "identifier");
        for (const SemanticNode& c : h.hijos) {
          if (&c == id) header_y_binder(c);
          else walk(c);
        }
      } else {
        walk(h);
      }
    }
  }

  [[gnu::noinline]] void declaracion(const SemanticNode& n) {
    header(n);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (h.kind != "variable_declarator") {
        walk(h);
        continue;
      }
      header(h);
      scope(h);
      const SemanticNode* nombre = identifier_en(h, "name");
      for (const SemanticNode& c : h.hijos) {
        if (&c == nombre) header_y_binder(c);
        else walk(c);
      }
    }
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_ecmascript(const SemanticNode& nodo) {
  EscritorEcmascript e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
