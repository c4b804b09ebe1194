#include "keldo_core/carga.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/utf8.hpp"
#include "keldo_core/notacion.hpp"

namespace keldo_core::carga {

base::Resultado<std::string, std::string> leer_texto(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  if (!entrada) return base::fallo(ruta.string() + ": " + std::strerror(errno));
  std::ostringstream contenido;
  contenido << entrada.rdbuf();
  if (entrada.bad()) return base::fallo(ruta.string() + ": " + std::strerror(errno));
  std::string texto = std::move(contenido).str();
  if (!base::utf8_valido(texto)) return base::fallo(ruta.string() + ": stream did not contain valid UTF-8");
  return texto;
}

namespace {

template <class T>
base::Resultado<T, std::string> leer_como(const std::filesystem::path& ruta,
                                          base::Resultado<T, notacion::ErrorLectura> (*lector)(std::string_view)) {
  auto texto = leer_texto(ruta);
  if (!texto) return base::fallo(texto.error());
  auto valor = lector(*texto);
  if (!valor) return base::fallo(ruta.string() + ": " + notacion::mensaje(valor.error()));
  return *std::move(valor);
}

}  // namespace

base::Resultado<modelo::Config, std::string> cargar(const std::filesystem::path& ruta) {
  auto config = leer_como(ruta, &notacion::leer_config);
  if (!config) return config;

  const std::filesystem::path carpeta =
      (ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".")) / "sites.d";
  std::string extension(".");
  extension += notacion::kExtension;
  std::vector<std::filesystem::path> archivos;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->path().extension() == extension) archivos.push_back(it->path());
  std::sort(archivos.begin(), archivos.end());

  for (const std::filesystem::path& archivo : archivos) {
    auto sitio = leer_como(archivo, &notacion::leer_sitio);
    if (!sitio) return base::fallo(sitio.error());
    config->sites.push_back(*std::move(sitio));
  }
  return config;
}

}  // namespace keldo_core::carga
