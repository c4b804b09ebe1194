// What the public listing keeps of the files it reads on every request: the state file, held
// while it looks the same, and the paragraphs of published pages, held by publication.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/archivo.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

base::Resultado<std::shared_ptr<const Estado>, std::string> EstadoLeido::leer(const std::filesystem::path& ruta) {
  // The look comes before the read: a file replaced in between leaves a look older than the
  // text, which the next call finds changed and reads again.
  struct ::stat st {};
  std::optional<Mirada> mirada;
  if (::stat(ruta.c_str(), &st) == 0) {
    struct ::timespec ahora {};
    ::clock_gettime(CLOCK_REALTIME, &ahora);
    if (ahora.tv_sec - st.st_mtim.tv_sec >= 2)
      mirada = Mirada{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_dev)};
  }
  if (mirada) {
    std::lock_guard l(m_);
    if (mirada_ == mirada) return estado_;
  }
  const auto bytes = base::leer_archivo(ruta);
  if (!bytes) {
    if (bytes.error().codigo == ENOENT) return std::make_shared<const Estado>();
    return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  }
  auto leido = comentarios::leer(base::como_texto(*bytes));
  if (!leido) return base::fallo(ruta.string() + ": " + leido.error());
  auto estado = std::make_shared<const Estado>(std::move(*leido));
  if (mirada) {
    std::lock_guard l(m_);
    mirada_ = mirada;
    estado_ = estado;
  }
  return estado;
}

std::shared_ptr<const ParrafosLeidos::Parrafos> ParrafosLeidos::ver(std::string_view publicacion,
                                                                    std::string_view archivo) const {
  std::lock_guard l(m_);
  if (publicacion != publicacion_) return nullptr;
  const auto it = por_archivo_.find(archivo);
  return it == por_archivo_.end() ? nullptr : it->second;
}

std::shared_ptr<const ParrafosLeidos::Parrafos> ParrafosLeidos::poner(std::string_view publicacion,
                                                                      std::string_view archivo, Parrafos parrafos) {
  auto compartidos = std::make_shared<const Parrafos>(std::move(parrafos));
  std::lock_guard l(m_);
  if (publicacion != publicacion_ || por_archivo_.size() >= kPaginas) {
    por_archivo_.clear();
    publicacion_ = publicacion;
  }
  por_archivo_.insert_or_assign(std::string(archivo), compartidos);
  return compartidos;
}

}  // namespace pelmo_panel::comentarios
