#include "lokia_localize/localize.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "catalogos.hpp"
#include "entorno.hpp"
#include "estado.hpp"
#include "lokia_localize/overrides.hpp"

namespace lokia_localize {
namespace {

using detalle::Avisos;
using detalle::Estado;
using detalle::LOCALE_POR_DEFECTO;

std::string_view idioma_de(std::string_view locale, std::string_view separadores) {
  return locale.substr(0, locale.find_first_of(separadores));
}

// The first known locale, in `known_locales`' order, that `encaja` takes. The panel asks on
// every request, so the locales are walked where they are, not copied; an override that names
// a built-in locale is met as the built-in one first.
template <class F>
std::optional<std::string> primer_conocido(F&& encaja) {
  for (const CatalogoIncorporado& c : catalogos_incorporados())
    if (encaja(c.locale)) return std::string(c.locale);
  Estado& e = detalle::estado();
  std::shared_lock l(e.cerrojo);
  for (const auto& [clave, textos] : e.overrides)
    if (encaja(std::string_view(clave))) return clave;
  return std::nullopt;
}

// Formats `id` from the bundle of `locale`; the caller holds the lock.
std::string formatear(const fluent::Bundle& bundle, std::string_view locale, std::string_view id,
                      std::span<const Parametro> args, Avisos& avisos) {
  const fluent::Entrada* m = bundle.mensaje(id);
  if (!m || !m->valor) return std::string(id);
  std::vector<std::string> errores;
  std::string texto = bundle.formatear(*m->valor, args, errores);
  if (!errores.empty())
    avisos.push_back({"errores formateando '" + std::string(id) + "' en locale '" + std::string(locale) + "'",
                      "errors", std::move(errores)});
  return texto;
}

// Looks `id` up in the bundle of `objetivo`, or of the current locale when it is null.
// A missing bundle is built under the exclusive lock, and that lookup is answered there
// too, so that a registration racing with it cannot leave the lookup without a bundle.
// When the current locale's bundle cannot be built, "es-PE" becomes current.
std::string consultar(const std::string* objetivo, std::string_view id, std::span<const Parametro> args) {
  Estado& e = detalle::estado();
  Avisos avisos;
  std::string texto;
  bool hallado = false;
  {
    std::shared_lock l(e.cerrojo);
    const std::string& locale = objetivo ? *objetivo : e.actual;
    if (const auto it = e.bundles.find(locale); it != e.bundles.end()) {
      texto = formatear(*it->second, locale, id, args, avisos);
      hallado = true;
    }
  }
  if (!hallado) {
    std::unique_lock l(e.cerrojo);
    const std::string locale = objetivo ? *objetivo : e.actual;
    if (detalle::ensure_bundle(e, locale, avisos)) {
      texto = formatear(*e.bundles.find(locale)->second, locale, id, args, avisos);
    } else if (!objetivo && detalle::ensure_bundle(e, LOCALE_POR_DEFECTO, avisos)) {
      e.actual = LOCALE_POR_DEFECTO;
      texto = formatear(*e.bundles.find(e.actual)->second, e.actual, id, args, avisos);
    } else {
      texto = std::string(id);
    }
  }
  detalle::enviar(avisos);
  return texto;
}

// Text arguments seen as formatter parameters; the usual handful stay on the stack.
template <class F>
std::string con_parametros(std::span<const Argumento> args, F&& consulta) {
  constexpr std::size_t EN_PILA = 8;
  auto convertir = [&](std::span<Parametro> p) {
    for (std::size_t k = 0; k < args.size(); ++k) p[k] = {args[k].first, args[k].second};
    return consulta(std::span<const Parametro>(p.data(), args.size()));
  };
  if (args.size() <= EN_PILA) {
    std::array<Parametro, EN_PILA> p;
    return convertir(p);
  }
  std::vector<Parametro> p(args.size());
  return convertir(p);
}

}  // namespace

std::string mensaje(const LocalizeError& e) {
  switch (e.caso) {
    case LocalizeError::Caso::UnknownLocale: return "locale '" + e.locale + "' no está catalogado";
    case LocalizeError::Caso::CatalogSyntax: return "parseando catálogo de '" + e.locale + "': " + e.detalle;
    case LocalizeError::Caso::InvalidLocale:
      return "identificador de locale inválido '" + e.locale + "': " + e.detalle;
  }
  return {};
}

void init() {
  load_system_overrides();
  const std::string locale = elegir(locale_del_sistema().value_or(std::string(LOCALE_POR_DEFECTO)));
  (void)set_locale(locale);
}

std::vector<std::string> State::known_locales() {
  std::vector<std::string> codigos;
  for (const CatalogoIncorporado& c : catalogos_incorporados()) codigos.emplace_back(c.locale);
  Estado& e = detalle::estado();
  std::shared_lock l(e.cerrojo);
  for (const auto& [clave, textos] : e.overrides)
    if (std::find(codigos.begin(), codigos.end(), clave) == codigos.end()) codigos.push_back(clave);
  return codigos;
}

std::optional<std::string> best_match(std::string_view requested) {
  if (auto c = primer_conocido([&](std::string_view c) { return c == requested; })) return c;
  const std::string_view idioma = idioma_de(requested, "-_");
  return primer_conocido([&](std::string_view c) { return idioma_de(c, "-") == idioma; });
}

std::string elegir(std::string_view requested) {
  return best_match(requested).value_or(std::string(LOCALE_POR_DEFECTO));
}

base::Resultado<void, LocalizeError> set_locale(std::string_view locale) {
  Estado& e = detalle::estado();
  Avisos avisos;
  base::Resultado<void, LocalizeError> r;
  {
    std::unique_lock l(e.cerrojo);
    r = detalle::ensure_bundle(e, locale, avisos);
    if (r) e.actual = std::string(locale);
  }
  detalle::enviar(avisos);
  return r;
}

std::string current_locale() {
  Estado& e = detalle::estado();
  std::shared_lock l(e.cerrojo);
  return e.actual;
}

std::string resolve(std::string_view id, std::span<const Parametro> args) { return consultar(nullptr, id, args); }

std::string resolver_en(std::string_view locale, std::string_view id, std::span<const Parametro> args) {
  const std::string objetivo = elegir(locale);
  return consultar(&objetivo, id, args);
}

std::string t(std::string_view id) { return resolve(id); }

std::string t_n(std::string_view id, std::string_view name, long long n) {
  const Parametro p{name, static_cast<double>(n)};
  return resolve(id, {&p, 1});
}

std::string t_args(std::string_view id, std::span<const Argumento> args) {
  return con_parametros(args, [&](std::span<const Parametro> p) { return resolve(id, p); });
}
std::string t_args(std::string_view id, std::initializer_list<Argumento> args) {
  return t_args(id, std::span<const Argumento>(args.begin(), args.size()));
}

std::string t_en(std::string_view locale, std::string_view id) { return resolver_en(locale, id); }

std::string t_args_en(std::string_view locale, std::string_view id, std::span<const Argumento> args) {
  return con_parametros(args, [&](std::span<const Parametro> p) { return resolver_en(locale, id, p); });
}
std::string t_args_en(std::string_view locale, std::string_view id, std::initializer_list<Argumento> args) {
  return t_args_en(locale, id, std::span<const Argumento>(args.begin(), args.size()));
}

}  // namespace lokia_localize
