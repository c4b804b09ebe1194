// The process-wide localization state behind one reader-writer lock. Lookups hold it shared;
// building a bundle, changing the locale and registering an override hold it alone. Warnings
// raised under the lock are gathered in an `Avisos` list and sent only after release.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "cerrojo.hpp"
#include "fluent/bundle.hpp"
#include "lokia_localize/diagnostico.hpp"
#include "lokia_localize/localize.hpp"

namespace lokia_localize::detalle {

inline constexpr std::string_view LOCALE_POR_DEFECTO = "es-PE";

using Avisos = std::vector<Aviso>;

struct Estado {
  CerrojoRW cerrojo;
  std::string actual{LOCALE_POR_DEFECTO};
  base::MapaTexto<std::unique_ptr<fluent::Bundle>> bundles;
  // Override texts by key, in registration order; keys in first-registration order.
  std::vector<std::pair<std::string, std::vector<std::string>>> overrides;
};

// The single instance, created on first use.
Estado& estado();

// Builds the bundle of `locale` (exactly as given) unless it exists. Needs the exclusive lock.
base::Resultado<void, LocalizeError> ensure_bundle(Estado& e, std::string_view locale, Avisos& avisos);

void enviar(const Avisos& avisos);

// Back to the state of a fresh process (for tests only).
void reiniciar();

}  // namespace lokia_localize::detalle
