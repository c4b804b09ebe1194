// The WebAssembly engine behind function calls: Debian's wabt interpreter, each module metered
// when compiled (medidor.hpp), its memories capped at 512 pages (32 MiB) and its tables at
// 1,048,576 elements in all, so a grow past either fails inside the module (-1) instead of
// trapping. A compiled module is read-only and shared
// by concurrent calls; every call gets a store and an instance of its own.
//
// C++17 on purpose: wabt's interpreter headers do not build as C++20 with GCC 12, so only the
// sources behind this header see them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldo_funcion::motor {

struct Modulo;

// The module's bytes validated, metered and loaded; or the interpreter's error text.
std::shared_ptr<const Modulo> compilar(const std::vector<uint8_t>& wasm, std::string& error);

enum class Tipo : uint8_t { I32, I64 };

// The calling instance's memory as it stands during one host call (a grow moves it).
// `movidos` counts the bytes the host call reads, writes or copies for the module: the call
// pays them as fuel when it returns (8 bytes a unit, as bulk operations do), and a call left
// without fuel ends there.
struct Memoria {
  uint8_t* datos = nullptr;
  uint64_t largo = 0;
  uint64_t* movidos = nullptr;
};

// One function of the host module "keldo". Arguments and results are raw bits, an i32 in the
// low 32 bits.
struct Anfitriona {
  std::string nombre;
  std::vector<Tipo> parametros, resultados;
  std::function<void(Memoria, const uint64_t* argumentos, uint64_t* resultados)> hacer;
};

struct Final {
  enum class Clase : uint8_t {
    Bien,            // `respuesta` holds the reply span
    NoInstancia,     // instantiation or start failed: `error`
    SinExportes,     // memory, keldo_alloc or keldo_atender missing or mistyped
    SinCombustible,  // the fuel ran out
    Fallo,           // another trap, or the request could not be written: `error`
    Afuera,          // the reply span lies outside the memory
    Frenada,         // a brake stopped it (the server stops)
  };
  Clase clase = Clase::Bien;
  std::string error;
  std::vector<uint8_t> respuesta;
};

// Stops calls from another thread. Each running call shows its fuel here; `frenar` drains it,
// so a call ends at its next charge (a loop head, a function entry, a bulk operation), and a
// call that starts afterwards ends before any guest code runs. The fuel is written from the
// braking thread while the call reads it (an aligned 64-bit store, seen whole), and written
// again until the calls are gone, since a charge in flight may write its old value back.
class Freno {
 public:
  Freno();
  ~Freno();
  void frenar();
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One call: instantiates with `anfitrionas` as the only imports it may take, runs the start
// function, passes `pedido` through keldo_alloc into keldo_atender and copies the reply out.
Final correr(const Modulo& modulo, uint64_t combustible, const std::vector<Anfitriona>& anfitrionas,
             const std::vector<uint8_t>& pedido, const Freno& freno);

}  // namespace keldo_funcion::motor
