// TypeScript and JavaScript: parameters bind in function bodies, let/const/var declarations
// in the rest of their statement block, a for initializer in the condition, update and body.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

bool es_declaracion(const SemanticNode& n) {
  return n.kind == "lexical_declaration" || n.kind == "variable_declaration";
}

// The declaration let a = 1, b; yields a and b; a declarator whose name is not a plain identifier
// adds nothing.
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
  // Null is normal here: x => x has no parameter list.
  if (!params) return;
  for (const SemanticNode& h : params->hijos) {
    if (h.kind == "identifier") {
      agregar_nombre(h, out);
    } else if (es_uno_de(h.kind, {"rest_pattern", "required_parameter", "optional_parameter"})) {
      // Only the first identifier child counts, so the TypeScript parameter a = b binds a and not
      // its default b.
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
      // Declarations directly in a statement block are taken by bloque before they get here. This
      // path writes the declaration but adds no names to a scope.
      declaracion(n);
    } else {
      ordinario(n);
    }
  }

 private:
  // For a catch without a parameter, or with a pattern, param is null; the scope then gets no
  // names and no child matches. Comparing addresses rather than kinds marks exactly this node, so
  // the walk must pass the children themselves, not copies.
  [[gnu::noinline]] void captura(const SemanticNode& n) {
    const SemanticNode* param = identifier_en(n, "parameter");
    Nombres b;
    if (param) agregar_nombre(*param, b);
    alcance_con(n, "body", b, [this, param](const SemanticNode& h) { return binder_si(h, &h == param); });
  }

  // An absent initializer, or an expression such as i = 0, declares nothing and so leaves the name
  // list empty.
  [[gnu::noinline]] void para(const SemanticNode& n) {
    const SemanticNode* init = hijo_con_campo(n, "initializer");
    const Nombres b = init && es_declaracion(*init) ? declaration_binders(*init) : Nombres{};
    ligados_tras(n, init, b);
  }

  // In for (const x of xs), x is the left child and is bound for the body; xs does not match the
  // address test.
  [[gnu::noinline]] void para_en(const SemanticNode& n) {
    const SemanticNode* izq = identifier_en(n, "left");
    Nombres b;
    if (izq) agregar_nombre(*izq, b);
    alcance_con(n, "body", b, [this, izq](const SemanticNode& h) { return binder_si(h, &h == izq); });
  }

  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    bloque_con(n, [this](const SemanticNode& h) {
      if (!es_declaracion(h)) return false;
      declaracion(h);
      agregar(declaration_binders(h));
      return true;
    });
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    Nombres b;
    // The arrow x => x holds its single name under parameter, (x) => x under parameters, so at
    // most one of the two lookups adds names.
    const SemanticNode* param = n.kind == "arrow_function" ? identifier_en(n, "parameter") : nullptr;
    if (param) agregar_nombre(*param, b);
    formal_parameter_binders(hijo_con_campo(n, "parameters"), b);
    alcance_con(n, "body", b, [this, param](const SemanticNode& h) {
      if (!tiene_campo(h, "parameters")) return binder_si(h, &h == param);
      formal_parameters(h);
      return true;
    });
  }

  // Treats as binders the same identifiers that formal_parameter_binders collects. Changing one
  // side alone would bind a name that is written as a plain reference, or the reverse.
  [[gnu::noinline]] void formal_parameters(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) {
      if (h.kind == "identifier") {
        header_y_binder(h);
      } else if (h.kind == "rest_pattern") {
        nodo_con_alcance(h, [this](const SemanticNode& c) { return binder_si(c, c.kind == "identifier"); });
      } else if (h.kind == "required_parameter" || h.kind == "optional_parameter") {
        const SemanticNode* id = primer_hijo_de_kind(h, "identifier");
        nodo_con_alcance(h, [this, id](const SemanticNode& c) { return binder_si(c, &c == id); });
      } else {
        return false;
      }
      return true;
    });
  }

  [[gnu::noinline]] void declaracion(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) {
      if (h.kind != "variable_declarator") return false;
      const SemanticNode* nombre = identifier_en(h, "name");
      // The initial value fails the address test, so names in it are not marked as binders.
      nodo_con_alcance(h, [this, nombre](const SemanticNode& c) { return binder_si(c, &c == nombre); });
      return true;
    });
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_ecmascript(const SemanticNode& nodo) {
  // A new writer for each call, so no scope is carried over from another definition.
  EscritorEcmascript e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
