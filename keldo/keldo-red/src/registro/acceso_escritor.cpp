/*
 * Turns each request record into a queue element for the thread that owns the log file, and makes
 * writers of the same file share that thread. Opening goes through a map keyed by the normalized
 * path, which finds a running destination, takes back one that is still draining, or starts a new
 * one. Writing builds the record in the format now in force and counts it as lost if the queue
 * refuses it.
 */
#include <system_error>

#include "acceso_destino.hpp"
#include "acceso_json.hpp"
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
  // Resolves symbolic links in the part of the path that exists, so a log file not yet created
  // still gets a key.
  fs::path canonica = fs::weakly_canonical(completa, ec);
  return ec ? completa.lexically_normal() : canonica;
}

}  // namespace

// Copies of a writer share one core, so the settings are retired only when the last copy goes;
// `destino` is still alive while this body runs.
Escritor::Nucleo::~Nucleo() { destino->retirar(perfil); }

base::Resultado<Escritor, base::ErrorSistema> Escritor::abrir(const Ajustes& ajustes) {
  auto abierto = Destino::abrir(ajustes);
  if (!abierto) return base::fallo(std::move(abierto).error());
  return Escritor(std::make_shared<Nucleo>(std::move(abierto->first), abierto->second));
}

std::uint64_t Escritor::perdidas() const { return nucleo_->perfil->perdidas.load(std::memory_order_relaxed); }
const Ajustes& Escritor::ajustes() const { return nucleo_->perfil->ajustes; }
std::size_t Escritor::en_cola() const { return nucleo_->destino->en_cola(); }

void Escritor::escribir(const Linea& linea) const {
  Perfil* perfil = nucleo_->perfil;
  bool puesto;
  if (nucleo_->destino->formato_para(*perfil) == Formato::Json) {
    // Line and line feed travel together, so a write never splits a record.
    const std::string_view texto = json_temporal(linea, perfil->ajustes.ip, "\n");
    puesto = nucleo_->destino->poner(Elemento{Texto{texto.size()}, perfil}, texto);
  } else {
    puesto = nucleo_->destino->poner(
        Elemento{std::make_unique<tramos::LineaPropia>(tramos::LineaPropia::de(linea)), perfil});
  }
  if (!puesto) perfil->perdidas.fetch_add(1, std::memory_order_relaxed);
}

base::Resultado<Escritor, base::ErrorSistema> Registros::abrir(const Ajustes& ajustes, const Escritor* anterior) {
  // Unchanged settings share the previous writer's core, so its lost-record count carries on.
  if (anterior && anterior->ajustes() == ajustes) {
    anterior->nucleo_->destino->revisar();
    return *anterior;
  }
  const fs::path clave = clave_de(ajustes.archivo);
  // Held until the map is updated, so two openings of one path cannot start two threads; `retomar`
  // may wait under it for seconds.
  std::lock_guard l(cerrojo_);
  std::erase_if(destinos_, [](const auto& par) { return par.second.hilo.expired(); });
  if (auto it = destinos_.find(clave); it != destinos_.end()) {
    auto destino = it->second.destino.lock();
    if (!destino) destino = Destino::retomar(it->second.hilo);
    if (destino) {
      // Renewed because the old reference had expired if the thread was taken back by `retomar`.
      it->second.destino = destino;
      destino->revisar();
      Perfil* perfil = destino->registrar(ajustes);
      return Escritor(std::make_shared<Escritor::Nucleo>(std::move(destino), perfil));
    }
  }
  auto nuevo = Escritor::abrir(ajustes);
  if (!nuevo) return nuevo;
  destinos_[clave] = {nuevo->nucleo_->destino, nuevo->nucleo_->destino->hilo()};
  return nuevo;
}

}  // namespace keldo_red::acceso
