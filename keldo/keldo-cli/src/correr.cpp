/*
 * Routes a parsed command to the function that carries it out. `correr` visits the variant, the
 * overload for the held type is chosen at compile time, and the handler's result goes back
 * untouched, so reporting an error is left to the caller. Standard output and error are chosen
 * here and passed in as streams, except to `servir`, which gets just its command.
 */
#include "keldo_cli/correr.hpp"

#include <iostream>
#include <type_traits>
#include <variant>

#include "keldo_cli/almacen_kv.hpp"
#include "keldo_cli/arboles.hpp"
#include "keldo_cli/baneos.hpp"
#include "keldo_cli/bench.hpp"
#include "keldo_cli/configuracion.hpp"
#include "keldo_cli/consultas.hpp"
#include "keldo_cli/diff.hpp"
#include "keldo_cli/registro.hpp"
#include "keldo_cli/servir.hpp"

namespace keldo {

namespace {

// `std::visit` needs a callable overload for each alternative of `Cmd`, so a new command type with
// none that accepts it fails to compile.
struct Despacho {
  base::Resultado<void, std::string> operator()(Serve& c) { return servir(c); }
  base::Resultado<void, std::string> operator()(Check& c) { return revisar(c, std::cout, std::cerr); }
  base::Resultado<void, std::string> operator()(Explain& c) { return explicar(c, std::cout); }
  base::Resultado<void, std::string> operator()(Import& c) { return importar_caddyfile(c, std::cout, std::cerr); }
  base::Resultado<void, std::string> operator()(Init& c) { return escribir_ejemplo(c, std::cout); }
  base::Resultado<void, std::string> operator()(Keygen& c) { return crear_clave(c, std::cout); }
  base::Resultado<void, std::string> operator()(Publish& c) { return publicar_dir(c, std::cout); }
  base::Resultado<void, std::string> operator()(History& c) { return listar_historia(c, std::cout); }
  base::Resultado<void, std::string> operator()(Rollback& c) { return volver_atras(c, std::cout); }
  base::Resultado<void, std::string> operator()(Replicate& c) { return replicar_arbol(c, std::cout); }
  base::Resultado<void, std::string> operator()(Gc& c) { return recoger(c, std::cout); }
  // Qualified, as is `bench::correr` below, because plain `correr` in this namespace is the
  // dispatcher itself.
  base::Resultado<void, std::string> operator()(Diff& c) { return diff::correr(c, std::cout); }
  base::Resultado<void, std::string> operator()(Bench& c) { return bench::correr(c, std::cout); }
  base::Resultado<void, std::string> operator()(BanList& c) { return listar_baneos(c, std::cout); }
  base::Resultado<void, std::string> operator()(Log& c) {
    return std::visit(
        [](auto& orden) -> base::Resultado<void, std::string> {
          using Orden = std::decay_t<decltype(orden)>;
          // `orden` is a reference, so its type must be decayed before it can equal `Log::Stats`.
          // The last branch takes whatever alternative remains: a new one with a `file` member
          // would be exported unless it gets its own test.
          if constexpr (std::is_same_v<Orden, Log::Stats>) return registro::estadisticas(orden.file, std::cout);
          else if constexpr (std::is_same_v<Orden, Log::Tail>) return registro::cola(orden.file, orden.n, std::cout);
          else return registro::exportar(orden.file, std::cout);
        },
        c.command);
  }
  base::Resultado<void, std::string> operator()(Ctl& c) { return controlar(c, std::cout); }
  base::Resultado<void, std::string> operator()(Kv& c) { return listar_kv(c, std::cout); }
};

}  // namespace

// `cmd` is held by value, so the mutable references given to the handlers stay valid until the
// visit returns.
base::Resultado<void, std::string> correr(Cmd cmd) { return std::visit(Despacho{}, cmd); }

}  // namespace keldo
