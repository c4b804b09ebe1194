// Content codings: choosing one from Accept-Encoding among those the server offers,
// compressing a whole body with it, and naming the entity tag of the encoded variant.
// Pure functions: no configuration, no state, no locks. `comprimir` is CPU-bound; callers run
// it on the blocking pool and bound the body size themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace keldo_red::comprimir {

// The codings the server can produce, in the order the configuration's codings have, so a
// configured value converts by its index.
enum class Codificacion : uint8_t { Zstd, Gzip };

// "zstd" or "gzip": the token in headers and in variant entity tags.
std::string_view token(Codificacion c);

// The first offered coding the client accepts. Offered order decides, q-values only accept
// (q > 0) or refuse (q = 0, or any value not above 0); a coding refused by name is not
// brought back by "*". Empty header or empty offer: none. Tokens other than zstd, gzip and *
// are ignored.
std::optional<Codificacion> negociar(std::string_view accept_encoding, std::span<const Codificacion> ofrecidas);

// One zstd frame at level 3, or one gzip member (no name, mtime 0) deflated at level 6.
// An encoder failure returns its error and no partial output.
base::Resultado<base::Bytes, std::error_code> comprimir(base::VistaBytes cuerpo, Codificacion c);

// W/"{tag without W/ and quotes}-{token}": weak, and distinct per coding and from the tag of
// the unencoded file.
std::string etag_variante(std::string_view etag, Codificacion c);

}  // namespace keldo_red::comprimir
