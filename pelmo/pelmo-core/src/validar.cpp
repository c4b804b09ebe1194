/*
 * Checks a loaded project as a whole and returns the defects as one list. validar creates a
 * Validacion and runs its steps in turn, from the site settings through the entries to the size of
 * the media, and each step appends to the shared `defectos`. For an entry, entrada goes through
 * the site's languages, version checks one language file and campo one declared field of it. The
 * index of link targets is built once at the start, while `duenos_url` fills up as entries pass,
 * so clashes are found across the whole project.
 */
#include <sys/stat.h>

#include <algorithm>

#include "pelmo_core/bloques.hpp"
#include "pelmo_core/tema.hpp"
#include "pelmo_core/tienda.hpp"
#include "pelmo_core/validar.hpp"
#include "reemplazar.hpp"
#include "base/espacios.hpp"
#include "unir.hpp"

namespace pelmo_core::validar {
namespace {

using carpeta::Proyecto;
using modelo::Campo;
using modelo::Clase;
using modelo::Entrada;
using modelo::Estado;
using modelo::Tipo;
using modelo::Valor;
using modelo::Version;

constexpr const char* kSitio = "pelmo.toml";
constexpr std::uint64_t kMediaPesada = 20ull * 1024 * 1024;

// Tests only the shape of the first ten characters: "2024-99-99" passes, and so does a date
// followed by a time.
bool forma_de_fecha(std::string_view t) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// Missing, blank text and an empty list count as empty; the number 0 and false do not.
bool vacio(const Valor* v) {
  if (!v) return true;
  if (const auto* s = v->como<std::string>()) return base::solo_espacios(*s);
  if (const auto* l = v->como<modelo::Lista>()) return l->empty();
  return false;
}

// False for a value that is not a list, true for an empty list.
template <class T>
bool todos(const Valor& v) {
  const auto* l = v.como<modelo::Lista>();
  return l && std::all_of(l->begin(), l->end(), [](const Valor& e) { return e.es<T>(); });
}

// One run: the read site, the list being built and the working structures of the run.
struct Validacion {
  // `sitio` and `existentes` are initialised from `p`, so `p` must stay declared before them. The
  // project is held by reference and has to outlive this object.
  explicit Validacion(const Proyecto& proyecto) : p(proyecto), sitio(p.sitio), existentes(Existentes::de(p.entradas)) {}

  const Proyecto& p;
  const modelo::Sitio& sitio;
  std::vector<Defecto> defectos;
  Existentes existentes;
  std::map<std::string, std::string, std::less<>> duenos_url;  // URL -> the file that claimed it last

  std::string ruta_de(const Version& v) const { return carpeta::rel(p.raiz, v.ruta); }

  void tipos() {
    for (const Tipo& t : sitio.types) {
      // version builds each address by replacing {slug} in the route; without it, entries of the
      // type in one language would share one address.
      if (t.route.find("{slug}") == std::string::npos)
        defectos.push_back(Defecto::error(kSitio, "route", Mensaje("pelmo-def-route-no-slug").con("type", t.name)));
      // The name alone is not enough: a field called "date" of another kind does not count.
      bool con_fecha = std::any_of(t.fields.begin(), t.fields.end(),
                                   [](const Campo& c) { return c.name == "date" && c.kind == Clase::Fecha; });
      if (t.dated && !con_fecha)
        defectos.push_back(Defecto::error(kSitio, "dated", Mensaje("pelmo-def-dated-no-date").con("type", t.name)));
      // A missing template is an error only when the site has no theme.
      if (!p.plantillas.contains(t.template_) && !sitio.theme)
        defectos.push_back(
            Defecto::error(kSitio, "template", Mensaje("pelmo-def-template-missing").con("template", t.template_)));
    }
  }

  // The prefix tells which section a key belongs to: "palette" from the theme becomes
  // "theme.palette".
  void hallazgos(const Hallazgos& h, std::string_view prefijo) {
    for (const auto& [clave, mensaje] : h)
      defectos.push_back(Defecto::error(kSitio, std::string(prefijo) + clave, mensaje));
  }

  void tema() {
    if (sitio.theme) hallazgos(tema::validar(*sitio.theme, p.medios), "theme.");
  }

  // Settings first, then every product of the shop's type, whatever its state; a product's
  // problems belong to its base-language file.
  void tienda() {
    if (!sitio.shop) return;
    const tienda::Tienda& shop = *sitio.shop;
    hallazgos(tienda::validar(shop, sitio), "shop.");
    hallazgos(tienda::validar_imagen_correo(shop, p.medios), "shop.");
    for (const Entrada& e : p.entradas) {
      const Version* base = e.version(sitio.base());
      // Without a base-language version there is no file to pin the problems on, so the entry is
      // skipped.
      if (e.tipo != shop.type || !base) continue;
      auto producto = tienda::producto_de(e, sitio, shop);
      if (producto) continue;
      for (const auto& [clave, mensaje] : producto.error())
        defectos.push_back(Defecto::error(ruta_de(*base), clave, mensaje));
    }
  }

