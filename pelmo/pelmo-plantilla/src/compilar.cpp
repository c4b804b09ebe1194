// The compiler: one pass over the text with a stack of open sections.
#include <algorithm>

#include "base/espacios.hpp"
#include "pelmo_plantilla/plantilla.hpp"

namespace pelmo_plantilla {

namespace {

// The first byte of a two-brace tag that picks its kind. `@` is among them, so `{{@first}}`
// compiles to an asset tag with the path `first`; the position name is reached through tags such
// as `{{#@first}}`.
constexpr std::string_view SIGILOS = "#^/>!@";

// A section still open: its children gather here until its closing tag.
struct Marco {
  std::string nombre;
  bool invertida;
  std::vector<Nodo> hijos;
  std::size_t linea;
};

// Splits the text at each `{{` and appends nodes to the innermost open frame, so a section's
// children collect in their own frame until `cerrar` folds them into the parent. It holds views of
// the name and the text, which must outlive it; the nodes own copies.
class Compilador {
 public:
  Compilador(std::string_view nombre, std::string_view texto) : nombre_(nombre), texto_(texto) {
    // The root frame, for nodes outside any section. `cerrar` refuses to pop it, so
    // `marcos_.back()` exists throughout the pass.
    marcos_.push_back(Marco{"", false, {}, 0});
  }

  base::Resultado<Plantilla, Error> compilar() {
    std::size_t p = 0;
    for (;;) {
      std::size_t t = texto_.find("{{", p);
      if (t == std::string_view::npos) {
        agregar_texto(texto_.substr(p));
        break;
      }
      agregar_texto(texto_.substr(p, t - p));
      std::size_t linea = linea_en(t);
      bool triple = texto_.compare(t, 3, "{{{") == 0;
      std::string_view cierre = triple ? "}}}" : "}}";
      std::size_t interior = t + (triple ? 3 : 2);
      // The first closer ends the tag, even in a comment: `{{! a }} b }}` leaves ` b }}` as text.
      std::size_t c = texto_.find(cierre, interior);
      if (c == std::string_view::npos) return fallo(linea, falla::SinCerrar{});
      std::string_view dentro = base::recortar_espacios(texto_.substr(interior, c - interior));
      p = c + cierre.size();
      // Three-brace content is taken whole as a name, so a sigil means nothing there: `{{{#a}}}`
      // names the value `#a`.
      if (triple) {
        agregar(Nodo::Crudo{Nombre(std::string(dentro)), linea});
      } else if (auto r = etiqueta(dentro, linea); !r) {
        return base::fallo(std::move(r).error());
      }
    }
    // The innermost open section is reported: for `{{#a}}{{#b}}` that is `b`, with the line where
    // it opened.
    if (marcos_.size() > 1) {
      const Marco& abierto = marcos_.back();
      return fallo(abierto.linea, falla::SeccionAbierta{abierto.nombre});
    }
    // The root's nodes are moved out, so a compiler object can run this only once.
    Plantilla plantilla{std::string(nombre_), std::move(marcos_.front().hijos), bytes_de_texto_};
    return plantilla;
  }

 private:
  base::Resultado<void, Error> etiqueta(std::string_view dentro, std::size_t linea) {
    if (!dentro.empty() && SIGILOS.find(dentro.front()) != std::string_view::npos) {
      char sigilo = dentro.front();
      std::string nombre(base::recortar_espacios(dentro.substr(1)));
      switch (sigilo) {
        case '!':
          break;
        case '#':
        case '^':
          // The root frame counts too, so the size is the open sections plus one: with 99 open it
          // is 100 and one more is let in, with 100 open it is 101 and the tag fails.
          if (marcos_.size() > SECCIONES_MAXIMAS) return fallo(linea, falla::Honda{});
          marcos_.push_back(Marco{std::move(nombre), sigilo == '^', {}, linea});
          break;
        case '/':
          return cerrar(std::move(nombre), linea);
        case '>':
          agregar(Nodo::Parcial{std::move(nombre), linea});
          break;
        case '@':
          agregar(Nodo::Recurso{std::move(nombre), linea});
          break;
      }
      return {};
    }
    if (dentro.empty()) return fallo(linea, falla::Vacia{});
    // The prefix needs a space and a name after it; `{{js}}` alone is a variable called `js`.
    if (dentro.size() > 2 && dentro.starts_with("js ")) {
      agregar(Nodo::Js{Nombre(std::string(base::recortar_espacios(dentro.substr(3)))), linea});
    } else {
      agregar(Nodo::Variable{Nombre(std::string(dentro)), linea});
    }
    return {};
  }

