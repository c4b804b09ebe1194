/*
 * Converts a Caddyfile into keldo's own configuration notation. The text is read, converted and
 * written out in that notation, to a file or to `out`, and then a summary with whatever could not
 * be expressed goes to `err`. Each step returns early on failure, so nothing is written unless the
 * whole conversion produced a text.
 */
#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "keldo_cli/configuracion.hpp"
#include "keldo_core/carga.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_importar/importar.hpp"

namespace keldo {

base::Resultado<void, std::string> importar_caddyfile(const Import& cmd, std::ostream& out, std::ostream& err) {
  // The caller must have picked this subcommand: `std::get` throws if the variant holds another
  // one.
  const auto& pedido = std::get<Import::Caddyfile>(cmd.command);
  auto texto = keldo_core::carga::leer_texto(pedido.file);
  if (!texto) return base::fallo(texto.error());
  auto importado = keldo_importar::desde_caddyfile(*texto);
  if (!importado) return base::fallo(pedido.file.string() + ": " + foreign_caddy::arbol::mensaje(importado.error()));
  const auto& config = importado->config;
  auto escrito = keldo_core::notacion::escribir_config(config);
  if (!escrito) return base::fallo(keldo_core::notacion::mensaje(escrito.error()));

  if (pedido.out) {
    if (auto r = base::reemplazar_archivo(*pedido.out, *escrito); !r)
      return base::fallo(std::string(std::strerror(r.error().codigo)));
  } else {
    out << *escrito << "\n";
    out.flush();
    if (!out) return base::fallo(std::string(std::strerror(errno)));
  }

  std::size_t rutas = 0;
  for (const auto& s : config.sites) rutas += s.routes.size();
  const auto& sin_decir = importado->sin_decir;
  err << "importados " << config.sites.size() << " sitios, " << rutas << " rutas; sin decir: " << sin_decir.size()
      << "\n";
  for (const auto& n : sin_decir) err << "  línea " << n.linea << ": " << n.mensaje << "\n";
  err.flush();
  // The result has already been delivered here; failing marks it as a draft to finish by hand.
  if (!sin_decir.empty())
    return base::fallo(std::to_string(sin_decir.size()) + " cosas sin decir: el resultado es un borrador");
  return {};
}

}  // namespace keldo
