/*
 * Stores a group of blobs so that a final name appears only once its bytes are on disk. `poner`
 * and `poner_archivo` go through `escribir`, which fills a temporary file beside the destination
 * and notes the pair in `pendientes_`; `asentar` then syncs, renames them all and syncs again.
 * Writers may run on several threads because the list is guarded by `mutex_`, but `asentar` takes
 * no lock and must run after they have finished. A batch dropped before that removes its temporary
 * files.
 */
#include "keldo_arbol/lote.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/aleatorio.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "disco.hpp"

namespace keldo_arbol::almacen {

namespace {

constexpr mode_t kModoBlob = 0644;

::base::Resultado<void, ErrorIO> sincronizar_todo(const std::filesystem::path& raiz) {
  ::base::Descriptor dir(::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return ::base::fallo(ErrorIO{"no se pudo abrir", raiz, errno});
  // One `syncfs` flushes the whole file system that holds the root, which covers the batch without
  // an fsync for each blob.
  if (::syncfs(dir.get()) != 0) return ::base::fallo(ErrorIO{"no se pudo sincronizar", raiz, errno});
  return {};
}

::base::Resultado<void, ErrorIO> escribir_en(int fd, ::base::VistaBytes bytes, const std::filesystem::path& ruta) {
  std::string_view texto(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!::base::escribir_todo(fd, texto)) return ::base::fallo(ErrorIO{"no se pudo escribir", ruta, errno});
  return {};
}

}  // namespace

// `asentar` takes a pair off the list once it is renamed, so what remains here is only files that
// never got their final name.
Lote::~Lote() {
  for (const Pendiente& p : pendientes_) ::unlink(p.temporal.c_str());
}

::base::Resultado<void, ErrorIO> Lote::escribir(
    const Hash& h, const std::function<::base::Resultado<void, ErrorIO>(int fd)>& llenar) {
  std::filesystem::path destino = almacen_.ruta_blob(h);
  auto carpeta = disco::crear_carpetas(destino.parent_path());
  if (!carpeta) return ::base::fallo(std::move(carpeta).error());
  // Eight random bytes give 16 hex digits, so two writers of the same blob use different temporary
  // files; O_EXCL turns a clash into an error instead of a shared file.
  std::array<std::uint8_t, 8> azar;
  ::base::llenar_aleatorio(azar);
  // gc knows this form (".NAME.tmp-RANDOM") and removes one a killed writer left behind.
  std::filesystem::path temporal =
      destino.parent_path() / ("." + destino.filename().string() + ".tmp-" + ::base::hex(azar));
  ::base::Descriptor fd(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoBlob));
  if (!fd.valido()) return ::base::fallo(ErrorIO{"no se pudo crear", temporal, errno});
  auto lleno = [&]() -> ::base::Resultado<void, ErrorIO> {
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd.get(), kModoBlob) != 0) return ::base::fallo(ErrorIO{"no se pudo cambiar el modo de", temporal, errno});
    if (auto e = llenar(fd.get()); !e) return e;
    // `soltar` gives up ownership first, so the destructor does not close the number again. The
    // result is checked because some write errors surface only at close.
    if (::close(fd.soltar()) != 0) return ::base::fallo(ErrorIO{"no se pudo cerrar", temporal, errno});
    return {};
  }();
  // The file is not in `pendientes_` yet, so the destructor would not remove it.
  if (!lleno) {
    ::unlink(temporal.c_str());
    return lleno;
  }
  // Only the list needs the lock; the slow writing above runs in parallel.
  std::lock_guard cerrojo(mutex_);
  pendientes_.push_back({std::move(temporal), std::move(destino)});
  return {};
}

::base::Resultado<void, ErrorIO> Lote::poner(::base::VistaBytes bytes, const Hash& h) {
  // The bytes are not hashed here, so `h` must be the hash of exactly these bytes.
  return escribir(h, [&](int fd) { return escribir_en(fd, bytes, almacen_.ruta_blob(h)); });
}

::base::Resultado<void, ErrorIO> Lote::poner_archivo(const std::filesystem::path& origen, const Hash& esperado) {
  ::base::Descriptor entrada(::open(origen.c_str(), O_RDONLY | O_CLOEXEC));
  if (!entrada.valido()) return ::base::fallo(ErrorIO{"no se pudo abrir", origen, errno});
  return escribir(esperado, [&](int fd) -> ::base::Resultado<void, ErrorIO> {
    ::base::blake3::Hasher hasher;
    ::base::Bytes pieza(256 * 1024);
    for (;;) {
      ssize_t n = ::read(entrada.get(), pieza.data(), pieza.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ::base::fallo(ErrorIO{"no se pudo leer", origen, errno});
      if (n == 0) break;
      auto leido = ::base::VistaBytes(pieza).first(static_cast<std::size_t>(n));
      hasher.actualizar(leido);
      if (auto e = escribir_en(fd, leido, almacen_.ruta_blob(esperado)); !e) return e;
    }
    // The hash covers the bytes actually copied. If the source changed after `esperado` was
    // computed, the error makes `escribir` discard the temporary file.
    if (Hash{hasher.finalizar()} != esperado) return ::base::fallo(ErrorIO{"cambió mientras se guardaba", origen, EIO});
    return {};
  });
}

::base::Resultado<void, ErrorIO> Lote::asentar() {
  if (pendientes_.empty()) return {};
  // Bytes first: a name must never reach the disk before the bytes it names.
  if (auto e = sincronizar_todo(almacen_.raiz()); !e) return e;
  while (!pendientes_.empty()) {
    // The pair leaves the list only after its rename succeeds; on failure it and the rest stay for
    // the destructor or another call.
    const Pendiente& p = pendientes_.back();
    if (::rename(p.temporal.c_str(), p.destino.c_str()) != 0)
      return ::base::fallo(ErrorIO{"no se pudo reemplazar", p.destino, errno});
    pendientes_.pop_back();
  }
  // Makes the new names durable before the caller publishes a manifest that refers to them.
  return sincronizar_todo(almacen_.raiz());
}

}  // namespace keldo_arbol::almacen
