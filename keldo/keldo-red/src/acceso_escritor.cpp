/*
 * Turns each record into an element for a destination's queue, as a finished JSON line or as an
 * owned copy for the other formats, and hands out writers so that one file path shares one
 * destination. A writer is a handle on a core that joins the destination, the settings and the
 * count of lost records. The registry's entries can expire, so it keeps no core alive by itself.
 */
#include <system_error>

#include "acceso_destino.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::acceso {
namespace fs = std::filesystem;

namespace {

// The same file however the configuration spells its path.
fs::path clave_de(const fs::path& archivo) {
  std::error_code ec;
  fs::path completa = fs::absolute(archivo, ec);
  if (ec) return archivo.lexically_normal();
  fs::path canonica = fs::weakly_canonical(completa, ec);
  return ec ? completa.lexically_normal() : canonica;
}

}  // namespace

base::Resultado<Escritor, base::ErrorSistema> Escritor::abrir(const Ajustes& ajustes) {
  auto destino = Destino::abrir(ajustes);
  if (!destino) return base::fallo(std::move(destino).error());
  auto nucleo = std::make_shared<Nucleo>();
  nucleo->destino = std::move(*destino);
  nucleo->ajustes = ajustes;
  return Escritor(std::move(nucleo));
}

std::size_t Escritor::en_cola() const { return nucleo_->destino->en_cola(); }

void Escritor::escribir(const Linea& linea) const {
  Elemento e;
  if (nucleo_->ajustes.formato == Formato::Json) {
    std::string texto;
    texto.reserve(1024);
    json_en(texto, linea, nucleo_->ajustes.ip);
    // Line and line feed leave in one write, so concurrent appenders never split a record.
    texto.push_back('\n');
    e.emplace<std::string>(std::move(texto));
  } else {
    e.emplace<std::unique_ptr<tramos::LineaPropia>>(
        std::make_unique<tramos::LineaPropia>(tramos::LineaPropia::de(linea)));
  }
  // A refused element only raises the loss count; the caller is not told.
  if (!nucleo_->destino->poner(std::move(e))) nucleo_->perdidas.fetch_add(1, std::memory_order_relaxed);
}

base::Resultado<Escritor, base::ErrorSistema> Registros::abrir(const Ajustes& ajustes) {
  const fs::path clave = clave_de(ajustes.archivo);
  // Held through the open below too, so two callers cannot both miss the path and open it twice.
  std::lock_guard l(cerrojo_);
  std::erase_if(escritores_, [](const auto& par) { return par.second.expired(); });
  if (auto it = escritores_.find(clave); it != escritores_.end()) {
    if (auto previo = it->second.lock()) {
      if (previo->ajustes == ajustes) return Escritor(std::move(previo));
      // Same path, new settings: the destination is adjusted and shared, while a new core carries
      // the settings, so writers handed out earlier keep their own format and privacy.
      previo->destino->ajustar(ajustes);
      auto nucleo = std::make_shared<Escritor::Nucleo>();
      nucleo->destino = previo->destino;
      nucleo->ajustes = ajustes;
      it->second = nucleo;
      return Escritor(std::move(nucleo));
    }
  }
  auto nuevo = Escritor::abrir(ajustes);
  if (!nuevo) return nuevo;
  escritores_[clave] = nuevo->nucleo_;
  return nuevo;
}

}  // namespace keldo_red::acceso
