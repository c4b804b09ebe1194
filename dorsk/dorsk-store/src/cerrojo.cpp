/*
 * Takes a non-blocking exclusive flock on a directory and hands the open descriptor out as a
 * shared handle. The map keeps only weak references, so the lock ends when the last handle goes.
 */
#include "cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "base/descriptor.hpp"

namespace dorsk_store::cerrojo {

namespace {

struct Cerrojo {
  base::Descriptor fd;
};

std::mutex m_tomados;
// By device and inode, so that two spellings of one directory share one lock.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Cerrojo>>& tomados() {
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Cerrojo>> m;
  return m;
}

}  // namespace

base::Resultado<std::shared_ptr<void>, int> tomar(const std::filesystem::path& dir) {
  base::Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fallo(errno);
  const std::pair<dev_t, ino_t> clave{st.st_dev, st.st_ino};
  // Held from the lookup to the registration: two threads opening one directory would otherwise
  // both reach flock on separate descriptors, and the second would be refused by its own process.
  std::lock_guard l(m_tomados);
  if (auto ya = tomados()[clave].lock()) return std::shared_ptr<void>(ya);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return base::fallo(errno);
  auto nuevo = std::make_shared<Cerrojo>();
  nuevo->fd = std::move(fd);
  tomados()[clave] = nuevo;
  return std::shared_ptr<void>(nuevo);
}

}  // namespace dorsk_store::cerrojo
