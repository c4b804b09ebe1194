// The projection context: built once per run, then read-only, it makes every value a template
// sees (`site`, `entry`, `texts`, the site-map value), lists a type's entries in listing
// order, resolves "@key", "@type/key" and "media/…" links and renders templates into defects.
// `preparar` converts every listed entry's body and value once, in parallel; afterwards the
// context may be read from several threads at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_plantilla/juego.hpp"
#include "pelmo_plantilla/valor.hpp"
#include "pelmo_proyectar/bloques.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_proyectar {

using Alternas = std::map<std::string, std::string, std::less<>>;  // language code -> address

// What the theme map shows of the resolved theme, with its style sheet's address.
struct TemaSitio {
  std::string css, base, header, logo_position, logo_height;
  std::optional<std::string> logo;  // media name
};

class Ctx {
 public:
  using Entrada = pelmo_core::modelo::Entrada;
  using Tipo = pelmo_core::modelo::Tipo;
  using Valor = pelmo_plantilla::Valor;

  Ctx(const pelmo_core::carpeta::Proyecto& proyecto, const Opciones& opciones, const pelmo_plantilla::Juego& juego);

  std::string anio;
  // Addresses of the generated assets the run published (empty or absent when not needed).
  std::string css_bloques;
  std::optional<std::string> js_formularios;
  std::optional<TemaSitio> tema;
  std::optional<std::string> js_carrito;
  const pelmo_core::carpeta::Proyecto& proyecto;
  const Opciones& opciones;
  const pelmo_plantilla::Juego& juego;
  std::map<std::pair<std::string, std::string>, const Entrada*, std::less<>> por_tipo_clave;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> por_clave;

  Valor sitio(std::string_view idioma, const Alternas& alternas, std::string_view actual) const;
  Valor entrada(const Tipo& tipo, const Entrada& entrada, std::string_view idioma) const;
  Valor textos(std::string_view idioma) const;
  std::vector<const Entrada*> de_tipo_todas(const Tipo& tipo, std::string_view idioma) const;
  std::vector<const Entrada*> de_tipo(const Tipo& tipo, std::string_view idioma) const;
  Alternas alternas(const Tipo& tipo, const Entrada& entrada) const;
  using Item = std::function<Valor(const Tipo&, const Entrada&, std::string_view idioma)>;
  pelmo_plantilla::Lista mapa_del_sitio(const Item& item) const;
  std::string texto_buscable(const Tipo& tipo, const Entrada& entrada, std::string_view idioma) const;
  base::Resultado<std::string, pelmo_core::Defecto> pagina(std::string_view nombre, const Valor& raiz) const;
  std::optional<std::string> resolver(std::string_view enlace, std::string_view idioma) const;
  std::string cuerpo(const Entrada& entrada, std::string_view idioma) const;

  // Converts the bodies and values of every listed entry version, on `hilos` threads.
  void preparar(unsigned hilos);

 private:
  struct Hecho {
    std::string cuerpo;
    Valor valor;
    bool cuerpo_listo = false;
    bool valor_listo = false;
  };
  const Hecho* hecho(const Entrada& entrada, std::string_view idioma) const;
  // What the blocks writer borrows for a page in that language.
  bloques::Entorno entorno(std::string_view idioma) const;
  // `price_display`, `available` and `buy` of a product entry whose product reads cleanly.
  void producto(const Entrada& entrada, std::string_view idioma, pelmo_plantilla::Mapa& m) const;
  bool listada(const Entrada& entrada) const;

  std::vector<Hecho> hechos_;  // entry index * languages + language index
};

}  // namespace pelmo_proyectar
