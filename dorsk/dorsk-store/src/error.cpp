/*
 * Builds the package-store errors and turns them and the store-level errors into readable text.
 * The factories fill one record of kind, place, code and text; the message functions choose a
 * prefix by kind. The store-level one delegates to the package-level one when it wraps such an
 * error.
 */
#include "dorsk_store/error.hpp"

#include <cstring>

namespace dorsk_store::paquetes {

ErrorPaquete ErrorPaquete::io(const std::filesystem::path& donde, int codigo) {
  return {Tipo::Io, donde.string(), codigo, std::strerror(codigo)};
}

// Code 0 because no system call failed: the file ended too soon, so there is no errno to report.
ErrorPaquete ErrorPaquete::fin_de_archivo(const std::filesystem::path& donde) {
  return {Tipo::Io, donde.string(), 0, "fin de archivo antes de lo esperado"};
}

ErrorPaquete ErrorPaquete::danado(std::string texto) { return {Tipo::Danado, {}, 0, std::move(texto)}; }

ErrorPaquete ErrorPaquete::envenenado(std::string texto) { return {Tipo::Envenenado, {}, 0, std::move(texto)}; }

std::string mensaje(const ErrorPaquete& e) {
  switch (e.tipo) {
    case ErrorPaquete::Tipo::Io: return "io en " + e.donde + ": " + e.texto;
    case ErrorPaquete::Tipo::Danado: return "registro dañado: " + e.texto;
    case ErrorPaquete::Tipo::Envenenado: return "el almacén de paquetes quedó envenenado y no escribe más: " + e.texto;
  }
  return {};
}

// The closure owns a copy of the path, so it can outlive the argument and add the place to an
// errno value that arrives later.
std::function<ErrorPaquete(int)> io_en(const std::filesystem::path& ruta) {
  return [ruta](int codigo) { return ErrorPaquete::io(ruta, codigo); };
}

}  // namespace dorsk_store::paquetes

namespace dorsk_store::error {

std::string mensaje(const StoreError& e) {
  using T = StoreError::Tipo;
  switch (e.tipo()) {
    case T::Antigua: return "almacén antiguo: " + e.texto();
    case T::Tablas: return "base de tablas: " + e.texto();
    case T::Serializacion: return "serialización: " + e.texto();
    case T::Attestation: return "attestation: " + e.texto();
    case T::Retraction: return "retraction: " + e.texto();
    case T::HashInconsistente: return "hash inconsistente con el contenido del nodo";
    case T::Io: return "io: " + e.texto();
    case T::Objeto: return "objeto/árbol: " + e.texto();
    case T::FirmaInvalida: return "revisión con firma inválida";
    // An error of this kind must carry its inner package error, since it is dereferenced here.
    case T::Paquetes: return "paquetes: " + paquetes::mensaje(*e.paquete());
    case T::EnUso: return "el repositorio " + e.texto() + " está en uso por otro proceso";
  }
  return {};
}

}  // namespace dorsk_store::error
