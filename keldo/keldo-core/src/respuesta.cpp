/*
 * Turns a decision's answer into one line of debug text. depuracion visits the variant with
 * Depurar, whose overloads pair each field with its name through campo and pass the pairs to
 * registro; registro joins them and leaves the spelling of each value to the valor overload for
 * its type.
 */
#include "keldo_core/respuesta.hpp"

#include "citar.hpp"

namespace keldo_core::marcha {

namespace {

// The valor overloads have to stand before registro: the template finds them by ordinary lookup
// from where it is written, since argument-dependent lookup would search std or modelo and not
// this namespace.
std::string valor(const std::string& t) { return citar(t); }
std::string valor(uint64_t n) { return std::to_string(n); }
std::string valor(const std::optional<std::string>& t) { return t ? "Some(" + citar(*t) + ")" : "None"; }
std::string valor(const std::vector<std::string>& v) {
  std::string s = "[";
  // The separator goes before each element but the first, so an empty list gives "[]".
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + citar(v[i]);
  return s + "]";
}
std::string valor(modelo::Reparto r) { return modelo::depuracion(r); }
std::string valor(const modelo::Capacidades& c) { return modelo::depuracion(c); }

// "Nombre { a: x, b: y }" from (field name, value) pairs in declaration order.
template <class... Campos>
std::string registro(const char* nombre, const Campos&... campos) {
  std::string s = std::string(nombre) + " { ";
  // The fold below runs through the fields from left to right and the first one clears this flag,
  // so commas fall only between fields: bits 20 and vida 60 give "Desafio { bits: 20, vida: 60 }".
  bool primero = true;
  ((s += (primero ? "" : ", ") + std::string(campos.first) + ": " + valor(campos.second), primero = false), ...);
  return s + " }";
}

// Debug output only: copying the value keeps the pair free of dangling references.
template <class T>
std::pair<const char*, T> campo(const char* nombre, T v) {
  return {nombre, std::move(v)};
}

struct Depurar {
  std::string operator()(const respuesta::Archivo& r) const {
    return registro("Archivo", campo("raiz", r.raiz), campo("ruta", r.ruta));
  }
  std::string operator()(const respuesta::Listado& r) const {
    return registro("Listado", campo("raiz", r.raiz), campo("ruta", r.ruta));
  }
  std::string operator()(const respuesta::Arbol& r) const {
    return registro("Arbol", campo("sitio", r.sitio), campo("ruta", r.ruta));
  }
  std::string operator()(const respuesta::Reenviar& r) const {
    return registro("Reenviar", campo("destinos", r.destinos), campo("reparto", r.reparto));
  }
  std::string operator()(const respuesta::FastCgi& r) const {
    return registro("FastCgi", campo("destino", r.destino), campo("raiz", r.raiz), campo("guion", r.guion),
                    campo("resto", r.resto));
  }
  std::string operator()(const respuesta::Redirigir& r) const {
    // The explicit uint64_t sets the type the pair stores, an exact match for the integer overload
    // of valor.
    return registro("Redirigir", campo("a", r.a), campo<uint64_t>("codigo", r.codigo));
  }
  std::string operator()(const respuesta::Responder& r) const {
    return registro("Responder", campo<uint64_t>("codigo", r.codigo), campo("cuerpo", r.cuerpo), campo("tipo", r.tipo));
  }
  std::string operator()(const respuesta::Funcion& r) const {
    return registro("Funcion", campo("modulo", r.modulo), campo("capacidades", r.capacidades));
  }
  std::string operator()(const respuesta::Desafio& r) const {
    return registro("Desafio", campo<uint64_t>("bits", r.bits), campo<uint64_t>("vida", r.vida));
  }
  std::string operator()(const respuesta::NoEncontrado&) const { return "NoEncontrado"; }
  std::string operator()(const respuesta::Desviado&) const { return "Desviado"; }
  std::string operator()(const respuesta::Mala& r) const { return "Mala(" + normal::depuracion(r.razon) + ")"; }
};

}  // namespace

// An alternative added to Respuesta needs its own overload in Depurar, or this visit does not
// compile.
std::string depuracion(const Respuesta& r) { return std::visit(Depurar{}, r); }

}  // namespace keldo_core::marcha
