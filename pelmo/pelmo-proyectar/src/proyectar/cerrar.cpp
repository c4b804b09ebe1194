// The end of a run: the render-defect gate, mail texts, members-only material and the result.
#include <algorithm>
#include <functional>

#include "corrida.hpp"
#include "pelmo_proyectar/boletin.hpp"
#include "pelmo_proyectar/cuentas.hpp"

namespace pelmo_proyectar::corrida {

namespace {

bool es_html(std::string_view ruta) { return ruta.ends_with(".html"); }

// The searcher keeps iterators into the address text, so that string must outlive it;
// medios_de_miembros creates both in the same loop step.
bool contiene(const Contenido& c, const std::boyer_moore_horspool_searcher<std::string::const_iterator>& buscador) {
  return std::search(c.bytes.begin(), c.bytes.end(), buscador) != c.bytes.end();
}

// Media that only members' pages name go with the members' files.
void medios_de_miembros(Corrida& c) {
  if (c.proyecto.medios.empty()) return;
  const std::string prefijo = c.proyecto.sitio.medios();
  for (const auto& [nombre, ruta] : c.proyecto.medios) {
    const std::string direccion = prefijo + "/" + nombre;
    const std::boyer_moore_horspool_searcher buscador(direccion.begin(), direccion.end());
    auto en = [&](const Archivos& archivos) {
      return std::any_of(archivos.begin(), archivos.end(),
                         [&](const auto& par) { return es_html(par.first) && contiene(par.second, buscador); });
    };
    // A file moves when some members' page names it and no public page does; one that no page
    // names stays public. The match is on plain bytes, so a page that mentions "a.png.webp" under
    // the same prefix also counts as naming "a.png".
    if (!en(c.miembros) || en(c.publicos)) continue;
    if (auto it = c.publicos.find(direccion); it != c.publicos.end()) {
      c.miembros[direccion] = std::move(it->second);
      c.publicos.erase(it);
    }
  }
}

// Moves the bytes out and leaves the map empty, so whatever reads page contents has to run
// earlier. Pages come out sorted by path, which is the map's order.
std::vector<Pagina> paginas_de(Archivos& archivos) {
  std::vector<Pagina> v;
  v.reserve(archivos.size());
  for (auto& [ruta, contenido] : archivos) v.push_back(Pagina{ruta, std::move(contenido.bytes), std::move(contenido.archivo)});
  archivos.clear();
  return v;
}

}  // namespace

Resultado cerrar(Corrida& c) {
  // One render defect is enough to fail the whole run: the caller gets the defects and no files.
  if (!c.de_render.empty()) return base::fallo(std::move(c.de_render));
  const auto& s = c.proyecto.sitio;
  if (s.newsletter) c.publicos["/pelmo-newsletter.json"] = Contenido{boletin::textos_correo(s), {}};
  if (!c.miembros.empty()) {
    medios_de_miembros(c);
    c.miembros["/pelmo-accounts.json"] = Contenido{cuentas::textos_correo(s), {}};
    // Copied and not moved, because the public files and the members' files each need a 404 page.
    if (auto it = c.publicos.find("/404.html"); it != c.publicos.end()) c.miembros["/404.html"] = it->second;
  }
  Salida salida;
  salida.paginas = paginas_de(c.publicos);
  salida.miembros = paginas_de(c.miembros);
  salida.inmutables = {"/assets/*"};
  salida.defectos = std::move(c.defectos);
  salida.documentos = std::move(c.documentos);
  return salida;
}

}  // namespace pelmo_proyectar::corrida
