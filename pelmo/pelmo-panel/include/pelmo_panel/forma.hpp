// The panel's text codecs at its edges: urlencoded forms and queries, link components, HTML
// escaping, one cookie out of the joined cookie text, multipart/form-data bodies and uploaded
// file names. Pure functions; none fails: what cannot be used comes back empty or absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace pelmo_panel::forma {

// Sorted by key, bytewise; each key once.
using Campos = std::map<std::string, std::string, std::less<>>;

struct Archivo {
  std::string nombre;
  base::VistaBytes bytes;  // lent from the body that was parsed: a 32 MiB upload is never copied
  bool operator==(const Archivo& o) const {
    return nombre == o.nombre && base::como_texto(bytes) == base::como_texto(o.bytes);
  }
};

struct Multiparte {
  Campos campos;
  std::optional<Archivo> archivo;  // the last part with a file name
  bool operator==(const Multiparte&) const = default;
};

// "a=1&b&a=2": pieces split at "&" (empty ones dropped), each at its first "="; the last of a
// repeated key wins.
Campos campos(std::string_view texto);
// "%XX" with two hex digits is that byte, a lone "%" stays, "+" is a space; the bytes are read
// as UTF-8 with U+FFFD for each invalid sequence.
std::string decodificar(std::string_view componente);
// Every byte but ASCII letters, digits and "-._~" as "%XX" (uppercase hex).
std::string codificar(std::string_view texto);
// &, <, >, " and ' as entities.
std::string esc(std::string_view texto);
// The value of the first "name=value" piece (pieces split at ";", trimmed) whose name is
// exactly `nombre`; the value is kept as sent.
std::optional<std::string> cookie(std::optional<std::string_view> texto, std::string_view nombre);
// Absent when the content type names no boundary or a part is malformed (no empty line after
// its head, no content-disposition, no name); fewer than two delimiters give an empty result.
// The file's bytes are a view into `cuerpo`.
std::optional<Multiparte> multiparte(std::string_view tipo, base::VistaBytes cuerpo);

// A multipart body read as it arrives, by `multiparte`'s rules (which is this reader given the
// body at once), so that a large file is never held whole: the content of each file part goes
// to a `Destino` chunk by chunk, and only the heads and the text fields are kept.
class LectorMultiparte {
 public:
  // Where the content of the file parts goes, in the body's order.
  class Destino {
   public:
    virtual void archivo_nuevo() = 0;  // a file part's content begins
    // Its next bytes; the line break before the next delimiter comes too, and is counted out
    // by the length `archivo_cerrado` gives.
    virtual void datos(base::VistaBytes bytes) = 0;
    // The part ended at a delimiter: the content is its first `largo` bytes. A part the body
    // ends inside is never closed, and counts for nothing.
    virtual void archivo_cerrado(std::uint64_t largo) = 0;

   protected:
    ~Destino() = default;
  };

  // Absent when the content type names no boundary; `destino` may be null.
  static std::optional<LectorMultiparte> para(std::string_view tipo, Destino* destino);

  // The body's next bytes.
  void leer(base::VistaBytes trozo);
  // The body is whole: what `multiparte` gives for it, except that the file's bytes are left
  // empty (they went to the `Destino`, and lie at `archivo_desde` in the body).
  std::optional<Multiparte> terminar() const;
  std::uint64_t archivo_desde() const { return desde_archivo_; }
  std::uint64_t archivo_largo() const { return largo_archivo_; }

 private:
  enum class Estado : std::uint8_t { Preambulo, Cabeza, Descarte, Campo, Archivo };

  LectorMultiparte(std::string delimitador, Destino* destino);
  void parte(std::string_view bytes);  // bytes of the part between two delimiters
  void frontera();                     // a delimiter
  void cabeza_entera(std::size_t inicio, std::size_t vacia);

  std::string delimitador_;
  Destino* destino_;
  std::string retenido_;  // the last bytes read, which may begin a delimiter
  Estado estado_ = Estado::Preambulo;
  bool roto_ = false;
  std::uint64_t posicion_ = 0;  // of the next byte `parte` gets, in the body
  std::uint64_t desde_parte_ = 0;
  std::string cabeza_;  // the part so far, until its empty line
  std::size_t buscado_ = 0;
  std::string nombre_, nombre_archivo_, contenido_;
  std::uint64_t desde_contenido_ = 0, recibidos_ = 0;
  char ultimos_[2] = {0, 0};  // the last two bytes of a file part's content
  Campos campos_;
  std::optional<Archivo> archivo_;
  std::uint64_t desde_archivo_ = 0, largo_archivo_ = 0;
};
// The last path component, trimmed, lowercased, every character but [a-z0-9._-] as "-";
// absent when empty, dotted at the start, holding "..", or over 120 bytes.
std::optional<std::string> nombre_seguro(std::string_view nombre);
// `nombre_seguro` of a name whose extension is one of the media kinds the site accepts.
std::optional<std::string> nombre_de_medio(std::string_view nombre);

}  // namespace pelmo_panel::forma
