// The media files of a read site and how a text names one: a reference loses every leading
// "media/", then every leading "/", and the rest must be a media name exactly.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace pelmo_core {

// Media name (path relative to media/, "/" separators) -> the file.
using Medios = std::map<std::string, std::filesystem::path, std::less<>>;

// The media name a reference stands for ("media/media/x.png" -> "x.png"; "/media/x.png" ->
// "media/x.png", since the slash stops the removal of "media/").
constexpr std::string_view nombre_de_medio(std::string_view referencia) {
  while (referencia.starts_with("media/")) referencia.remove_prefix(6);
  while (referencia.starts_with("/")) referencia.remove_prefix(1);
  return referencia;
}

inline bool hay_medio(const Medios& medios, std::string_view referencia) {
  return medios.contains(nombre_de_medio(referencia));
}

}  // namespace pelmo_core
