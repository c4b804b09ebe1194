// A mirror absorption: the crawl, which keeps each page as the template of its copy, then the
// writing.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <unordered_set>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "foreign_wordpress/wordpress.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "pelmo_absorber/contenido/viejas.hpp"
#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/direcciones.hpp"
#include "pelmo_absorber/html.hpp"
#include "pelmo_absorber/salida.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "escritura.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace fs = std::filesystem;

namespace {

std::string sitio_toml(const Url& inicio, std::string_view host, const Informe& informe) {
  const std::string titulo = escapar_toml(informe.titulo.value_or(std::string(host)));
  const std::string idioma = escapar_toml(informe.idioma.value_or("en"));
  return "# " + std::string(host) +
         " absorbido por pelmo absorb (SDD §11): el HTML renderizado es la fuente;\n"
         "# pelmo le pone el lint, la edición en el lugar y la publicación firmada.\n"
         "name = \"" + titulo + "\"\n"
         "url = \"" + escapar_toml(inicio.origen()) + "\"\n"
         "kind = \"static\"\n"
         "root = \"" + escapar_toml(host) + "\"\n"
         "\n"
         "[[languages]]\n"
         "code = \"" + idioma + "\"\n";
}

// The title, language and builder of a page that may give the site its name.
struct Portada {
  std::optional<std::string> titulo;
  std::optional<std::string> idioma;
  Plataforma plataforma = Plataforma::Otra;
};

}  // namespace

