// The renderer. Scopes and the innermost list position live on the call stack as a chain of
// small frames, so rendering touches the heap only to grow the output.
#include "pelmo_plantilla/juego.hpp"

#include <optional>

#include "pelmo_plantilla/escapar.hpp"

namespace pelmo_plantilla {

namespace {

// One scope: a value pushed by a section, with the scope around it.
struct Ambito {
  const Valor* valor;
  const Ambito* exterior;
};

// The position in the innermost list section.
struct Iteracion {
  std::size_t indice;
  std::size_t cuenta;
};

// Sections look their names up in the scopes from the innermost outwards; the first map
// that holds the first key decides, and the rest of the path must be found inside it.
const Valor* buscar(const Nombre& nombre, const Ambito& ambito, const Iteracion* iteracion) {
  switch (nombre.clase()) {
    case Nombre::Clase::Punto:
      return ambito.valor;
    case Nombre::Clase::Primero:
      return iteracion ? (iteracion->indice == 0 ? &SI : &NO) : nullptr;
    case Nombre::Clase::Ultimo:
      return iteracion ? (iteracion->indice + 1 == iteracion->cuenta ? &SI : &NO) : nullptr;
    case Nombre::Clase::Ruta:
      break;
  }
  const auto& segmentos = nombre.segmentos();
  const Valor* valor = nullptr;
  const Nombre::Segmento& primero = segmentos.front();
  for (const Ambito* a = &ambito; a && !valor; a = a->exterior) {
    if (const Mapa* mapa = a->valor->como_mapa()) valor = mapa->buscar(primero.clave, primero.huella);
  }
  for (std::size_t i = 1; valor && i < segmentos.size(); ++i) {
    const Mapa* mapa = valor->como_mapa();
    valor = mapa ? mapa->buscar(segmentos[i].clave, segmentos[i].huella) : nullptr;
  }
  return valor;
}

// What a plain or a script variable writes: text and HTML escaped, a boolean as a word,
// nothing for anything else.
template <void (*escapado)(std::string_view, std::string&)>
void escribir(const Valor* valor, std::string& salida) {
  if (!valor) return;
  if (const std::string* texto = valor->como_texto()) {
    escapado(*texto, salida);
  } else if (const std::string* html = valor->como_html()) {
    escapado(*html, salida);
  } else if (const bool* b = valor->como_bool()) {
    salida += *b ? "true" : "false";
  }
}

// Whether a normal section shows for this value (an inverted one shows exactly when not).
bool se_muestra(const Valor* valor) {
  if (!valor) return false;
  switch (valor->tipo()) {
    case Valor::Tipo::Nulo:
      return false;
    case Valor::Tipo::Bool:
      return *valor->como_bool();
    case Valor::Tipo::Texto:
      return !valor->como_texto()->empty();
    case Valor::Tipo::Html:
      return !valor->como_html()->empty();
    case Valor::Tipo::Lista:
      return !valor->como_lista()->empty();
    case Valor::Tipo::Mapa:
      return true;
  }
  return false;
}

class Renderizador {
 public:
  Renderizador(const Juego& juego, std::string& salida) : juego_(juego), salida_(salida) {}

  // Renders `plantilla`'s nodes; false on an error, then kept in `error`.
  bool plantilla(const Plantilla& p, const Ambito& ambito, const Iteracion* iteracion,
                 int profundidad) {
    if (profundidad > PROFUNDIDAD_MAXIMA) return fallar(p.nombre, 0, falla::Ciclo{});
    return nodos(p, p.nodos, ambito, iteracion, profundidad);
  }

  std::optional<Error> error;

 private:
  bool nodos(const Plantilla& p, const std::vector<Nodo>& lista, const Ambito& ambito,
             const Iteracion* iteracion, int profundidad) {
    for (const Nodo& nodo : lista) {
      bool bien = std::visit(
          [&](const auto& n) { return this->nodo(p, n, ambito, iteracion, profundidad); }, nodo.v);
      if (!bien) return false;
    }
    return true;
  }

  bool nodo(const Plantilla&, const Nodo::Texto& n, const Ambito&, const Iteracion*, int) {
    salida_ += n.texto;
    return true;
  }

  bool nodo(const Plantilla&, const Nodo::Variable& n, const Ambito& ambito,
            const Iteracion* iteracion, int) {
    escribir<escapar>(buscar(n.nombre, ambito, iteracion), salida_);
    return true;
  }

