// A media upload received as it arrives, so that a large file is never held whole. The body is
// read by `forma::LectorMultiparte`; the file's content is cleaned of metadata on the way when
// its first bytes decide how (a JPEG once its scan begins; a file of no kind the cleaning
// knows, as it is) and written to a file with no name in the site folder's file system, which
// only a link names, once the request is known to be allowed. A refused, cut or oversized
// upload so leaves nothing anywhere, and nobody (the site reader, a history snapshot) ever sees
// part of a file. Memory holds the text fields and at most `kCabeza` bytes of the file's head.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "pelmo_panel/forma.hpp"

namespace pelmo_panel {

class Subida final : private forma::LectorMultiparte::Destino {
 public:
  // The most of a file's head kept while its cleaning is undecided (a PNG or a WebP file, whose
  // cleaning needs them whole); past it the bytes go out as sent, to be cleaned at the end.
  static constexpr std::size_t kCabeza = 1 << 20;

  enum class Limpieza : std::uint8_t {
    Hecha,      // the file holds the cleaned bytes
    Pendiente,  // the file holds the bytes as sent: the cleaning is still to do
    Danada      // the file claims a kind its structure belies; nothing was kept
  };

  // For a body of content type `tipo`, into the file system of `carpeta`: absent when the type
  // names no boundary or the folder takes no file without a name.
  static std::unique_ptr<Subida> abrir(const std::filesystem::path& carpeta, std::string_view tipo);
  ~Subida();
  Subida(const Subida&) = delete;
  Subida& operator=(const Subida&) = delete;

  // The body's next bytes.
  void leer(base::VistaBytes trozo);

  // Once the body is whole: what `forma::multiparte` gives for it, the file's bytes left empty;
  // they are in the file below.
  std::optional<forma::Multiparte> partes() const { return lector_.terminar(); }
  Limpieza limpieza() const { return cerrado_.limpieza; }
  // The error number of a write that failed, 0 when none did.
  int error() const { return cerrado_.error; }
  // The file's bytes, mapped, for the cleaning left to do or a copy.
  base::Resultado<base::VistaBytes, int> bytes() const;
  // Whether `enlazar` can name the file in the folder `carpeta` (the same file system).
  bool enlazable(int carpeta) const;
  // Gives the file the name `nombre` in `carpeta`, never replacing one; the error number, or 0.
  int enlazar(int carpeta, const std::string& nombre) const;

 private:
  struct Archivo {
    base::Descriptor fd;
    Limpieza limpieza = Limpieza::Pendiente;
    bool decidido = false;
    std::string cabeza;  // while undecided
    std::size_t probar_en = 0;
    std::uint64_t recibidos = 0, escritos = 0;
    int error = 0;
  };

  Subida(base::Descriptor carpeta, base::Descriptor primero, std::string_view tipo);
  void archivo_nuevo() override;
  void datos(base::VistaBytes bytes) override;
  void archivo_cerrado(std::uint64_t largo) override;
  void decidir();
  void escribir(base::VistaBytes bytes);

  base::Descriptor carpeta_;
  forma::LectorMultiparte lector_;
  Archivo actual_, cerrado_;  // the part being read; the last whole one, which `partes` names
  mutable const void* mapa_ = nullptr;
  mutable std::size_t largo_mapa_ = 0;
};

}  // namespace pelmo_panel
