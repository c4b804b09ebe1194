/*
 * Feeds a syntax tree to one hasher as tagged items, in an order fixed by the walk. A bound name
 * is written as a mark and its uses as distances to it, so consistent renaming leaves the bytes
 * alone. The binder list holds views into the tree's own strings, so the tree must stay alive and
 * unmoved during a walk.
 */
#include "alpha/escritor.hpp"

#include "base/utf8.hpp"
#include "items_hash.hpp"

namespace dorsk_core::alpha {

bool es_uno_de(std::string_view k, std::initializer_list<std::string_view> kinds) {
  for (std::string_view x : kinds) {
    if (k == x) return true;
  }
  return false;
}

const std::string* nombre_valido(const SemanticNode& n) {
  if (!n.texto || !base::utf8_valido(*n.texto)) return nullptr;
  return &*n.texto;
}

void Escritor::byte(std::uint8_t b) { escribir_byte(hasher_, b); }
void Escritor::u64(std::uint64_t v) { escribir_u64(hasher_, v); }
void Escritor::texto(std::string_view t) { escribir_texto(hasher_, t); }

void Escritor::header(const SemanticNode& n) {
  texto(n.kind);
  if (!n.campo) {
    byte(0);
  } else {
    byte(1);
    texto(*n.campo);
  }
}

void Escritor::leaf_mark(const SemanticNode& n) {
  if (!n.texto) {
    byte(0);
  } else {
    byte(1);
    texto(*n.texto);
  }
}

void Escritor::count(std::size_t k) { u64(k); }

// The scope mark is the same byte as the leaf mark of a node without text, so a scope differs from
// an ordinary node only in how its children are written.
void Escritor::scope(const SemanticNode& n) {
  scope_mark();
  count(n.hijos.size());
}

void Escritor::binder_mark() {
  byte(0);
  byte(2);
  count(0);
}

void Escritor::walk(const SemanticNode& n) {
  header(n);
  cuerpo(n);
}

void Escritor::ordinario(const SemanticNode& n) {
  leaf_mark(n);
  count(n.hijos.size());
  for (const SemanticNode& h : n.hijos) walk(h);
}

void Escritor::literal(const SemanticNode& n) {
  header(n);
  leaf_mark(n);
  count(n.hijos.size());
  for (const SemanticNode& h : n.hijos) literal(h);
}

// Searches from the end, so an inner binder hides an outer one. With binders [a, b, a], `a` writes
// 3 and distance 0, and `b` writes 3 and 1. A name not found, or not valid UTF-8, writes 4 and its
// text.
void Escritor::referencia(const SemanticNode& n) {
  byte(0);
  if (!n.texto) {
    byte(4);
    count(0);
    count(0);
    return;
  }
  if (base::utf8_valido(*n.texto)) {
    for (std::size_t i = binders_.size(); i-- > 0;) {
      if (binders_[i] == *n.texto) {
        byte(3);
        u64(binders_.size() - 1 - i);
        count(0);
        return;
      }
    }
  }
  byte(4);
  texto(*n.texto);
  count(0);
}

}  // namespace dorsk_core::alpha
