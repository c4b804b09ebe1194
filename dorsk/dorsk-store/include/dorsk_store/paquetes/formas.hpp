// The stored forms of a value: plain ("DPK1"), zstd on its own ("DPZ1": u32 length, one frame) or
// a zstd delta against another record ("DPD1": depth byte, base key, u32 length, one frame made
// with the dictionary 0x00 + base value). And the two process-wide settings that govern them,
// read once from DORSK_PACK_ZSTD (level, default 3; 0 or less turns compression and deltas off)
// and DORSK_PACK_DELTA (chain limit, default 16; 0 turns deltas off).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/paquetes/error.hpp"
#include "dorsk_store/paquetes/formato.hpp"

namespace dorsk_store::paquetes {

std::int32_t nivel_zstd();
std::uint8_t tope_cadena();
// The parsing behind the two settings; none means "use the default".
std::optional<std::int32_t> leer_nivel(std::string_view texto);
std::optional<std::uint8_t> leer_tope(std::string_view texto);

struct Guardado {
  std::string_view magia;   // "DPK1" or "DPZ1"
  base::VistaBytes payload;  // for "DPK1", the value itself
  base::Bytes propio;        // the storage behind `payload` for "DPZ1"
};

// Plain or zstd, whichever pays: zstd only from 64 bytes and when 10 × frame + 40 < 9 × value.
Guardado guardado(base::VistaBytes valor, std::int32_t nivel);
// Failure texts are the reasons a read wraps into `Danado`.
base::Resultado<base::Bytes, std::string> descomprimir(base::VistaBytes payload);
base::Bytes diccionario(base::VistaBytes base_valor);
std::optional<base::Bytes> delta(base::VistaBytes valor, const Clave& clave_base, base::VistaBytes base_valor,
                                 std::uint8_t profundidad, std::int32_t nivel);

// Decoding a delta needs its base's value, read one level deeper. The reader answers the value,
// none when the base is absent, or its own error, which is passed on unchanged.
using LectorBase = std::function<base::Resultado<std::optional<base::Bytes>, ErrorPaquete>(const Clave&, std::uint32_t)>;
// The value; or a failure: a reason text, or the base read's own error.
base::Resultado<base::Bytes, std::variant<std::string, ErrorPaquete>> resolver_delta(base::VistaBytes payload,
                                                                                    std::uint32_t profundidad,
                                                                                    const LectorBase& leer_base);

}  // namespace dorsk_store::paquetes
