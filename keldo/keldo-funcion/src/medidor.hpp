// Fuel for the wabt interpreter, which runs a call unbounded: the module is rewritten before it
// is loaded. A new mutable i64 global holds the call's fuel; every function entry and every
// loop head subtracts what its body costs (one unit per instruction, nested loops aside, which
// pay at their own head; a function entry also one unit per declared local, which the
// interpreter zeroes there), every bulk memory or table operation subtracts its length (8 bytes
// or one element a unit), and traps when the fuel drops below zero, so a trap with a negative global is
// exhaustion and any other trap is the module's own. The start function is taken out of the
// module so the caller can set the fuel before any guest code runs.
//
// C++17: included by the sources that build against wabt's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldo_funcion::medidor {

// Bytes of memory that one unit of fuel moves: by bulk operations and by host calls alike.
constexpr unsigned kBytesPorUnidadLog2 = 3;

struct Medido {
  std::vector<uint8_t> wasm;           // the rewritten module, valid
  uint32_t combustible = 0;            // index of the fuel global
  std::optional<uint32_t> arranque;    // the start function taken out, by function index
};

// The module validated and rewritten, or wabt's error text.
bool medir(const std::vector<uint8_t>& wasm, Medido& medido, std::string& error);

}  // namespace keldo_funcion::medidor
