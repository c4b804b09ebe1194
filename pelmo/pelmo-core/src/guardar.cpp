/*
 * Saves a file only if the disk still holds what the caller expects. `guardar` compares the hash
 * of the current file with the expected one and, on a difference, returns the current hash as a
 * conflict without writing. After a write it returns the new hash, which the caller can expect the
 * next time.
 */
#include "base/archivo.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "pelmo_core/carpeta.hpp"

namespace pelmo_core::carpeta {
namespace {

std::string huella_de(std::string_view bytes) { return base::hex(base::blake3::hash(base::vista(bytes))); }

}  // namespace

std::optional<std::string> huella_archivo(const std::filesystem::path& ruta) {
  auto bytes = base::leer_archivo_regular(ruta, base::kTopeArchivoDeSitio);
  if (!bytes) return std::nullopt;
  return huella_de(base::como_texto(*bytes));
}

std::string mensaje(const ErrorIo& e) {
  return e.en_fabel ? "esta entrada vive en un .fabel: se edita en fabel" : e.texto;
}

base::Resultado<Guardado, ErrorIo> guardar(const std::filesystem::path& ruta, std::string_view contenido,
                                           const std::optional<std::string>& esperada) {
  if (ruta.extension() == ".fabel") return base::fallo(ErrorIo{std::errc::permission_denied, {}, true});
  std::optional<std::string> actual = huella_archivo(ruta);
  // Both sides may be empty: expecting no hash suits a new file, while an expected hash with no
  // file found is a conflict that carries no hash.
  if (actual != esperada) return Guardado{Conflicto{std::move(actual)}};
  std::error_code ec;
  // The first save of an entry may need its folder; one that already exists is not an error.
  if (ruta.has_parent_path()) std::filesystem::create_directories(ruta.parent_path(), ec);
  if (ec) return base::fallo(ErrorIo{static_cast<std::errc>(ec.value()), ec.message() + ": " + ruta.parent_path().string()});
  auto escrito = base::reemplazar_archivo(ruta, contenido);
  if (!escrito) return base::fallo(ErrorIo{static_cast<std::errc>(escrito.error().codigo), base::mensaje(escrito.error())});
  return Guardado{Escrito{huella_de(contenido)}};
}

Mensaje mensaje_de_io(const ErrorIo& e) {
  return e.en_fabel ? Mensaje("pelmo-def-in-fabel") : Mensaje::crudo(mensaje(e));
}

}  // namespace pelmo_core::carpeta
