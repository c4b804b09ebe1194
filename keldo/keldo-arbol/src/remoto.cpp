/*
 * Talks to the server over a Unix stream socket, one JSON object per line: a request is written,
 * then one reply line is read before the next request goes out. Publishing is a conversation on
 * one connection that asks for the current publication, compares it, sends the blobs the server
 * lacks and submits the signed manifest last. Reading runs the other way, from a publication's
 * hash to its manifest and on to the blobs, with each hash recomputed on arrival. Failures come
 * back as `Res` values, and JSON exceptions are turned into them here.
 */
#include "keldo_arbol/remoto.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"

namespace keldo_arbol::remoto {

using json = nlohmann::json;
using manifiesto::Hash;
using manifiesto::Manifiesto;

namespace {

// Bytes asked for per read, not a limit on a reply: longer ones are gathered in `pendiente_` over
// several reads.
constexpr std::size_t kBuffer = 8192;
// Bytes of a blob encoded per write: a multiple of 3, so the pieces join into one base64 text.
constexpr std::size_t kTrozo = 3 * 64 * 1024;

std::string error_sistema(int codigo) { return std::strerror(codigo); }

// `dump` throws on a string that is not valid UTF-8, so the exception becomes a failure here.
// Without indentation it emits no raw newline (those inside strings are escaped), which lets a
// single '\n' end a request.
Res<std::string> compacto(const json& valor) {
  try {
    return valor.dump();
  } catch (const json::exception& e) {
    return ::base::fallo(std::string(e.what()));
  }
}

// The reply's `miembro` as a hash, when it is a string that reads as one.
std::optional<Hash> hash_de(const json& respuesta, const char* miembro) {
  if (!respuesta.is_object()) return std::nullopt;
  auto it = respuesta.find(miembro);
  if (it == respuesta.end() || !it->is_string()) return std::nullopt;
  return Hash::desde_hex(it->get_ref<const std::string&>());
}

// The reply's `miembro` decoded from base64, when it is a string that decodes.
std::optional<::base::Bytes> base64_de(const json& respuesta, const char* miembro) {
  if (!respuesta.is_object()) return std::nullopt;
  auto it = respuesta.find(miembro);
  if (it == respuesta.end() || !it->is_string()) return std::nullopt;
  auto bytes = ::base::desde_base64(it->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Seconds since the Unix epoch. A clock set before 1970 gives 0, where a plain cast would wrap to
// a huge unsigned number.
std::uint64_t ahora() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// For error messages, so it cannot fail itself: a reply that does not serialise is replaced by the
// text of that error.
std::string mostrar(const json& respuesta) {
  auto texto = compacto(respuesta);
  return texto ? *texto : texto.error();
}

}  // namespace

Res<Socket> Socket::conectar(const std::filesystem::path& ruta, Plazo hasta) {
  // The code comes in by value, so `errno` is read at the call, before building the message can
  // change it.
  auto falla = [&](int codigo) {
    return ::base::fallo(::base::utf8_reparado(ruta.native()) + ": " + error_sistema(codigo) +
                         " (¿está corriendo `keldo serve`?)");
  };
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  // `>=` keeps a byte for the terminating NUL: with Linux's 108-byte `sun_path`, a path of 107
  // bytes fits and one of 108 is refused. The copy below leaves the NUL out, and the zeroed struct
  // supplies it.
  if (ruta.native().size() >= sizeof(direccion.sun_path)) return falla(ENAMETOOLONG);
  std::memcpy(direccion.sun_path, ruta.c_str(), ruta.native().size());

  ::base::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valido()) return falla(errno);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&direccion), sizeof(direccion)) != 0) {
    if (errno != EINTR) return falla(errno);
  }
  return Socket(std::move(fd), hasta);
}

// Without a deadline this returns at once and the send or read that follows does the blocking. The
// deadline is a point in time shared by all exchanges on the socket, so a new request does not
// renew it. A hang-up or socket error also counts as ready, and the next call then reports it.
Res<void> Socket::esperar(short eventos) const {
  if (!hasta_) return {};
  for (;;) {
    // Recomputed on each turn, so interrupted or capped polls do not stretch the deadline. The
    // cast truncates: with 0.9 ms left it yields 0, which already counts as expired.
    const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(*hasta_ - std::chrono::steady_clock::now());
    if (falta.count() <= 0) return ::base::fallo(std::string("tiempo agotado"));
    pollfd p{fd_.get(), eventos, 0};
    // `poll` takes an `int` of milliseconds, and the cap keeps the cast in range. With 150 s left
    // the loop waits 60, 60 and 30 s, since a result of 0 only goes round again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(falta.count(), 60000)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return ::base::fallo(error_sistema(errno));
  }
}

