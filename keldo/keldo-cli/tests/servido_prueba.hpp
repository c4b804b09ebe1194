// A stand-in for the running server: a validated configuration read from a folder, a version
// counter, reloads validated like the real ones, worlds on the local disk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keldo_cli/control.hpp"
#include "keldo_core/validar.hpp"
#include "keldo_red/disco.hpp"

namespace keldo::prueba {

class VistaFija final : public control::Vista {
 public:
  VistaFija(keldo_core::modelo::Config c, uint64_t v) : config_(std::move(c)), version_(v) {}
  const keldo_core::modelo::Config& config() const override { return config_; }
  uint64_t version() const override { return version_; }
  uint64_t lineas_perdidas() const override { return 7; }
  std::unique_ptr<keldo_core::marcha::Mundo> mundo() const override {
    return std::make_unique<keldo_red::disco::MundoDisco>(nullptr);
  }

 private:
  keldo_core::modelo::Config config_;
  uint64_t version_;
};

class ServidoFalso final : public control::Servido {
 public:
  std::shared_ptr<const control::Vista> vista() const override { return actual; }
  std::vector<std::string> escuchas() const override { return {"127.0.0.1:8080", "[::1]:8080"}; }
  base::Resultado<uint64_t, std::vector<std::string>> recargar(const keldo_core::modelo::Config& c) override {
    uint64_t version = ++ultima;
    auto valida = keldo_core::validar::validar(c);
    if (!valida) {
      std::vector<std::string> textos;
      for (const auto& p : valida.error()) textos.push_back(keldo_core::validar::mensaje(p));
      return base::fallo(textos);
    }
    actual = std::make_shared<VistaFija>(*valida, version);
    return version;
  }

  std::shared_ptr<const control::Vista> actual;
  uint64_t ultima = 0;
};

// A control over the configuration file `ruta`, loaded once as version 1.
inline std::shared_ptr<control::Control> control_de(const std::filesystem::path& ruta) {
  auto servido = std::make_shared<ServidoFalso>();
  auto leida = control::leer_config(ruta);
  if (leida) (void)servido->recargar(*leida);
  auto c = std::make_shared<control::Control>();
  c->ruta_config = ruta;
  c->servidor = servido;
  return c;
}

}  // namespace keldo::prueba
