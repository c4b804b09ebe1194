// C: parameters bind in the body of a function whose declarator holds the parameter list
// directly (not under a pointer declarator); declarations bind in the rest of their block.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

// Follows only declarator fields, so other parts of a declarator add no name: *p[n] yields p and
// not n.
void declared_names(const SemanticNode& n, Nombres& out) {
  if (n.kind == "identifier") {
    agregar_nombre(n, out);
    return;
  }
  for (const SemanticNode& h : n.hijos) {
    if (tiene_campo(h, "declarator")) declared_names(h, out);
  }
}

// The declaration int a = b, *c; yields a and c; the initializer's b is left out.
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
      // A for statement goes the same way so that int i in its header is in scope for the
      // condition, update and body that follow it.
      bloque(n);
    } else if (k == "function_definition") {
      funcion(n);
    } else {
      ordinario(n);
    }
  }

 private:
  // True means the child has been written here; false leaves it to the caller's walk.
  bool si_declarador(const SemanticNode& h) {
    if (!tiene_campo(h, "declarator")) return false;
    declarador(h);
    return true;
  }

  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    bloque_con(n, [this](const SemanticNode& h) {
      if (h.kind != "declaration") return false;
      declaracion(h);
      // Added after the declaration is written, so the names take effect for the children that
      // come after it.
      agregar(declaration_binders(h));
      return true;
    });
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    // The names are collected before the walk starts, so they are ready when it reaches the body;
    // the callback meanwhile writes the header's declarator with its parameters as binders.
    const Nombres b = parameter_binders(hijo_con_campo(n, "declarator"));
    alcance_con(n, "body", b, [this](const SemanticNode& h) {
      if (!tiene_campo(h, "declarator")) return false;
      nodo_con_alcance(h, [this](const SemanticNode& c) {
        if (c.kind != "parameter_list") return false;
        parameter_list(c);
        return true;
      });
      return true;
    });
  }

  [[gnu::noinline]] void parameter_list(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& p) {
      if (p.kind != "parameter_declaration") return false;
      nodo_con_alcance(p, [this](const SemanticNode& c) { return si_declarador(c); });
      return true;
    });
  }

  // Recurses through si_declarador down to the identifier, along the same declarator fields as
  // declared_names. The two must agree, or a name could be bound without being written as a
  // binder.
  [[gnu::noinline]] void declarador(const SemanticNode& n) {
    if (binder_si(n, n.kind == "identifier")) return;
    nodo_con_alcance(n, [this](const SemanticNode& h) { return si_declarador(h); });
  }

  [[gnu::noinline]] void declaracion(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) {
      // An initialised declarator is one level deeper: its declarator child binds, while for its
      // value the callback returns false and leaves it to the ordinary walk.
      if (h.kind != "init_declarator" || !tiene_campo(h, "declarator")) return si_declarador(h);
      nodo_con_alcance(h, [this](const SemanticNode& c) { return si_declarador(c); });
      return true;
    });
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_c(const SemanticNode& nodo) {
  EscritorC e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
