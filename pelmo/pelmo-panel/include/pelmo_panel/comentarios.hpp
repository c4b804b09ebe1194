// Reader comments: the state file "comments.json" (the reader keys registered for signing and
// one moderation record per comment), the encodings the public interface under "/_comments"
// shares, the file a page path names in the published tree, and the browser script. The
// signed comments themselves live in the history repository; this file only knows their ids.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/respuesta.hpp"

namespace pelmo_panel::comentarios {

using Id = std::array<std::uint8_t, 32>;
using Firma = std::array<std::uint8_t, 64>;

struct Llave {
  std::string email;   // the reader account that registered it
  std::string nombre;  // the name shown, 1 to 40 characters
  bool operator==(const Llave&) const = default;
};

struct Registro {
  std::string pagina;
  std::uint32_t parrafo = 0;
  std::string estado;  // "pending", "approved", "hidden"; any other text is kept as read
  std::optional<std::string> por;
  std::optional<std::uint64_t> cuando;
  bool operator==(const Registro&) const = default;
};

// Both maps are keyed by 64 lowercase hex digits: a public key, a comment id.
struct Estado {
  std::map<std::string, Llave> llaves;
  std::map<std::string, Registro> comentarios;
  bool operator==(const Estado&) const = default;
};

// The file's text: two-space indent, "llaves" then "comentarios", record members in their
// fixed order, absent `por`/`cuando` as null, UTF-8 unescaped, no final newline.
std::string escribir(const Estado& estado);
// Reads that text strictly: a required member missing, a wrong type, a number out of range or
// a member given twice fails with the reason; unknown members are ignored.
base::Resultado<Estado, std::string> leer(std::string_view texto);

// The state file as last read, shared by every request that reads it. Each call looks at the
// file (one stat) and reads it again whenever it looks otherwise than the text held: size,
// modification time, inode, device. A look is trusted only when the file's time was over a
// second old as it was taken, so a rewrite in place within one tick of the file system's clock
// is never taken for the text held.
class EstadoLeido {
 public:
  // Missing reads as empty; a file that cannot be read or parsed is "{path}: {reason}".
  base::Resultado<std::shared_ptr<const Estado>, std::string> leer(const std::filesystem::path& ruta);

 private:
  struct Mirada {
    std::int64_t tamano, segundos, nanos;
    std::uint64_t inodo, dispositivo;
    bool operator==(const Mirada&) const = default;
  };
  std::mutex m_;
  std::optional<Mirada> mirada_;  // of `estado_`, when settled
  std::shared_ptr<const Estado> estado_;
};

// The paragraphs of published pages by publication and file. What a publication's hash names
// never changes, so each page is parsed once; only the publication asked last is kept, and at
// most `kPaginas` of its pages.
class ParrafosLeidos {
 public:
  using Parrafos = std::vector<std::string>;
  static constexpr std::size_t kPaginas = 1024;

  std::shared_ptr<const Parrafos> ver(std::string_view publicacion, std::string_view archivo) const;
  std::shared_ptr<const Parrafos> poner(std::string_view publicacion, std::string_view archivo, Parrafos parrafos);

 private:
  mutable std::mutex m_;
  std::string publicacion_;
  std::map<std::string, std::shared_ptr<const Parrafos>, std::less<>> por_archivo_;
};

// Lowercase hex, two digits per byte.
std::string hex(base::VistaBytes bytes);
// Exactly 2·N hex digits of either case once Unicode white space is trimmed; N is 32 or 64.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> de_hex(std::string_view texto);
// Padded standard Base64.
std::string b64(base::VistaBytes bytes);
// BLAKE3-256 of a paragraph's text: what an anchor pins.
Id alfa(std::string_view texto);
// A refusal of the public interface: {"error": codigo, "ok": false}.
Respuesta error(std::uint16_t estado, std::string_view codigo);

// The file of the published tree a page path names ("/a/" → "/a/index.html"), or none for a
// path that is empty, relative, climbs with "..", or holds "?" or "#".
std::optional<std::string> archivo_de(std::string_view pagina);

// A comment checked by both steps of posting, ready to be laid out for signing.
struct Preparado {
  std::string texto;   // trimmed, 1 to 2000 characters
  std::string pagina;  // as sent
  Id llave{};
  Id hash_parrafo{};
  std::uint32_t parrafo = 0;
  std::optional<Id> responde_a;
  std::string email;  // the reader's, for the rate cap
};

// Comments are permanent, so one reader may have at most `kTope` posts accepted within any
// `kVentana`: a post takes its place before the repository opens and gives it back when it
// is refused.
class Ritmo {
 public:
  static constexpr std::size_t kTope = 10;
  static constexpr std::chrono::seconds kVentana{600};
  using Reloj = std::chrono::steady_clock;

