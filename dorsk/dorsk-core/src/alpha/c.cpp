// C: parameters bind in the body of a function whose declarator holds the parameter list
// directly (not under a pointer declarator); declarations bind in the rest of their block.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

void declared_names(const SemanticNode& n, Nombres& out) {
  if (n.kind == "identifier") {
    agregar_nombre(n, out);
    return;
  }
  for (const SemanticNode& h : n.hijos) {
    if (tiene_campo(h, "declarator")) declared_names(h, out);
  }
}

Nombres declaration_binders(const SemanticNode& decl) {
  Nombres out;
  for (const SemanticNode& h : decl.hijos) {
    if (!tiene_campo(h, "declarator")) continue;
    if (h.kind == "init_declarator") {
      for (const SemanticNode& c : h.hijos) {
        if (tiene_campo(c, "declarator")) declared_names(c, out);
      }
    } else {
      declared_names(h, out);
    }
  }
  return out;
}

Nombres parameter_binders(const SemanticNode* declarador) {
  Nombres out;
  if (!declarador) return out;
  for (const SemanticNode& lista : declarador->hijos) {
    if (lista.kind != "parameter_list") continue;
    for (const SemanticNode& p : lista.hijos) {
      if (p.kind != "parameter_declaration") continue;
      for (const SemanticNode& c : p.hijos) {
        if (tiene_campo(c, "declarator")) declared_names(c, out);
      }
    }
  }
  return out;
}

class EscritorC : public Escritor {
 protected:
  void cuerpo(const SemanticNode& n) override {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      referencia(n);
    } else if (k == "compound_statement" || k == "for_statement") {
      bloque(n);
    } else if (k == "function_definition") {
      funcion(n);
    } else {
      ordinario(n);
    }
  }

 private:
  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    const std::size_t m = marca();
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (h.kind == "declaration") {
        declaracion(h);
        agregar(declaration_binders(h));
      } else {
        walk(h);
      }
    }
    volver(m);
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    const Nombres b = parameter_binders(hijo_con_campo(n, "declarator"));
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (tiene_campo(h, "body")) {
        walk_con(h, b);
      } else if (tiene_campo(h, "declarator")) {
        header(h);
        scope(h);
        for (const SemanticNode& c : h.hijos) {
          if (c.kind == "parameter_list") parameter_list(c);
          else walk(c);
        }
      } else {
        walk(h);
      }
    }
  }

  [[gnu::noinline]] void parameter_list(const SemanticNode& n) {
    header(n);
    scope(n);
    for (const SemanticNode& p : n.hijos) {
      if (p.kind != "parameter_declaration") {
        walk(p);
        continue;
      }
      header(p);
      scope(p);
      for (const SemanticNode& c : p.hijos) {
        if (tiene_campo(c, "declarator")) declarador(c);
        else walk(c);
      }
    }
  }

  [[gnu::noinline]] void declarador(const SemanticNode& n) {
    header(n);
    if (n.kind == "identifier") {
      binder_mark();
      return;
    }
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (tiene_campo(h, "declarator")) declarador(h);
      else walk(h);
    }
  }

  [[gnu::noinline]] void declaracion(const SemanticNode& n) {
    header(n);
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (tiene_campo(h, "declarator") && h.kind == "init_declarator") {
        header(h);
        scope(h);
        for (const SemanticNode& c : h.hijos) {
          if (tiene_campo(c, "declarator")) declarador(c);
          else walk(c);
        }
      } else if (tiene_campo(h, "declarator")) {
        declarador(h);
      } else {
        walk(h);
      }
    }
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_c(const SemanticNode& nodo) {
  EscritorC e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
