#include "acceso_destino.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "acceso_archivos.hpp"
#include "acceso_hilos.hpp"
#include "acceso_json.hpp"

namespace keldo_red::acceso {
namespace {

using Reloj = Cola<Elemento>::Reloj;
using Toma = Cola<Elemento>::Toma;

constexpr std::size_t kFilasPorTramo = 4096;
constexpr auto kEsperaTramo = std::chrono::seconds(1);
// Uncompressed size at which a frame is closed: even incompressible, its zstd payload stays
// far below what readers accept.
constexpr std::size_t kPesoMaximo = std::size_t{64} << 20;
// The frame's last row may come on top of that; readers take up to `kCrudoMaximo`.
static_assert(kPesoMaximo <= tramos::kCrudoMaximo / 2);
// Lines made here (rows turned into JSON) gathered into one write: large enough to cost few
// system calls, small enough to stay in cache.
constexpr std::size_t kLoteMaximo = std::size_t{256} << 10;
// How often the thread looks whether its file was moved or deleted from outside, and how long
// it waits before trying a failed rotation again.
constexpr auto kRevision = std::chrono::seconds(1);

std::uint64_t umbral_de(const Ajustes& a) {
  const std::uint64_t mb = std::max<std::uint64_t>(a.roll_mb, 1);
  return mb > (~std::uint64_t{0} >> 20) ? ~std::uint64_t{0} : mb << 20;
}

std::uint64_t vigente_de(const Perfil& p) { return p.numero * 2 + (p.ajustes.formato == Formato::Binary ? 1 : 0); }

class Hilo {
 public:
  Hilo(std::shared_ptr<Compartido> c, base::Descriptor fd, Perfil* primero)
      : c_(std::move(c)), fd_(std::move(fd)), actual_(primero) {}

  void correr() {
    struct stat st;
    tamano_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    for (;;) {
      // Between lots the file is looked at now and then, and the lines taken from the last lot
      // go out before its buffer is reused.
      if (c_->cola.agotado()) {
        if (const auto ahora = Reloj::now(); ahora >= proxima_revision_) {
          proxima_revision_ = ahora + kRevision;
          reabrir_si_movido();
        }
        volcar();
      }
      std::optional<Reloj::time_point> hasta;
      if (filas() > 0) hasta = primera_ + kEsperaTramo;
      Elemento e;
      const Toma toma = c_->cola.tomar(e, hasta);
      if (c_->revisar.load(std::memory_order_relaxed) && c_->revisar.exchange(false)) reabrir_si_movido();
      if (toma == Toma::Dato) {
        tratar(e);
        if (c_->hay_retirados.load(std::memory_order_acquire) && c_->cola.ocupados() == 0) liberar_retirados();
      }
      if (toma == Toma::Cerrada) {
        volcar();
        if (filas() > 0) cerrar_tramo();
        return;
      }
      if (filas() > 0 && Reloj::now() >= primera_ + kEsperaTramo) cerrar_tramo();
    }
  }

 private:
  const Ajustes& a() const { return actual_->ajustes; }
  std::size_t filas() const { return armador_ ? armador_->filas() : 0; }