  void feed() {
    if (sitio.feed && !sitio.tipo(sitio.feed->type))
      defectos.push_back(Defecto::error(kSitio, "feed", Mensaje("pelmo-def-feed-type").con("type", sitio.feed->type)));
  }

  void menus() {
    for (const auto& [nombre, items] : sitio.menus) {
      for (const auto& item : items) {
        // Only a target that starts with "@" names an entry; others are left unchecked.
        if (!item.to.starts_with("@")) continue;
        std::string_view objetivo = std::string_view(item.to).substr(1);
        // A key that several types share is good enough for a menu.
        if (buscar(objetivo, existentes) == Destino::NoHallado)
          defectos.push_back(Defecto::error(
              kSitio, "menus", Mensaje("pelmo-def-menu-link").con("menu", nombre).con("target", objetivo)));
      }
    }
  }

  void campo(const Entrada& e, const Campo& c, const modelo::Idioma& l, const Version& v,
             const std::string& ruta) {
    const bool base = l.code == sitio.base();
    auto propio_it = v.campos.find(c.name);
    const Valor* propio = propio_it == v.campos.end() ? nullptr : &propio_it->second;
    // For a field that is not translatable, a translation takes its value through the entry's own
    // lookup; otherwise only what this file holds counts.
    const Valor* valor = (!c.translatable && !base) ? e.campo(l.code, c.name, sitio) : propio;
    // Whether this file is the one that must supply the field. It keeps a required field that is
    // not translatable from being reported again in each translation.
    const bool poseido = base || c.translatable;
    if (!poseido && propio)
      defectos.push_back(Defecto::aviso(ruta, c.name, Mensaje("pelmo-def-not-translatable")));
    // The same gap is an error in a published entry and only a warning in another state.
    if (c.required && poseido && vacio(valor))
      defectos.push_back(Defecto::de(ruta, c.name, Mensaje("pelmo-def-required-empty"),
                                     e.estado == Estado::Publicado ? Gravedad::Error : Gravedad::Aviso));
    // An absent value has no kind to check. A blank text does go on, so a required date left blank
    // can get two defects.
    if (!valor) return;
    auto error = [&](Mensaje m) { defectos.push_back(Defecto::error(ruta, c.name, std::move(m))); };
    auto de_clase = [&] { error(Mensaje("pelmo-def-not-of-kind").con("kind", modelo::mostrar(c.kind))); };
    const std::string* texto = valor->como<std::string>();
    switch (c.kind) {
      case Clase::Texto:
      case Clase::TextoLargo:
      case Clase::Html:
      case Clase::Hipervinculo:
        if (!texto) de_clase();
        break;
      case Clase::Fecha:
        // Accepts a real date value or a text shaped like one.
        if (!valor->es<modelo::FechaHora>() && !(texto && forma_de_fecha(*texto))) error(Mensaje("pelmo-def-not-a-date"));
        break;
      case Clase::Etiquetado:
        if (!todos<std::string>(*valor)) de_clase();
        break;
      case Clase::Medio:
        if (!texto) de_clase();
        else if (!hay_medio(p.medios, *texto))
          error(Mensaje("pelmo-def-media-missing").con("media", *texto));
        break;
      case Clase::Numero:
        if (!valor->es<std::int64_t>() && !valor->es<double>()) de_clase();
        break;
      case Clase::Booleano:
        if (!valor->es<bool>()) de_clase();
        break;
      case Clase::Opcion:
        if (!texto || std::find(c.options.begin(), c.options.end(), *texto) == c.options.end())
          error(Mensaje("pelmo-def-not-one-of").con("options", unir(c.options)));
        break;
      case Clase::Variantes:
        if (!todos<modelo::Tabla>(*valor)) error(Mensaje("pelmo-def-variants-shape"));
        break;
      case Clase::Bloques:
        for (Mensaje& m : bloques::validar(*valor, p.medios)) error(std::move(m));
        break;
    }
  }

