// Shared by the access-log tests: a temporary folder, a sample record and running tools.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/prueba.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso::prueba {

struct Carpeta {
  std::filesystem::path ruta;
  Carpeta() {
    char plantilla[] = "/tmp/acceso-XXXXXX";
    ruta = ::mkdtemp(plantilla);
  }
  ~Carpeta() {
    std::error_code ec;
    std::filesystem::remove_all(ruta, ec);
  }
};

// A record with every optional field present; texts point into static storage.
inline Linea completa() {
  Linea l;
  l.ruta = 3;
  l.remoto = {*Ip::leer("203.0.113.77"), 51234};
  l.sitio = "example.org";
  l.proto = "HTTP/2.0";
  l.metodo = "GET";
  l.host = "example.org";
  l.uri = "/docs/index.html?q=1";
  l.terminal = "static";
  l.ts = 1735787045.25;
  l.agente = "Mozilla/5.0 (X11; Linux x86_64)";
  l.referente = "https://example.org/";
  l.tls.emplace("h2", "example.org");
  l.ja4 = "t13d1516h2_8daaf6152771_02713d6af862";
  l.duracion = 0.0125;
  l.tamano = 5120;
  l.tipo = "text/html; charset=utf-8";
  l.destino = "127.0.0.1:9000";
  l.estado = 200;
  l.cliente = *Ip::leer("198.51.100.23");
  return l;
}

// The standard output of a shell command; `codigo` gets its exit status.
inline std::string salida_de(const std::string& orden, int* codigo = nullptr) {
  auto e = ::base::prueba::ejecutar(orden);
  if (codigo) *codigo = e.codigo;
  return std::move(e.salida);
}

inline bool hay_programa(const std::string& nombre) {
  int rc = 0;
  salida_de("command -v " + nombre + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

inline std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls `listo` for up to `segundos`; the writer threads are never joined. The bound is wide:
// rotated files are compressed at the lowest priority, which a machine busy with other tests
// can hold back for many seconds.
inline bool esperar(const std::function<bool()>& listo, int segundos = 60) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  while (std::chrono::steady_clock::now() < fin) {
    if (listo()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return listo();
}

}  // namespace keldo_red::acceso::prueba
