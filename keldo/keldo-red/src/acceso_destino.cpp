#include "acceso_destino.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "acceso_archivos.hpp"

namespace keldo_red::acceso {
namespace {

using Reloj = Cola<Elemento>::Reloj;
using Toma = Cola<Elemento>::Toma;

constexpr std::size_t kFilasPorTramo = 4096;
constexpr auto kEsperaTramo = std::chrono::seconds(1);
// Uncompressed size at which a frame is closed: even incompressible, its zstd payload stays
// far below what readers accept.
constexpr std::size_t kPesoMaximo = std::size_t{64} << 20;

std::uint64_t umbral_de(const Ajustes& a) {
  const std::uint64_t mb = std::max<std::uint64_t>(a.roll_mb, 1);
  return mb > (~std::uint64_t{0} >> 20) ? ~std::uint64_t{0} : mb << 20;
}

class Hilo {
 public:
  Hilo(std::shared_ptr<Compartido> c, base::Descriptor fd, Ajustes a)
      : c_(std::move(c)), fd_(std::move(fd)), a_(std::move(a)) {}

  void correr() {
    struct stat st;
    tamano_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    version_ = c_->version.load();
    for (;;) {
      std::optional<Reloj::time_point> hasta;
      if (filas() > 0) hasta = primera_ + kEsperaTramo;
      Elemento e;
      const Toma toma = c_->cola.tomar(e, hasta);
      // New settings come before anything their writer queued.
      if (c_->version.load() != version_) tomar_ajustes();
      if (toma == Toma::Cerrada) {
        if (filas() > 0) cerrar_tramo();
        return;
      }
      if (toma == Toma::Dato) tratar(e);
      if (filas() > 0 && Reloj::now() >= primera_ + kEsperaTramo) cerrar_tramo();
    }
  }

 private:
  std::size_t filas() const { return armador_ ? armador_->filas() : 0; }

  // Records are written in the file's current format. After a change of format, a row still
  // queued by the previous writer becomes a JSON line; a JSON line cannot become a row and is
  // dropped.
  void tratar(Elemento& e) {
    if (auto* linea = std::get_if<std::string>(&e)) {
      if (a_.formato == Formato::Binary) return;
      escribir(*linea, true);
      return;
    }
    const auto& fila = *std::get<std::unique_ptr<tramos::LineaPropia>>(e);
    if (a_.formato == Formato::Binary) {
      agregar(fila);
      return;
    }
    std::string texto = json_de(fila.linea(), a_.ip);
    texto.push_back('\n');
    escribir(texto, true);
  }

  void agregar(const tramos::LineaPropia& fila) {
    if (!armador_) armador_.emplace(a_.ip);
    if (filas() > 0 && armador_->peso() + fila.peso() > kPesoMaximo) cerrar_tramo();
    if (filas() == 0) primera_ = Reloj::now();
    armador_->agregar(fila.linea());
    if (filas() >= kFilasPorTramo || armador_->peso() >= kPesoMaximo) cerrar_tramo();
  }

  void cerrar_tramo() {
    auto bytes = armador_->cerrar();
    // A frame that cannot be closed is lost; the next one starts clean.
    if (bytes) escribir(base::como_texto(*bytes), false);
  }

  // Write errors are ignored record by record, but the size still grows so a failing log
  // keeps its rotation schedule.
  void escribir(std::string_view datos, bool comprimir) {
    escribir_todo(fd_.get(), datos);
    tamano_ += datos.size();
    if (tamano_ >= umbral_de(a_)) rotar(comprimir);
  }

  void rotar(bool comprimir) {
    auto nuevo = rotar_archivo(a_.archivo, a_.roll_keep, a_.roll_keep_days, comprimir, rotacion_);
    if (!nuevo) return;
    fd_ = std::move(*nuevo);
    tamano_ = 0;
  }

  void tomar_ajustes() {
    Ajustes nuevos;
    {
      std::lock_guard l(c_->cerrojo);
      nuevos = c_->ajustes;
      version_ = c_->version.load();
    }
    const bool otro_formato = nuevos.formato != a_.formato;
    if (armador_ && (otro_formato || nuevos.ip != a_.ip)) {
      if (filas() > 0) cerrar_tramo();
      armador_.reset();
    }
    const bool era_json = a_.formato == Formato::Json;
    a_ = std::move(nuevos);
    // Each file holds one format: a change of format starts a fresh file.
    if (otro_formato && tamano_ > 0) rotar(era_json);
  }

  std::shared_ptr<Compartido> c_;
  base::Descriptor fd_;
  Ajustes a_;
  std::uint64_t version_ = 0;
  std::uint64_t tamano_ = 0;
  Rotacion rotacion_;
  std::optional<tramos::Armador> armador_;
  Reloj::time_point primera_;
};

}  // namespace

base::Resultado<std::shared_ptr<Destino>, base::ErrorSistema> Destino::abrir(const Ajustes& ajustes) {
  if (auto r = crear_carpetas(ajustes.archivo.parent_path()); !r) return base::fallo(std::move(r).error());
  auto fd = abrir_para_anadir(ajustes.archivo);
  if (!fd) return base::fallo(std::move(fd).error());
  auto compartido = std::make_shared<Compartido>();
  compartido->ajustes = ajustes;
  try {
    std::thread([compartido, fd = std::move(*fd), ajustes]() mutable {
      // Thread names are cut to 15 bytes by the kernel.
      const std::string nombre = ("keldo-registro-" + ajustes.nombre).substr(0, 15);
      ::pthread_setname_np(::pthread_self(), nombre.c_str());
      Hilo(std::move(compartido), std::move(fd), std::move(ajustes)).correr();
    }).detach();
  } catch (const std::system_error& e) {
    return base::fallo(base::ErrorSistema{"iniciar hilo", ajustes.archivo, e.code().value()});
  }
  return std::shared_ptr<Destino>(new Destino(std::move(compartido)));
}

void Destino::ajustar(const Ajustes& ajustes) {
  {
    std::lock_guard l(compartido_->cerrojo);
    compartido_->ajustes = ajustes;
    compartido_->version.fetch_add(1);
  }
  compartido_->cola.despertar();
}

}  // namespace keldo_red::acceso
