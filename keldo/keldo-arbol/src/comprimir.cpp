/*
 * Compresses a whole buffer in memory with zstd or gzip, giving `nullopt` on failure.
 */
#include "comprimir.hpp"

#include <zlib.h>
#include <zstd.h>

namespace keldo_arbol::comprimir {

namespace {

std::optional<::base::Bytes> zstd(::base::VistaBytes datos) {
  ::base::Bytes salida(ZSTD_compressBound(datos.size()));
  // The buffer has the worst-case size, so running out of room is not an expected error.
  std::size_t n = ZSTD_compress(salida.data(), salida.size(), datos.data(), datos.size(), 3);
  if (ZSTD_isError(n)) return std::nullopt;
  salida.resize(n);
  return salida;
}

std::optional<::base::Bytes> gzip(::base::VistaBytes datos) {
  if (datos.size() > 0xFFFFFFFFu) return std::nullopt;  // one deflate call takes a 32-bit length
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  ::base::Bytes salida(deflateBound(&z, datos.size()));
  z.next_in = const_cast<Bytef*>(datos.data());
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = salida.data();
  z.avail_out = static_cast<uInt>(salida.size());
  int r = deflate(&z, Z_FINISH);
  // Read before `deflateEnd` frees the stream's state, which must happen on failure as well.
  std::size_t n = z.total_out;
  deflateEnd(&z);
  // Only Z_STREAM_END means the single call consumed the input and wrote the trailer.
  if (r != Z_STREAM_END) return std::nullopt;
  salida.resize(n);
  return salida;
}

}  // namespace

// Anything other than Zstd is compressed as gzip.
std::optional<::base::Bytes> comprimir(::base::VistaBytes datos, keldo_core::modelo::Codificacion como) {
  return como == keldo_core::modelo::Codificacion::Zstd ? zstd(datos) : gzip(datos);
}

}  // namespace keldo_arbol::comprimir
