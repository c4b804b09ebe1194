// Why a repository record does not decode or encode; the display text is the user's message.
#pragma once

#include <string_view>

namespace format {

enum class ErrorFormato {
  ObjetoIlegible,          // truncated or malformed object bytes
  ArbolInescribible,       // an entry name no tree may hold (see grafo.hpp)
  ArbolRepetido,           // two entries of one name
  ArbolIlegible,           // truncated or malformed tree bytes, a bad kind or entry name
  ArbolVersion,            // a tree version other than 1
  ConflictoIlegible,       // truncated or malformed conflict bytes
  ConflictoVersion,        // a conflict version other than 1
  ConflictoImpar,          // sides are not bases plus one
};

std::string_view mensaje(ErrorFormato e);

}  // namespace format