  base::Resultado<void, Error> cerrar(std::string nombre, std::size_t linea) {
    if (marcos_.size() == 1) return fallo(linea, falla::CierreSuelto{std::move(nombre)});
    // The frame must be off the stack before `agregar` runs, because that writes to the top frame,
    // which by then has to be the parent. On a mismatch the popped frame is lost, which does no
    // harm as compiling ends there.
    Marco marco = std::move(marcos_.back());
    marcos_.pop_back();
    if (marco.nombre != nombre) {
      return fallo(linea, falla::Cruzada{std::move(nombre), std::move(marco.nombre), marco.linea});
    }
    agregar(Nodo::Seccion{Nombre(std::move(marco.nombre)), std::move(marco.hijos), marco.linea,
                          marco.invertida});
    return {};
  }

  template <class N>
  void agregar(N nodo) {
    marcos_.back().hijos.push_back(Nodo{std::move(nodo)});
  }

  void agregar_texto(std::string_view texto) {
    // Adjacent tags have nothing between them and get no text node.
    if (texto.empty()) return;
    bytes_de_texto_ += texto.size();
    agregar(Nodo::Texto{std::string(texto)});
  }

  // Lines are counted incrementally: tags come in order, so each byte is looked at once.
  std::size_t linea_en(std::size_t posicion) {
    linea_ += std::count(texto_.begin() + contado_hasta_, texto_.begin() + posicion, '\n');
    contado_hasta_ = posicion;
    return linea_;
  }

  base::Fallo<Error> fallo(std::size_t linea, Falla falla) {
    return base::fallo(Error::nuevo(nombre_, linea, std::move(falla)));
  }

  std::string_view nombre_;
  std::string_view texto_;
  std::vector<Marco> marcos_;
  std::size_t linea_ = 1;
  std::size_t contado_hasta_ = 0;
  std::size_t bytes_de_texto_ = 0;
};

void juntar_parciales(const std::vector<Nodo>& nodos, std::vector<std::string>& nombres) {
  for (const Nodo& nodo : nodos) {
    if (const auto* parcial = std::get_if<Nodo::Parcial>(&nodo.v)) {
      nombres.push_back(parcial->nombre);
    } else if (const auto* seccion = std::get_if<Nodo::Seccion>(&nodo.v)) {
      // Recursion goes no deeper than SECCIONES_MAXIMAS, the bound kept while compiling.
      juntar_parciales(seccion->hijos, nombres);
    }
  }
}

}  // namespace

Nombre::Nombre(std::string escrito) : escrito_(std::move(escrito)), clase_(Clase::Ruta) {
  if (escrito_ == ".") {
    clase_ = Clase::Punto;
  } else if (escrito_ == "@first") {
    clase_ = Clase::Primero;
  } else if (escrito_ == "@last") {
    clase_ = Clase::Ultimo;
  } else {
    auto anotar = [&](std::string clave) {
      std::uint32_t huella = Mapa::huella(clave);
      segmentos_.push_back(Segmento{std::move(clave), huella});
    };
    std::size_t inicio = 0;
    // `page.title` gives `page`, then `title` from the call after the loop. A name without dots is
    // one segment, and a leading, trailing or doubled dot yields an empty one.
    for (std::size_t punto; (punto = escrito_.find('.', inicio)) != std::string::npos;
         inicio = punto + 1) {
      anotar(escrito_.substr(inicio, punto - inicio));
    }
    anotar(escrito_.substr(inicio));
  }
}

std::string_view Nodo::Recurso::clave() const {
  std::string_view ruta = nombre;
  // `//css/a.css` gives `css/a.css`. For a path that is empty or all slashes the search returns
  // npos, which `min` cuts to the size, leaving an empty view. The view points into `nombre`.
  ruta.remove_prefix(std::min(ruta.find_first_not_of('/'), ruta.size()));
  return ruta;
}

base::Resultado<Plantilla, Error> Plantilla::compilar(std::string_view nombre,
                                                      std::string_view texto) {
  return Compilador(nombre, texto).compilar();
}

std::vector<std::pair<std::string, std::size_t>> Plantilla::rutas() const {
  std::vector<std::pair<std::string, std::size_t>> rutas;
  auto anotar = [&](const Nombre& nombre, std::size_t linea) {
    rutas.emplace_back(nombre.escrito(), linea);
  };
  for (const Nodo& nodo : nodos) {
    if (const auto* n = std::get_if<Nodo::Variable>(&nodo.v)) anotar(n->nombre, n->linea);
    if (const auto* n = std::get_if<Nodo::Crudo>(&nodo.v)) anotar(n->nombre, n->linea);
    if (const auto* n = std::get_if<Nodo::Js>(&nodo.v)) anotar(n->nombre, n->linea);
    if (const auto* n = std::get_if<Nodo::Seccion>(&nodo.v)) anotar(n->nombre, n->linea);
  }
  return rutas;
}

std::vector<std::string> Plantilla::parciales() const {
  std::vector<std::string> nombres;
  juntar_parciales(nodos, nombres);
  return nombres;
}

}  // namespace pelmo_plantilla
