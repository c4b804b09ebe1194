// Serving files of trees: lookups in the current manifest, the soundness check of blobs and
// the per-publication redirect tables. No lock is held while a file is read or hashed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/blake3.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "disco.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_core/patron.hpp"

namespace keldo_arbol::almacen {

namespace {

using keldo_red::disco::Tipo;

constexpr std::size_t kDigitos = 64;

// The two lowercase hex digits of every byte value.
constexpr auto kPares = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    t[2 * b] = kHex[b >> 4];
    t[2 * b + 1] = kHex[b & 15];
  }
  return t;
}();

// The 64 lowercase digits of `h` into `salida`.
void hex_en(const Hash& h, char* salida) {
  for (std::uint8_t b : h.bytes) {
    std::memcpy(salida, &kPares[2 * std::size_t{b}], 2);
    salida += 2;
  }
}

// A blob's path beneath the blobs folder: "XY/" and the digits.
struct RutaRelativa {
  explicit RutaRelativa(const char* digitos) {
    texto[0] = digitos[0];
    texto[1] = digitos[1];
    texto[2] = '/';
    std::memcpy(texto + 3, digitos, kDigitos);
    texto[3 + kDigitos] = '\0';
  }
  char texto[3 + kDigitos + 1];
};

// A strong tag from the file's bytes alone, so it survives republishing an unchanged file.
std::string etiqueta(const char* digitos) {
  std::string e(34, '"');
  std::memcpy(e.data() + 1, digitos, 32);
  return e;
}

// The digest of everything `fd` holds from its start, or none when a read fails.
std::optional<Hash> hash_de(int fd) {
  ::base::blake3::Hasher hasher;
  std::array<std::uint8_t, 64 * 1024> bufer;
  for (;;) {
    ssize_t n = ::read(fd, bufer.data(), bufer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.actualizar(::base::VistaBytes(bufer.data(), static_cast<std::size_t>(n)));
  }
  return Hash{hasher.finalizar()};
}

void avisar_roto(const Hash& h) {
  ::base::escribir_todo(STDERR_FILENO,
                        "keldo: el blob " + hex(h) + " no tiene el contenido de su nombre: no se sirve\n");
}

}  // namespace

// One publication as requests ask it, prepared once: the manifest's paths indexed by hash,
// its patterns compiled, and its redirect table once it was read.
class Almacen::Fijo final : public keldo_red::disco::ArbolFijo {
 public:
  Fijo(const Almacen& almacen, Vigente vigente) : almacen_(almacen), vigente_(std::move(vigente)) {
    const Manifiesto& m = *vigente_.manifiesto;
    std::size_t tamano = 2;
    while (tamano < 2 * m.entradas.size()) tamano *= 2;
    ranuras_.assign(tamano, nullptr);
    for (const auto& par : m.entradas) {
      std::size_t i = std::hash<std::string_view>{}(par.first) & (tamano - 1);
      while (ranuras_[i]) i = (i + 1) & (tamano - 1);
      ranuras_[i] = &par;
      const std::string_view ruta = par.first;
      for (std::size_t barra = ruta.find('/', 1); barra != std::string_view::npos; barra = ruta.find('/', barra + 1))
        directorios_.insert(ruta.substr(0, barra + 1));
    }
    for (const std::string& patron : m.inmutables) inmutables_.push_back(keldo_core::patron::Patron::de(patron));
    for (const manifiesto::ReglaCabecera& regla : m.cabeceras)
      cabeceras_.push_back(keldo_core::patron::Patron::de(regla.patron));
    redirecciones_ = entrada("/_redirects");
  }
  Tipo existe(std::string_view ruta) const override { return almacen_.existe_en(*this, ruta); }
  std::optional<keldo_red::disco::PiezaArbol> pieza(std::string_view ruta) const override {
    return almacen_.pieza_en(*this, ruta);
  }
  std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view ruta,
                                                                std::string_view consulta) const override {
    if (!redirecciones_) return std::nullopt;
    return almacen_.redireccion_en(*this, ruta, consulta);
  }
  const Vigente& vigente() const { return vigente_; }
  const manifiesto::Entrada* entrada(std::string_view ruta) const {
    std::size_t i = std::hash<std::string_view>{}(ruta) & (ranuras_.size() - 1);
    for (; ranuras_[i]; i = (i + 1) & (ranuras_.size() - 1))
      if (ranuras_[i]->first == ruta) return &ranuras_[i]->second;
    return nullptr;
  }
  // In the manifest's order.
  const std::vector<keldo_core::patron::Patron>& inmutables() const { return inmutables_; }
  const std::vector<keldo_core::patron::Patron>& cabeceras() const { return cabeceras_; }
  const manifiesto::Entrada* redirecciones() const { return redirecciones_; }
  // Whether some entry lies under `prefijo`, which ends with "/".
  bool directorio(std::string_view prefijo) const { return directorios_.contains(prefijo); }
  // The store's table for this publication once known; the store keeps it as long as itself.
  mutable std::atomic<const keldo_core::redirecciones::Tabla*> tabla{nullptr};

 private:
  const Almacen& almacen_;
  Vigente vigente_;
  // Open addressing, at most half full, so every probe ends at an empty slot.
  std::vector<const manifiesto::Entradas::value_type*> ranuras_;
  std::unordered_set<std::string_view> directorios_;  // "/a/", "/a/b/": views of the paths' own bytes
  std::vector<keldo_core::patron::Patron> inmutables_, cabeceras_;
  const manifiesto::Entrada* redirecciones_;
};

