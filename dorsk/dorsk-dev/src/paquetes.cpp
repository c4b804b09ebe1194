// `dorsk-dev paquetes`: the pack store, driven by its crash and damage tests and the benchmark.
//   dorsk-dev paquetes escribir DIR --desde A --hasta B [--flush-cada K]
//   dorsk-dev paquetes verificar DIR --hasta N
//   dorsk-dev paquetes leer DIR KEYHEX
//   dorsk-dev paquetes cargar DIR --largo L     (standard input in pieces of L bytes, keyed by BLAKE3)
//   dorsk-dev paquetes volcar DIR               (every value, in key order, to standard output)
// Record i has the key BLAKE3("i") and a value of 1 to 4096 bytes made from i. `cargar` and
// `volcar` serve the benchmark against git.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "dorsk_dev/ordenes.hpp"
#include "dorsk_store/paquetes/paquetes.hpp"

namespace {

using dorsk_store::paquetes::Clave;
using dorsk_store::paquetes::Paquetes;

Clave clave_de(std::uint64_t i) { return base::blake3::hash(base::vista(std::to_string(i))); }

// Mostly compressible: the number repeated, with a byte of its hash every 64 bytes.
base::Bytes valor_de(std::uint64_t i) {
  const Clave h = clave_de(i);
  const std::size_t largo = 1 + (std::size_t(h[0]) << 8 | h[1]) % 4096;
  const std::string n = std::to_string(i) + " ";
  base::Bytes v(largo);
  for (std::size_t k = 0; k < largo; ++k) v[k] = k % 64 == 63 ? h[(k / 64) % 32] : std::uint8_t(n[k % n.size()]);
  return v;
}

int uso() {
  std::fputs(
      "uso: dorsk-dev paquetes escribir DIR --desde A --hasta B [--flush-cada K]\n"
      "     dorsk-dev paquetes verificar DIR --hasta N\n"
      "     dorsk-dev paquetes leer DIR KEYHEX\n"
      "     dorsk-dev paquetes cargar DIR --largo L\n"
      "     dorsk-dev paquetes volcar DIR\n",
      stderr);
  return 2;
}

std::optional<std::uint64_t> numero(const std::vector<std::string>& args, const std::string& opcion) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != opcion) continue;
    try {
      std::size_t fin = 0;
      const std::uint64_t v = std::stoull(args[i + 1], &fin);
      if (fin == args[i + 1].size()) return v;
    } catch (...) {
    }
    return std::nullopt;
  }
  return std::nullopt;
}

template <class E>
int fallar(const E& e) {
  std::cerr << "dorsk-dev: " << dorsk_store::paquetes::mensaje(e) << "\n";
  return 1;
}

int escribir(const std::string& dir, const std::vector<std::string>& args) {
  const auto desde = numero(args, "--desde"), hasta = numero(args, "--hasta");
  const std::uint64_t cada = numero(args, "--flush-cada").value_or(100);
  if (!desde || !hasta || cada == 0) return uso();
  auto p = Paquetes::abrir(dir);
  if (!p) return fallar(p.error());
  for (std::uint64_t i = *desde; i < *hasta; ++i) {
    if (auto r = (*p)->escribir(clave_de(i), valor_de(i)); !r) return fallar(r.error());
    if ((i + 1 - *desde) % cada == 0 || i + 1 == *hasta) {
      if (auto r = (*p)->bajar_a_disco(); !r) return fallar(r.error());
      // Unbuffered: a reader that kills us must see every line we got to print.
      const std::string linea = "flushed " + std::to_string(i + 1) + "\n";
      if (::write(STDOUT_FILENO, linea.data(), linea.size()) < 0) return 1;
    }
  }
  return 0;
}

int verificar(const std::string& dir, const std::vector<std::string>& args) {
  const auto hasta = numero(args, "--hasta");
  if (!hasta) return uso();
  auto p = Paquetes::abrir(dir);
  if (!p) return fallar(p.error());
  const auto& inf = (*p)->informe();
  std::cout << "informe paquetes_abiertos=" << inf.paquetes_abiertos << " filas=" << inf.filas
            << " cortados=" << inf.cortados << " rehechos=" << inf.rehechos << " saltos=" << inf.saltos
            << " releidos=" << inf.releidos << "\n";
  for (std::uint64_t i = 0; i < *hasta; ++i) {
    auto v = (*p)->leer_hondo(clave_de(i));
    if (!v) {
      std::cout << "registro " << i << ": " << dorsk_store::paquetes::mensaje(v.error()) << "\n";
      return 1;
    }
    if (!*v) {
      std::cout << "registro " << i << ": falta\n";
      return 1;
    }
    if (**v != valor_de(i)) {
      std::cout << "registro " << i << ": valor distinto\n";
      return 1;
    }
  }
  std::cout << "ok " << *hasta << "\n";
  return 0;
}

int leer(const std::string& dir, const std::string& clave_hex) {
  auto bytes = base::desde_hex(clave_hex);
  if (!bytes || bytes->size() != 32) {
    std::cerr << "dorsk-dev: la clave debe tener 64 cifras hexadecimales\n";
    return 2;
  }
  Clave k;
  std::memcpy(k.data(), bytes->data(), 32);
  auto p = Paquetes::abrir(dir);
  if (!p) return fallar(p.error());
  auto v = (*p)->leer_hondo(k);
  if (!v) return fallar(v.error());
  if (!*v) {
    std::cerr << "dorsk-dev: no está\n";
    return 1;
  }
  std::fwrite((*v)->data(), 1, (*v)->size(), stdout);
  return 0;
}

int cargar(const std::string& dir, const std::vector<std::string>& args) {
  const auto largo = numero(args, "--largo");
  if (!largo || *largo == 0 || *largo > (1u << 30)) return uso();
  auto p = Paquetes::abrir(dir);
  if (!p) return fallar(p.error());
  base::Bytes pieza(*largo);
  std::uint64_t cargados = 0;
  for (;;) {
    const std::size_t n = std::fread(pieza.data(), 1, pieza.size(), stdin);
    if (n == 0) break;
    const base::VistaBytes v(pieza.data(), n);
    if (auto r = (*p)->escribir(base::blake3::hash(v), v); !r) return fallar(r.error());
    ++cargados;
  }
  if (auto r = (*p)->bajar_a_disco(); !r) return fallar(r.error());
  std::cout << "cargados " << cargados << "\n";
  return 0;
}

int volcar(const std::string& dir) {
  auto p = Paquetes::abrir(dir);
  if (!p) return fallar(p.error());
  std::optional<Clave> desde;
  for (;;) {
    const auto claves = (*p)->claves_desde(desde, 1000);
    for (const Clave& k : claves) {
      auto v = (*p)->leer_hondo(k);
      if (!v) return fallar(v.error());
      if (*v && std::fwrite((*v)->data(), 1, (*v)->size(), stdout) != (*v)->size()) return 1;
    }
    if (claves.size() < 1000) return 0;
    desde = claves.back();
  }
}

}  // namespace

namespace dorsk_dev {

int paquetes(const std::vector<std::string>& args) {
  if (args.size() < 2) return uso();
  const std::string& orden = args[0];
  const std::string& dir = args[1];
  const std::vector<std::string> resto(args.begin() + 2, args.end());
  if (orden == "escribir") return escribir(dir, resto);
  if (orden == "verificar") return verificar(dir, resto);
  if (orden == "leer" && resto.size() == 1) return leer(dir, resto[0]);
  if (orden == "cargar") return cargar(dir, resto);
  if (orden == "volcar" && resto.empty()) return volcar(dir);
  return uso();
}

}  // namespace dorsk_dev
