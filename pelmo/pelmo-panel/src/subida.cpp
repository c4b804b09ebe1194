#include "pelmo_panel/subida.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foreign_exif/limpiar.hpp"

namespace pelmo_panel {

namespace {

namespace limpiar = foreign_exif::limpiar;

// Tried again each time the head has grown by this much: a decision costs a walk over its
// segments, and a head can come a few bytes at a time.
constexpr std::size_t kPaso = 4096;

// A file with no name in `carpeta`'s file system (mode as a new file's), gone when closed.
base::Descriptor sin_nombre(int carpeta) {
  return base::Descriptor(::openat(carpeta, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
}

}  // namespace

std::unique_ptr<Subida> Subida::abrir(const std::filesystem::path& carpeta, std::string_view tipo) {
  if (!forma::LectorMultiparte::para(tipo, nullptr)) return nullptr;
  base::Descriptor dir(::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return nullptr;
  base::Descriptor primero = sin_nombre(dir.get());
  if (!primero.valido()) return nullptr;
  return std::unique_ptr<Subida>(new Subida(std::move(dir), std::move(primero), tipo));
}

Subida::Subida(base::Descriptor carpeta, base::Descriptor primero, std::string_view tipo)
    : carpeta_(std::move(carpeta)), lector_(*forma::LectorMultiparte::para(tipo, this)) {
  actual_.fd = std::move(primero);
}

Subida::~Subida() {
  if (mapa_) ::munmap(const_cast<void*>(mapa_), largo_mapa_);
}

void Subida::leer(base::VistaBytes trozo) { lector_.leer(trozo); }

void Subida::archivo_nuevo() {
  base::Descriptor fd = actual_.fd.valido() ? std::move(actual_.fd) : sin_nombre(carpeta_.get());
  const int numero = fd.valido() ? 0 : errno;
  actual_ = Archivo{};
  actual_.fd = std::move(fd);
  actual_.error = numero;
  actual_.probar_en = kPaso;
}

void Subida::datos(base::VistaBytes bytes) {
  Archivo& a = actual_;
  a.recibidos += bytes.size();
  if (a.error != 0 || a.limpieza == Limpieza::Danada) return;
  if (a.decidido) return escribir(bytes);
  a.cabeza.append(base::como_texto(bytes));
  if (a.cabeza.size() >= a.probar_en) decidir();
}

// The head but its last two bytes, which may be the line break before the delimiter rather
// than content, decides the cleaning, or waits for more.
void Subida::decidir() {
  Archivo& a = actual_;
  const std::string_view cabeza = a.cabeza;
  const auto cierto = base::vista(cabeza.substr(0, cabeza.size() - 2));
  const auto l = limpiar::limpiar_inicio(cierto);
  if (!l && cabeza.size() <= kCabeza) {
    a.probar_en = cabeza.size() + kPaso;
    return;
  }
  a.decidido = true;
  if (l && l->estado == limpiar::Estado::Danado) {
    a.limpieza = Limpieza::Danada;
  } else {
    a.limpieza = l ? Limpieza::Hecha : Limpieza::Pendiente;
    if (l && l->estado == limpiar::Estado::Limpio) {
      for (const base::VistaBytes pieza : l->piezas) escribir(pieza);
      escribir(base::vista(cabeza.substr(cabeza.size() - 2)));
    } else {
      escribir(base::vista(cabeza));
    }
  }
  std::string().swap(a.cabeza);
}

void Subida::archivo_cerrado(std::uint64_t largo) {
  Archivo& a = actual_;
  if (!a.decidido && a.error == 0 && a.limpieza != Limpieza::Danada) {
    // The whole file fitted in the head: cleaned at once.
    const auto contenido = base::vista(std::string_view(a.cabeza).substr(0, largo));
    const auto l = limpiar::limpiar(contenido);
    a.limpieza = l.estado == limpiar::Estado::Danado ? Limpieza::Danada : Limpieza::Hecha;
    if (l.estado == limpiar::Estado::Limpio)
      for (const base::VistaBytes pieza : l.piezas) escribir(pieza);
    else if (l.estado == limpiar::Estado::NoManejado)
      escribir(contenido);
    std::string().swap(a.cabeza);
  } else if (a.decidido && a.error == 0 && a.limpieza != Limpieza::Danada && a.recibidos > largo) {
    // The line break before the delimiter went out after the decision, as sent.
    a.escritos -= a.recibidos - largo;
    if (::ftruncate(a.fd.get(), static_cast<off_t>(a.escritos)) != 0) a.error = errno;
  }
  a.decidido = true;
  cerrado_ = std::move(actual_);
  actual_ = Archivo{};
}

void Subida::escribir(base::VistaBytes bytes) {
  Archivo& a = actual_;
  if (a.error != 0 || bytes.empty()) return;
  errno = 0;
  if (!base::escribir_todo(a.fd.get(), base::como_texto(bytes))) {
    a.error = errno != 0 ? errno : EIO;
    return;
  }
  a.escritos += bytes.size();
}

base::Resultado<base::VistaBytes, int> Subida::bytes() const {
  if (mapa_ || cerrado_.escritos == 0) return base::VistaBytes(static_cast<const std::uint8_t*>(mapa_), largo_mapa_);
  void* m = ::mmap(nullptr, cerrado_.escritos, PROT_READ, MAP_SHARED, cerrado_.fd.get(), 0);
  if (m == MAP_FAILED) return base::fallo(errno);
  mapa_ = m;
  largo_mapa_ = cerrado_.escritos;
  return base::VistaBytes(static_cast<const std::uint8_t*>(mapa_), largo_mapa_);
}

bool Subida::enlazable(int carpeta) const {
  struct stat archivo{}, dir{};
  return ::fstat(cerrado_.fd.get(), &archivo) == 0 && ::fstat(carpeta, &dir) == 0 && archivo.st_dev == dir.st_dev;
}

int Subida::enlazar(int carpeta, const std::string& nombre) const {
  // A name for a file opened without one goes through its /proc link: linking the descriptor
  // itself (AT_EMPTY_PATH) asks for a privilege the panel does not hold.
  const std::string propio = "/proc/self/fd/" + std::to_string(cerrado_.fd.get());
  if (::linkat(AT_FDCWD, propio.c_str(), carpeta, nombre.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace pelmo_panel