  void version(const Entrada& e, const Tipo& t, const modelo::Idioma& l, const Version& v) {
    const std::string ruta = ruta_de(v);
    const bool base = l.code == sitio.base();
    const bool publicada = e.estado == Estado::Publicado;
    // In a published entry, a translation into a required language may not still carry the
    // `asistido` mark; the base language is exempt.
    if (publicada && l.required && !base && v.asistido)
      defectos.push_back(Defecto::error(
          ruta, std::nullopt, Mensaje("pelmo-def-unreviewed").con("lang", l.code).con("who", *v.asistido)));
    for (const Campo& c : t.fields) campo(e, c, l, v, ruta);
    // The loop above follows the declared fields, so this one catches keys written in the file
    // that the type does not declare. "access" is allowed undeclared, with two possible values.
    for (const auto& [clave, valor] : v.campos) {
      if (t.campo(clave)) continue;
      if (clave == "access") {
        const auto* s = valor.como<std::string>();
        if (!s || (*s != "members" && *s != "public"))
          defectos.push_back(Defecto::error(ruta, "access", Mensaje("pelmo-def-access")));
      } else {
        defectos.push_back(Defecto::error(ruta, clave, Mensaje("pelmo-def-undeclared-field").con("type", t.name)));
      }
    }
    for (auto& objetivo : enlaces(v.cuerpo)) {
      Destino d = buscar(objetivo, existentes);
      if (d == Destino::NoHallado)
        defectos.push_back(Defecto::error(ruta, std::nullopt, Mensaje("pelmo-def-dead-link").con("key", std::move(objetivo))));
      else if (d == Destino::Ambiguo)
        defectos.push_back(
            Defecto::error(ruta, std::nullopt, Mensaje("pelmo-def-ambiguous-link").con("key", std::move(objetivo))));
    }
    for (auto& nombre : medios_nombrados(v.cuerpo))
      if (!p.medios.contains(nombre))
        defectos.push_back(
            Defecto::error(ruta, std::nullopt, Mensaje("pelmo-def-media-named-missing").con("media", std::move(nombre))));
    // Other states do not claim an address, so a draft may reuse the slug of a published entry.
    if (publicada || e.estado == Estado::Aprobado) {
      std::string url = sitio.prefijo(l.code) + reemplazar_todo(t.route, "{slug}", v.slug);
      // try_emplace leaves an existing owner in place, so `it->second` still names the earlier
      // file for the message.
      auto [it, nuevo] = duenos_url.try_emplace(std::move(url), ruta);
      if (!nuevo) {
        defectos.push_back(Defecto::error(
            ruta, "slug", Mensaje("pelmo-def-url-taken").con("url", it->first).con("other", it->second)));
        // The latest file becomes the owner: if A, B and C share an address, B is reported against
        // A, and C against B.
        it->second = ruta;
      }
    }
    if (!base && vieja(e, sitio, l.code))
      defectos.push_back(Defecto::aviso(ruta, std::nullopt, Mensaje("pelmo-def-stale-translation")));
  }

  void entrada(const Entrada& e) {
    const Tipo* t = sitio.tipo(e.tipo);
    // The fields and route come from the type, so an entry of an unknown type cannot be checked
    // and adds no defect here.
    if (!t) return;
    const Version* base = e.version(sitio.base());
    const bool publicada = e.estado == Estado::Publicado;
    for (const auto& l : sitio.languages) {
      if (const Version* v = e.version(l.code)) {
        // A missing translation is reported only for a published entry and a required language,
        // and on the base-language file, as the missing one has no path.
        version(e, *t, l, *v);
      } else if (publicada && l.required && base) {
        defectos.push_back(
            Defecto::error(ruta_de(*base), std::nullopt, Mensaje("pelmo-def-missing-required-lang").con("lang", l.code)));
      }
    }
    // Asked only of published entries whose type declares the field, and only a warning.
    if (publicada && base && t->campo("description")) {
      const Valor* d = e.campo(sitio.base(), "description", sitio);
      const auto* s = d ? d->como<std::string>() : nullptr;
      if (!s || base::solo_espacios(*s))
        defectos.push_back(Defecto::aviso(ruta_de(*base), "description", Mensaje("pelmo-def-no-description")));
    }
  }

  void medios_pesados() {
    for (const auto& [nombre, ruta] : p.medios) {
      struct stat st {};
      // A file whose size cannot be read is passed over without a defect.
      if (::stat(ruta.c_str(), &st) != 0) continue;
      auto tamano = static_cast<std::uint64_t>(st.st_size);
      // Exactly 20 MiB is still accepted. The division drops the fraction, so 25.9 MiB is shown as
      // 25.
      if (tamano > kMediaPesada)
        defectos.push_back(Defecto::aviso("media/" + nombre, std::nullopt,
                                          Mensaje("pelmo-def-heavy-media").con("mb", std::to_string(tamano / 1048576))));
    }
  }
};

}  // namespace

std::vector<Defecto> validar(const Proyecto& proyecto) {
  Validacion v(proyecto);
  v.tipos();
  v.tema();
  v.tienda();
  v.feed();
  v.menus();
  // The order of the entries decides which of two files with the same address is reported.
  for (const Entrada& e : proyecto.entradas) v.entrada(e);
  v.medios_pesados();
  // A member is not moved implicitly on return, so without std::move the whole list would be
  // copied.
  return std::move(v.defectos);
}

}  // namespace pelmo_core::validar
