// The editors' script and stylesheet (cliente/) as the build embeds them, keyed by file name.
#pragma once

#include <span>
#include <string_view>

namespace pelmo_panel::editor {

struct ArchivoCliente {
  std::string_view nombre;
  std::string_view texto;
};

std::span<const ArchivoCliente> archivos_cliente();

}  // namespace pelmo_panel::editor