std::shared_ptr<const Almacen::Fijo> Almacen::preparar(Vigente v) const {
  return std::make_shared<const Fijo>(*this, std::move(v));
}

const Vigente& Almacen::vigente_de(const Fijo& f) { return f.vigente(); }

std::shared_ptr<const keldo_red::disco::ArbolFijo> Almacen::fijar(std::string_view arbol) const {
  return publicacion(arbol);
}

Tipo Almacen::existe(std::string_view arbol, std::string_view ruta) const {
  auto f = publicacion(arbol);
  return f ? f->existe(ruta) : Tipo::Nada;
}

std::optional<keldo_red::disco::PiezaArbol> Almacen::pieza(std::string_view arbol, std::string_view ruta) const {
  auto f = publicacion(arbol);
  return f ? f->pieza(ruta) : std::nullopt;
}

std::optional<keldo_core::redirecciones::Destino> Almacen::redireccion(std::string_view arbol, std::string_view ruta,
                                                                       std::string_view consulta) const {
  auto f = publicacion(arbol);
  return f ? f->redireccion(ruta, consulta) : std::nullopt;
}

Tipo Almacen::existe_en(const Fijo& f, std::string_view ruta) const {
  if (f.entrada(ruta)) return Tipo::Archivo;
  if (ruta.empty() || ruta == "/") return Tipo::Directorio;
  if (ruta.ends_with('/')) return f.directorio(ruta) ? Tipo::Directorio : Tipo::Nada;
  thread_local std::string prefijo;  // reused: no allocation per request
  prefijo.assign(ruta).push_back('/');
  return f.directorio(prefijo) ? Tipo::Directorio : Tipo::Nada;
}

std::optional<keldo_red::disco::PiezaArbol> Almacen::pieza_en(const Fijo& f, std::string_view ruta) const {
  const Manifiesto& m = *f.vigente().manifiesto;
  const manifiesto::Entrada* encontrada = f.entrada(ruta);
  if (!encontrada) return std::nullopt;
  const manifiesto::Entrada& e = *encontrada;

  char digitos[kDigitos];
  hex_en(e.hash, digitos);
  keldo_red::disco::PiezaArbol p;
  p.abierto = abrir_sano(e.hash, digitos);
  if (!p.abierto) return std::nullopt;
  escribir_ruta_blob(digitos, p.ruta);
  p.tipo = e.tipo;
  p.etag = etiqueta(digitos);
  // Variants are checked only once a request chooses one (`abrir`).
  p.variantes.reserve(e.variantes.size());
  for (const manifiesto::Variante& var : e.variantes) {
    keldo_red::archivos::Variante& v = p.variantes.emplace_back();
    v.codificacion = var.codificacion;
    hex_en(var.hash, digitos);
    escribir_ruta_blob(digitos, v.ruta);
    v.tamano = var.tamano;
  }
  p.abrir_variante = this;
  constexpr auto kMaximo = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  p.modificado = keldo_red::archivos::Instante{static_cast<std::int64_t>(std::min(m.tiempo, kMaximo)), 0};
  p.inmutable = std::ranges::any_of(f.inmutables(), [&](const auto& patron) { return patron.coincide(ruta); });
  for (std::size_t i = 0; i < m.cabeceras.size(); ++i) {
    if (f.cabeceras()[i].coincide(ruta)) p.cabeceras.emplace_back(m.cabeceras[i].nombre, m.cabeceras[i].valor);
  }
  return p;
}

