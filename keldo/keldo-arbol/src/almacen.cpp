/*
 * Keeps the store's files on disk, with blobs and manifests filed under their hashes and, for each
 * tree, a small pointer file holding the hash of its current manifest. Blobs go in first through
 * `poner`, and a tree changes when `escribir_puntero` replaces its pointer. Readers go the other
 * way in `publicacion`, from pointer to manifest to a prepared `Fijo`, and caches in the thread
 * and in the store are trusted only while the pointer file's look is unchanged. Mutexes guard the
 * shared maps and are not held during the reads of pointers and manifests.
 */
#include "keldo_arbol/almacen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "disco.hpp"

namespace keldo_arbol::almacen {

namespace {

constexpr mode_t kModoArchivo = 0644;

std::string o_nada(const std::optional<Hash>& h) { return h ? hex(*h) : "(nada)"; }

struct PunteroEnDisco {
  std::string texto;
  Sello sello;
  bool asentado;  // its time was over a second old when read
};

// A pointer file's text in one read, with the look of the file it came from. Anything longer
// than a hash and some blanks is not a pointer.
std::optional<PunteroEnDisco> leer_puntero(const std::filesystem::path& ruta) {
  ::base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct ::stat st {};
  // O_NONBLOCK above keeps the open from waiting on a fifo, and the S_ISREG test then turns away
  // everything but a regular file.
  if (!fd.valido() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char bufer[256];
  ssize_t n;
  do {
    n = ::read(fd.get(), bufer, sizeof bufer);
  } while (n < 0 && errno == EINTR);
  // A full buffer may mean that more text follows, so 255 bytes is the longest text accepted.
  if (n < 0 || static_cast<std::size_t>(n) == sizeof bufer) return std::nullopt;
  // Whole seconds are compared, so a difference of 2 means more than one real second. Written at
  // 10.9 and read at 12.0 gives 2, with 1.1 s gone, while a difference of 1 could be only 0.1 s,
  // as from 10.9 to 11.0. A younger file could be rewritten within the same timestamp and look
  // equal, so its look alone must not be trusted.
  struct ::timespec ahora {};
  ::clock_gettime(CLOCK_REALTIME, &ahora);
  return PunteroEnDisco{std::string(bufer, static_cast<std::size_t>(n)), disco::sello_de(st),
                        ahora.tv_sec - st.st_mtim.tv_sec >= 2};
}

// Starts at 1 so that the zero in a fresh per-thread cache matches no store. Ids are used and not
// addresses, since a later store can be given the address of a destroyed one.
std::atomic<std::uint64_t> siguiente_almacen{1};

// Joins lambdas into one overload set for `std::visit`, which needs a handler for each
// alternative: a new motive in `Rechazo` without its lambda in `mensaje` fails to compile.
template <class... F>
struct Visitas : F... {
  using F::operator()...;
};

}  // namespace

// The name becomes a file name under "sitios", so it can hold no slash, and the alphanumeric first
// character rules out ".", ".." and hidden files. "web-1.es" passes, "-web" and "a/b" do not.
bool nombre_valido(std::string_view arbol) {
  auto alfanumerico = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (arbol.empty() || arbol.size() > 128 || !alfanumerico(arbol[0])) return false;
  // Refused anywhere in the name, so `arboles` also leaves out directory entries such as
  // "web.tmp1".
  if (arbol.find(".tmp") != std::string_view::npos) return false;
  return std::all_of(arbol.begin(), arbol.end(),
                     [&](char c) { return alfanumerico(c) || c == '.' || c == '_' || c == '-'; });
}

std::string hex(const Hash& h) { return h.hex(); }

::base::Resultado<void, ErrorIO> escribir_atomico(const std::filesystem::path& destino, ::base::VistaBytes bytes) {
  return ::base::reemplazar_archivo(destino, bytes, kModoArchivo);
}

std::string mensaje(const Rechazo& r) {
  return std::visit(
      Visitas{
          [](const rechazo::Firma&) -> std::string { return "la firma no verifica"; },
          [](const rechazo::Clave& c) { return "la clave " + c.clave_hex + " no puede publicar este árbol"; },
          [](const rechazo::ArbolNoDeclarado& a) {
            return "el árbol «" + a.arbol + "» no está declarado en la config";
          },
          [](const rechazo::Ilegible&) -> std::string { return "el manifiesto no se puede leer"; },
          [](const rechazo::OtroArbol& o) {
            return "el manifiesto es de «" + o.del_manifiesto + "» y se pidió publicar «" + o.pedido + "»";
          },
          [](const rechazo::Base& b) {
            return "se armó sobre " + o_nada(b.base) + " y el vigente es " + o_nada(b.vigente) +
                   ": alguien publicó en el medio";
          },
          [](const rechazo::Faltan& f) { return "faltan " + std::to_string(f.hashes.size()) + " blobs"; },
          [](const rechazo::BlobRoto& b) { return "el blob " + hex(b.hash) + " no tiene el contenido de su nombre"; },
          [](const rechazo::Disco& d) { return "disco: " + d.texto; },
          [](const rechazo::ManifiestoRoto& m) {
            return "el manifiesto " + hex(m.nombre) + " no tiene el contenido de su nombre";
          },
          [](const rechazo::CabeceraInvalida& c) {
            return "el manifiesto trae un tipo o una cabecera que no se puede enviar: " + c.ruta_o_patron;
          },
      },
      r.motivo);
}

// `blobs_` and `sitios_` keep a trailing slash so that request paths are made by plain appending;
// `revisar_blobs` relies on it when it cuts off the last character.
Almacen::Almacen(Llave, std::filesystem::path raiz, ::base::Descriptor blobs)
    : raiz_(std::move(raiz)),
      blobs_((raiz_ / "blobs").string() + '/'),
      sitios_((raiz_ / "sitios").string() + '/'),
      blobs_dir_(std::move(blobs)),
      id_(siguiente_almacen.fetch_add(1, std::memory_order_relaxed)) {}

::base::Resultado<std::shared_ptr<Almacen>, ErrorIO> Almacen::abrir(const std::filesystem::path& raiz) {
  for (const char* carpeta : {"blobs", "manifiestos", "sitios"}) {
    auto hecho = disco::crear_carpetas(raiz / carpeta);
    if (!hecho) return ::base::fallo(std::move(hecho).error());
  }
  // O_PATH gives a descriptor that serves only as a starting point for lookups such as `openat`,
  // not for reading the folder.
  const std::filesystem::path blobs = raiz / "blobs";
  ::base::Descriptor dir(::open(blobs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return ::base::fallo(ErrorIO{"no se pudo abrir", blobs, errno});
  return std::make_shared<Almacen>(Llave{}, raiz, std::move(dir));
}

// The first two digits name a subfolder and are repeated in the file name: a hash beginning "ab12"
// lives at "blobs/ab/ab12...".
std::filesystem::path Almacen::ruta_blob(const Hash& h) const {
  const std::string digitos = h.hex();
  std::string ruta;
  escribir_ruta_blob(digitos.c_str(), ruta);
  return ruta;
}

std::filesystem::path Almacen::ruta_manifiesto(const Hash& h) const { return raiz_ / "manifiestos" / hex(h); }

// Joins the name unchecked, so callers must have passed it through `nombre_valido`.
std::filesystem::path Almacen::ruta_puntero(std::string_view arbol) const { return raiz_ / "sitios" / arbol; }

::base::Resultado<Hash, ErrorIO> Almacen::poner(::base::VistaBytes bytes) {
  Hash h = Hash::de(bytes);
  std::filesystem::path ruta = ruta_blob(h);
  // The name comes from the contents, so putting the same bytes twice writes them once.
  if (disco::es_archivo(ruta)) return h;
  auto carpeta = disco::crear_carpetas(ruta.parent_path());
  if (!carpeta) return ::base::fallo(std::move(carpeta).error());
  auto escrito = escribir_atomico(ruta, bytes);
  if (!escrito) return ::base::fallo(std::move(escrito).error());
  return h;
}

// Keeps the order and the repeats of the request: [a, b, a] with only `a` absent gives [a, a].
std::vector<Hash> Almacen::faltan(std::span<const Hash> hashes) const {
  std::vector<Hash> sin;
  for (const Hash& h : hashes) {
    if (!disco::es_archivo(ruta_blob(h))) sin.push_back(h);
  }
  return sin;
}

::base::Resultado<::base::Bytes, ErrorIO> Almacen::leer_blob(const Hash& h) const {
  return disco::leer_archivo(ruta_blob(h));
}

::base::Resultado<manifiesto::Leido, ErrorTexto> Almacen::leer_rutas(
    const Hash& h, const std::function<bool(std::string_view)>& elegir) const {
  auto p = manifiesto(h);
  if (!p) return ::base::fallo(ErrorTexto{"el manifiesto " + h.hex() + " no está en el almacén"});
  // The manifest is moved out of `p`, so from here on only `leido.manifiesto` may be used.
  manifiesto::Leido leido{std::move(p->manifiesto), {}};
  for (const auto& [camino, entrada] : leido.manifiesto.entradas) {
    if (!elegir(camino)) continue;
    auto datos = leer_blob(entrada.hash);
    if (!datos) return ::base::fallo(ErrorTexto{camino + ": " + ::base::mensaje(datos.error())});
    // The bytes are hashed again because a file's name alone does not prove its contents. One bad
    // or unreadable chosen blob fails the whole call, with no partial result.
    if (Hash::de(*datos) != entrada.hash)
      return ::base::fallo(ErrorTexto{camino + ": el blob " + entrada.hash.hex() + " está roto"});
    leido.archivos.emplace_back(camino, std::move(*datos));
  }
  return leido;
}

std::vector<std::string> Almacen::arboles() const {
  auto nombres = disco::listar(raiz_ / "sitios");
  // A folder that cannot be listed gives the same empty result as a store with no trees.
  if (!nombres) return {};
  std::vector<std::string> arboles;
  for (const std::string& n : *nombres) {
    if (nombre_valido(n)) arboles.push_back(n);
  }
  std::sort(arboles.begin(), arboles.end());
  return arboles;
}

// An absent file, a broken signed envelope and an undecodable manifest all give `nullopt`; callers
// cannot tell them apart.
std::optional<Publicacion> Almacen::manifiesto(const Hash& h) const {
  auto datos = disco::leer_archivo(ruta_manifiesto(h));
  if (!datos) return std::nullopt;
  auto firmado = Firmado::deserialize(*datos);
  if (!firmado) return std::nullopt;
  auto m = Manifiesto::deserialize(firmado->manifiesto);
  if (!m) return std::nullopt;
  return Publicacion{h, std::move(*firmado), std::move(*m)};
}

std::optional<Vigente> Almacen::vigente(std::string_view arbol) const {
  auto f = publicacion(arbol);
  if (!f) return std::nullopt;
  return vigente_de(*f);
}

// Looks at the pointer file on each call for a valid name, then tries this thread's records, then
// the shared `vigentes_`, and last reads the disk. Gives null for an invalid name, an unusable
// pointer or a manifest that does not load.
std::shared_ptr<const Almacen::Fijo> Almacen::publicacion(std::string_view arbol) const {
  // Settled pointers this thread trusted, each with its file's path, so that an equal look
  // takes no lock, builds no path and writes to nothing other threads read. Each publication
  // is held through a handle of this thread's own: a request's copy of it touches no count
  // that requests on other threads touch.
  struct Recordado {
    std::uint64_t almacen;
    std::string arbol;
    std::string ruta;
    Sello sello;
    std::shared_ptr<const Fijo> fijo;
  };
  thread_local std::vector<Recordado> recordados;
  auto recordado = [&]() -> Recordado* {
    for (Recordado& r : recordados)
      if (r.almacen == id_ && r.arbol == arbol) return &r;
    return nullptr;
  };
  std::string ruta;
  Recordado* r = recordado();  // only valid names are recorded
  if (!r) {
    if (!nombre_valido(arbol)) return nullptr;
    ruta.assign(sitios_).append(arbol);
  }
  struct ::stat st {};
  const bool visto = ::stat(r ? r->ruta.c_str() : ruta.c_str(), &st) == 0;
  // When `stat` fails this comes from a zeroed struct, so each comparison with it also asks for
  // `visto`.
  const Sello sello = disco::sello_de(st);
  if (r && visto && r->sello == sello) return r->fijo;
  if (r) ruta = r->ruta;

  auto recordar = [&](const Sello& sello_leido, const std::shared_ptr<const Fijo>& fijo) {
    // The new handle has its own count, and its empty deleter holds `fijo`: the object is released
    // when the deleter itself is destroyed.
    std::shared_ptr<const Fijo> propio(fijo.get(), [dueno = fijo](const Fijo*) {});
    if (Recordado* viejo = recordado()) {
      viejo->sello = sello_leido;
      viejo->fijo = propio;
      return propio;
    }
    constexpr std::size_t kRecordados = 8;
    // The oldest record goes first, so a ninth tree drops the first one recorded; refreshing a
    // record does not move it.
    if (recordados.size() == kRecordados) recordados.erase(recordados.begin());
    recordados.push_back({id_, std::string(arbol), ruta, sello_leido, propio});
    return propio;
  };
  std::shared_ptr<const Fijo> conocido;
  std::optional<Sello> sello_conocido;
  {
    std::shared_lock lectura(vigentes_mutex_);
    auto it = vigentes_.find(arbol);
    if (it != vigentes_.end()) {
      if (visto && it->second.asentado && it->second.sello == sello) {
        conocido = it->second.fijo;
        lectura.unlock();
        return recordar(sello, conocido);
      }
      // Kept even though the look differs or was unsettled: if the pointer still names the same
      // hash, the prepared publication is used again.
      conocido = it->second.fijo;
      sello_conocido = it->second.sello;
    }
  }
  auto puntero = leer_puntero(ruta);
  if (!puntero) return nullptr;
  // Another pointer file may come with another store put in the place of this one.
  if (sello_conocido != puntero->sello) revisar_blobs();
  // No lock is held from the read of the pointer to the insertion below, so two threads may
  // prepare the same publication, and the last insertion stays in the map.
  auto h = Hash::desde_hex(puntero->texto);
  if (!h) return nullptr;
  std::shared_ptr<const Fijo> f;
  // A pointer rewritten with the same hash changes only the recorded look; the manifest is not
  // read or indexed again.
  if (conocido && vigente_de(*conocido).hash == *h) {
    f = std::move(conocido);
  } else {
    auto cargado = manifiesto(*h);
    if (!cargado) return nullptr;
    f = preparar(Vigente{*h, std::make_shared<const Manifiesto>(std::move(cargado->manifiesto))});
  }
  {
    // Unsettled pointers are stored too, marked as such: the next call reads the small file again
    // but can skip the manifest.
    std::unique_lock escritura(vigentes_mutex_);
    vigentes_.insert_or_assign(std::string(arbol), PunteroLeido{puntero->sello, puntero->asentado, f});
  }
  if (puntero->asentado) return recordar(puntero->sello, f);
  return f;
}

// Compares device and inode of the folder now at the blobs path with the one held open, and takes
// the new one if they differ. True means this call made the switch, which is when `mirar_blob`
// tries its lookup again.
bool Almacen::revisar_blobs() const {
  const std::string carpeta = blobs_.substr(0, blobs_.size() - 1);
  std::lock_guard guardia(blobs_dir_mutex_);
  struct ::stat nombrada {}, tenida {};
  if (::stat(carpeta.c_str(), &nombrada) != 0 || !S_ISDIR(nombrada.st_mode)) return false;
  if (::fstat(blobs_dir_.get(), &tenida) == 0 && tenida.st_dev == nombrada.st_dev && tenida.st_ino == nombrada.st_ino)
    return false;
  ::base::Descriptor otra(::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // `dup3` swaps the folder under the same descriptor number, so threads using that number at this
  // moment never find it closed.
  if (!otra.valido() || ::dup3(otra.get(), blobs_dir_.get(), O_CLOEXEC) < 0) return false;
  // Counted after the swap: a thread that sees the new count in `carpeta_blobs` opens the new
  // folder.
  blobs_cambios_.fetch_add(1, std::memory_order_release);
  return true;
}

// Replaces the whole table, so trees absent from `claves` lose their keys. Keys are stored in
// lowercase, "AB12" as "ab12", and invalid tree names are skipped.
void Almacen::autorizar(const Claves& claves) {
  Claves tabla;
  for (const auto& [arbol, lista] : claves) {
    if (!nombre_valido(arbol)) continue;
    std::vector<std::string>& minusculas = tabla[arbol];
    for (std::string clave : lista) {
      for (char& c : clave) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      minusculas.push_back(std::move(clave));
    }
  }
  // The table was built before this lock, which covers only the move.
  std::unique_lock escritura(claves_mutex_);
  claves_ = std::move(tabla);
}

// Creates a tree's mutex on first use. The shared pointer lets the caller lock it after
// `arboles_mutex_` is released, so a long hold on one tree does not block the others.
std::shared_ptr<std::mutex> Almacen::mutex_de(std::string_view arbol) {
  std::lock_guard guardia(arboles_mutex_);
  auto& m = por_arbol_[std::string(arbol)];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

::base::Resultado<void, ErrorIO> Almacen::escribir_puntero(std::string_view arbol, const Hash& h) const {
  // Replaced atomically so that `leer_puntero` finds the old hash or the new one, not a
  // half-written text.
  return escribir_atomico(ruta_puntero(arbol), ::base::vista(hex(h)));
}

}  // namespace keldo_arbol::almacen
