/*
 * Turns a format error into its fixed display text through one switch. The returned views point at
 * string literals, so callers may keep them.
 */
#include "format/error.hpp"

namespace format {

std::string_view mensaje(ErrorFormato e) {
  switch (e) {
    case ErrorFormato::ObjetoIlegible: return "objeto :: deserializacion fallida";
    case ErrorFormato::ArbolInescribible: return "arbol :: serializacion fallida";
    case ErrorFormato::ArbolRepetido: return "arbol :: entrada repetida";
    case ErrorFormato::ArbolIlegible: return "arbol :: deserializacion fallida";
    case ErrorFormato::ArbolVersion: return "arbol :: version de format desconocida";
    case ErrorFormato::ConflictoIlegible: return "conflicto :: deserializacion fallida";
    case ErrorFormato::ConflictoVersion: return "conflicto :: version de format desconocida";
    case ErrorFormato::ConflictoImpar: return "conflicto :: invariante impar violado";
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when a new one is not handled.
  return "format :: error";
}

}  // namespace format
