// `pelmo new`: writes a working sample site (site file, templates, stylesheet, interface
// texts, one page and one post in Spanish with English translations) into a folder, then
// marks the translations as current. It never overwrites: a folder that already holds
// `pelmo.toml`, or any path of the scaffold, is refused before anything is written.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace pelmo::andamio {

struct Archivo {
  std::string_view ruta;  // relative, "/" separators
  std::string_view contenido;
};

// The url line of the scaffold's site file, exactly as written (the installer replaces it).
inline constexpr std::string_view kLineaUrl = "url = \"https://ejemplo.org\"";

// The scaffold's files in writing order.
std::span<const Archivo> archivos();

base::Resultado<void, std::string> crear(const std::filesystem::path& carpeta);

// Writes one new file below `carpeta`, creating its folders; an existing file (or link) at
// that path is an error, never overwritten.
base::Resultado<void, std::string> poner(const std::filesystem::path& carpeta, std::string_view ruta,
                                         std::string_view contenido);

// Sets `translated_from` of every translation to the current fingerprint of its base
// version, rewriting only the files whose mark differs.
base::Resultado<void, std::string> marcar_traducciones(const std::filesystem::path& carpeta);

}  // namespace pelmo::andamio
