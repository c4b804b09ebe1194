// The tree store: content-addressed blobs, signed manifests named by their hash, and one
// pointer file per tree naming its current publication, in one directory that several
// processes may share:
//
//   blobs/XY/H      the bytes whose BLAKE3-256 is H (XY = its first two hex digits)
//   manifiestos/H   a `Firmado` whose signed bytes hash to H
//   sitios/T        the 64 hex digits of tree T's current publication
//
// Every file is written whole under a unique temporary name containing ".tmp" and renamed
// into place, so readers see the old state or the new one. Operations that move a pointer
// or delete files (publish, rollback, replicate, gc) hold an exclusive `flock` on the
// `sitios` folder, and a per-tree mutex in the process, so that two publications on one base
// cannot both win and gc never deletes a manifest that a pointer is about to name.
//
// A tree name is one safe file name (see `nombre_valido`); any other name reads as
// unpublished, is never declared and never reaches the file system.
//
// The store is also serving's trees interface (`keldo_red::disco::Arboles`): lookups follow
// the current manifest, and a blob is handed out only once its bytes were found to hash to
// its name (checked again whenever the file's size, time or identity changes). The very file
// that was hashed stays open for serving, so one `stat` of its path both checks a blob and
// vouches for the descriptor handed out. Blobs are looked up beneath the `blobs` folder held
// open; the folder the store's path names is looked at again whenever a tree's pointer file
// changes and before a blob is taken for missing, so a store put in place of another is read
// from the next request on.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/archivo.hpp"
#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "base/texto_hash.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_core/redirecciones.hpp"
#include "keldo_red/disco.hpp"

namespace keldo_arbol::almacen {

using manifiesto::Firmado;
using manifiesto::Hash;
using manifiesto::Manifiesto;
using ErrorIO = ::base::ErrorSistema;

// [A-Za-z0-9][A-Za-z0-9._-]{0,127}, without ".tmp" (the mark of temporary files).
bool nombre_valido(std::string_view arbol);

// 64 lowercase hex digits: the form of hashes in file names and pointers.
std::string hex(const Hash& h);

// Writes `bytes` to `destino` through a unique temporary file in the same folder, synced
// and renamed over it.
::base::Resultado<void, ErrorIO> escribir_atomico(const std::filesystem::path& destino, ::base::VistaBytes bytes);

// Why a publication or replication is refused; the display text is what callers pass on.
namespace rechazo {
struct Firma {};
struct Clave {
  std::string clave_hex;
};
struct ArbolNoDeclarado {
  std::string arbol;
};
struct Ilegible {};
struct OtroArbol {
  std::string del_manifiesto;
  std::string pedido;
};
struct Base {
  std::optional<Hash> base;
  std::optional<Hash> vigente;
};
struct Faltan {
  std::vector<Hash> hashes;
};
struct BlobRoto {
  Hash hash;
};
struct Disco {
  std::string texto;
  static Disco de(const ErrorIO& e) { return {::base::mensaje(e)}; }
};
// A manifest whose signed bytes do not hash to the name it is stored under (replication).
struct ManifiestoRoto {
  Hash nombre;
};
// A content type or header rule that cannot be sent as a header.
struct CabeceraInvalida {
  std::string ruta_o_patron;
};
}  // namespace rechazo

struct Rechazo {
  using Motivo = std::variant<rechazo::Firma, rechazo::Clave, rechazo::ArbolNoDeclarado, rechazo::Ilegible,
                              rechazo::OtroArbol, rechazo::Base, rechazo::Faltan, rechazo::BlobRoto, rechazo::Disco,
                              rechazo::ManifiestoRoto, rechazo::CabeceraInvalida>;
  template <class M, class = std::enable_if_t<std::is_constructible_v<Motivo, M&&>>>
  Rechazo(M m) : motivo(std::move(m)) {}
  Motivo motivo;

