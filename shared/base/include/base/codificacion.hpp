// Text forms of bytes: lowercase hex, and strict base64 (padded) and base64url (unpadded).
// Decoders refuse anything a canonical encoder would not have written: wrong length or
// padding, characters of the other alphabet, and non-zero bits left over in the last digit.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace base {

enum class ErrorCodificacion { CaracterInvalido, LongitudInvalida, RellenoInvalido, BitsSobrantes };

std::string_view mensaje(ErrorCodificacion e);

std::string hex(VistaBytes bytes);
Resultado<Bytes, ErrorCodificacion> desde_hex(std::string_view texto);  // either case

std::string base64(VistaBytes bytes);
Resultado<Bytes, ErrorCodificacion> desde_base64(std::string_view texto);

std::string base64url(VistaBytes bytes);
Resultado<Bytes, ErrorCodificacion> desde_base64url(std::string_view texto);

}  // namespace base