// `send` may take only part of the text: if 60 of 100 bytes go out, the view shrinks to the other
// 40 and the loop continues.
Res<void> Socket::escribir(std::string_view texto) {
  while (!texto.empty()) {
    if (auto e = esperar(POLLOUT); !e) return e;
    // A server that went away must not kill the publisher with SIGPIPE.
    ssize_t n = ::send(fd_.get(), texto.data(), texto.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ::base::fallo(error_sistema(errno));
    // Taken as an I/O error, since no progress would otherwise mean looping forever.
    if (n == 0) return ::base::fallo(error_sistema(EIO));
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Returns one line and leaves whatever came after it in `pendiente_` for the next call.
Res<json> Socket::leer_respuesta() {
  std::size_t buscado = 0;
  std::size_t fin;
  while ((fin = pendiente_.find('\n', buscado)) == std::string::npos) {
    // The bytes held so far contain no newline, so the next search starts after them and a long
    // reply is not rescanned at every read.
    buscado = pendiente_.size();
    if (auto e = esperar(POLLIN); !e) return ::base::fallo(std::move(e).error());
    char trozo[kBuffer];
    ssize_t n = ::read(fd_.get(), trozo, sizeof(trozo));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ::base::fallo(error_sistema(errno));
    if (n == 0) {
      if (pendiente_.empty()) return ::base::fallo(std::string("el servidor cerró"));
      fin = pendiente_.size();  // the bytes before the end count as the line
      break;
    }
    pendiente_.append(trozo, static_cast<std::size_t>(n));
  }
  std::string linea = pendiente_.substr(0, fin);
  // Drops the line with its newline: for "ab\ncd", `fin` is 2, three bytes go and "cd" stays. When
  // the stream ended without a newline, `fin` is the size and everything goes.
  pendiente_.erase(0, std::min(fin + 1, pendiente_.size()));
  if (linea.ends_with('\r')) linea.pop_back();
  if (!::base::utf8_valido(linea)) return ::base::fallo(std::string("la respuesta no es UTF-8 válido"));
  try {
    return json::parse(linea);
  } catch (const json::exception& e) {
    return ::base::fallo(std::string(e.what()));
  }
}

// The request is serialised before anything is written, so one that cannot be turned into text
// fails without leaving half a line on the connection.
Res<json> Socket::pedir(const json& pedido) {
  auto texto = compacto(pedido);
  if (!texto) return ::base::fallo(std::move(texto).error());
  texto->push_back('\n');
  if (auto r = escribir(*texto); !r) return ::base::fallo(std::move(r).error());
  return leer_respuesta();
}

// {"data":"…","do":"blob"}: members in name order, the data written piece by piece.
Res<json> Socket::pedir_blob(const paquete::Fuente& fuente) {
  // Written by hand so that the blob never exists as one base64 text in memory; the base64
  // alphabet needs no JSON escaping. A failure from here on leaves an unfinished line on the
  // connection, so the socket must not be used for another request; `publicar` returns at that
  // point.
  if (auto r = escribir(R"({"data":")"); !r) return ::base::fallo(std::move(r).error());
  if (const auto* datos = std::get_if<::base::Bytes>(&fuente.origen())) {
    // A blob of 200000 bytes goes as 196608 and 3392 bytes. The first piece encodes to 262144
    // characters without padding, and only the last can end in '='. An empty blob skips the loop
    // and sends "".
    for (std::size_t i = 0; i < datos->size(); i += kTrozo) {
      auto pieza = ::base::VistaBytes(*datos).subspan(i, std::min(kTrozo, datos->size() - i));
      if (auto r = escribir(::base::base64(pieza)); !r) return ::base::fallo(std::move(r).error());
    }
  } else {
    const auto& ruta = std::get<std::filesystem::path>(fuente.origen());
    // Reads `errno` when called, so it has to run right after the call that failed.
    auto error_lectura = [&] { return ::base::mensaje(::base::ErrorSistema{"no se pudo leer", ruta, errno}); };
    ::base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valido()) return ::base::fallo(error_lectura());
    ::base::Bytes pieza(kTrozo);
    bool fin = false;
    while (!fin) {
      std::size_t lleno = 0;
      while (lleno < pieza.size()) {  // fill whole pieces: only the last may miss padding
        ssize_t n = ::read(fd.get(), pieza.data() + lleno, pieza.size() - lleno);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ::base::fallo(error_lectura());
        if (n == 0) {
          fin = true;
          break;
        }
        lleno += static_cast<std::size_t>(n);
      }
      // Reached by an empty file or one whose size is an exact multiple of `kTrozo`: the last pass
      // reads nothing, and only the closing text is left to send.
      if (lleno == 0) break;
      if (auto r = escribir(::base::base64(::base::VistaBytes(pieza).first(lleno))); !r)
        return ::base::fallo(std::move(r).error());
    }
  }
  if (auto r = escribir("\",\"do\":\"blob\"}\n"); !r) return ::base::fallo(std::move(r).error());
  return leer_respuesta();
}

// No value means only that there is no "error" member, which is also the answer for a reply that
// is not an object. Callers still have to check the member they need.
std::optional<std::string> error(const json& respuesta) {
  if (!respuesta.is_object()) return std::nullopt;
  auto it = respuesta.find("error");
  if (it == respuesta.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : std::string("?");
}

// The order matters: the manifest goes out only after the server has confirmed each blob it
// reported missing, and any failure before that returns without publishing.
Res<paquete::Publicado> publicar(const std::filesystem::path& ruta, const paquete::Paquete& p,
                                 const manifiesto::Semilla& semilla, std::string_view nota) {
  auto socket = Socket::conectar(ruta);
  if (!socket) return ::base::fallo(std::move(socket).error());

  auto actual = socket->pedir({{"do", "current"}, {"tree", p.arbol}});
  if (!actual) return ::base::fallo(std::move(actual).error());
  if (auto e = error(*actual)) return ::base::fallo(std::move(*e));
  // A reply without a readable hash leaves `base` empty, and the manifest is then signed with no
  // base.
  std::optional<Hash> base = hash_de(*actual, "current");

  if (base) {
    auto vigente = socket->pedir({{"do", "manifest"}, {"tree", p.arbol}});
    if (!vigente) return ::base::fallo(std::move(vigente).error());
    // A reply without a readable manifest only means the comparison cannot be made.
    if (auto bytes = base64_de(*vigente, "manifest")) {
      auto m = Manifiesto::deserialize(*bytes);
      // Equal content ends here, before any blob is sent or anything signed, and reports the hash
      // already current.
      if (m && paquete::mismo_contenido(p, *m)) return paquete::Publicado(paquete::SinCambios{*base});
    }
  }

  json hashes = json::array();
  for (const auto& [h, fuente] : p.blobs) hashes.push_back(h.hex());  // the map keeps hash order
  auto faltan = socket->pedir({{"do", "missing"}, {"hashes", std::move(hashes)}});
  if (!faltan) return ::base::fallo(std::move(faltan).error());
  if (auto e = error(*faltan)) return ::base::fallo(std::move(*e));
  // Stays empty when the reply has no "missing" array, and the manifest then follows directly.
  // Elements that do not read as hashes are dropped without failing the publication.
  std::vector<Hash> enviar;
  if (faltan->is_object() && faltan->contains("missing") && (*faltan)["missing"].is_array()) {
    for (const json& elemento : (*faltan)["missing"]) {
      if (!elemento.is_string()) continue;
      if (auto h = Hash::desde_hex(elemento.get_ref<const std::string&>())) enviar.push_back(*h);
    }
  }

  for (const Hash& h : enviar) {
    auto fuente = p.blobs.find(h);
    // Only hashes of this request may come back; anything else is a server fault.
    if (fuente == p.blobs.end()) return ::base::fallo("el servidor pidió " + h.hex() + ", que no está en el paquete");
    auto guardado = socket->pedir_blob(fuente->second);
    if (!guardado) return ::base::fallo(std::move(guardado).error());
    const json& r = *guardado;
    // `contains` must come first, because `[]` on a const object requires the key to exist. An
    // error reply carries no matching hash, so it fails here too and is shown whole in the
    // message.
    bool confirmado = r.is_object() && r.contains("hash") && r["hash"].is_string() && r["hash"] == h.hex();
    if (!confirmado) return ::base::fallo("el servidor no guardó " + h.hex() + ": " + mostrar(r));
  }

  // Signs the base read by the first request, not a fresh one, so the manifest names the
  // publication this content was compared with.
  auto firmado = manifiesto::firmar(p.manifiesto(base, ahora(), std::string(nota)), semilla);
  ::base::Bytes bytes = firmado.bytes();
  auto publicado = socket->pedir({{"do", "publish"}, {"signed", ::base::base64(bytes)}, {"tree", p.arbol}});
  if (!publicado) return ::base::fallo(std::move(publicado).error());
  // A readable hash decides success before "error" is looked at. A reply with neither is returned
  // whole as the failure.
  if (auto h = hash_de(*publicado, "hash")) return paquete::Publicado(paquete::Nuevo{*h, enviar.size()});
  if (auto e = error(*publicado)) return ::base::fallo(std::move(*e));
  return ::base::fallo(mostrar(*publicado));
}

// An error reply is a failure, but a missing or undecodable manifest is an empty optional, so
// callers cannot tell those two apart.
Res<std::optional<Manifiesto>> vigente(const std::filesystem::path& ruta, std::string_view arbol) {
  auto socket = Socket::conectar(ruta);
  if (!socket) return ::base::fallo(std::move(socket).error());
  auto r = socket->pedir({{"do", "manifest"}, {"tree", arbol}});
  if (!r) return ::base::fallo(std::move(r).error());
  if (auto e = error(*r)) return ::base::fallo(std::move(*e));
  std::optional<Manifiesto> m;
  if (auto bytes = base64_de(*r, "manifest")) {
    if (auto leido = Manifiesto::deserialize(*bytes)) m = std::move(*leido);
  }
  return m;
}

// Asks by hash and not by tree name, so a publication made meanwhile cannot mix its files into the
// result.
Res<Leido> leer_rutas(const std::filesystem::path& ruta, const Hash& publicacion,
                      const std::function<bool(std::string_view)>& elegir, Plazo hasta) {
  auto socket = Socket::conectar(ruta, hasta);
  if (!socket) return ::base::fallo(std::move(socket).error());
  auto r = socket->pedir({{"do", "manifest"}, {"hash", publicacion.hex()}});
  if (!r) return ::base::fallo(std::move(r).error());
  if (auto e = error(*r)) return ::base::fallo(std::move(*e));
  auto bytes = base64_de(*r, "manifest");
  if (!bytes) return ::base::fallo("el servidor no tiene el manifiesto " + publicacion.hex());
  // The raw bytes are hashed before decoding, so a manifest other than the one asked for is never
  // interpreted.
  if (Hash::de(*bytes) != publicacion) return ::base::fallo("el manifiesto que vino no es " + publicacion.hex());
  auto m = Manifiesto::deserialize(*bytes);
  if (!m) return ::base::fallo("manifiesto ilegible: " + std::string(::base::binario::mensaje(m.error())));

  // The manifest is moved in before the loop, so the references taken below point into `leido` and
  // stay valid while `archivos` grows.
  Leido leido{std::move(*m), {}};
  for (const auto& [camino, entrada] : leido.manifiesto.entradas) {
    if (!elegir(camino)) continue;
    auto blob = socket->pedir({{"do", "read"}, {"hash", entrada.hash.hex()}});
    if (!blob) return ::base::fallo(std::move(blob).error());
    if (auto e = error(*blob)) return ::base::fallo(camino + ": " + *e);
    auto datos = base64_de(*blob, "data");
    if (!datos) return ::base::fallo(camino + ": respuesta sin datos");
    // One blob that does not match its entry fails the whole call; no partial result is returned.
    if (Hash::de(*datos) != entrada.hash)
      return ::base::fallo(camino + ": el blob " + entrada.hash.hex() + " llegó roto");
    leido.archivos.emplace_back(camino, std::move(*datos));
  }
  return leido;
}

}  // namespace keldo_arbol::remoto
