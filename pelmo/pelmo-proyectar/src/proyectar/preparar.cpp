// Preparation: drafts filter, template set with the built-ins, template check, fingerprinted
// assets and media (both by reference), the generated assets (blocks and theme stylesheets,
// forms and cart scripts) with the shop catalog, and the error gate.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "corrida.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/cliente.hpp"
#include "pelmo_proyectar/cuentas.hpp"
#include "pelmo_proyectar/integradas.hpp"
#include "pelmo_proyectar/tema.hpp"
#include "pelmo_proyectar/tienda.hpp"

namespace pelmo_proyectar::corrida {

namespace modelo = pelmo_core::modelo;
using pelmo_core::Defecto;
using pelmo_core::Mensaje;

namespace {

// The fields a template may name after "entry." whatever the type declares.
constexpr std::array<std::string_view, 21> CALCULADOS = {
    "url", "key", "buy", "slug", "body", "lang", "tags", "head", "draft", "stale", "words",
    "summary", "minutes", "date_iso", "date_day", "date_long", "available", "alternates",
    "date_rfc2822", "price_display", "date_day_local"};

// Asked before each built-in is added below, so a name already in the set keeps its own text.
bool presente(const Corrida& c, std::string_view nombre) { return c.juego.plantillas.contains(nombre); }

// The mark in integradas is set only when the set takes the text. revisar_plantillas relies on
// that mark to tell a built-in from a project template.
void agregar_integrada(Corrida& c, const std::string& nombre, std::string_view texto) {
  if (c.juego.agregar(nombre, texto)) c.integradas.insert(nombre);
}

// Tries the computed names, then the declared fields, then a declared media field with a suffix.
// For a Medio field "photo", "photo_bytes" loses its last six characters, "photo" is found and the
// name passes; on a field of another class the same suffix is refused.
bool campo_aceptado(const modelo::Tipo& tipo, std::string_view f) {
  if (std::find(CALCULADOS.begin(), CALCULADOS.end(), f) != CALCULADOS.end()) return true;
  if (tipo.campo(f)) return true;
  for (std::string_view fin : {std::string_view("_file"), std::string_view("_bytes")}) {
    if (!f.ends_with(fin)) continue;
    const auto* campo = tipo.campo(f.substr(0, f.size() - fin.size()));
    if (campo && campo->kind == modelo::Clase::Medio) return true;
  }
  return false;
}

// Starts from each type's entry template and follows its partials with an explicit stack,
// reporting each "entry." path whose field the type does not accept. A partial shared by two types
// is checked once for each, because their fields differ. List templates are not starting points.
void revisar_plantillas(Corrida& c) {
  for (const auto& tipo : c.proyecto.sitio.types) {
    std::vector<std::string> pila{tipo.template_};
    // Kept per type. A partial named twice, or one that includes itself through others, is
    // examined once, which is what lets the loop end on a cycle.
    std::set<std::string, std::less<>> vistas;
    while (!pila.empty()) {
      const std::string nombre = std::move(pila.back());
      pila.pop_back();
      if (!vistas.insert(nombre).second) continue;
      auto it = c.juego.plantillas.find(nombre);
      // Skipping a built-in also skips the partials it names. A name that is not in the set adds
      // no defect here.
      if (c.integradas.contains(nombre) || it == c.juego.plantillas.end()) continue;
      for (auto& p : it->second.parciales()) pila.push_back(std::move(p));
      for (const auto& [ruta, linea] : it->second.rutas()) {
        if (!ruta.starts_with("entry.")) continue;
        // Drops the six characters of "entry." and keeps what comes before the next dot, so
        // "entry.photo.alt" is checked as "photo". Without another dot, find returns npos and the
        // whole rest is kept.
        std::string_view f = std::string_view(ruta).substr(6);
        f = f.substr(0, f.find('.'));
        if (campo_aceptado(tipo, f)) continue;
        c.defectos.push_back(Defecto::error("templates/" + nombre + ".html", f,
                                            Mensaje("pelmo-def-tpl-unknown-field")
                                                .con("line", std::to_string(linea))
                                                .con("field", std::string(f))
                                                .con("type", tipo.name)));
      }
    }
  }
}

// Opens the file to be sure it can be read later, and takes its size.
std::optional<Archivo> referencia(const std::filesystem::path& ruta, std::string& error) {
  std::ifstream f(ruta, std::ios::binary);
  std::error_code ec;
  const auto tam = std::filesystem::file_size(ruta, ec);
  // Both results matter: the size can be read for a file that cannot be opened. A failed size
  // explains itself through ec, and otherwise the reason comes from errno.
  if (!f || ec) {
    error = ec ? ec.message() : std::strerror(errno);
    return std::nullopt;
  }
  return Archivo{ruta, tam};
}

// The address is claimed before the map is touched. If reclamar answers with a defect, it is
// recorded and the content is not stored; a bare assignment would silently replace whatever was
// already at that address.
void escribir_preparado(Corrida& c, const std::string& ruta, Contenido contenido, const std::string& autor) {
  if (auto d = c.reclamar(ruta, false, autor, "pelmo.toml")) {
    c.defectos.push_back(std::move(*d));
    return;
  }
  c.publicos[ruta] = std::move(contenido);
}

// Puts each asset at an address that carries its hash, notes that address under the original name
// in juego.recursos and registers the file by reference. A file that fails is reported and the
// loop goes on, so one run can show several bad files.
void activos(Corrida& c) {
  for (const auto& [nombre, ruta] : c.proyecto.recursos) {
    std::string error;
    auto ref = referencia(ruta, error);
    auto huella = ref ? hash8_archivo(ruta) : std::nullopt;
    // Covers both failures. When the file opened but could not be hashed, error is still empty,
    // hence the fallback text.
    if (!huella) {
      c.defectos.push_back(Defecto::error("assets/" + nombre, std::nullopt, Mensaje::crudo(error.empty() ? "read error" : error)));
      continue;
    }
    const auto punto = nombre.rfind('.');
    // The last dot marks an extension only if no slash follows it. "css/site.css" becomes
    // "/assets/css/site.HASH.css", while "v1.2/readme" has its dot in the folder and becomes
    // "/assets/v1.2/readme.HASH".
    const bool con_ext = punto != std::string::npos && nombre.find('/', punto) == std::string::npos;
    std::string direccion = "/assets/" + (con_ext ? nombre.substr(0, punto) : nombre) + "." + *huella;
    if (con_ext) direccion += nombre.substr(punto);
    c.juego.recursos[nombre] = direccion;
    escribir_preparado(c, direccion, Contenido{{}, std::move(ref)}, "assets/" + nombre);
  }
}

// Unlike assets, media keep their name with no hash, so an address stays the same when the content
// changes.
void medios(Corrida& c) {
  const std::string prefijo = c.proyecto.sitio.medios();
  for (const auto& [nombre, ruta] : c.proyecto.medios) {
    std::string error;
    auto ref = referencia(ruta, error);
    if (!ref) {
      c.defectos.push_back(Defecto::error("media/" + nombre, std::nullopt, Mensaje::crudo(error)));
      continue;
    }
    escribir_preparado(c, prefijo + "/" + nombre, Contenido{{}, std::move(ref)}, "media/" + nombre);
  }
}

// A generated file named by its content; returns its address.
std::string publicar_activo(Corrida& c, std::string_view nombre, std::string_view extension, std::string texto) {
  // The extension arrives with its dot: "pelmo-tema" and ".css" give
  // "/assets/pelmo-tema.HASH.css". The hash has to be taken here, before texto is moved into
  // Contenido.
  std::string direccion = "/assets/" + std::string(nombre) + "." + hash8(base::vista(texto)) + std::string(extension);
  escribir_preparado(c, direccion, Contenido{std::move(texto), {}}, direccion);
  return direccion;
}

// Publishes the theme stylesheet and copies the header and logo settings into c.tema, since the
// resolved theme lives only inside this function. The logo height is turned into text on the way.
void tema_del_sitio(Corrida& c, const pelmo_core::tema::Tema& ajustes) {
  const auto t = pelmo_core::tema::resolver(ajustes);
  if (!t) return;  // an unknown base is a validation error: the run never gets here
  TemaSitio sitio;
  sitio.css = publicar_activo(c, "pelmo-tema", ".css", tema::css(*t));
  sitio.base = std::string(t->base);
  sitio.header = t->header;
  sitio.logo_position = t->logo_position;
  sitio.logo_height = std::to_string(t->logo_height);
  sitio.logo = t->logo;
  c.tema = std::move(sitio);
}

// Test handed to usa_bloques to decide on the blocks stylesheet. A value that is not a list counts
// as empty.
bool lista_no_vacia(const modelo::Valor& v) {
  const auto* lista = v.como<modelo::Lista>();
  return lista && !lista->empty();
}

// Test handed to usa_bloques to decide on the forms script. Only the direct elements of the list
// are looked at; one that is not a table, or whose "kind" is missing or not text, is passed over.
bool tiene_formulario(const modelo::Valor& v) {
  const auto* lista = v.como<modelo::Lista>();
  if (!lista) return false;
  return std::any_of(lista->begin(), lista->end(), [](const modelo::Valor& b) {
    const auto* t = b.como<modelo::Tabla>();
    if (!t) return false;
    auto it = t->find("kind");
    return it != t->end() && it->second.como<std::string>() && *it->second.como<std::string>() == "form";
  });
}

}  // namespace

// The order matters: project templates go in first so that built-ins take only free names, and the
// template check comes after both. Defects pile up instead of stopping the work. The result is
// false if at least one is an error, including those the caller put in c beforehand.
bool preparar(Corrida& c) {
  const auto& p = c.proyecto;
  const auto& s = p.sitio;
  // Filters only the defects c arrived with; those added further down are not touched.
  if (c.opciones.borradores) std::erase_if(c.defectos, es_defecto_de_publicacion);

  for (const auto& [nombre, texto] : p.plantillas)
    if (auto r = c.juego.agregar(nombre, texto); !r) c.defectos.push_back(de_plantilla(r.error()));

  // The built-in header, footer, entry and list templates come only with a theme. When two types
  // share a template name, the second finds it present and adds nothing.
  if (s.theme) {
    if (!presente(c, "pelmo-cabecera")) agregar_integrada(c, "pelmo-cabecera", integradas::CABECERA);
    if (!presente(c, "pelmo-pie")) agregar_integrada(c, "pelmo-pie", integradas::PIE);
    for (const auto& tipo : s.types) {
      if (!presente(c, tipo.template_)) agregar_integrada(c, tipo.template_, integradas::ENTRADA);
      if (tipo.list_template && !presente(c, *tipo.list_template))
        agregar_integrada(c, *tipo.list_template, integradas::LISTADO);
    }
  }
  if (s.shop && !presente(c, "cart"))
    agregar_integrada(c, "cart", integradas::envolver(s.theme ? integradas::ENVOLTURA_TEMA : integradas::DOCUMENTO_CARRITO,
                                                      integradas::CARRITO));
  if (!p.entradas.empty() && !s.languages.empty()) {
    for (const auto& e : p.entradas) {
      // Published entries count in both modes. Drafts mode adds the other states except archived,
      // the same rule the shop catalog applies.
      const bool visible = e.estado == modelo::Estado::Publicado ||
                           (c.opciones.borradores && e.estado != modelo::Estado::Archivado);
      if (!visible) continue;
      const bool de_miembros = std::any_of(s.languages.begin(), s.languages.end(), [&](const modelo::Idioma& l) {
        // The version is looked up first, so the members test runs only for languages the entry
        // has.
        return e.version(l.code) && cuentas::de_miembros(e, l.code, s);
      });
      if (!de_miembros) continue;
      // Set even when the project brings its own "account" template; only the built-in depends on
      // the name being free.
      c.hay_miembros = true;
      if (!presente(c, "account")) agregar_integrada(c, "account", cuentas::plantilla(s.theme.has_value()));
      // One members entry settles both the flag and the template, so the rest need not be
      // examined.
      break;
    }
  }
  if (s.newsletter && !presente(c, "newsletter"))
    agregar_integrada(c, "newsletter",
                      integradas::envolver(s.theme ? integradas::ENVOLTURA_TEMA : integradas::DOCUMENTO_BOLETIN,
                                           integradas::BOLETIN));

  // Has to follow the additions above, because it needs integradas filled in to know what to skip.
  revisar_plantillas(c);
  activos(c);
  if (usa_bloques(p, lista_no_vacia)) c.css_bloques = publicar_activo(c, "pelmo-bloques", ".css", std::string(cliente::bloques_css()));
  if (usa_bloques(p, tiene_formulario)) {
    c.js_formularios = publicar_activo(c, "pelmo-forms", ".js", std::string(cliente::forms_js()));
    // Sits at a fixed address, without a hash, unlike the script published just before it. The
    // same goes for the shop catalog below.
    escribir_preparado(c, "/pelmo-forms.json", Contenido{textos_formularios(s.base()), {}}, "/pelmo-forms.json");
  }
  if (s.theme) tema_del_sitio(c, *s.theme);
  if (s.shop) {
    c.js_carrito = publicar_activo(c, "pelmo-tienda", ".js", std::string(cliente::tienda_js()));
    escribir_preparado(c, "/shop/catalog.json", Contenido{tienda::catalogo(s, *s.shop, p.entradas, c.opciones.borradores), {}},
                       "/shop/catalog.json");
  }
  medios(c);

  return std::none_of(c.defectos.begin(), c.defectos.end(), [](const Defecto& d) { return d.es_error(); });
}

}  // namespace pelmo_proyectar::corrida
