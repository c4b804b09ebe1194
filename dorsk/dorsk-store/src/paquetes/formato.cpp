/*
 * Defines the file names, the sorted index format and the diary entries, and gives read access to
 * an index through a memory map. An index is written from sorted rows to a temporary file that is
 * renamed over the target, and `Sellado` then searches the mapped rows in place, which works only
 * because of that order. `Sellado` owns its mapping and hands it over when moved. Opening checks
 * the magic and the exact size; the checksum is read only by `crc_valido`. The rename does not
 * sync the directory, so `sync_dir` is a separate step, and errors here are plain errno values.
 */
#include "dorsk_store/paquetes/formato.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "paquetes/le.hpp"

namespace dorsk_store::paquetes {

// Number 7 with "pack" gives 00000007.pack. Padding keeps names in numeric order up to eight
// digits, and the ten digits of the largest uint32 still fit the buffer.
std::filesystem::path nombre(const std::filesystem::path& dir, std::uint32_t numero, std::string_view extension) {
  char cifras[16];
  std::snprintf(cifras, sizeof cifras, "%08u", numero);
  return dir / (std::string(cifras) + "." + std::string(extension));
}

// Covers the key and then the payload, but not the magic or the length. Including the key means
// the same payload under another key gives a different checksum.
std::uint32_t crc(const Clave& clave, base::VistaBytes payload) {
  uLong c = ::crc32(0L, clave.data(), static_cast<uInt>(clave.size()));
  // zlib takes lengths as uInt; payloads stay below 2^30, but step anyway.
  for (std::size_t i = 0; i < payload.size(); i += 1u << 30) {
    const std::size_t n = std::min<std::size_t>(payload.size() - i, 1u << 30);
    c = ::crc32(c, payload.data() + i, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(c);
}

std::string hex(const Clave& clave) { return base::hex(clave); }

// The layout is magic, row count, rows of kFilaIndice bytes and a final crc. The rows must arrive
// in key order, because they are written as given.
base::Bytes codificar_indice(std::span<const Fila> filas) {
  base::Bytes b(8 + kFilaIndice * filas.size() + 4);
  std::memcpy(b.data(), "DPX1", 4);
  poner_u32(b.data() + 4, static_cast<std::uint32_t>(filas.size()));
  std::uint8_t* p = b.data() + 8;
  for (const Fila& f : filas) {
    std::memcpy(p, f.clave.data(), 32);
    poner_u64(p + 32, f.ubicacion.desde);
    poner_u32(p + 40, f.ubicacion.largo);
    p += kFilaIndice;
  }
  // `p` now points just past the last row, so the crc covers the magic, the count and the rows.
  poner_u32(p, static_cast<std::uint32_t>(::crc32(0L, b.data(), static_cast<uInt>(p - b.data()))));
  return b;
}

// Writes one row followed by a crc of its 44 bytes, so each entry can be checked without its
// neighbours. `p` needs room for 48 bytes.
void codificar_entrada(const Fila& f, std::uint8_t* p) {
  std::memcpy(p, f.clave.data(), 32);
  poner_u64(p + 32, f.ubicacion.desde);
  poner_u32(p + 40, f.ubicacion.largo);
  poner_u32(p + 44, static_cast<std::uint32_t>(::crc32(0L, p, 44)));
}

namespace {

// Writes `bytes` to `tmp` (created or truncated, 0666 before the umask), syncs it and renames it
// over `destino`.
base::Resultado<void, int> reemplazar_por(const std::filesystem::path& tmp, const std::filesystem::path& destino,
                                          base::VistaBytes bytes) {
  base::Descriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valido()) return base::fallo(errno);
  std::size_t hecho = 0;
  while (hecho < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(errno);
    hecho += static_cast<std::size_t>(n);
  }
  // The contents are synced before the rename, so the target name does not switch to a file whose
  // bytes are not yet on disk. Any failure up to here leaves the old target untouched.
  if (::fsync(fd.get()) != 0) return base::fallo(errno);
  if (::rename(tmp.c_str(), destino.c_str()) != 0) return base::fallo(errno);
  return {};
}

bool menor(const Fila& a, const Fila& b) { return a.clave < b.clave; }

}  // namespace

base::Resultado<void, int> escribir_idx(const std::filesystem::path& ruta, std::span<const Fila> filas) {
  std::vector<Fila> ordenadas(filas.begin(), filas.end());
  // Lookups by binary search need this order. Rows with equal keys keep their incoming order, and
  // a search returns the first of them.
  std::stable_sort(ordenadas.begin(), ordenadas.end(), menor);
  const base::Bytes b = codificar_indice(ordenadas);
  return reemplazar_por(ruta.string() + ".tmp", ruta, b);
}

// With no rows this leaves an empty diary, which is how a checkpoint clears it.
base::Resultado<void, int> reescribir_diario(const std::filesystem::path& ruta, std::span<const Fila> filas) {
  base::Bytes b(filas.size() * kEntradaDiario);
  for (std::size_t i = 0; i < filas.size(); ++i) codificar_entrada(filas[i], b.data() + i * kEntradaDiario);
  std::filesystem::path tmp = ruta;
  // 00000007.diario is written first as 00000007.diario.tmp.
  tmp.replace_extension("diario.tmp");
  return reemplazar_por(tmp, ruta, b);
}

// On POSIX systems, syncing a file does not guarantee that its directory entry is durable; syncing
// the directory covers new and renamed names.
base::Resultado<void, int> sync_dir(const std::filesystem::path& dir) {
  base::Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(errno);
  if (::fsync(fd.get()) != 0) return base::fallo(errno);
  return {};
}

// Any failure gives nullopt, without saying which check failed.
std::optional<Sellado> Sellado::abrir(const std::filesystem::path& ruta, std::uint32_t numero) {
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return std::nullopt;
  struct stat st;
  // 12 bytes is an index with no rows: 8 of header and 4 of crc. The check also makes the header
  // reads below stay inside the map.
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 12) return std::nullopt;
  const auto largo = static_cast<std::size_t>(st.st_size);
  // The mapping remains valid after `fd` is closed on return.
  void* mapa = ::mmap(nullptr, largo, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapa == MAP_FAILED) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(mapa);
  const std::uint64_t filas = leer_u32(p + 4);
  // The exact size match guarantees that each row index below the count lies inside the map. The
  // count is held in 64 bits so that the product cannot wrap.
  if (std::memcmp(p, "DPX1", 4) != 0 || largo != kFilaIndice * filas + 12) {
    ::munmap(mapa, largo);
    return std::nullopt;
  }
  return Sellado(p, largo, static_cast<std::size_t>(filas), numero);
}

// The source is left with a null map, so its destructor does not unmap what this object now owns.
Sellado::Sellado(Sellado&& o) noexcept
    : mapa_(std::exchange(o.mapa_, nullptr)), largo_(o.largo_), filas_(o.filas_), numero_(o.numero_) {}

Sellado& Sellado::operator=(Sellado&& o) noexcept {
  if (this != &o) {
    // The mapping held until now must be released first, or its address would be lost.
    if (mapa_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mapa_), largo_);
    mapa_ = std::exchange(o.mapa_, nullptr);
    largo_ = o.largo_;
    filas_ = o.filas_;
    numero_ = o.numero_;
  }
  return *this;
}