  bool nodo(const Plantilla& p, const Nodo::Crudo& n, const Ambito& ambito,
            const Iteracion* iteracion, int) {
    const Valor* valor = buscar(n.nombre, ambito, iteracion);
    if (!valor || valor->es_nulo()) return true;
    const std::string* html = valor->como_html();
    if (!html) return fallar(p.nombre, n.linea, falla::CrudoNoHtml{n.nombre.escrito()});
    salida_ += *html;
    return true;
  }

  bool nodo(const Plantilla&, const Nodo::Js& n, const Ambito& ambito, const Iteracion* iteracion,
            int) {
    escribir<escapar_js>(buscar(n.nombre, ambito, iteracion), salida_);
    return true;
  }

  bool nodo(const Plantilla& p, const Nodo::Seccion& n, const Ambito& ambito,
            const Iteracion* iteracion, int profundidad) {
    const Valor* valor = buscar(n.nombre, ambito, iteracion);
    bool muestra = se_muestra(valor);
    if (n.invertida) {
      return muestra || nodos(p, n.hijos, ambito, iteracion, profundidad);
    }
    if (!muestra) return true;
    if (const Lista* lista = valor->como_lista()) {
      for (std::size_t i = 0; i < lista->size(); ++i) {
        Ambito dentro{&(*lista)[i], &ambito};
        Iteracion posicion{i, lista->size()};
        if (!nodos(p, n.hijos, dentro, &posicion, profundidad)) return false;
      }
      return true;
    }
    Ambito dentro{valor, &ambito};
    return nodos(p, n.hijos, dentro, iteracion, profundidad);
  }

  bool nodo(const Plantilla& p, const Nodo::Parcial& n, const Ambito& ambito,
            const Iteracion* iteracion, int profundidad) {
    auto it = juego_.plantillas.find(n.nombre);
    if (it == juego_.plantillas.end()) return fallar(p.nombre, n.linea, falla::SinParcial{n.nombre});
    return plantilla(it->second, ambito, iteracion, profundidad + 1);
  }

  bool nodo(const Plantilla& p, const Nodo::Recurso& n, const Ambito&, const Iteracion*, int) {
    auto it = juego_.recursos.find(n.clave());
    if (it == juego_.recursos.end()) return fallar(p.nombre, n.linea, falla::SinRecurso{n.nombre});
    escapar(it->second, salida_);
    return true;
  }

  bool fallar(std::string_view plantilla, std::size_t linea, Falla falla) {
    error = Error::nuevo(plantilla, linea, std::move(falla));
    return false;
  }

  const Juego& juego_;
  std::string& salida_;
};

}  // namespace

base::Resultado<void, Error> Juego::agregar(std::string_view nombre, std::string_view texto) {
  auto compilada = Plantilla::compilar(nombre, texto);
  if (!compilada) return base::fallo(std::move(compilada).error());
  auto it = plantillas.find(nombre);
  if (it != plantillas.end()) {
    it->second = std::move(compilada).valor();
  } else {
    plantillas.emplace(std::string(nombre), std::move(compilada).valor());
  }
  return {};
}

base::Resultado<void, Error> Juego::renderizar_en(std::string_view nombre, const Valor& raiz,
                                                  std::string& salida) const {
  auto it = plantillas.find(nombre);
  if (it == plantillas.end()) return base::fallo(Error::nuevo(nombre, 0, falla::NoExiste{}));
  std::size_t antes = salida.size();
  Renderizador renderizador(*this, salida);
  if (!renderizador.plantilla(it->second, Ambito{&raiz, nullptr}, nullptr, 0)) {
    salida.resize(antes);
    return base::fallo(std::move(*renderizador.error));
  }
  return {};
}

base::Resultado<std::string, Error> Juego::renderizar(std::string_view nombre,
                                                      const Valor& raiz) const {
  std::string salida;
  if (auto it = plantillas.find(nombre); it != plantillas.end()) {
    // Values usually add less than the template's own text: one reservation covers most pages.
    salida.reserve(it->second.bytes_de_texto * 2);
  }
  if (auto hecho = renderizar_en(nombre, raiz, salida); !hecho) {
    return base::fallo(std::move(hecho).error());
  }
  return salida;
}

}  // namespace pelmo_plantilla
