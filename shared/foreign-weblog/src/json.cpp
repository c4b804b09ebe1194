// JSON access-log lines: keldo's own and those of other servers' access loggers, e.g.
//   {"ts":1.7e9,"logger":"http.log.access","request":{"client_ip":…,"uri":…,"headers":{…}},
//    "status":200,"size":5,"duration":0.01}
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

using nlohmann::json;

// The result points into `objeto` and lasts only as long as the parsed document. Null for a
// non-object lets callers look up members without checking shapes first.
const json* miembro(const json& objeto, const char* nombre) {
  if (!objeto.is_object()) return nullptr;
  const auto it = objeto.find(nombre);
  return it == objeto.end() ? nullptr : &*it;
}

std::optional<std::string> texto(const json* valor) {
  if (valor == nullptr || !valor->is_string()) return std::nullopt;
  return valor->get<std::string>();
}

std::optional<std::uint64_t> natural(const json* valor) {
  if (valor == nullptr) return std::nullopt;
  // The library keeps integers and floating-point numbers apart, so 200 is accepted here but 200.0
  // gives nothing, as does -3.
  if (valor->is_number_unsigned()) return valor->get<std::uint64_t>();
  if (valor->is_number_integer() && valor->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(valor->get<std::int64_t>());
  }
  return std::nullopt;
}

// Whole seconds toward zero, saturating at the bounds of a signed 64-bit integer.
std::int64_t segundos(double ts) {
  // 2^63 is exact as a double, while the largest signed 64-bit value is not. Converting an
  // out-of-range double is undefined behaviour, so both bounds are tested before the cast.
  constexpr double kTope = 9223372036854775808.0;  // 2^63
  if (ts >= kTope) return std::numeric_limits<std::int64_t>::max();
  if (ts <= -kTope) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(ts));
}

// A request header as a string, or as the first string of a non-empty array; then cleaned.
std::optional<std::string> cabecera(const json* cabeceras, const char* nombre) {
  const json* valor = cabeceras ? miembro(*cabeceras, nombre) : nullptr;
  // Only the first element counts: `["a","b"]` gives "a", and `[7]` gives nothing because `texto`
  // accepts strings alone.
  if (valor != nullptr && valor->is_array() && !valor->empty()) valor = &valor->front();
  const auto crudo = texto(valor);
  return crudo ? limpiar(*crudo) : std::nullopt;
}

}  // namespace

std::optional<Acceso> parsear_json(std::string_view linea) {
  // With exceptions off, a syntax error comes back as a discarded value. Text after the closing
  // brace is a syntax error too.
  const json raiz = json::parse(linea, nullptr, /*allow_exceptions=*/false);
  if (raiz.is_discarded()) return std::nullopt;

  const auto logger = texto(miembro(raiz, "logger"));
  // A prefix test, so "http.log.access.log0" passes while "http.log.error" does not.
  if (!logger || !logger->starts_with("http.log.access")) return std::nullopt;

  const json* pedido = miembro(raiz, "request");
  if (pedido == nullptr || !pedido->is_object()) return std::nullopt;
  Acceso acceso;
  if (auto ip = texto(miembro(*pedido, "client_ip"))) {
    acceso.ip = std::move(*ip);
  } else if (auto remoto = texto(miembro(*pedido, "remote_ip"))) {
    acceso.ip = std::move(*remoto);
  } else {
    return std::nullopt;
  }
  // The temporary string lives until this statement ends, and `poner_objetivo` copies both parts,
  // so no view is left dangling.
  poner_objetivo(texto(miembro(*pedido, "uri")).value_or("/"), acceso);

  const json* ts = miembro(raiz, "ts");
  if (ts == nullptr || !ts->is_number()) return std::nullopt;
  acceso.ts = segundos(ts->get<double>());

  acceso.host = texto(miembro(*pedido, "host"));
  acceso.metodo = texto(miembro(*pedido, "method")).value_or("");
  acceso.estado = static_cast<std::uint16_t>(natural(miembro(raiz, "status")).value_or(0));
  acceso.bytes = natural(miembro(raiz, "size")).value_or(0);

  const json* cabeceras = miembro(*pedido, "headers");
  acceso.referer = cabecera(cabeceras, "Referer");
  acceso.agente = cabecera(cabeceras, "User-Agent");

  if (const json* duracion = miembro(raiz, "duration"); duracion != nullptr && duracion->is_number()) {
    // Seconds to milliseconds: 0.0125 becomes 12.5.
    acceso.duracion_ms = duracion->get<double>() * 1000.0;
  }
  return acceso;
}

}  // namespace foreign_weblog::detalle
