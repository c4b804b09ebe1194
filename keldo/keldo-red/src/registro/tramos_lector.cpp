// The reading side of binary frames: a stream of frames, each checked, decompressed and decoded.
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/descriptor.hpp"
#include "keldo_red/tramos.hpp"
#include "tramos_codigo.hpp"

namespace keldo_red::tramos {
namespace {

ErrorTramo invalido(std::string texto) { return ErrorTramo{ErrorTramo::Tipo::DatosInvalidos, std::move(texto)}; }

// Reads a file through a small buffer, so the 8-byte frame headers do not cost a system call each.
// The bytes between `inicio_` and `fin_` are read but not yet handed out.
class FuenteArchivo : public Fuente {
 public:
  explicit FuenteArchivo(base::Descriptor fd) : fd_(std::move(fd)) {}
  // May return fewer bytes than asked; 0 for a non-zero `n` means the end. With 100 bytes left in
  // the buffer and 5000 asked, it gives the 100, and the caller asks again.
  base::Resultado<std::size_t, int> leer(std::uint8_t* destino, std::size_t n) override {
    if (inicio_ == fin_) {
      // Large reads skip the buffer; small ones fill it.
      if (n >= sizeof buffer_) return leer_fd(destino, n);
      auto r = leer_fd(buffer_, sizeof buffer_);
      if (!r) return r;
      inicio_ = 0;
      fin_ = *r;
      if (fin_ == 0) return std::size_t{0};
    }
    const std::size_t m = std::min(n, fin_ - inicio_);
    std::memcpy(destino, buffer_ + inicio_, m);
    inicio_ += m;
    return m;
  }

 private:
  base::Resultado<std::size_t, int> leer_fd(std::uint8_t* destino, std::size_t n) {
    const ssize_t r = ::read(fd_.get(), destino, n);
    if (r < 0) return base::fallo(errno);
    return static_cast<std::size_t>(r);
  }
  base::Descriptor fd_;
  std::uint8_t buffer_[8192];
  std::size_t inicio_ = 0, fin_ = 0;
};

class FuenteMemoria : public Fuente {
 public:
  explicit FuenteMemoria(base::Bytes datos) : datos_(std::move(datos)) {}
  // At the end `pos_` equals the size, so `m` is 0, which is how the end is told.
  base::Resultado<std::size_t, int> leer(std::uint8_t* destino, std::size_t n) override {
    const std::size_t m = std::min(n, datos_.size() - pos_);
    std::memcpy(destino, datos_.data() + pos_, m);
    pos_ += m;
    return m;
  }

