// A whole site installation in one verifiable file, and its way back into folders.
//
// The file: the 13-byte magic "PELMO-BACKUP\n", a little-endian u32 version (1), then
// records, each a little-endian u32 header length H (at most 65536), a `Cabecera` in the
// compact binary form and `largo` bytes of content whose BLAKE3-256 the header carries. A
// closing record of role "end" carries the root: the BLAKE3-256 of every earlier header's
// bytes in file order. Nothing may follow it. Contents are stored as they are, the signing
// seed included, so the file is written 0600 and only ever appears whole (rename).
//
// A restore checks the whole file and plans every record before it writes, writes into a
// fresh private folder beside the target and renames that onto the target at the end: the
// target is either left as it was or restored whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/binario.hpp"
#include "base/blake3.hpp"
#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace pelmo_publicar::respaldo {

using Ruta = std::filesystem::path;

inline constexpr std::string_view magia = "PELMO-BACKUP\n";
inline constexpr std::uint32_t version_formato = 1;
inline constexpr std::uint32_t cabecera_maxima = 65536;

// The header of one record; in the end record `hash` is the root.
struct Cabecera {
  std::string rol;
  std::string ruta;
  std::uint32_t modo = 0;
  std::uint64_t largo = 0;
  base::blake3::Digest hash{};

  base::Bytes bytes() const;
  // Bytes after the last field are ignored.
  static base::binario::Res<Cabecera> leer(base::VistaBytes datos);
};

// The content of the "meta" record.
struct Meta {
  std::uint32_t version = 0;
  std::uint64_t creado_ms = 0;
  std::string host;                    // lower case
  std::optional<std::string> arbol;    // only when the tree store went in
  std::optional<std::string> vigente;  // 64 hex digits of the tree's current publication

  base::Bytes bytes() const;
  static base::binario::Res<Meta> leer(base::VistaBytes datos);
  friend bool operator==(const Meta&, const Meta&) = default;
};

struct Cuenta {
  std::uint64_t registros = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Cuenta&, const Cuenta&) = default;
};

// What a backup holds: every record but "meta" and "end" counts under its role.
struct Informe {
  Meta meta;
  std::string raiz;                     // 64 hex digits once the file is finished or checked
  std::map<std::string, Cuenta> piezas;  // by role, byte order
};

// One record read back, in file order ("meta" included).
struct Pieza {
  std::string rol;
  std::string ruta;
  base::Bytes datos;
  std::uint32_t modo = 0;
};

// Why a backup could not be written, checked or restored. The command line shows each
// kind through its own catalog message; the fields a kind does not carry stay empty.
struct Falla {
  enum class Tipo {
    NoSeLee,        // ruta, error
    NoSeEscribe,    // ruta, error
    NoEsRespaldo,
    VersionAjena,   // version
    Incompleto,
    Danado,         // rol, ruta
    RaizDistinta,
    RutaInsegura,   // ruta
    DestinoOcupado, // ruta
    ArbolVacio,     // arbol
    AlmacenInfiel,  // ruta
    KvIlegible,     // ruta, error
  };
  Tipo tipo;
  std::string ruta;
  std::string error;
  std::string rol;
  std::string arbol;
  std::uint32_t version = 0;

  static Falla no_se_lee(const Ruta& ruta, std::string error);
  static Falla no_se_escribe(const Ruta& ruta, std::string error);
  static Falla de(Tipo tipo) { return {tipo, {}, {}, {}, {}, 0}; }
  static Falla con_ruta(Tipo tipo, std::string ruta) { return {tipo, std::move(ruta), {}, {}, {}, 0}; }
};

template <class T>
using Res = base::Resultado<T, Falla>;

// A path as the text it displays as (bytes that are not UTF-8 replaced).
std::string texto_de(const Ruta& ruta);

// The whole content of a file, or `NoSeLee` naming it.
Res<base::Bytes> leer(const Ruta& ruta);

// The writer of one backup file over an open, empty file.
class Escritor {
 public:
  // Writes the magic and the version; `meta` goes into the report.
  static Res<Escritor> empezar(base::Descriptor salida, Ruta ruta, Meta meta);

  Res<void> registro(std::string_view rol, std::string_view ruta, std::uint32_t modo, base::VistaBytes datos);
  // One file, with its permission bits (0644 when they cannot be read).
  Res<void> archivo(std::string_view rol, std::string_view ruta, const Ruta& archivo);
  // Every regular file below `carpeta`, relative paths in byte order; links not followed.
  Res<void> directorio(std::string_view rol, const Ruta& carpeta);
  // The end record, then the file made durable; the report with its root.
  Res<Informe> terminar();

  const Informe& informe() const { return informe_; }

 private:
  Escritor(base::Descriptor salida, Ruta ruta, Meta meta);
  Res<void> escribir(base::VistaBytes datos);
  Res<void> vaciar();
  Res<void> escribir_registro(const Cabecera& cabecera, base::VistaBytes datos);

  base::Descriptor salida_;
  base::Bytes buffer_;
  Informe informe_;
  Ruta ruta_;
  base::blake3::Hasher raiz_;
};

// Checks every byte of a backup: magic, version, each content against its hash, the root,
// nothing after the end. The contents come back in file order.
Res<std::pair<Informe, std::vector<Pieza>>> leer_respaldo(const Ruta& archivo);
// The same checks, keeping no content.
Res<Informe> verificar(const Ruta& archivo);

// What a backup takes in; paths as typed.
struct Piezas {
  Ruta source;
  std::optional<Ruta> users;
  std::optional<std::pair<Ruta, std::string>> store;  // folder and tree name
  std::optional<Ruta> forms;
  std::optional<Ruta> orders;
  std::optional<Ruta> orders_state;
  std::optional<Ruta> history;
  std::optional<Ruta> key;
};

// Writes the backup under a private temporary name beside `archivo` and renames it into
// place; on failure the temporary file is gone and an earlier `archivo` untouched.
Res<Informe> respaldar(const Piezas& piezas, const Ruta& archivo);

// The function store `kv` reduced to the records of `host` and the entries tied to their
// order numbers; the decoder's text when `kv` is not a store.
base::Resultado<base::Bytes, std::string> filtrar_kv(base::VistaBytes kv, std::string_view host);

// A record path that stays inside its place: relative, no "..", no leading ".", no
// backslash, no NUL. Otherwise `RutaInsegura` carrying it.
Res<Ruta> segura(std::string_view ruta);

struct Restaurado {
  Informe informe;
  Ruta source;
  std::optional<Ruta> users;
  std::optional<Ruta> store;
  std::optional<Ruta> forms;
  std::optional<Ruta> orders;
  std::optional<Ruta> history;
  std::optional<Ruta> key;
};

// Unpacks a checked backup into `dir`, which must be absent or an empty folder.
Res<Restaurado> restaurar(const Ruta& archivo, const Ruta& dir);

}  // namespace pelmo_publicar::respaldo
