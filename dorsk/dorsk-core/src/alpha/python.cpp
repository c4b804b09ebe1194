// Python: parameters bind in the body only (defaults and annotations are resolved outside),
// loop and with targets in their bodies, comprehension targets in the whole comprehension.
#include "alpha/escritor.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

// Takes identifiers at any depth, in source order: `a, (b, c)` gives [a, b, c]. `target` descends
// the same way when it writes the marks, and the two must stay in step.
void target_binders(const SemanticNode& n, Nombres& out) {
  if (n.kind == "identifier") agregar_nombre(n, out);
  for (const SemanticNode& h : n.hijos) target_binders(h, out);
}

Nombres parameter_binders(const SemanticNode* params) {
  Nombres out;
  if (!params) return out;
  for (const SemanticNode& h : params->hijos) {
    if (h.kind == "identifier") {
      agregar_nombre(h, out);
    } else if (es_uno_de(h.kind, {"typed_parameter", "default_parameter", "typed_default_parameter",
                                  "list_splat_pattern", "dictionary_splat_pattern"})) {
      // The name comes before the default among the children, so for `b=c` the first identifier is
      // `b` and `c` is not bound.
      if (const SemanticNode* id = primer_hijo_de_kind(h, "identifier")) agregar_nombre(*id, out);
    }
  }
  return out;
}

// Searches the whole subtree, because the target sits below the expression it renames: `open(p) as
// f` gives only `f`, and `p` remains a reference.
void as_pattern_targets(const SemanticNode& n, Nombres& out) {
  if (n.kind == "as_pattern_target") target_binders(n, out);
  for (const SemanticNode& h : n.hijos) as_pattern_targets(h, out);
}

// Most rules first collect names into a list and then write the children, because a binder must be
// in the list before the part that uses it is walked. The collecting functions and the writing
// rules look at the same kinds and fields.
class EscritorPython : public Escritor {
 protected:
  void cuerpo(const SemanticNode& n) override {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      referencia(n);
    } else if (k == "function_definition" || k == "lambda") {
      funcion(n, k == "function_definition");
    } else if (k == "for_statement") {
      para(n);
    } else if (k == "with_statement") {
      con(n);
    } else if (es_uno_de(k, {"list_comprehension", "set_comprehension", "dictionary_comprehension",
                             "generator_expression"})) {
      comprension(n);
    } else if (k == "as_pattern_target") {
      // The general walk reaches these inside a with clause, which `con` does not write by a rule
      // of its own. Without this case the name after `as` would be written as a reference, with
      // its text.
      target(n);
    } else {
      ordinario(n);
    }
  }

 private:
  bool si_target(const SemanticNode& h) {
    if (!tiene_campo(h, "left")) return false;
    target(h);
    return true;
  }

  [[gnu::noinline]] void para(const SemanticNode& n) {
    Nombres b;
    for (const SemanticNode& h : n.hijos) {
      if (tiene_campo(h, "left")) target_binders(h, b);
    }
    // The iterable is walked without the names, so in `for x in x:` the second `x` is the outer
    // one.
    alcance_con(n, "body", b, [this](const SemanticNode& h) { return si_target(h); });
  }

  [[gnu::noinline]] void con(const SemanticNode& n) {
    Nombres b;
    for (const SemanticNode& clausula : n.hijos) {
      if (clausula.kind != "with_clause") continue;
      for (const SemanticNode& item : clausula.hijos) {
        if (item.kind == "with_item") as_pattern_targets(item, b);
      }
    }
    alcance_con(n, "body", b, ninguno);
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n, bool con_nombre) {
    const Nombres b = parameter_binders(hijo_con_campo(n, "parameters"));
    // The names are bound for the body alone, so in `def f(x=x)` the default is looked up among
    // the outer binders.
    alcance_con(n, "body", b, [this, con_nombre](const SemanticNode& h) {
      if (tiene_campo(h, "parameters")) {
        parameters(h);
      } else if (con_nombre && tiene_campo(h, "name")) {
        // Written with its text even when an outer binder has the same name, so renaming the
        // function changes the hash.
        literal(h);
      } else {
        return false;
      }
      return true;
    });
  }

  [[gnu::noinline]] void comprension(const SemanticNode& n) {
    Nombres b;
    for (const SemanticNode& clausula : n.hijos) {
      if (clausula.kind != "for_in_clause") continue;
      for (const SemanticNode& h : clausula.hijos) {
        if (tiene_campo(h, "left")) target_binders(h, b);
      }
    }
    // The names of all clauses are bound before the first child, because the element precedes the
    // clauses that declare its names. In `[x + y for x in a for y in b]` the list gains [x, y], so
    // the element's `x` writes 1 and its `y` writes 0.
    ligados(b, [&] {
      alcance(n, [this](const SemanticNode& h) {
        if (h.kind != "for_in_clause") return false;
        nodo_con_alcance(h, [this](const SemanticNode& c) { return si_target(c); });
        return true;
      });
    });
  }

  [[gnu::noinline]] void parameters(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& h) {
      if (h.kind == "identifier") {
        header_y_binder(h);
      } else if (es_uno_de(h.kind, {"typed_parameter", "default_parameter", "typed_default_parameter"})) {
        const SemanticNode* id = primer_hijo_de_kind(h, "identifier");
        // Compared by address, not by kind: in `b=c` both sides are identifiers, but only `b` is a
        // binder and `c` goes on to the general walk. If there is no identifier, `id` is null and
        // nothing is marked.
        nodo_con_alcance(h, [this, id](const SemanticNode& c) { return binder_si(c, &c == id); });
      } else if (h.kind == "list_splat_pattern" || h.kind == "dictionary_splat_pattern") {
        nodo_con_alcance(h, [this](const SemanticNode& c) {
          // The star is written with its text, which keeps `*a` and `**a` apart in more than the
          // node's kind.
          if (!binder_si(c, c.kind == "identifier")) literal(c);
          return true;
        });
      } else {
        return false;
      }
      return true;
    });
  }

  // Writes the header itself and calls itself on the children, so identifiers at every depth
  // become marks and none is looked up as a reference.
  [[gnu::noinline]] void target(const SemanticNode& n) {
    header(n);
    if (n.kind == "identifier") {
      binder_mark();
      return;
    }
    if (es_uno_de(n.kind, {"tuple_pattern", "pattern_list", "list_pattern"})) {
      scope(n);
    } else {
      leaf_mark(n);
      count(n.hijos.size());
    }
    for (const SemanticNode& h : n.hijos) target(h);
  }
};

}  // namespace

cas::ContentHash hash_node_alpha_python(const SemanticNode& nodo) {
  EscritorPython e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
