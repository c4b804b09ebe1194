// The site folder: `leer` reads it whole into a `Proyecto`, collecting every problem as a
// defect and stopping only when the site file cannot be used; entry files are split with
// `partir`, written with `texto_de` and saved with `guardar`, which writes only when the file
// on disk is still the one the author started from and replaces it atomically.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::carpeta {

template <class V>
using Mapa = std::map<std::string, V, std::less<>>;

struct Proyecto {
  std::filesystem::path raiz;  // as given to `leer`
  modelo::Sitio sitio;
  std::vector<modelo::Entrada> entradas;  // by type, then key; each has a base-language version
  Mapa<std::string> plantillas;           // template name -> source
  Mapa<std::filesystem::path> recursos;   // asset name -> file
  Mapa<std::filesystem::path> medios;     // media name -> file
  Mapa<Mapa<std::string>> textos;         // language code -> (text id -> text)
};

struct Leido {
  Proyecto proyecto;
  std::vector<Defecto> defectos;
};

// The site file alone, with the checks that stop `leer` before any other file is read (readable,
// parsed, a language, no unsafe value); failure: that one defect.
base::Resultado<modelo::Sitio, std::vector<Defecto>> leer_sitio(const std::filesystem::path& carpeta);

// Success: the site and the defects found; failure: exactly one defect that stopped the reading.
// Entry files are read on `hilos` threads (0: one per CPU); the result does not depend on it.
base::Resultado<Leido, std::vector<Defecto>> leer(const std::filesystem::path& carpeta, unsigned hilos = 0);

// Every regular file below `carpeta`, a folder at or below the site folder `sitio` (dot names
// skipped, links not followed), sorted component by component by bytes. Each folder is opened
// beneath `sitio`: `carpeta` may be a link that stays inside the site, never one that leads out.
// A folder that cannot be listed contributes nothing.
std::vector<std::filesystem::path> archivos(const std::filesystem::path& sitio, const std::filesystem::path& carpeta);
inline std::vector<std::filesystem::path> archivos(const std::filesystem::path& carpeta) {
  return archivos(carpeta, carpeta);
}

// `archivo` relative to `base` with "/" separators (the whole path when it is not under `base`).
std::string rel(const std::filesystem::path& base, const std::filesystem::path& archivo);

// Entry files: "+++" line, TOML front matter, "+++" line, body.
struct Partes {
  std::string_view cabecera;
  std::string_view cuerpo;
};
std::optional<Partes> partir(std::string_view texto);

// The file text of a version (with the entry's state when writing the base language).
// Fails only when the front matter holds text that TOML cannot carry (invalid UTF-8).
base::Resultado<std::string, Mensaje> texto_de(const modelo::Version& version, std::optional<modelo::Estado> estado);

// BLAKE3 of the file's bytes, 64 lowercase hex digits; nothing when it cannot be read.
std::optional<std::string> huella_archivo(const std::filesystem::path& ruta);

struct Escrito {
  std::string huella;  // of the bytes written
};
struct Conflicto {
  std::optional<std::string> actual;  // the file's fingerprint now, none when absent
};
using Guardado = std::variant<Escrito, Conflicto>;

// An I/O failure of a save: the kind and the system's text, or the refusal to write a
// `.fabel` editor document (`en_fabel`, kind permission denied).
struct ErrorIo {
  std::errc tipo = std::errc::io_error;
  std::string texto;
  bool en_fabel = false;
};
std::string mensaje(const ErrorIo& e);

// Writes `contenido` to `ruta` only when the file's fingerprint is `esperada` (both absent for a
// new file); the folder is created as needed and the file replaced atomically.
base::Resultado<Guardado, ErrorIo> guardar(const std::filesystem::path& ruta, std::string_view contenido,
                                           const std::optional<std::string>& esperada);

Mensaje mensaje_de_io(const ErrorIo& e);

}  // namespace pelmo_core::carpeta
