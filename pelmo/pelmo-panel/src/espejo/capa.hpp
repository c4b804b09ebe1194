// The in-place editing layer: its script and stylesheet as the build embeds them from
// capa/, and the content policy of the editing page, which admits that script alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelmo_panel::capa {

struct Incorporado {
  std::string_view nombre;
  std::string_view texto;
};
std::span<const Incorporado> incorporados();

std::string_view script();
std::string_view estilo();
// "script-src 'sha256-…'; object-src 'none'": only the layer's own script runs.
const std::string& politica();

}  // namespace pelmo_panel::capa
