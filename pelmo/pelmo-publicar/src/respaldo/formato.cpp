// The bytes of a backup file: headers, the meta record, the writer and the checking reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "pelmo_publicar/respaldo.hpp"
#include "respaldo/sistema.hpp"

namespace pelmo_publicar::respaldo {

namespace bin = base::binario;

namespace {

constexpr std::size_t tamano_buffer = 8192;

// High nibble first, two digits per byte, so 0xa7 gives "a7" and a 32-byte digest fills the 64
// characters reserved.
std::string hex(const base::blake3::Digest& d) {
  static constexpr char digitos[] = "0123456789abcdef";
  std::string t;
  t.reserve(64);
  for (std::uint8_t b : d) {
    t += digitos[b >> 4];
    t += digitos[b & 15];
  }
  return t;
}

// Lowest byte first whatever the machine's own order: 258 is written as 02 01 00 00. le32_de reads
// it back.
void le32(base::Bytes& salida, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) salida.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Callers pass errno straight after the failing call, before anything else can overwrite it.
std::string error_sistema(int codigo) { return std::system_category().message(codigo); }

Falla Falla::no_se_lee(const Ruta& ruta, std::string error) {
  return {Tipo::NoSeLee, texto_de(ruta), std::move(error), {}, {}, 0};
}
Falla Falla::no_se_escribe(const Ruta& ruta, std::string error) {
  return {Tipo::NoSeEscribe, texto_de(ruta), std::move(error), {}, {}, 0};
}

// Paths are raw bytes on this platform and need not be valid UTF-8, so the text may differ from
// the real name. Use it for messages, not to reopen a file.
std::string texto_de(const Ruta& ruta) { return base::utf8_reparado(ruta.native()); }

std::string hex_de(const base::blake3::Digest& d) { return hex(d); }

// The field order is the file format: Cabecera::leer takes the fields in this same order, and the
// root hash covers these exact bytes. Changing either side alone makes existing backups
// unreadable.
base::Bytes Cabecera::bytes() const {
  bin::Escritor e;
  e.texto(rol);
  e.texto(ruta);
  e.varint(modo);
  e.varint(largo);
  e.fijo(hash);
  return std::move(e).datos();
}

bin::Res<Cabecera> Cabecera::leer(base::VistaBytes datos) {
  bin::Lector l(datos);
  Cabecera c;
  auto rol = l.texto();
  if (!rol) return base::fallo(rol.error());
  auto ruta = l.texto();
  if (!ruta) return base::fallo(ruta.error());
  auto modo = l.u32();
  if (!modo) return base::fallo(modo.error());
  auto largo = l.u64();
  if (!largo) return base::fallo(largo.error());
  auto hash = l.arreglo<32>();
  if (!hash) return base::fallo(hash.error());
  return Cabecera{std::move(*rol), std::move(*ruta), *modo, *largo, *hash};
}

// Each optional text is preceded by a presence flag, so an absent arbol with a present vigente
// becomes a false flag, a true flag and then the text. An empty string therefore stays distinct
// from an absent one.
base::Bytes Meta::bytes() const {
  bin::Escritor e;
  e.varint(version);
  e.varint(creado_ms);
  e.texto(host);
  for (const auto* o : {&arbol, &vigente}) {
    e.opcion(o->has_value());
    if (*o) e.texto(**o);
  }
  return std::move(e).datos();
}

bin::Res<Meta> Meta::leer(base::VistaBytes datos) {
  bin::Lector l(datos);
  Meta m;
  auto version = l.u32();
  if (!version) return base::fallo(version.error());
  auto creado = l.u64();
  if (!creado) return base::fallo(creado.error());
  auto host = l.texto();
  if (!host) return base::fallo(host.error());
  m.version = *version;
  m.creado_ms = *creado;
  m.host = std::move(*host);
  // Must visit the two optionals in the order bytes() wrote them, since nothing in the data says
  // which is which.
  for (auto* o : {&m.arbol, &m.vigente}) {
    auto presente = l.opcion();
    if (!presente) return base::fallo(presente.error());
    if (!*presente) continue;
    auto t = l.texto();
    if (!t) return base::fallo(t.error());
    *o = std::move(*t);
  }
  return m;
}

Res<base::Bytes> leer(const Ruta& ruta) {
  auto datos = base::leer_archivo(ruta);
  if (!datos) return base::fallo(Falla::no_se_lee(ruta, error_sistema(datos.error().codigo)));
  return std::move(*datos);
}

// ---- writer ----

Escritor::Escritor(base::Descriptor salida, Ruta ruta, Meta meta) : salida_(std::move(salida)), ruta_(std::move(ruta)) {
  // The meta given here only fills the returned report. Its record reaches the file only through a
  // call to registro with the role "meta".
  buffer_.reserve(tamano_buffer);
  informe_.meta = std::move(meta);
}

// Writes the magic and the format version ahead of any record. Neither enters the root hash; the
// reader compares them directly.
Res<Escritor> Escritor::empezar(base::Descriptor salida, Ruta ruta, Meta meta) {
  Escritor e(std::move(salida), std::move(ruta), std::move(meta));
  base::Bytes inicio(magia.begin(), magia.end());
  le32(inicio, version_formato);
  if (auto r = e.escribir(inicio); !r) return base::fallo(std::move(r).error());
  return e;
}

// The buffer is cleared only after a complete write, so a failure leaves its bytes in place.
Res<void> Escritor::vaciar() {
  if (buffer_.empty()) return {};
  if (!escribir_todo_bytes(salida_.get(), buffer_)) return base::fallo(Falla::no_se_escribe(ruta_, error_sistema(errno)));
  buffer_.clear();
  return {};
}

// Keeps bytes in call order by flushing what is buffered before anything that doesn't fit. With
// 8000 bytes waiting, 300 more would make 8300, over 8192, so the 8000 are written and the 300
// start a new buffer. Success here does not mean the bytes have reached the file; terminar flushes
// the rest.
Res<void> Escritor::escribir(base::VistaBytes datos) {
  if (buffer_.size() + datos.size() <= tamano_buffer) {
    buffer_.insert(buffer_.end(), datos.begin(), datos.end());
    return {};
  }
  if (auto r = vaciar(); !r) return r;
  if (datos.size() < tamano_buffer) {
    buffer_.insert(buffer_.end(), datos.begin(), datos.end());
    return {};
  }
  // A large content goes straight to the file instead of through the buffer.
  if (!escribir_todo_bytes(salida_.get(), datos)) return base::fallo(Falla::no_se_escribe(ruta_, error_sistema(errno)));
  return {};
}

// A record is a 4-byte header length, the header and the content.
Res<void> Escritor::escribir_registro(const Cabecera& cabecera, base::VistaBytes datos) {
  const base::Bytes h = cabecera.bytes();
  base::Bytes prefijo;
  le32(prefijo, static_cast<std::uint32_t>(h.size()));
  if (auto r = escribir(prefijo); !r) return r;
  if (auto r = escribir(h); !r) return r;
  // The root hashes headers only; contents are covered through the hash each header carries. The
  // "end" header is left out because its own hash field holds the root.
  if (cabecera.rol != "end") raiz_.actualizar(h);
  return escribir(datos);
}

// The role "end" is reserved for terminar, as the reader stops at the first record that has it.
Res<void> Escritor::registro(std::string_view rol, std::string_view ruta, std::uint32_t modo, base::VistaBytes datos) {
  const Cabecera c{std::string(rol), std::string(ruta), modo, datos.size(), base::blake3::hash(datos)};
  if (auto r = escribir_registro(c, datos); !r) return r;
  // The meta record is written and enters the root like the others, but isn't counted among the
  // pieces; leer_con applies the same rule, so both reports agree.
  if (rol != "meta") {
    Cuenta& cuenta = informe_.piezas[std::string(rol)];
    ++cuenta.registros;
    cuenta.bytes += datos.size();
  }
  return {};
}

Res<void> Escritor::archivo(std::string_view rol, std::string_view ruta, const Ruta& archivo) {
  auto datos = leer(archivo);
  if (!datos) return base::fallo(std::move(datos).error());
  struct stat st {};
  // Keeps only the permission bits, so 04755 is stored as 0755. If stat fails after the content
  // was read, the record falls back to 0644 instead of failing.
  const std::uint32_t modo = ::stat(archivo.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  return registro(rol, ruta, modo, *datos);
}

// Walks the tree with an explicit stack, gathers the regular files and only then writes them.
// Empty directories leave no record.
Res<void> Escritor::directorio(std::string_view rol, const Ruta& carpeta) {
  std::vector<Ruta> pendientes{carpeta};
  std::vector<std::pair<std::string, Ruta>> archivos;
  while (!pendientes.empty()) {
    const Ruta actual = std::move(pendientes.back());
    pendientes.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(actual, ec), fin;
    if (ec) return base::fallo(Falla::no_se_lee(actual, ec.message()));
    for (; it != fin; it.increment(ec)) {
      const Ruta& entrada = it->path();
      // symlink_status doesn't follow links, so a link is neither a directory nor a regular file
      // here and is skipped. This also keeps a link to a parent folder from looping the walk.
      const std::filesystem::file_status st = it->symlink_status(ec);
      if (ec) return base::fallo(Falla::no_se_lee(entrada, ec.message()));
      if (std::filesystem::is_directory(st)) {
        pendientes.push_back(entrada);
      } else if (std::filesystem::is_regular_file(st)) {
        std::string relativa;
        // Builds the stored path relative to carpeta with '/' between parts: for /a, the file
        // /a/b/c.txt becomes "b/c.txt". The unrepaired path is kept beside it for opening the
        // file.
        for (const Ruta& parte : entrada.lexically_relative(carpeta)) {
          if (!relativa.empty()) relativa += '/';
          relativa += base::utf8_reparado(parte.native());
        }
        archivos.emplace_back(std::move(relativa), entrada);
      }
    }
    // A failed increment turns the iterator into the end one and leaves the loop quietly; without
    // this test a partly read folder would pass as complete.
    if (ec) return base::fallo(Falla::no_se_lee(actual, ec.message()));
  }
  // Directory order is unspecified and the root depends on record order, so sorting lets the same
  // files give the same root.
  std::sort(archivos.begin(), archivos.end());
  for (const auto& [relativa, completa] : archivos)
    if (auto r = archivo(rol, relativa, completa); !r) return r;
  return {};
}

// Order matters: the root is closed before the "end" record that carries it, and the buffer is
// emptied before fsync, which can't see bytes still held in memory. Call it once, after the last
// record; without it the file has no "end" and reads as incomplete.
Res<Informe> Escritor::terminar() {
  const base::blake3::Digest raiz = raiz_.finalizar();
  if (auto r = escribir_registro(Cabecera{"end", "", 0, 0, raiz}, {}); !r) return base::fallo(std::move(r).error());
  if (auto r = vaciar(); !r) return base::fallo(std::move(r).error());
  if (::fsync(salida_.get()) != 0) return base::fallo(Falla::no_se_escribe(ruta_, error_sistema(errno)));
  informe_.raiz = hex(raiz);
  return informe_;
}

// ---- reader ----

namespace {

// Buffered reading that knows how many bytes a regular file has left, so that no length read
// from the file sizes an allocation beyond what the file still holds.
class Entrada {
 public:
  explicit Entrada(base::Descriptor fd, std::optional<std::uint64_t> tamano) : fd_(std::move(fd)), quedan_(tamano) {
    buffer_.resize(1 << 16);
  }

  // Reads up to `n` bytes into `destino`; how many arrived, or -1 on a read error.
  std::int64_t leer(std::uint8_t* destino, std::size_t n) {
    std::size_t hecho = 0;
    while (hecho < n) {
      // Buffered bytes are used up before any new read. For 100000 bytes with 10 buffered, those
      // 10 are copied first, and the remaining 99990 exceed the 65536-byte buffer, so they are
      // read straight into destino.
      if (ini_ == fin_) {
        // Large reads skip the buffer.
        if (n - hecho >= buffer_.size()) {
          const ssize_t r = ::read(fd_.get(), destino + hecho, n - hecho);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) return -1;
          if (r == 0) break;
          hecho += static_cast<std::size_t>(r);
          continue;
        }
        const ssize_t r = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        ini_ = 0;
        fin_ = static_cast<std::size_t>(r);
      }
      const std::size_t k = std::min(n - hecho, fin_ - ini_);
      std::memcpy(destino + hecho, buffer_.data() + ini_, k);
      ini_ += k;
      hecho += k;
    }
    leidos_ += hecho;
    return static_cast<std::int64_t>(hecho);
  }

  // A read error and an early end of file both give false; asking for zero bytes gives true.
  bool exacto(std::uint8_t* destino, std::size_t n) { return leer(destino, n) == static_cast<std::int64_t>(n); }

  // False when the file is known to hold fewer than `n` further bytes.
  bool alcanza(std::uint64_t n) const { return !quedan_ || *quedan_ - std::min(*quedan_, leidos_) >= n; }

 private:
  base::Descriptor fd_;
  // The whole size measured at opening, not a falling count; leidos_ holds the progress. Empty
  // when the input isn't a regular file, such as a pipe.
  std::optional<std::uint64_t> quedan_;
  std::uint64_t leidos_ = 0;
  base::Bytes buffer_;
  std::size_t ini_ = 0, fin_ = 0;
};

// Each byte is widened to unsigned before shifting, since b[3] << 24 on a plain int could
// overflow.
std::uint32_t le32_de(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Reads a content of `largo` bytes into `datos`, growing it only as bytes arrive, and hashes it.
bool leer_contenido(Entrada& in, std::uint64_t largo, bool guardar, base::Bytes& datos, base::blake3::Digest& hash) {
  constexpr std::size_t trozo = 1 << 20;
  base::blake3::Hasher h;
  std::uint64_t faltan = largo;
  base::Bytes temporal;
  // The up-front reservation stops at 64 MiB; longer contents grow chunk by chunk, so a declared
  // length alone can't claim more memory.
  if (guardar && largo <= trozo * 64) datos.reserve(static_cast<std::size_t>(largo));
  while (faltan > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(faltan, trozo));
    std::uint8_t* destino;
    if (guardar) {
      datos.resize(datos.size() + n);
      destino = datos.data() + datos.size() - n;
    } else {
      // When nothing is kept, one chunk of at most 1 MiB is reused and datos stays empty, so
      // checking a large backup needs little memory.
      temporal.resize(n);
      destino = temporal.data();
    }
    if (!in.exacto(destino, n)) return false;
    h.actualizar({destino, n});
    faltan -= n;
  }
  hash = h.finalizar();
  return true;
}

// Shared by restoring and checking: guardar decides only whether pieces are kept, so both apply
// the same tests.
Res<std::pair<Informe, std::vector<Pieza>>> leer_con(const Ruta& archivo, bool guardar) {
  using T = Falla::Tipo;
  base::Descriptor fd(::open(archivo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(Falla::no_se_lee(archivo, error_sistema(errno)));
  struct stat st {};
  std::optional<std::uint64_t> tamano;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) tamano = static_cast<std::uint64_t>(st.st_size);
  Entrada in(std::move(fd), tamano);

  std::uint8_t cabeza[13];
  if (in.leer(cabeza, sizeof cabeza) != 13 || std::memcmp(cabeza, magia.data(), 13) != 0)
    return base::fallo(Falla::de(T::NoEsRespaldo));
  std::uint8_t cuatro[4];
  if (!in.exacto(cuatro, 4)) return base::fallo(Falla::de(T::Incompleto));
  if (const std::uint32_t v = le32_de(cuatro); v != version_formato) {
    Falla f = Falla::de(T::VersionAjena);
    f.version = v;
    return base::fallo(std::move(f));
  }

  base::blake3::Hasher raiz;
  Informe informe;
  std::vector<Pieza> piezas;
  base::Bytes h;
  for (;;) {
    if (!in.exacto(cuatro, 4)) return base::fallo(Falla::de(T::Incompleto));
    const std::uint32_t largo_h = le32_de(cuatro);
    // The length is bounded before it sizes h, as it comes straight from the file.
    if (largo_h > cabecera_maxima) return base::fallo(Falla::de(T::NoEsRespaldo));
    h.resize(largo_h);
    if (!in.exacto(h.data(), largo_h)) return base::fallo(Falla::de(T::Incompleto));
    auto cabecera = Cabecera::leer(h);
    if (!cabecera) return base::fallo(Falla::de(T::NoEsRespaldo));
    if (cabecera->rol == "end") {
      // Reached only after every earlier header entered the root, so a header removed, added or
      // moved gives a different value.
      if (raiz.finalizar() != cabecera->hash) return base::fallo(Falla::de(T::RaizDistinta));
      std::uint8_t uno;
      const std::int64_t mas = in.leer(&uno, 1);
      if (mas < 0) return base::fallo(Falla::de(T::Incompleto));
      // The "end" record must be the last thing in the file; even one further byte is rejected.
      if (mas > 0) return base::fallo(Falla::de(T::RaizDistinta));
      informe.raiz = hex(cabecera->hash);
      return std::pair{std::move(informe), std::move(piezas)};
    }
    // Hashes the header bytes as read, not re-encoded, and only after the "end" test, mirroring
    // escribir_registro.
    raiz.actualizar(h);
    if (!in.alcanza(cabecera->largo)) return base::fallo(Falla::de(T::Incompleto));
    const bool es_meta = cabecera->rol == "meta";
    Pieza pieza{std::move(cabecera->rol), std::move(cabecera->ruta), {}, cabecera->modo};
    base::blake3::Digest hash;
    // The meta content is kept even when only checking, because it must be decoded below.
    if (!leer_contenido(in, cabecera->largo, guardar || es_meta, pieza.datos, hash))
      return base::fallo(Falla::de(T::Incompleto));
    if (hash != cabecera->hash) {
      Falla f = Falla::con_ruta(T::Danado, pieza.ruta);
      f.rol = pieza.rol;
      return base::fallo(std::move(f));
    }
    if (es_meta) {
      auto meta = Meta::leer(pieza.datos);
      if (!meta) return base::fallo(Falla::de(T::NoEsRespaldo));
      informe.meta = std::move(*meta);
    } else {
      Cuenta& c = informe.piezas[pieza.rol];
      ++c.registros;
      c.bytes += cabecera->largo;
    }
    // The meta piece is included here too, although informe.piezas doesn't count it.
    if (guardar) piezas.push_back(std::move(pieza));
  }
}

}  // namespace

Res<std::pair<Informe, std::vector<Pieza>>> leer_respaldo(const Ruta& archivo) { return leer_con(archivo, true); }

Res<Informe> verificar(const Ruta& archivo) {
  auto r = leer_con(archivo, false);
  if (!r) return base::fallo(std::move(r).error());
  return std::move(r->first);
}

}  // namespace pelmo_publicar::respaldo