base::Resultado<Informe, Mensaje> absorber(const Url& inicio, const fs::path& dir, const Opciones& opciones) {
  if (auto r = revisar_destino(dir); !r) return base::fallo(std::move(r).error());
  // The host names the copy's folder: "." and ".." (which the URL syntax allows) would put it
  // beside or above the target.
  if (!inicio.host() || inicio.host()->empty() || *inicio.host() == "." || *inicio.host() == "..")
    return base::fallo(Mensaje("pelmo-abs-no-host"));
  const std::string host = minusculas_ascii(*inicio.host());

  auto creado = Absorber::nuevo(inicio, opciones);
  if (!creado) return base::fallo(std::move(creado).error());
  Absorber& a = *creado;
  a.depositar_en(carpeta_existente(dir));
  const std::string sitio = clave(inicio).texto();
  // Each page waits for the crawl's end as its copy's template; what the writing needs of its
  // text is taken from it now, by key: whether it has a form, and the start page's and root
  // pages' `Portada`.
  std::set<std::string> con_formulario;
  std::map<std::string, Portada> portadas;
  a.al_leer_pagina = [&](Bajado& b, foreign_html::Nodo& arbol) {
    const Url u = clave(b.url);
    std::string llave = u.texto();
    // Its signs are ASCII, found alike before and after invalid UTF-8 is replaced.
    if (foreign_wordpress::tiene_formulario(b.cuerpo.en_memoria())) con_formulario.insert(llave);
    else con_formulario.erase(llave);
    if (llave == sitio || u.ruta() == "/") {
      const std::string texto = base::utf8_reparado(b.cuerpo.en_memoria());
      auto [titulo, idioma] = titulo_e_idioma(texto);
      portadas[std::move(llave)] = Portada{std::move(titulo), std::move(idioma), Plataforma::de(texto)};
    }
    b.cuerpo = Cuerpo(reescribir_html::plantilla(arbol));
  };
  a.encolar(inicio, Tipo::Pagina);
  a.sitemaps();
  a.correr();
  a.quitar_temporal();

  if (a.bajados.empty()) {
    if (a.informe.fallidos.empty()) return base::fallo(Mensaje("pelmo-abs-nothing").con("site", inicio.texto()));
    auto& [url, por_que] = a.informe.fallidos.front();
    return base::fallo(Mensaje("pelmo-abs-nothing-because").con("site", inicio.texto()).con("url", url).con("why", por_que));
  }

  const fs::path raiz = dir / host;
  if (auto r = empezar(dir); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  {
    std::error_code ec;
    fs::create_directories(raiz, ec);
    if (ec) return base::fallo(Mensaje::crudo(visible(raiz) + ": " + ec.message()));
  }
  Informe informe = std::exchange(a.informe, Informe{});
  // The files' paths as text: a path object keeps each of its components apart as well.
  std::set<std::string> escritos;
  std::set<std::string> faltantes;

  std::set<std::string> no_escritos;
  for (auto& [llave, b] : a.bajados) {
    const bool html = es_html(b.tipo);
    const Url u = clave(b.url);
    const auto archivo = archivo_de(raiz, a.local(u, html));
    if (!archivo) {
      informe.fallidos.emplace_back(llave, Mensaje("pelmo-abs-path-escapes"));
      continue;
    }
    if (!escritos.insert(archivo->native()).second) continue;
    auto bytes = b.cuerpo.leer();
    // Only its address and type are read from here on: the body goes now, not with the crawler.
    b.cuerpo = Cuerpo();
    if (!bytes) {
      informe.fallidos.emplace_back(llave, Mensaje::crudo(visible(*archivo) + ": " + bytes.error()));
      no_escritos.insert(llave);
      continue;
    }
    std::string contenido;
    // What the lint of the copy reads of the page; a page given the forms script is read again.
    std::optional<std::vector<std::string>> referencias;
    if (!html) {
      contenido = es_css(b.tipo, b.url) ? reescribir_css(base::utf8_reparado(*bytes), b.url, a) : std::move(*bytes);
    } else {
      if (llave == sitio || (!informe.titulo && u.ruta() == "/")) {
        const Portada& portada = portadas[llave];
        informe.titulo = portada.titulo;
        informe.idioma = portada.idioma;
        informe.plataforma = portada.plataforma;
      }
      referencias.emplace();
      contenido = reescribir_html::completar(*bytes, b.url, a, faltantes, &*referencias);
      std::string().swap(*bytes);
      if (con_formulario.contains(llave)) {
        ++informe.formularios;
        contenido = con_script_de_formularios(contenido, "/pelmo-forms.js");
        referencias.reset();
      }
    }
    if (auto r = escribir_copia(*archivo, contenido); !r) {
      if (!r.error().por_la_ruta) return base::fallo(Mensaje::crudo(std::move(r).error().texto));
      informe.fallidos.emplace_back(llave, Mensaje::crudo(std::move(r).error().texto));
      no_escritos.insert(llave);
      continue;
    }
    if (referencias && contenido.size() <= base::kTopeArchivoDeSitio) {
      // Kept until the lint, for every page: only what it looks up, once.
      std::unordered_set<std::string> vistas;
      std::erase_if(*referencias,
                    [&](const std::string& r) { return !pelmo_espejo::referencia_local(r) || !vistas.insert(r).second; });
      referencias->shrink_to_fit();
      informe.referencias.emplace(archivo->string(), std::move(*referencias));
    }
    ++(html ? informe.paginas : informe.archivos);
    if (!a.mismo_sitio(u)) ++informe.ajenos_traidos;
    informe.bytes += contenido.size();
  }
  // Gone before the tables of what follows are made, so that their peaks do not add up.
  escritos.clear();

  if (informe.formularios > 0)
    if (auto r = escribir(raiz / "pelmo-forms.js", script_de_formularios()); !r)
      return base::fallo(Mensaje::crudo(std::move(r).error()));
  if (auto r = escribir(dir / "pelmo.toml", sitio_toml(inicio, host, informe)); !r)
    return base::fallo(Mensaje::crudo(std::move(r).error()));
  {
    std::error_code ec;
    fs::create_directories(dir / "media", ec);
    if (ec) return base::fallo(Mensaje::crudo(visible(dir / "media") + ": " + ec.message()));
  }
  informe.faltantes = std::move(faltantes);
  informe.raiz = raiz;

  for (const auto& [de, a_donde] : a.redirecciones) {
    const auto desde = Url::parsear(de);
    if (!desde) continue;
    const auto destino = a.bajados.find(a_donde);
    if (destino == a.bajados.end() || no_escritos.contains(a_donde)) continue;
    const std::string origen = servida(*desde, true);
    const std::string llegada = servida(clave(destino->second.url), es_html(destino->second.tipo));
    if (origen == llegada || desde->consulta()) continue;
    informe.redirigidas.emplace_back(desde->ruta(), llegada);
  }

  std::set<std::string> locales;
  for (const auto& [llave, b] : a.bajados)
    if (!no_escritos.contains(llave)) locales.insert(a.ruta_de(b));
  const contenido::Viejas viejas = contenido::viejas_del_espejo(a, inicio, raiz, locales, informe.redirigidas,
                                                                informe.plataforma == Plataforma::WordPress);
  if (auto r = viejas.escribir(raiz / "_redirects"); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  informe.viejas.assign(viejas.reglas.begin(), viejas.reglas.end());
  informe.sin_destino.assign(viejas.sin_par.begin(), viejas.sin_par.end());
  if (auto r = terminar(dir); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  return informe;
}

}  // namespace pelmo_absorber
