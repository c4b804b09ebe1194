// Go: parameters bind in function bodies, := declarations in the rest of their block, an if
// initializer in the condition and both branches, for-clause and range variables in the body.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

// The identifiers under the `left` children of a short declaration or range clause.
Nombres izquierdos(const SemanticNode& n) {
  // Keeps source order, because uses are written as distances from the end of the list: `a, b :=
  // f()` gives [a, b], so a later `a` writes 1 and `b` writes 0.
  Nombres out;
  for (const SemanticNode& izq : n.hijos) {
    if (!tiene_campo(izq, "left")) continue;
    for (const SemanticNode& id : izq.hijos) {
      if (id.kind == "identifier") agregar_nombre(id, out);
    }
  }
  return out;
}

Nombres parameter_binders(const SemanticNode* params) {
  // One declaration may carry several names: `(a, b int, c string)` gives [a, b, c]. The test on
  // each child must match the one `funcion` uses to write binder marks, or a marked name would
  // have no entry in the list.
  Nombres out;
  if (!params) return out;
  for (const SemanticNode& p : params->hijos) {
    if (p.kind != "parameter_declaration") continue;
    for (const SemanticNode& c : p.hijos) {
      if (tiene_campo(c, "name") && c.kind == "identifier") agregar_nombre(c, out);
    }
  }
  return out;
}

// Every rule reached from `cuerpo` runs after `walk` has written the node's header. Binding takes
// two parts that must agree: the name is written as a mark where it is declared, and it is added
// to the list for the children that can see it.
class EscritorGo : public Escritor {
 protected:
  void cuerpo(const SemanticNode& n) override {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      referencia(n);
    } else if (k == "block") {
      bloque(n);
    } else if (es_uno_de(k, {"function_declaration", "method_declaration", "func_literal"})) {
      funcion(n);
    } else if (k == "if_statement") {
      si(n);
    } else if (k == "for_statement") {
      para(n);
    } else if (k == "range_clause") {
      rango(n);
    } else if (k == "short_var_declaration") {
      declaracion_corta(n);
    } else {
      ordinario(n);
    }
  }

 private:
  // Returns whether the child was written, as `alcance` expects: on false the child still goes
  // through the general walk, so a rule must not write anything before refusing.
  bool si_izquierda(const SemanticNode& h) {
    if (!tiene_campo(h, "left")) return false;
    izquierda_corta(h);
    return true;
  }

  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    bloque_con(n, [this](const SemanticNode& h) {
      if (h.kind != "short_var_declaration") return false;
      declaracion_corta(h);
      // Added only after the declaration is written, so in `x := x + 1` the `x` on the right still
      // refers to an outer `x`, or is written as text if there is none.
      agregar(izquierdos(h));
      return true;
    });
  }

  [[gnu::noinline]] void si(const SemanticNode& n) {
    const SemanticNode* init = hijo_con_campo(n, "initializer");
    // Any other kind of initializer binds nothing. Without an initializer `init` is null, matches
    // no child's address, and the list stays as it was.
    const Nombres b = init && init->kind == "short_var_declaration" ? izquierdos(*init) : Nombres{};
    ligados_tras(n, init, b);
  }

  [[gnu::noinline]] void para(const SemanticNode& n) {
    // Names are collected before anything is written, since the body needs them all at once. The
    // clauses themselves are walked without them; only the child under `body` sees them.
    Nombres b;
    for (const SemanticNode& h : n.hijos) {
      if (h.kind == "for_clause") {
        for (const SemanticNode& init : h.hijos) {
          if (!tiene_campo(init, "initializer") || init.kind != "short_var_declaration") continue;
          const Nombres i = izquierdos(init);
          b.insert(b.end(), i.begin(), i.end());
        }
      } else if (h.kind == "range_clause") {
        const Nombres i = izquierdos(h);
        b.insert(b.end(), i.begin(), i.end());
      }
    }
    alcance_con(n, "body", b, ninguno);
  }

  [[gnu::noinline]] void rango(const SemanticNode& n) {
    alcance(n, [this](const SemanticNode& h) { return si_izquierda(h); });
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    const Nombres b = parameter_binders(hijo_con_campo(n, "parameters"));
    const SemanticNode* params = hijo_con_campo(n, "parameters");
    alcance_con(n, "body", b, [this, params](const SemanticNode& h) {
      // The parameter list is recognised by address, so another child of the same kind, such as a
      // result list, is left to the general walk.
      if (&h != params) return false;
      nodo_con_alcance(h, [this](const SemanticNode& p) {
        if (p.kind != "parameter_declaration") return false;
        nodo_con_alcance(p, [this](const SemanticNode& c) {
          // Only the names become marks. The types go through the general walk, where the
          // parameters are not bound yet, so they resolve against the outer binders.
          return binder_si(c, tiene_campo(c, "name") && c.kind == "identifier");
        });
        return true;
      });
      return true;
    });
  }

  [[gnu::noinline]] void declaracion_corta(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) { return si_izquierda(h); });
  }

  [[gnu::noinline]] void izquierda_corta(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) {
      // The name itself is not written, so `a := 1` and `b := 1` give the same bytes here.
      if (!binder_si(h, h.kind == "identifier")) {
        leaf_mark(h);
        count(h.hijos.size());
      }
      return true;
    });
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_go(const SemanticNode& nodo) {
  // A new writer starts with no binders, so a name bound outside `nodo` is written by its text.
  EscritorGo e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
