/*
 * Owns the shared localization state and builds bundles for it on demand. A bundle starts from the
 * built-in catalog of its locale, if there is one, and then takes the override texts in
 * registration order. Problems that do not stop the build are collected for the caller, who passes
 * them to `enviar` once the lock is free.
 */
#include "estado.hpp"

#include <algorithm>

#include "avisos.hpp"
#include "catalogos.hpp"
#include "fluent/sintaxis.hpp"
#include "idioma.hpp"

namespace lokia_localize::detalle {
namespace {

std::string unir(const std::vector<std::string>& partes) {
  std::string s;
  for (std::size_t k = 0; k < partes.size(); ++k) s += (k ? "; " : "") + partes[k];
  return s;
}

// The pointer leads into `e.overrides`, so it is good only while the lock keeps that list from
// changing.
const std::vector<std::string>* textos_de(const Estado& e, std::string_view locale) {
  for (const auto& [clave, textos] : e.overrides)
    if (clave == locale) return &textos;
  return nullptr;
}

}  // namespace

// Never destroyed: threads still looking messages up while the process exits must not
// find it gone.
Estado& estado() {
  static Estado* e = new Estado;
  return *e;
}

base::Resultado<void, LocalizeError> ensure_bundle(Estado& e, std::string_view locale, Avisos& avisos) {
  // An existing bundle is kept without a look at the override texts, so new texts show only after
  // the bundles are dropped.
  if (e.bundles.contains(locale)) return {};
  const std::vector<std::string>* overrides = textos_de(e, locale);
  const auto catalogos = catalogos_incorporados();
  const auto incorporado = std::find_if(catalogos.begin(), catalogos.end(),
                                        [&](const CatalogoIncorporado& c) { return c.locale == locale; });
  const bool con_base = incorporado != catalogos.end();
  if (!con_base && (!overrides || overrides->empty()))
    return base::fallo(LocalizeError{LocalizeError::Caso::UnknownLocale, std::string(locale), {}});

  auto idioma = analizar_idioma(locale);
  if (!idioma) return base::fallo(LocalizeError{LocalizeError::Caso::InvalidLocale, std::string(locale), idioma.error()});

  auto bundle = std::make_unique<fluent::Bundle>(idioma->nombre_icu());
  // With isolation on, a placeable beside other text would be wrapped in invisible direction
  // marks.
  bundle->set_aislamiento(false);
  if (con_base) {
    fluent::Recurso recurso = fluent::analizar(incorporado->texto);
    if (!recurso.errores.empty())
      return base::fallo(LocalizeError{LocalizeError::Caso::CatalogSyntax, std::string(locale), unir(recurso.errores)});
    if (auto errores = bundle->agregar(std::move(recurso), false); !errores.empty())
      avisos.push_back({"errores al añadir recurso embebido a bundle '" + std::string(locale) + "'", "errs",
                        std::move(errores)});
  }
  for (const std::string& texto : overrides ? *overrides : std::vector<std::string>{}) {
    fluent::Recurso recurso = fluent::analizar(texto);
    if (!recurso.errores.empty()) {
      avisos.push_back({"override de '" + std::string(locale) + "' no parsea — se omite", "errs",
                        std::move(recurso.errores)});
      continue;
    }
    // When overwriting, `agregar` reports no duplicates, so there is no result to keep.
    bundle->agregar(std::move(recurso), true);
  }
  // Stored only once complete: each error return above leaves the state as it was, and a later
  // call tries again.
  e.bundles.emplace(std::string(locale), std::move(bundle));
  return {};
}

void enviar(const Avisos& avisos) {
  for (const Aviso& a : avisos) avisar(a);
}

void reiniciar() {
  Estado& e = estado();
  // One hold of the lock covers all three resets, so no reader sees them half done.
  std::unique_lock l(e.cerrojo);
  e.actual = LOCALE_POR_DEFECTO;
  e.bundles.clear();
  e.overrides.clear();
}

}  // namespace lokia_localize::detalle