  // Whether `email` may post now; when it may, the place is taken.
  bool tomar(const std::string& email, Reloj::time_point ahora = Reloj::now());
  // Gives back the place `tomar` took at `cuando`.
  void devolver(const std::string& email, Reloj::time_point cuando);

 private:
  std::mutex m_;
  std::map<std::string, std::deque<Reloj::time_point>> aceptados_;
};

// What the listing shows of a stored comment. A comment's id is the digest of its signed
// layout, so what an id names never changes: it is kept once read, and the listing opens the
// history repository only for ids it has not met yet.
// Keys and ids are kept as the reply writes them, lowercase hex.
struct Guardado {
  std::string autor;  // the public key, as the state file's "llaves" names it
  std::string texto;
  std::uint64_t tiempo = 0;
  std::optional<std::string> responde_a;
};

// Shared, not copied: a listing shows every comment of its page on each request.
class Guardados {
 public:
  std::shared_ptr<const Guardado> ver(const Id& id) const;  // null when not met yet
  std::shared_ptr<const Guardado> poner(const Id& id, Guardado g);

 private:
  mutable std::mutex m_;
  std::map<Id, std::shared_ptr<const Guardado>> por_id_;
};

// The script pages include from "/_comments/comments.js", its texts in `idioma`.
Respuesta cliente(std::string_view idioma);

// Reader comments. The public interface under "/_comments", on only with `repo_historia` and
// `kv_cuentas`: nothing for a request that is not its own, else its whole answer (refusals
// {"error", "ok": false}). Repository work holds `cerrojo_historia`, state-file changes
// `escritura`, one after the other, never both.
std::optional<Respuesta> comentarios_publicos(Panel& panel, const Pedido& pedido);
// The e-mail the request's reader token signs in, read afresh from the accounts store.
std::optional<std::string> lector(const Panel& panel, const Pedido& pedido);
// POST /_comments/key: the reader's public key tied to the reader and a display name.
Respuesta registrar_llave(Panel& panel, const Pedido& pedido);
// The checks prepare and post share, in order: reader, key, key's owner, text, page,
// paragraph, reply; the refusal as the answer.
base::Resultado<comentarios::Preparado, Respuesta> pedido_de_comentario(const Panel& panel, const Pedido& pedido,
                                                                        const nlohmann::json& cuerpo);
// POST /_comments/prepare: the layouts to sign. POST /_comments: the signed comment stored.
Respuesta preparar_comentario(Panel& panel, const Pedido& pedido);
Respuesta recibir_comentario(Panel& panel, const Pedido& pedido);
// GET /_comments?page=: a published page's paragraphs and approved comments.
Respuesta conversacion(Panel& panel, const Pedido& pedido);
// The commit at the tip of the history's current branch; none without one or on failure.
std::optional<comentarios::Id> tip_historia(Panel& panel);
// The paragraphs of a page as the live publication has it, parsed once per publication; none
// on any failure, and none from a control socket that has not answered within 10 s in all.
std::optional<std::vector<std::string>> parrafos_de(const Panel& panel, std::string_view pagina);
// "comments.json": `estado_comentarios`, else beside the users file.
std::filesystem::path ruta_comentarios(const Panel& panel);
// For readers: missing, unreadable and damaged all read as empty.
comentarios::Estado estado_comentarios(const Panel& panel);
// The same without a copy, for the listing.
std::shared_ptr<const comentarios::Estado> estado_comentarios_compartido(const Panel& panel);
// For writers: missing is empty, but a file that cannot be read or parsed is an error
// ("{path}: {reason}"), so no change ever replaces it.
base::Resultado<comentarios::Estado, std::string> estado_comentarios_o_motivo(const Panel& panel);
// Written to "comments.json.tmp", then renamed; "{path}: {system error}" on failure.
base::Resultado<void, std::string> guardar_estado_comentarios(const Panel& panel, const comentarios::Estado& estado);
// GET /_/comments and POST /_/comments/{id}/{action} (editors and administrators).
Respuesta ver_comentarios(Panel& panel, const Pedido& pedido);
Respuesta mover_comentario(Panel& panel, const Pedido& pedido, std::string_view id, std::string_view accion);

}  // namespace pelmo_panel::comentarios