Sellado::~Sellado() {
  if (mapa_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mapa_), largo_);
}

// The index is not checked: `i` must be below filas_.
Clave Sellado::clave(std::size_t i) const {
  Clave c;
  std::memcpy(c.data(), mapa_ + 8 + kFilaIndice * i, 32);
  return c;
}

Fila Sellado::fila(std::size_t i) const {
  const std::uint8_t* p = mapa_ + 8 + kFilaIndice * i;
  Fila f;
  std::memcpy(f.clave.data(), p, 32);
  // The pack number is not stored in the rows; it is the one given to `abrir`.
  f.ubicacion = {leer_u64(p + 32), numero_, leer_u32(p + 40)};
  return f;
}

// Gives the first row whose key is not below `clave`, or filas_ when there is none. With keys A,
// B, C and a search for B, medio = 1 sets hi to 1, medio = 0 sets lo to 1, and the result is 1.
// The byte comparison must agree with the order used by `menor`.
std::size_t Sellado::cota_inferior(const Clave& clave) const {
  std::size_t lo = 0, hi = filas_;
  while (lo < hi) {
    const std::size_t medio = (lo + hi) / 2;
    if (std::memcmp(mapa_ + 8 + kFilaIndice * medio, clave.data(), 32) < 0) {
      lo = medio + 1;
    } else {
      hi = medio;
    }
  }
  return lo;
}

std::optional<Ubicacion> Sellado::buscar(const Clave& clave) const {
  const std::size_t i = cota_inferior(clave);
  if (i >= filas_ || std::memcmp(mapa_ + 8 + kFilaIndice * i, clave.data(), 32) != 0) return std::nullopt;
  return fila(i).ubicacion;
}

// The range is half open. `hasta` is cut to the row count, and a `desde` at or past the end gives
// an empty list.
std::vector<Clave> Sellado::claves(std::size_t desde, std::size_t hasta) const {
  std::vector<Clave> r;
  hasta = std::min(hasta, filas_);
  for (std::size_t i = desde; i < hasta; ++i) r.push_back(clave(i));
  return r;
}

// Reads the whole file through the map and compares it with the last four bytes. It steps by 2^30
// because zlib takes lengths as uInt.
bool Sellado::crc_valido() const {
  const std::size_t cuerpo = largo_ - 4;
  uLong c = ::crc32(0L, mapa_, static_cast<uInt>(std::min<std::size_t>(cuerpo, 1u << 30)));
  for (std::size_t i = 1u << 30; i < cuerpo; i += 1u << 30) {
    c = ::crc32(c, mapa_ + i, static_cast<uInt>(std::min<std::size_t>(cuerpo - i, 1u << 30)));
  }
  return static_cast<std::uint32_t>(c) == leer_u32(mapa_ + cuerpo);
}

}  // namespace dorsk_store::paquetes