  template <class M>
  bool es() const {
    return std::holds_alternative<M>(motivo);
  }
};

std::string mensaje(const Rechazo& r);

// An error that is only a text (rollback's refusals).
struct ErrorTexto {
  std::string texto;
};
inline const std::string& mensaje(const ErrorTexto& e) { return e.texto; }

// One stored publication: its name, the signed record and the manifest decoded from it.
struct Publicacion {
  Hash hash;
  Firmado firmado;
  Manifiesto manifiesto;
};

struct Vigente {
  Hash hash;
  std::shared_ptr<const Manifiesto> manifiesto;
};

// What a file looked like: two looks that agree saw the same bytes, since the store's files
// are replaced by rename (a new inode) or never change.
struct Sello {
  std::uint64_t tamano = 0;
  std::int64_t segundos = 0;
  std::int64_t nanos = 0;
  std::uint64_t dispositivo = 0;
  std::uint64_t inodo = 0;
  bool operator==(const Sello&) const = default;
};

struct Recogido {
  std::uint64_t manifiestos = 0;
  std::uint64_t blobs = 0;
};

using Claves = std::map<std::string, std::vector<std::string>>;  // tree → allowed public keys (hex)

// Blob files a store holds open for serving at once; the first held is the first let go. A file
// let go stays open in a serving thread's own handles until that thread next serves a blob.
inline constexpr std::size_t kBlobsAbiertos = 256;

class Almacen final : public keldo_red::disco::Arboles, public keldo_red::archivos::AbrirVariante {
  struct Llave {};  // keeps construction to `abrir`

 public:
  // Opens the store at `raiz`, creating missing folders (0750). Nothing is read.
  static ::base::Resultado<std::shared_ptr<Almacen>, ErrorIO> abrir(const std::filesystem::path& raiz);
  Almacen(Llave, std::filesystem::path raiz, ::base::Descriptor blobs);

  const std::filesystem::path& raiz() const { return raiz_; }
  std::filesystem::path ruta_blob(const Hash& h) const;

  // Stores `bytes` under their hash, durably; an existing blob file is neither read nor
  // rewritten. Many blobs at once go through a `Lote` (lote.hpp), which syncs them together.
  ::base::Resultado<Hash, ErrorIO> poner(::base::VistaBytes bytes);
  // The hashes without a blob file, in the given order, repetitions kept.
  std::vector<Hash> faltan(std::span<const Hash> hashes) const;
  // The bytes of a blob file, not checked against its name.
  ::base::Resultado<::base::Bytes, ErrorIO> leer_blob(const Hash& h) const;

  // Trees with a pointer file, in byte order; temporary files are skipped.
  std::vector<std::string> arboles() const;
  // A stored publication, its signature unchecked; none when missing or undecodable.
  std::optional<Publicacion> manifiesto(const Hash& h) const;
  // A stored publication and the files of it that `elegir` accepts, each checked by its hash;
  // the first missing manifest, unreadable blob or damaged blob is the failure.
  ::base::Resultado<manifiesto::Leido, ErrorTexto> leer_rutas(
      const Hash& h, const std::function<bool(std::string_view ruta)>& elegir) const;
  // The tree's current publication; looks at the pointer file at every call (reads it again
  // when it changed, decodes the manifest when it names another publication).
  std::optional<Vigente> vigente(std::string_view arbol) const;
  // Replaces the allowed keys (lowercased). Trees with unsafe names are left out.
  void autorizar(const Claves& claves);

  // Signature, declared tree, allowed key, decoding, tree name, then header safety.
  ::base::Resultado<Manifiesto, Rechazo> verificar_firmado(std::string_view arbol, const Firmado& f) const;
  // Makes `f` the tree's current publication when it is built on the current one.
  ::base::Resultado<Hash, Rechazo> publicar(std::string_view arbol, const Firmado& f);
  // Current publication first, then each base that still loads; stops at a repeat.
  std::vector<Publicacion> historia(std::string_view arbol) const;
  // Makes the current publication's base current again, when it and all its blobs are stored.
  ::base::Resultado<Hash, ErrorTexto> rollback(std::string_view arbol);
  // Takes over the tree's chain from `origen`, checked against this store's keys.
  ::base::Resultado<Hash, Rechazo> replicar(const Almacen& origen, std::string_view arbol);
  // Deletes manifests beyond each tree's newest `conservar` (at least 1) and unreferenced
  // blobs older than an hour.
  ::base::Resultado<Recogido, ErrorIO> gc(std::uint64_t conservar);

