/*
 * Connects the token reader and the writer to the public calls for whole configurations and sites.
 * Reading builds one `Lector` per text, hands it to the `Codec` of the wanted type, and turns a
 * thrown fault into a result with line and column. Writing works the same way with an `Escritor`,
 * so neither fault type gets past these templates.
 */
#include "keldo_core/notacion.hpp"

#include "notacion/esquema.hpp"

namespace keldo_core::notacion {

std::string opciones(std::span<const std::string_view> nombres, std::string_view ninguno) {
  if (nombres.empty()) return std::string(ninguno);
  if (nombres.size() == 1) return "expected " + citar(nombres[0]) + " instead";
  if (nombres.size() == 2) return "expected either " + citar(nombres[0]) + " or " + citar(nombres[1]) + " instead";
  std::string s = "expected one of ";
  for (size_t i = 0; i < nombres.size(); ++i) s += (i ? ", " : "") + citar(nombres[i]);
  return s + " instead";
}

// Returns the position in `variantes`, so the caller's list order carries the meaning. The fault
// offset lies just behind the name, since the name is already consumed.
size_t leer_variante(Lector& l, std::string_view enumeracion, std::span<const std::string_view> variantes) {
  const std::string_view nombre = l.identificador();
  for (size_t i = 0; i < variantes.size(); ++i)
    if (variantes[i] == nombre) return i;
  l.fallar("Unexpected variant named " + citar(nombre) + " in enum " + citar(enumeracion) + ", " +
           opciones(variantes, "there are no variants"));
}

std::string mensaje(const ErrorLectura& e) {
  return std::to_string(e.linea) + ":" + std::to_string(e.columna) + ": " + e.mensaje;
}

namespace {

ErrorLectura ubicar(std::string_view texto, const FalloLectura& f) {
  const std::string_view antes = texto.substr(0, std::min(f.posicion, texto.size()));
  size_t linea = 1, inicio_linea = 0;
  for (size_t i = 0; i < antes.size(); ++i) {
    if (antes[i] == '\n') {
      ++linea;
      inicio_linea = i + 1;
    }
  }
  return {linea, antes.size() - inicio_linea + 1, f.mensaje};
}

template <class T>
base::Resultado<T, ErrorLectura> leer(std::string_view texto) {
  Lector l(texto);
  try {
    // Attributes come first so that their switches are set before the codec reads the value;
    // `terminar` comes last so that leftover text turns a complete value into an error.
    l.leer_atributos();
    T valor = Codec<T>::leer(l);
    l.terminar();
    return valor;
  } catch (const FalloLectura& f) {
    return base::fallo(ubicar(texto, f));
  }
}

template <class T>
base::Resultado<std::string, ErrorEscritura> escribir(const T& valor) {
  Escritor e;
  try {
    Codec<T>::escribir(e, valor);
  } catch (const FalloEscritura& f) {
    // Whatever was written before the fault is dropped with `e`.
    return base::fallo(ErrorEscritura{f.mensaje});
  }
  return e.tomar_salida();
}

}  // namespace

base::Resultado<modelo::Config, ErrorLectura> leer_config(std::string_view texto) {
  return leer<modelo::Config>(texto);
}

base::Resultado<modelo::Sitio, ErrorLectura> leer_sitio(std::string_view texto) { return leer<modelo::Sitio>(texto); }

base::Resultado<std::string, ErrorEscritura> escribir_config(const modelo::Config& config) {
  return escribir(config);
}

base::Resultado<std::string, ErrorEscritura> escribir_sitio(const modelo::Sitio& sitio) { return escribir(sitio); }

std::string texto(std::string_view valor) {
  Escritor e;
  e.texto(valor);
  return e.tomar_salida();
}

}  // namespace keldo_core::notacion
