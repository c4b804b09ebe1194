// Rust: parameters bind in the whole function or closure, let patterns in the rest of their
// block, if-let and while-let patterns in their bodies, match patterns in their arms. Only
// lowercase identifiers in pattern position bind: `None` or `MAX` there is a constant.
#include <unicode/uchar.h>

#include "alpha/escritor.hpp"
#include "base/espacios.hpp"
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

namespace {

bool minuscula(char32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  // U+00AA is the first code point beyond ASCII with the lowercase property, so lower ones skip
  // the Unicode lookup.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

// An identifier directly under a `pattern` field counts whatever its case. Elsewhere the first
// letter decides: `x`, `_x`, `_1` and `__` bind, while `None`, `_A` and a lone `_` do not. A name
// that is empty or not valid UTF-8 does not bind there either.
bool es_binder_identifier(const SemanticNode& n) {
  if (tiene_campo(n, "pattern")) return true;
  const std::string* t = nombre_valido(n);
  if (!t || t->empty()) return false;
  const base::Escalar c = base::leer_escalar(*t);
  if (c.valor != '_') return minuscula(c.valor);
  if (t->size() == 1) return false;
  // The length check above guarantees that a character follows the underscore.
  const char32_t d = base::leer_escalar(std::string_view(*t).substr(1)).valor;
  return minuscula(d) || (d >= '0' && d <= '9') || d == '_';
}

// Collects in source order the names that `pattern` writes as marks. The two branch on the same
// kinds, and a change to one needs the matching change in the other. Kinds not listed here, such
// as literals and punctuation, bind nothing.
void pattern_binders(const SemanticNode& n, Nombres& out) {
  const std::string_view k = n.kind;
  if (k == "identifier") {
    if (es_binder_identifier(n)) agregar_nombre(n, out);
  } else if (k == "or_pattern") {
    for (const SemanticNode& h : n.hijos) {
      // Rust requires every alternative to bind the same names, so the first is enough: `A(x) |
      // B(x)` adds `x` once. Adding it per alternative would shift the distances of outer names. A
      // leading bar is skipped.
      if (h.kind != "|") {
        pattern_binders(h, out);
        break;
      }
    }
  } else if (es_uno_de(k, {"mut_pattern", "ref_pattern", "tuple_pattern", "slice_pattern", "reference_pattern"})) {
    for (const SemanticNode& h : n.hijos) pattern_binders(h, out);
  } else if (k == "struct_pattern") {
    for (const SemanticNode& f : n.hijos) {
      if (f.kind != "field_pattern") continue;
      // In `P { x: a, y }` the first field binds `a`, not `x`, and the second binds its own name,
      // giving [a, y].
      if (hijo_con_campo(f, "pattern")) {
        for (const SemanticNode& h : f.hijos) {
          if (tiene_campo(h, "pattern")) pattern_binders(h, out);
        }
      } else {
        for (const SemanticNode& h : f.hijos) {
          if (es_uno_de(h.kind, {"shorthand_field_identifier", "field_identifier", "identifier"})) agregar_nombre(h, out);
        }
      }
    }
  } else if (k == "captured_pattern") {
    // The name before `@` is taken without the case test, and ahead of any names in the pattern
    // after it: `n @ Some(m)` gives [n, m].
    const SemanticNode* id = primer_hijo_de_kind(n, "identifier");
    if (id) agregar_nombre(*id, out);
    for (const SemanticNode& h : n.hijos) {
      if (&h != id) pattern_binders(h, out);
    }
  } else if (k == "tuple_struct_pattern") {
    for (const SemanticNode& h : n.hijos) {
      if (!tiene_campo(h, "type")) pattern_binders(h, out);
    }
  }
}

// Goes through the whole condition, so a chain such as `let Some(a) = p && let Some(b) = q` gives
// [a, b].
void let_condition_binders(const SemanticNode& n, Nombres& out) {
  if (n.kind == "let_condition") {
    for (const SemanticNode& h : n.hijos) {
      if (tiene_campo(h, "pattern")) pattern_binders(h, out);
    }
  }
  for (const SemanticNode& h : n.hijos) let_condition_binders(h, out);
}

// Patterns and expressions are written by separate paths: `pattern` marks or spells out
// identifiers, while the general walk looks them up. Each rule sends its `pattern` children to the
// first and leaves the rest to the second.
class EscritorRust : public Escritor {
 protected:
  void cuerpo(const SemanticNode& n) override {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      if (tiene_campo(n, "pattern")) binder_mark();
      else referencia(n);
    } else if (k == "block") {
      bloque(n);
    } else if (k == "function_item" || k == "closure_expression") {
      funcion(n);
    } else if (k == "if_expression" || k == "while_expression") {
      condicional(n);
    } else if (k == "for_expression") {
      para(n);
    } else if (k == "match_arm") {
      brazo(n);
    } else if (k == "let_condition") {
      condicion_let(n);
    } else {
      ordinario(n);
    }
  }

 private:
  bool si_pattern(const SemanticNode& h) {
    if (!tiene_campo(h, "pattern")) return false;
    pattern(h);
    return true;
  }

  [[gnu::noinline]] void condicional(const SemanticNode& n) {
    Nombres b;
    if (const SemanticNode* cond = hijo_con_campo(n, "condition")) let_condition_binders(*cond, b);
    // The names reach only the branch taken on a match; an else branch resolves its identifiers
    // without them.
    alcance_con(n, n.kind == "if_expression" ? "consequence" : "body", b, ninguno);
  }

  [[gnu::noinline]] void para(const SemanticNode& n) {
    Nombres b;
    if (const SemanticNode* p = hijo_con_campo(n, "pattern")) pattern_binders(*p, b);
    // The iterated expression is outside the body, so in `for x in x` the second `x` refers to an
    // outer binder.
    alcance_con(n, "body", b, [this](const SemanticNode& h) { return si_pattern(h); });
  }

  [[gnu::noinline]] void condicion_let(const SemanticNode& n) {
    alcance(n, [this](const SemanticNode& h) { return si_pattern(h); });
  }

  [[gnu::noinline]] void bloque(const SemanticNode& n) {
    bloque_con(n, [this](const SemanticNode& h) {
      if (h.kind != "let_declaration") return false;
      Nombres b;
      nodo_con_alcance(h, [this, &b](const SemanticNode& c) {
        if (!si_pattern(c)) return false;
        pattern_binders(c, b);
        return true;
      });
      // Added once the whole declaration is written, so in `let x = x + 1;` the right side still
      // means the earlier `x`. Both are then in the list, and later uses find the newer one at
      // distance 0.
      agregar(b);
      return true;
    });
  }

  [[gnu::noinline]] void funcion(const SemanticNode& n) {
    Nombres b;
    if (const SemanticNode* params = hijo_con_campo(n, "parameters")) {
      for (const SemanticNode& p : params->hijos) {
        // Closure parameters can be bare patterns, as in `|a, b|`, with no `parameter` node around
        // them. The commas and bars pass through here too and add nothing.
        if (p.kind != "parameter") {
          pattern_binders(p, b);
          continue;
        }
        for (const SemanticNode& c : p.hijos) {
          if (tiene_campo(c, "pattern")) pattern_binders(c, b);
        }
      }
    }
    // Bound around all the children, not just the body, so the return type is also walked with the
    // parameters in the list.
    ligados(b, [&] {
      alcance(n, [this](const SemanticNode& h) {
        if (!tiene_campo(h, "parameters")) return false;
        parameters(h);
        return true;
      });
    });
  }

  [[gnu::noinline]] void brazo(const SemanticNode& n) {
    const SemanticNode* pat = hijo_con_campo(n, "pattern");
    Nombres b;
    if (pat && pat->kind == "match_pattern") {
      for (const SemanticNode& h : pat->hijos) {
        // The guard is an expression: taken as a pattern, a plain `ok` in it would be added as a
        // new binder.
        if (!tiene_campo(h, "condition")) pattern_binders(h, b);
      }
    } else if (pat) {
      pattern_binders(*pat, b);
    }
    // The names cover the guard as well as the arm's value, so in `n if n > 0 => n` both later
    // uses write distance 0. Binding them before the pattern is written is harmless, since
    // `pattern` never looks a name up.
    ligados(b, [&] {
      alcance(n, [this, pat](const SemanticNode& h) {
        if (&h != pat) return false;
        if (h.kind != "match_pattern") {
          pattern(h);
          return true;
        }
        header(h);
        leaf_mark(h);
        count(h.hijos.size());
        for (const SemanticNode& c : h.hijos) {
          if (tiene_campo(c, "condition")) walk(c);
          else pattern(c);
        }
        return true;
      });
    });
  }

  [[gnu::noinline]] void parameters(const SemanticNode& n) {
    nodo_con_alcance(n, [this](const SemanticNode& p) {
      if (p.kind != "parameter") {
        pattern(p);
        return true;
      }
      nodo_con_alcance(p, [this](const SemanticNode& c) {
        // Types are written literally because the parameters are already bound here, and a type
        // name equal to one of them would otherwise become a distance.
        if (!si_pattern(c)) literal(c);
        return true;
      });
      return true;
    });
  }

  [[gnu::noinline]] void pattern(const SemanticNode& n) {
    const std::string_view k = n.kind;
    if (k == "identifier") {
      header(n);
      if (es_binder_identifier(n)) {
        binder_mark();
      } else {
        // A constant such as `MAX` keeps its text, since matching against another constant means
        // something else.
        leaf_mark(n);
        count(0);
      }
    } else if (es_uno_de(k, {"or_pattern", "mut_pattern", "ref_pattern", "tuple_pattern", "slice_pattern",
                             "reference_pattern"})) {
      nodo_con_alcance(n, [this](const SemanticNode& h) {
        // In an or pattern every alternative is written and marks its own names, though only the
        // first one supplied them to the list.
        pattern(h);
        return true;
      });
    } else if (k == "struct_pattern") {
      nodo_con_alcance(n, [this](const SemanticNode& h) {
        if (tiene_campo(h, "type") || h.kind != "field_pattern") literal(h);
        else field_pattern(h);
        return true;
      });
    } else if (k == "captured_pattern") {
      const SemanticNode* id = primer_hijo_de_kind(n, "identifier");
      nodo_con_alcance(n, [this, id](const SemanticNode& h) {
        if (!binder_si(h, &h == id)) pattern(h);
        return true;
      });
    } else if (k == "tuple_struct_pattern") {
      nodo_con_alcance(n, [this](const SemanticNode& h) {
        // The constructor's path is kept as text, so `Some(x)` and `Ok(x)` differ while `Some(x)`
        // and `Some(y)` do not.
        if (tiene_campo(h, "type")) literal(h);
        else pattern(h);
        return true;
      });
    } else {
      // Literals, ranges and other kinds that bind nothing keep all their text.
      header(n);
      literal(n);
    }
  }

  [[gnu::noinline]] void field_pattern(const SemanticNode& f) {
    // With `x: a` the field name is written literally and only `a` is marked. In the short form
    // one identifier is both field and variable, so it is the binder.
    const bool con_pattern = hijo_con_campo(f, "pattern") != nullptr;
    nodo_con_alcance(f, [this, con_pattern](const SemanticNode& h) {
      const bool escrito =
          con_pattern ? si_pattern(h)
                      : binder_si(h, es_uno_de(h.kind, {"shorthand_field_identifier", "field_identifier", "identifier"}));
      if (!escrito) literal(h);
      return true;
    });
  }
};

}  // namespace

cas::ContentHash hash_node_alpha(const SemanticNode& nodo) {
  EscritorRust e;
  e.walk(nodo);
  return e.resultado();
}

}  // namespace dorsk_core::alpha