 private:
  base::Bytes datos_;
  std::size_t pos_ = 0;
};

// A bound under `kCrudoMaximo` can only come from the stream's budget in `siguiente`, so the bound
// itself tells which of the two limits was hit.
ErrorTramo inflado(std::size_t tope) {
  if (tope < kCrudoMaximo)
    return invalido("zstd: el registro pasa de " + std::to_string(kInfladoPorByte) + " veces su tamaño descomprimido");
  return invalido("zstd: el marco pasa de " + std::to_string(kCrudoMaximo >> 20) + " MiB descomprimido");
}

// At most `tope` bytes, whatever the frame declares: more is refused before it is made. What
// was made is added to `inflados`, refused or not.
base::Resultado<base::Bytes, ErrorTramo> descomprimir(const base::Bytes& datos, std::size_t tope,
                                                      std::uint64_t& inflados) {
  const unsigned long long declarado = ZSTD_getFrameContentSize(datos.data(), datos.size());
  if (declarado == ZSTD_CONTENTSIZE_ERROR) return base::fallo(invalido("zstd: no es un marco válido"));
  if (declarado != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Checked before the buffer is made, so a large declared size costs no memory.
    if (declarado > tope) return base::fallo(inflado(tope));
    base::Bytes salida(declarado);
    const std::size_t n = ZSTD_decompress(salida.data(), salida.size(), datos.data(), datos.size());
    // Counts the whole buffer before looking at the result, so a frame that fails still uses up
    // budget.
    inflados += salida.size();
    if (ZSTD_isError(n)) return base::fallo(invalido(std::string("zstd: ") + ZSTD_getErrorName(n)));
    salida.resize(n);
    return salida;
  }
  // Size not declared: stream into a buffer that grows up to the bound.
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> d(ZSTD_createDStream(), &ZSTD_freeDStream);
  if (!d) return base::fallo(ErrorTramo{ErrorTramo::Tipo::Otro, "zstd: sin memoria"});
  base::Bytes salida;
  ZSTD_inBuffer entrada{datos.data(), datos.size(), 0};
  // `r` is 0 once the frame is complete; it starts at 1 so that the loop runs at least once.
  for (std::size_t r = 1; r != 0;) {
    // One byte of room past the bound tells a frame that ends there from one that goes on.
    const std::size_t hecho = salida.size();
    // With a bound of 100 the buffer may reach 101 bytes: a frame that ends at 100 passes, and one
    // that fills the last byte is refused below.
    salida.resize(std::min(hecho + ZSTD_DStreamOutSize(), tope + 1));
    ZSTD_outBuffer out{salida.data(), salida.size(), hecho};
    r = ZSTD_decompressStream(d.get(), &out, &entrada);
    inflados += out.pos - hecho;
    salida.resize(out.pos);
    if (ZSTD_isError(r)) return base::fallo(invalido(std::string("zstd: ") + ZSTD_getErrorName(r)));
    if (salida.size() > tope) return base::fallo(inflado(tope));
    // Input used up with room still left in the output means the decoder is waiting for bytes that
    // do not exist. With the output full it may still hold data, so the loop goes on.
    if (r != 0 && entrada.pos == entrada.size && out.pos < out.size)
      return base::fallo(invalido("zstd: marco incompleto"));
  }
  return salida;
}

}  // namespace

base::Resultado<Lector, ErrorTramo> Lector::de_archivo(const std::filesystem::path& ruta) {
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(ErrorTramo{ErrorTramo::Tipo::Io, ruta.string() + ": " + std::strerror(errno)});
  return Lector(std::make_unique<FuenteArchivo>(std::move(fd)));
}

Lector Lector::de_memoria(base::Bytes datos) { return Lector(std::make_unique<FuenteMemoria>(std::move(datos))); }

// Repeats short reads until `n` bytes are in. False means the source ended first, even if some
// bytes had already arrived; an error is reserved for failed reads.
base::Resultado<bool, ErrorTramo> Lector::leer_exacto(std::uint8_t* destino, std::size_t n) {
  std::size_t hechos = 0;
  while (hechos < n) {
    auto r = fuente_->leer(destino + hechos, n - hechos);
    if (!r) {
      // A signal cut the call short before any data came, so it is simply tried again.
      if (r.error() == EINTR) continue;
      return base::fallo(ErrorTramo{ErrorTramo::Tipo::Io, std::strerror(r.error())});
    }
    if (*r == 0) return false;
    hechos += *r;
  }
  return true;
}

// Gives the next frame, an error, or nothing at the end of the stream. A header or payload cut
// short counts as the end, not as an error, so a log whose last frame is half written still yields
// the frames before it.
std::optional<base::Resultado<Tramo, ErrorTramo>> Lector::siguiente() {
  std::uint8_t cabecera[8];
  auto completa = leer_exacto(cabecera, sizeof cabecera);
  if (!completa) return base::fallo(std::move(completa).error());
  if (!*completa) return std::nullopt;
  // `KLD2` marks the current rows and `KLDT` the old ones without `ja4`; this choice reaches
  // `decodificar` as its `v1` flag.
  const bool v2 = std::memcmp(cabecera, "KLD2", 4) == 0;
  if (!v2 && std::memcmp(cabecera, "KLDT", 4) != 0)
    return base::fallo(invalido("no es un registro de keldo (falta KLD2 o KLDT)"));
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(cabecera[4 + i]) << (8 * i);
  // Refused before any of the payload is read or given room.
  if (n > kPayloadMaximo) return base::fallo(invalido("marco desmedido"));
  // Grown as the bytes arrive, so a cut file never costs a buffer of the declared length.
  base::Bytes payload;
  for (std::size_t hechos = 0; hechos < n;) {
    // The first step is at most 1 MiB and later ones at most double what has arrived: 5 MiB would
    // come in steps of 1, 1, 2 and 1.
    const std::size_t paso = std::min<std::size_t>(n - hechos, std::max<std::size_t>(hechos, 1 << 20));
    payload.resize(hechos + paso);
    auto leido = leer_exacto(payload.data() + hechos, paso);
    if (!leido) return base::fallo(std::move(leido).error());
    if (!*leido) return std::nullopt;
    hechos += paso;
  }
  // Added before the budget is worked out, so a frame's own bytes count towards what it may
  // inflate to.
  leidos_ += sizeof cabecera + n;
  // The allowance covers the whole stream: a fixed `kCrudoMaximo` plus a share for each byte read,
  // less what earlier frames inflated to. Many small frames that inflate greatly thus run out of
  // it together, even if each stays under the limit for one.
  const std::uint64_t permitido = kCrudoMaximo + kInfladoPorByte * leidos_;
  // The comparison keeps the unsigned subtraction from wrapping round to a huge budget.
  const std::uint64_t presupuesto = permitido > inflados_ ? permitido - inflados_ : 0;
  auto crudo =
      descomprimir(payload, static_cast<std::size_t>(std::min<std::uint64_t>(kCrudoMaximo, presupuesto)), inflados_);
  if (!crudo) return base::fallo(std::move(crudo).error());
  auto tramo = decodificar(*crudo, !v2);
  if (!tramo) return base::fallo(invalido(std::string(base::binario::mensaje(tramo.error()))));
  return std::move(tramo).valor();
}

}  // namespace keldo_red::tramos

