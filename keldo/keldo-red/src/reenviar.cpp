/*
 * Applies header rules in order, each putting or removing one header, and builds plain-text
 * responses from a status and a text.
 */
#include "keldo_red/reenviar.hpp"

namespace keldo_red::reenviar {
namespace {

void una(servir::Cabeceras& cabeceras, std::string_view nombre, const std::string* valor) {
  if (!servir::nombre_valido(nombre)) return;
  if (valor == nullptr) return cabeceras.quitar(nombre);
  // A value that fails the check leaves the header as it was; only a null `valor` removes it.
  if (servir::valor_valido(*valor)) cabeceras.poner(nombre, *valor);
}

}  // namespace

void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::optional<std::string>>> reglas) {
  for (const auto& [nombre, valor] : reglas) una(cabeceras, nombre, valor ? &*valor : nullptr);
}

void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::string>> reglas) {
  for (const auto& [nombre, valor] : reglas) una(cabeceras, nombre, &valor);
}

servir::Respuesta respuesta(uint16_t estado, std::string_view texto) {
  servir::Cabeceras cabeceras;
  cabeceras.anadir("Content-Type", "text/plain; charset=utf-8");
  // 404 with "Not Found" gives the body "404 Not Found" and a line feed.
  return {estado, std::move(cabeceras), cuerpo::texto(std::to_string(estado) + " " + std::string(texto) + "\n")};
}

}  // namespace keldo_red::reenviar