  // Serving. Synchronous, for request tasks on any thread; trouble reads as absent or none.
  keldo_red::disco::Tipo existe(std::string_view arbol, std::string_view ruta) const override;
  std::optional<keldo_red::disco::PiezaArbol> pieza(std::string_view arbol, std::string_view ruta) const override;
  std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view arbol, std::string_view ruta,
                                                                std::string_view consulta) const override;
  // A piece's variant file, when it is still sound (pieces list their variants unchecked).
  std::shared_ptr<const ::base::Descriptor> abrir(const keldo_red::archivos::Variante& v) const override;
  // Reads the tree's pointer once; the questions then go to that publication.
  std::shared_ptr<const keldo_red::disco::ArbolFijo> fijar(std::string_view arbol) const override;
  // Whether the blob file holds exactly the bytes named `h`. A mismatch (not a missing file)
  // is reported on standard error at every call.
  bool blob_sano(const Hash& h) const;
  // Blob files held open now (at most `kBlobsAbiertos`).
  std::size_t blobs_abiertos() const;

 private:
  // One publication as serving asks it, made once per publication and shared by its requests.
  class Fijo;
  // The tree's current publication, its pointer looked at once; none when nothing is published.
  std::shared_ptr<const Fijo> publicacion(std::string_view arbol) const;
  std::shared_ptr<const Fijo> preparar(Vigente v) const;
  static const Vigente& vigente_de(const Fijo& f);
  keldo_red::disco::Tipo existe_en(const Fijo& f, std::string_view ruta) const;
  std::optional<keldo_red::disco::PiezaArbol> pieza_en(const Fijo& f, std::string_view ruta) const;
  std::optional<keldo_core::redirecciones::Destino> redireccion_en(const Fijo& f, std::string_view ruta,
                                                                   std::string_view consulta) const;
  // The blob `h` open for reading when its file holds exactly its bytes; `digitos` are its 64
  // hex digits.
  std::optional<keldo_red::disco::Leible> abrir_sano(const Hash& h, const char* digitos) const;
  // The blob file's metadata, links followed, looked up beneath the held `blobs` folder.
  bool mirar_blob(const char* relativa, struct ::stat& st) const;
  // The held `blobs` folder through a descriptor of the calling thread's own, taken anew once
  // the folder was replaced.
  int carpeta_blobs() const;
  // Whether the store's path now names another `blobs` folder than the one held; if so, that
  // folder is held from now on.
  bool revisar_blobs() const;
  void escribir_ruta_blob(const char* digitos, std::string& ruta) const;
  std::filesystem::path ruta_manifiesto(const Hash& h) const;
  std::filesystem::path ruta_puntero(std::string_view arbol) const;
  std::shared_ptr<std::mutex> mutex_de(std::string_view arbol);
  ::base::Resultado<void, ErrorIO> escribir_puntero(std::string_view arbol, const Hash& h) const;

  std::filesystem::path raiz_;
  std::string blobs_;    // the blobs folder's path with a trailing '/'
  std::string sitios_;   // the pointers folder's, likewise
  // The blobs folder open (O_PATH); replaced in place (dup3 onto its number) when the store's
  // path names another folder, so lookups in flight need no lock.
  ::base::Descriptor blobs_dir_;
  mutable std::mutex blobs_dir_mutex_;
  mutable std::atomic<std::uint64_t> blobs_cambios_{0};  // times `blobs_dir_` was replaced
  std::uint64_t id_;  // unique in the process: names this store in per-thread records
  mutable std::shared_mutex claves_mutex_;
  Claves claves_;
  // A pointer as last read: trusted on an equal look only once its time was a second old when
  // read, so a rewrite within the file system's clock tick is never mistaken for it.
  struct PunteroLeido {
    Sello sello;
    bool asentado = false;
    std::shared_ptr<const Fijo> fijo;
  };
  mutable std::shared_mutex vigentes_mutex_;
  mutable base::MapaTexto<PunteroLeido> vigentes_;
  std::mutex arboles_mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> por_arbol_;

  // What each blob file looked like when its bytes last matched its name, and that very file
  // while it is held open (`abiertos_`: the hashes held, in the order they were taken).
  struct Sano {
    Sello sello;
    std::shared_ptr<const ::base::Descriptor> fd;
  };
  mutable std::shared_mutex sanos_mutex_;
  mutable std::unordered_map<Hash, Sano> sanos_;
  mutable std::deque<Hash> abiertos_;
  mutable std::atomic<std::uint64_t> soltados_{0};  // held files let go so far
  // One parsed "/_redirects" per publication. Only grows while the store is open, and a table
  // recorded is never replaced: prepared publications hold it by address.
  mutable std::shared_mutex tablas_mutex_;
  mutable std::unordered_map<Hash, std::shared_ptr<const keldo_core::redirecciones::Tabla>> tablas_redireccion_;
};

}  // namespace keldo_arbol::almacen