void Almacen::escribir_ruta_blob(const char* digitos, std::string& ruta) const {
  const RutaRelativa relativa(digitos);
  ruta.resize(blobs_.size() + 3 + kDigitos);
  std::memcpy(ruta.data(), blobs_.data(), blobs_.size());
  std::memcpy(ruta.data() + blobs_.size(), relativa.texto, 3 + kDigitos);
}

bool Almacen::blob_sano(const Hash& h) const {
  char digitos[kDigitos];
  hex_en(h, digitos);
  return abrir_sano(h, digitos).has_value();
}

int Almacen::carpeta_blobs() const {
  // A look beneath a descriptor that every loop shares counts a reference on its one open file,
  // a line that would pass between the loops' cores at every request.
  struct Propia {
    std::uint64_t almacen = 0;
    std::uint64_t cambios = 0;
    ::base::Descriptor fd;
  };
  thread_local Propia propia;
  const std::uint64_t cambios = blobs_cambios_.load(std::memory_order_acquire);
  if (propia.almacen != id_ || propia.cambios != cambios || !propia.fd.valido()) {
    // Opened after the count was read: a replacement in between is taken again at the next look.
    ::base::Descriptor fd(::openat(blobs_dir_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valido()) return blobs_dir_.get();
    propia = {id_, cambios, std::move(fd)};
  }
  return propia.fd.get();
}

bool Almacen::mirar_blob(const char* relativa, struct ::stat& st) const {
  if (::fstatat(carpeta_blobs(), relativa, &st, 0) == 0) return true;
  return revisar_blobs() && ::fstatat(carpeta_blobs(), relativa, &st, 0) == 0;
}

std::optional<keldo_red::disco::Leible> Almacen::abrir_sano(const Hash& h, const char* digitos) const {
  const RutaRelativa relativa(digitos);
  struct ::stat st {};
  if (!mirar_blob(relativa.texto, st)) return std::nullopt;
  const Sello visto = disco::sello_de(st);
  // The last blobs this thread handed out, one slot per value of the hash's first bytes, so
  // that an equal look takes no lock. Each slot holds its file through a handle of this
  // thread's own, so a request's copy touches no count that requests on other threads touch.
  // The slots serve one store and one count of files let go: once the store lets any held file
  // go, or another store asks, this thread's next look empties them all, so a file let go stays
  // open past the store's bound only until the thread next serves a blob.
  struct Entregado {
    Hash hash;
    Sello sello;
    std::shared_ptr<const ::base::Descriptor> fd;  // none: an empty slot
  };
  constexpr std::size_t kEntregados = 128;
  struct Entregados {
    std::uint64_t almacen = 0;
    std::uint64_t soltados = 0;
    std::array<Entregado, kEntregados> ranuras;
  };
  thread_local Entregados entregados;
  const std::uint64_t soltados = soltados_.load(std::memory_order_acquire);
  if (entregados.almacen != id_ || entregados.soltados != soltados) {
    for (Entregado& e : entregados.ranuras) e.fd.reset();
    entregados.almacen = id_;
    entregados.soltados = soltados;
  }
  Entregado& ultimo = entregados.ranuras[(h.bytes[0] | std::size_t{h.bytes[1]} << 8) % kEntregados];
  if (ultimo.fd && ultimo.hash == h && ultimo.sello == visto) return keldo_red::disco::Leible{ultimo.fd, st};
  auto entregar = [&](const Sello& sello, const std::shared_ptr<const ::base::Descriptor>& fd) {
    ultimo = {h, sello, std::shared_ptr<const ::base::Descriptor>(fd.get(), [dueno = fd](const ::base::Descriptor*) {})};
    return keldo_red::disco::Leible{ultimo.fd, st};
  };
  bool conocido = false;
  {
    std::shared_lock lectura(sanos_mutex_);
    auto it = sanos_.find(h);
    if (it != sanos_.end() && it->second.sello == visto) {
      // The held descriptor is the file that was hashed: its inode cannot be reused while it
      // is open, so the path still names it, unchanged.
      if (it->second.fd) return entregar(visto, it->second.fd);
      conocido = true;
    }
  }
  // Bytes and the metadata recorded with them come from one open file, so a file renamed
  // over the blob meanwhile cannot be vouched for under the other's metadata.
  ::base::Descriptor fd(::openat(carpeta_blobs(), relativa.texto, O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a fifo never blocks
  if (!fd.valido() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!conocido || !(disco::sello_de(st) == visto)) {
    if (hash_de(fd.get()) != h) {
      avisar_roto(h);
      return std::nullopt;
    }
  }
  auto abierto = std::make_shared<const ::base::Descriptor>(std::move(fd));
  const Sello sello = disco::sello_de(st);
  {
    std::unique_lock escritura(sanos_mutex_);
    sanos_.insert_or_assign(h, Sano{sello, abierto});
    abiertos_.push_back(h);
    if (abiertos_.size() > kBlobsAbiertos) {
      if (auto it = sanos_.find(abiertos_.front()); it != sanos_.end()) it->second.fd.reset();
      abiertos_.pop_front();
      soltados_.fetch_add(1, std::memory_order_release);
    }
  }
  return entregar(sello, abierto);
}

std::shared_ptr<const ::base::Descriptor> Almacen::abrir(const keldo_red::archivos::Variante& v) const {
  // Only paths this store made for its pieces: the blobs folder, then the hash's digits.
  if (v.ruta.size() != blobs_.size() + 3 + kDigitos || !v.ruta.starts_with(blobs_)) return nullptr;
  const std::string_view texto = std::string_view(v.ruta).substr(v.ruta.size() - kDigitos);
  auto h = Hash::desde_hex(texto);
  if (!h) return nullptr;
  char digitos[kDigitos];
  hex_en(*h, digitos);
  auto sano = abrir_sano(*h, digitos);
  return sano ? std::move(sano->fd) : nullptr;
}

std::size_t Almacen::blobs_abiertos() const {
  std::shared_lock lectura(sanos_mutex_);
  return static_cast<std::size_t>(
      std::count_if(sanos_.begin(), sanos_.end(), [](const auto& par) { return par.second.fd != nullptr; }));
}

std::optional<keldo_core::redirecciones::Destino> Almacen::redireccion_en(const Fijo& f, std::string_view ruta,
                                                                          std::string_view consulta) const {
  const keldo_core::redirecciones::Tabla* tabla = f.tabla.load(std::memory_order_acquire);
  if (!tabla) {
    const Hash& publicacion = f.vigente().hash;
    std::shared_ptr<const keldo_core::redirecciones::Tabla> leida;
    {
      std::shared_lock lectura(tablas_mutex_);
      if (auto t = tablas_redireccion_.find(publicacion); t != tablas_redireccion_.end()) leida = t->second;
    }
    if (!leida) {
      auto bytes = leer_blob(f.redirecciones()->hash);
      if (!bytes) return std::nullopt;
      leida = std::make_shared<const keldo_core::redirecciones::Tabla>(
          keldo_core::redirecciones::leer(::base::utf8_reparado(::base::como_texto(*bytes))));
      // The first table recorded stays: publications hold it by address.
      std::unique_lock escritura(tablas_mutex_);
      leida = tablas_redireccion_.try_emplace(publicacion, leida).first->second;
    }
    tabla = leida.get();
    f.tabla.store(tabla, std::memory_order_release);
  }
  const keldo_core::redirecciones::Destino* d = keldo_core::redirecciones::buscar(*tabla, ruta, consulta);
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace keldo_arbol::almacen
