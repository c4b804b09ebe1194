#include "acceso_archivos.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "acceso_hilos.hpp"
#include "acceso_utf8.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace fs = std::filesystem;

namespace {

base::ErrorSistema error_de(std::string operacion, const fs::path& ruta, int codigo = errno) {
  return base::ErrorSistema{std::move(operacion), ruta, codigo};
}

bool es_cifra(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDTHH-MM-SS" with a year of four digits or more, then optionally "-N".
bool es_sello_con_contador(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && es_cifra(t[i])) ++i;
  if (i < 4) return false;
  static constexpr std::string_view kForma = "-00-00T00-00-00";
  if (t.size() - i < kForma.size()) return false;
  for (std::size_t k = 0; k < kForma.size(); ++k, ++i) {
    const bool ok = kForma[k] == '0' ? es_cifra(t[i]) : t[i] == kForma[k];
    if (!ok) return false;
  }
  if (i == t.size()) return true;
  if (t[i] != '-' || i + 1 == t.size()) return false;
  return std::all_of(t.begin() + i + 1, t.end(), es_cifra);
}

// Rotated files waiting for the one compression thread at work, and the file it is on. Never
// destroyed: that detached thread may still use them while the process exits.
struct Compresiones {
  std::mutex cerrojo;
  std::deque<fs::path> pendientes;
  bool activa = false;
  std::set<fs::path> en_curso;
};
Compresiones& compresiones() {
  static auto* c = new Compresiones;
  return *c;
}

// Renames without replacing anything: an existing name (or its compressed twin) moves on to
// the next counter instead of losing the file rotated earlier in the same second.
base::Resultado<fs::path, base::ErrorSistema> apartar(const fs::path& log) {
  const fs::path carpeta = log.has_parent_path() ? log.parent_path() : fs::path(".");
  const std::string base = tallo_de(log) + "-" + sello_utc(std::time(nullptr));
  const std::string ext = extension_de(log);
  fs::path archivo = log;
  for (unsigned n = 0;; ++n) {
    const std::string nombre = n == 0 ? base + "." + ext : base + "-" + std::to_string(n) + "." + ext;
    const fs::path destino = carpeta / nombre;
    std::error_code ec;
    // A name under compression is never reused, even once pruning deleted its file: the
    // compression ends by deleting that name, which would take this file with it.
    if (en_compresion(destino) || fs::exists(fs::path(destino).concat(".gz"), ec)) continue;
    if (::renameat2(AT_FDCWD, archivo.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) {
      // The compression of an earlier file of this name may have ended between the look and the
      // rename (its .gz is made before its file goes): this file's .gz would replace that one.
      if (!fs::exists(fs::path(destino).concat(".gz"), ec)) return destino;
      archivo = destino;
      continue;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return base::fallo(error_de("renombrar", archivo));
    // A file system without no-replace renames: this thread is the only one rotating the file.
    if (fs::exists(destino, ec)) continue;
    if (::rename(archivo.c_str(), destino.c_str()) == 0) return destino;
    return base::fallo(error_de("renombrar", archivo));
  }
}

// Runs `trabajo` on an idle-class thread: it runs only where no other thread wants the
// processor, and any thread that wakes there takes the processor back at once. That thread holds
// no lock the log threads take (it only reads and writes two descriptors, with everything
// allocated beforehand), so its being starved delays the compression and nothing else; the
// caller keeps its own priority for the renames, the bookkeeping and the memory map. Inline when
// no thread can be had.
template <class F>
bool correr_en_reposo(F trabajo) {
  bool ok = false;
  try {
    std::thread hilo([&] {
      sched_param p{};
      (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &p);
      ok = trabajo();
    });
    hilo.join();
  } catch (const std::system_error&) {
    ok = trabajo();
  }
  return ok;
}

// Input taken per step. The scheduler still hands an idle-class thread a whole tick (4 ms at
// 250 Hz) now and then while an event loop waits; a step deflates in well under a tenth of that
// and then yields, so a loop waits no longer than one step.
constexpr std::size_t kPaso = std::size_t{16} << 10;

// The gzip member of everything `origen` holds, written to `salida`, deflated in the idle class.
bool desinflar(int origen, int salida) {
  z_stream z{};
  // 15 + 16: a gzip member whose header zlib writes with no name, no comment and mtime 0.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<unsigned char> entrada(kPaso), comprimido(std::size_t{64} << 10);
  const bool ok = correr_en_reposo([&] {
    for (bool fin = false; !fin;) {
      ssize_t n;
      do n = ::read(origen, entrada.data(), entrada.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) return false;
      fin = n == 0;
      z.next_in = entrada.data();
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = comprimido.data();
        z.avail_out = static_cast<uInt>(comprimido.size());
        if (deflate(&z, fin ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) return false;
        const std::size_t hechos = comprimido.size() - z.avail_out;
        if (!base::escribir_todo(salida, {reinterpret_cast<const char*>(comprimido.data()), hechos})) return false;
      } while (z.avail_out == 0);
      ::sched_yield();
    }
    return true;
  });
  deflateEnd(&z);
  return ok;
}

// Compresses the waiting files one at a time, oldest first, until none is left. One thread at a
// time keeps a log that stays busy from piling up threads and files that pruning must spare:
// a file waiting its turn prunes like any rotated file, and is skipped when it is gone.
void comprimir_pendientes() {
  Compresiones& c = compresiones();
  for (;;) {
    fs::path rotado;
    {
      std::lock_guard l(c.cerrojo);
      if (c.pendientes.empty()) {
        c.activa = false;
        return;
      }
      rotado = std::move(c.pendientes.front());
      c.pendientes.pop_front();
      c.en_curso.insert(rotado);
    }
    comprimir_rotado(rotado);
    marcar_compresion(rotado, false);
  }
}

void empezar_compresion(const fs::path& rotado) {
  Compresiones& c = compresiones();
  {
    std::lock_guard l(c.cerrojo);
    c.pendientes.push_back(rotado);
    if (c.activa) return;
    c.activa = true;
  }
  hilo_empieza();
  try {
    std::thread([] {
      como_lote();
      comprimir_pendientes();
      hilo_termina();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the files wait for the next rotation's attempt, pruned like the others.
    std::lock_guard l(c.cerrojo);
    c.activa = false;
    hilo_termina();
  }
}

}  // namespace

base::Resultado<void, base::ErrorSistema> crear_carpetas(const fs::path& carpeta) {
  if (carpeta.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(carpeta, ec)) return {};
  if (auto r = crear_carpetas(carpeta.parent_path() == carpeta ? fs::path() : carpeta.parent_path()); !r) return r;
  if (::mkdir(carpeta.c_str(), 0750) != 0 && errno != EEXIST) return base::fallo(error_de("crear carpeta", carpeta));
  if (!fs::is_directory(carpeta, ec)) return base::fallo(error_de("crear carpeta", carpeta, ENOTDIR));
  return {};
}

base::Resultado<base::Descriptor, base::ErrorSistema> abrir_para_anadir(const fs::path& archivo) {
  const int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return base::fallo(error_de("abrir", archivo));
  return base::Descriptor(fd);
}

bool escribir_registros(int fd, std::string_view datos, bool lineas) {
  std::size_t hechos = 0;
  while (hechos < datos.size()) {
    const ssize_t n = ::write(fd, datos.data() + hechos, datos.size() - hechos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hechos += static_cast<std::size_t>(n);
  }
  if (hechos == datos.size()) return true;
  std::size_t enteros = 0;
  if (lineas && hechos > 0) {
    const std::size_t ultimo = datos.substr(0, hechos).rfind('\n');
    enteros = ultimo == std::string_view::npos ? 0 : ultimo + 1;
  }
  struct stat st;
  // The thread is the file's only writer, so its end is where this write stopped.
  if (hechos > enteros && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(hechos - enteros))
    (void)::ftruncate(fd, st.st_size - static_cast<off_t>(hechos - enteros));
  return false;
}

std::string tallo_de(const fs::path& archivo) {
  if (!archivo.has_filename()) return "registro";
  return utf8_limpio(archivo.stem().native());
}

std::string extension_de(const fs::path& archivo) {
  const std::string ext = archivo.extension().native();
  if (ext.size() <= 1) return "json";
  return utf8_limpio(std::string_view(ext).substr(1));
}

bool es_rotado(std::string_view nombre, std::string_view tallo, std::string_view extension) {
  const std::string punto_ext = "." + std::string(extension);
  for (const std::string& sufijo : {punto_ext, punto_ext + ".gz"}) {
    if (nombre.size() < tallo.size() + 1 + sufijo.size()) continue;
    if (!nombre.starts_with(tallo) || nombre[tallo.size()] != '-' || !nombre.ends_with(sufijo)) continue;
    const std::string_view medio =
        nombre.substr(tallo.size() + 1, nombre.size() - tallo.size() - 1 - sufijo.size());
    if (es_sello_con_contador(medio)) return true;
  }
  return false;
}

base::Resultado<base::Descriptor, base::ErrorSistema> rotar_archivo(const fs::path& archivo, std::uint32_t roll_keep,
                                                                    std::uint32_t roll_keep_days, bool comprimir,
                                                                    Rotacion& rotacion) {
  if (!rotacion.renombrado) {
    auto apartado = apartar(archivo);
    if (!apartado) return base::fallo(std::move(apartado).error());
    rotacion.renombrado = *apartado;
  }
  auto nuevo = abrir_para_anadir(archivo);
  if (!nuevo) return nuevo;
  const fs::path rotado = *std::exchange(rotacion.renombrado, std::nullopt);
  if (comprimir) empezar_compresion(rotado);
  podar(archivo.has_parent_path() ? archivo.parent_path() : fs::path("."), tallo_de(archivo), extension_de(archivo),
        roll_keep, roll_keep_days);
  return nuevo;
}

void podar(const fs::path& carpeta, std::string_view tallo, std::string_view extension, std::uint32_t roll_keep,
           std::uint32_t roll_keep_days) {
  struct Candidato {
    fs::path ruta;
    std::time_t mtime;
  };
  std::vector<Candidato> candidatos;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path& ruta = it->path();
    if (!es_rotado(utf8_limpio(ruta.filename().native()), tallo, extension)) continue;
    // A file being compressed is neither counted nor deleted: its twin appears when done.
    if (en_compresion(ruta)) continue;
    struct stat st;
    if (::lstat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    candidatos.push_back({ruta, st.st_mtime});
  }
  std::stable_sort(candidatos.begin(), candidatos.end(),
                   [](const Candidato& a, const Candidato& b) { return a.mtime > b.mtime; });
  const std::time_t ahora_s = std::time(nullptr);
  const bool por_edad = roll_keep_days != 0;
  const std::time_t limite = ahora_s - static_cast<std::time_t>(roll_keep_days) * 86400;
  for (std::size_t i = 0; i < candidatos.size(); ++i) {
    const bool sobra = roll_keep != 0 && i >= roll_keep;
    const bool viejo = por_edad && candidatos[i].mtime < limite;
    if (sobra || viejo) ::unlink(candidatos[i].ruta.c_str());
  }
}

void marcar_compresion(const fs::path& rotado, bool activa) {
  Compresiones& c = compresiones();
  std::lock_guard l(c.cerrojo);
  if (activa) c.en_curso.insert(rotado); else c.en_curso.erase(rotado);
}

bool en_compresion(const fs::path& rotado) {
  Compresiones& c = compresiones();
  std::lock_guard l(c.cerrojo);
  return c.en_curso.count(rotado) != 0;
}

bool comprimir_rotado(const fs::path& rotado) {
  base::Descriptor origen(::open(rotado.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!origen.valido() || ::fstat(origen.get(), &st) != 0) return false;
  const fs::path destino = fs::path(rotado).concat(".gz");
  // Written aside so that a half-written member never carries the final name.
  const fs::path aparte = fs::path(rotado).concat(".gz.part");
  base::Descriptor salida(::open(aparte.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (!salida.valido()) return false;
  bool ok = desinflar(origen.get(), salida.get());
  // The rotated file's times go with it, as gzip(1) keeps them: pruning orders files by them, and
  // a compression that waited its turn must not make an older file look newer.
  const timespec tiempos[2] = {st.st_atim, st.st_mtim};
  if (ok) (void)::futimens(salida.get(), tiempos);
  if (ok && ::close(salida.soltar()) != 0) ok = false;
  if (!ok || ::rename(aparte.c_str(), destino.c_str()) != 0) {
    ::unlink(aparte.c_str());
    return false;
  }
  ::unlink(rotado.c_str());
  return true;
}

}  // namespace keldo_red::acceso