  // Records are written in the file's current format. A row an older writer queued before a
  // change of format becomes a JSON line; a JSON line cannot become a row and counts as lost,
  // on the writer that changed the format: the one the current serving state reports.
  void tratar(Elemento& e) {
    if (e.perfil->numero > actual_->numero) tomar_ajustes(e.perfil);
    if (const auto* texto = std::get_if<Texto>(&e.dato)) {
      const std::string_view linea = c_->cola.bytes(texto->largo);
      if (a().formato == Formato::Binary) {
        actual_->perdidas.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      anadir_de_cola(linea);
      return;
    }
    const auto& fila = *std::get<std::unique_ptr<tramos::LineaPropia>>(e.dato);
    if (a().formato == Formato::Binary) {
      agregar(fila);
      return;
    }
    anadir_propia(json_temporal(fila.linea(), a().ip, "\n"));
  }

  // Lines are written from the queue's own buffer, where consecutive ones lie side by side, so
  // a busy log copies no line on its way to the file.
  void anadir_de_cola(std::string_view linea) {
    if (!lote_.empty() || (!tramo_.empty() && tramo_.data() + tramo_.size() != linea.data())) volcar();
    tramo_ = tramo_.empty() ? linea : std::string_view(tramo_.data(), tramo_.size() + linea.size());
    crecer(linea.size());
  }

  // A line made here (a row turned into JSON) is kept until written.
  void anadir_propia(std::string_view linea) {
    if (!tramo_.empty() || lote_.size() + linea.size() > kLoteMaximo) volcar();
    lote_.append(linea);
    crecer(linea.size());
  }

  // The line that reaches the rotation size leaves at once, so a rotated file ends with it.
  void crecer(std::size_t n) {
    tamano_ += n;
    if (tamano_ >= umbral_de(a()) && Reloj::now() >= proximo_intento_) {
      volcar();
      rotar(true);
    }
  }

  // Lines not yet written, oldest first: at most one of the two holds any.
  void volcar() {
    if (!tramo_.empty()) escribir_registros(fd_.get(), std::exchange(tramo_, {}), true);
    if (!lote_.empty()) {
      escribir_registros(fd_.get(), lote_, true);
      lote_.clear();
    }
  }

  void agregar(const tramos::LineaPropia& fila) {
    if (!armador_) armador_.emplace(a().ip);
    if (filas() > 0 && armador_->peso() + fila.peso() > kPesoMaximo) cerrar_tramo();
    if (filas() == 0) primera_ = Reloj::now();
    armador_->agregar(fila.linea());
    if (filas() >= kFilasPorTramo || armador_->peso() >= kPesoMaximo) cerrar_tramo();
  }

  // Write errors are ignored frame by frame, but the size still grows so a failing log keeps
  // its rotation schedule. A frame that cannot be closed is lost; the next one starts clean.
  void cerrar_tramo() {
    auto bytes = armador_->cerrar();
    if (!bytes) return;
    const std::string_view datos = base::como_texto(*bytes);
    escribir_registros(fd_.get(), datos, false);
    tamano_ += datos.size();
    if (tamano_ >= umbral_de(a())) rotar(false);
  }

  // A rotation that failed waits before the next attempt instead of retrying on every record.
  void rotar(bool comprimir) {
    const auto ahora = Reloj::now();
    if (ahora < proximo_intento_) return;
    // A file moved away from outside is the mover's now: writing goes on in a fresh one.
    if (reabrir_si_movido()) return;
    auto nuevo = rotar_archivo(a().archivo, a().roll_keep, a().roll_keep_days, comprimir, rotacion_);
    if (!nuevo) {
      proximo_intento_ = ahora + kRevision;
      return;
    }
    fd_ = std::move(*nuevo);
    tamano_ = 0;
  }

  // When the open file is no longer the one at the configured path (renamed or deleted from
  // outside, as logrotate without copytruncate does), opens the path again, creating it. A
  // rotation halfway through reopens the path itself.
  bool reabrir_si_movido() {
    if (rotacion_.renombrado) return false;
    struct stat abierto, en_ruta;
    if (::fstat(fd_.get(), &abierto) != 0) return false;
    const bool movido = abierto.st_nlink == 0 ||
                        (::stat(a().archivo.c_str(), &en_ruta) != 0
                             ? errno == ENOENT
                             : en_ruta.st_dev != abierto.st_dev || en_ruta.st_ino != abierto.st_ino);
    if (!movido) return false;
    if (!crear_carpetas(a().archivo.parent_path())) return false;
    auto nuevo = abrir_para_anadir(a().archivo);
    if (!nuevo) return false;
    // Lines gathered and not yet written go to the new file, with the records after them.
    fd_ = std::move(*nuevo);
    tamano_ = (::fstat(fd_.get(), &abierto) == 0 ? static_cast<std::uint64_t>(abierto.st_size) : 0) + lote_.size() +
              tramo_.size();
    proximo_intento_ = {};
    return true;
  }

  void tomar_ajustes(Perfil* nuevo) {
    volcar();
    const Ajustes& nuevos = nuevo->ajustes;
    const bool otro_formato = nuevos.formato != a().formato;
    if (armador_ && (otro_formato || nuevos.ip != a().ip)) {
      if (filas() > 0) cerrar_tramo();
      armador_.reset();
    }
    const bool era_json = a().formato == Formato::Json;
    actual_ = nuevo;
    c_->vigente.store(vigente_de(*nuevo), std::memory_order_release);
    // Each file holds one format: a change of format starts a fresh file.
    if (otro_formato && tamano_ > 0) rotar(era_json);
  }

  // Frees the settings of writers that are gone once none of their records can still be
  // queued: they were all put before the writer went, so a queue seen empty after that holds
  // none of them.
  void liberar_retirados() {
    std::lock_guard l(c_->cerrojo);
    c_->hay_retirados.store(false, std::memory_order_relaxed);
    std::vector<Perfil*> retirados;
    for (const auto& p : c_->perfiles)
      if (p.get() != actual_ && !p->vivo.load(std::memory_order_acquire)) retirados.push_back(p.get());
    if (retirados.empty()) return;
    if (c_->cola.ocupados() != 0) {
      c_->hay_retirados.store(true, std::memory_order_relaxed);
      return;
    }
    std::erase_if(c_->perfiles, [&](const auto& p) {
      return std::find(retirados.begin(), retirados.end(), p.get()) != retirados.end();
    });
  }

  std::shared_ptr<Compartido> c_;
  base::Descriptor fd_;
  Perfil* actual_;
  std::uint64_t tamano_ = 0;
  std::string_view tramo_;  // in the queue's current lot
  std::string lote_;
  Rotacion rotacion_;
  Reloj::time_point proxima_revision_ = Reloj::now() + kRevision;
  Reloj::time_point proximo_intento_;
  std::optional<tramos::Armador> armador_;
  Reloj::time_point primera_;
};

}  // namespace

base::Resultado<std::pair<std::shared_ptr<Destino>, Perfil*>, base::ErrorSistema> Destino::abrir(
    const Ajustes& ajustes) {
  if (auto r = crear_carpetas(ajustes.archivo.parent_path()); !r) return base::fallo(std::move(r).error());
  auto fd = abrir_para_anadir(ajustes.archivo);
  if (!fd) return base::fallo(std::move(fd).error());
  auto compartido = std::make_shared<Compartido>();
  Perfil* primero = compartido->perfiles.emplace_back(std::make_unique<Perfil>(ajustes, 0)).get();
  compartido->vigente.store(vigente_de(*primero));
  hilo_empieza();
  try {
    std::thread([compartido, fd = std::move(*fd), primero, nombre = ajustes.nombre]() mutable {
      // Thread names are cut to 15 bytes by the kernel.
      const std::string hilo = ("keldo-registro-" + nombre).substr(0, 15);
      ::pthread_setname_np(::pthread_self(), hilo.c_str());
      como_lote();
      Hilo(std::move(compartido), std::move(fd), primero).correr();  // the file is closed here
      hilo_termina();
    }).detach();
  } catch (const std::system_error& e) {
    hilo_termina();
    return base::fallo(base::ErrorSistema{"iniciar hilo", ajustes.archivo, e.code().value()});
  }
  return std::pair{std::shared_ptr<Destino>(new Destino(std::move(compartido))), primero};
}

std::shared_ptr<Destino> Destino::retomar(const std::weak_ptr<Compartido>& hilo) {
  if (auto compartido = hilo.lock(); compartido && compartido->cola.reabrir())
    return std::shared_ptr<Destino>(new Destino(std::move(compartido)));
  // Too late: the thread has taken its last record and only writes it out before it ends.
  // Waiting for that keeps its writes apart from a new thread's rotations; a thread stuck on
  // its file is not waited for long.
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!hilo.expired() && std::chrono::steady_clock::now() < hasta)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nullptr;
}

Perfil* Destino::registrar(const Ajustes& ajustes) {
  std::lock_guard l(compartido_->cerrojo);
  return compartido_->perfiles.emplace_back(std::make_unique<Perfil>(ajustes, ++compartido_->numeros)).get();
}

void Destino::retirar(Perfil* perfil) {
  perfil->vivo.store(false, std::memory_order_release);
  compartido_->hay_retirados.store(true, std::memory_order_release);
}

Formato Destino::formato_para(const Perfil& perfil) const {
  const std::uint64_t vigente = compartido_->vigente.load(std::memory_order_acquire);
  if (perfil.numero >= vigente / 2) return perfil.ajustes.formato;
  return vigente % 2 == 1 ? Formato::Binary : Formato::Json;
}

}  // namespace keldo_red::acceso
