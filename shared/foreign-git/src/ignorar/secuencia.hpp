// Matching a sequence of items against a pattern of tokens where a star token takes any run
// of items (possibly none) and every other token takes exactly one. Only the latest star is
// ever retried, so the cost is at most tokens × items: no pattern can make it backtrack
// exponentially. Serves both wildcards over characters and "**" over path components.
#pragma once

#include <cstddef>
#include <span>

namespace foreign_git::ignorar {

template <class Token, class Item, class EsEstrella, class Casa>
bool casa_secuencia(std::span<const Token> tokens, std::span<const Item> items, EsEstrella es_estrella,
                    Casa casa) {
  std::size_t t = 0;
  std::size_t i = 0;
  std::size_t estrella = tokens.size();  // none yet
  std::size_t reanudar = 0;              // where the latest star's run ends so far
  while (i < items.size()) {
    if (t < tokens.size() && es_estrella(tokens[t])) {
      estrella = t++;
      reanudar = i;
    } else if (t < tokens.size() && casa(tokens[t], items[i])) {
      ++t;
      ++i;
    } else if (estrella < tokens.size()) {
      // A later star can take everything an earlier one could, so only the latest is retried.
      t = estrella + 1;
      i = ++reanudar;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && es_estrella(tokens[t])) ++t;
  return t == tokens.size();
}

}  // namespace foreign_git::ignorar
