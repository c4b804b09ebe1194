// `diff`: replays the distinct GET requests of an access log against a reference server A and
// a candidate B and reports every request whose answers differ, to check parity before one
// server replaces another. An answer is compared by status, a few headers that change what a
// client does, and a hash of the body; a failed request is compared by its error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo::diff {

struct Visto {
  std::uint16_t codigo = 0;
  // content-type, location, cache-control, content-disposition, x-robots-tag: the first
  // printable value of each present, sorted by name then value.
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string hash;  // the first 16 hex digits of the body's BLAKE3
  bool operator==(const Visto&) const = default;
};

using Resultado = base::Resultado<Visto, std::string>;

// One GET of `objetivo` for `host`, sent to the socket address `direccion` whatever the host
// says, no redirects followed, certificates checked, and given up after `tope`.
Resultado pedir(std::string_view esquema, std::string_view direccion, std::string_view host,
                std::string_view objetivo, std::chrono::milliseconds tope = std::chrono::seconds(30));

// The written form of an outcome: Ok(Visto { … }) or Err("…").
std::string escrito(const Resultado& r);

struct Diferencia {
  std::string pedido;  // host name followed by the target
  Resultado a, b;
};

struct Informe {
  std::vector<Diferencia> diferencias;
  std::uint64_t pedidos = 0;
  std::uint64_t iguales = 0;
};

Informe diferenciar(std::string_view log, std::string_view a, std::string_view b, std::string_view esquema,
                    std::uint64_t max, const std::optional<std::string>& host,
                    std::chrono::milliseconds tope = std::chrono::seconds(30));

base::Resultado<void, std::string> correr(const Diff& cmd, std::ostream& out);

}  // namespace keldo::diff
