// The publishing client of a running server's control socket: one compact JSON object per
// line each way, strictly one request and one reply at a time. Every operation opens its own
// connection, blocks on it without a time limit, retries nothing and closes it on return;
// every failure is one text meant for the user.
//
// Blobs travel as base64 on one line. A blob kept in a file is encoded while it is read, so
// uploading a large media file never holds it whole in memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"

namespace keldo_arbol::remoto {

template <class T>
using Res = ::base::Resultado<T, std::string>;

// A moment after which a connection gives up waiting ("tiempo agotado"); none waits forever.
using Plazo = std::optional<std::chrono::steady_clock::time_point>;

// One open connection; closed when dropped, with no closing message.
class Socket {
 public:
  // "{path}: {error} (¿está corriendo `keldo serve`?)" when nothing answers there.
  static Res<Socket> conectar(const std::filesystem::path& ruta, Plazo hasta = std::nullopt);

  // One request and its reply: any JSON value, or the I/O error's text, "el servidor cerró"
  // when the stream ends before a reply begins, or the JSON reader's message.
  Res<nlohmann::json> pedir(const nlohmann::json& pedido);
  // The "blob" request for the bytes of `fuente`, encoded as they are read.
  Res<nlohmann::json> pedir_blob(const paquete::Fuente& fuente);

 private:
  Socket(::base::Descriptor fd, Plazo hasta) : fd_(std::move(fd)), hasta_(hasta) {}
  Res<void> escribir(std::string_view texto);
  Res<nlohmann::json> leer_respuesta();
  // Waits until the socket is ready for `eventos` or the deadline passes.
  Res<void> esperar(short eventos) const;

  ::base::Descriptor fd_;
  Plazo hasta_;
  std::string pendiente_;  // bytes read past the last reply line
};

// The reply's "error" member: its text, "?" when it is not a string, none without one.
std::optional<std::string> error(const nlohmann::json& respuesta);

// Publishes `p` on the tree `p.arbol`: asks for the current publication, stops when the
// package equals it, sends the blobs the server lacks and then the manifest signed on top of
// the current publication.
Res<paquete::Publicado> publicar(const std::filesystem::path& socket, const paquete::Paquete& p,
                                 const manifiesto::Semilla& semilla, std::string_view nota);

// The tree's current manifest; none when it has no publication or what came is unreadable.
Res<std::optional<manifiesto::Manifiesto>> vigente(const std::filesystem::path& socket, std::string_view arbol);

// A stored publication and the files of it that `elegir` accepts, each checked by its hash.
using Leido = manifiesto::Leido;
Res<Leido> leer_rutas(const std::filesystem::path& socket, const manifiesto::Hash& publicacion,
                      const std::function<bool(std::string_view ruta)>& elegir, Plazo hasta = std::nullopt);

}  // namespace keldo_arbol::remoto
