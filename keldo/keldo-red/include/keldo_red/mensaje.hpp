// One HTTP exchange as the serving library sees it, whatever the protocol version: the
// request the connection layer hands in, the facts of its connection, and the response it
// gets back. Plain values; nothing here reads a socket.
//
// Header values are bytes; a value is read as text only when every byte is a tab or 0x20 to
// 0x7E (`legible`), and a text is set as a value only when it holds no control byte other
// than tab (`valor_valido`). Names compare without ASCII case.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "keldo_core/red.hpp"
#include "keldo_red/cuerpo.hpp"

namespace keldo_red::escucha {
class Io;
}

namespace keldo_red::servir {

// Every byte a tab or visible ASCII (the empty text included).
bool legible(std::string_view valor);
// No byte 0x00–0x08, 0x0A–0x1F or 0x7F.
bool valor_valido(std::string_view valor);
// An RFC 9110 token: the only names a header may have.
bool nombre_valido(std::string_view nombre);
// Header names are equal when they differ at most in ASCII case. Inline: every lookup in a header
// list compares names, and most differ in length or in their first byte.
inline bool igual_sin_caso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Bytes that differ match only as the two cases of one letter.
    if (x != y && ((x ^ y) != 0x20 || static_cast<unsigned char>((x | 0x20) - 'a') >= 26)) return false;
  }
  return true;
}
// A name with its ASCII letters lowered, the form names are compared and sent in over HTTP/2.
std::string minusculas(std::string_view nombre);
// The same, in place: for a name already copied where it is kept.
void a_minusculas(std::string& nombre);
// A field value, or an element of a list value, without the spaces and tabs around it.
std::string_view sin_blancos(std::string_view valor);

// Header fields in order, one pair per value, names as written.
class Cabeceras {
 public:
  using Par = std::pair<std::string, std::string>;

  // The first value of `nombre`, whatever it holds.
  std::optional<std::string_view> valor(std::string_view nombre) const;
  // The first value of `nombre` when it is `legible`; otherwise none, as if absent.
  std::optional<std::string_view> texto(std::string_view nombre) const;
  bool tiene(std::string_view nombre) const { return valor(nombre).has_value(); }

  // Appends one value; the caller vouches for name and value.
  void anadir(std::string nombre, std::string valor) { pares_.emplace_back(std::move(nombre), std::move(valor)); }
  // The same from bytes held elsewhere, copied straight into the pair's own strings.
  void anadir_copia(std::string_view nombre, std::string_view valor) {
    pares_.emplace_back(std::piecewise_construct, std::forward_as_tuple(nombre), std::forward_as_tuple(valor));
  }
  // The same with the name copied in place and the value moved in: no string moved twice.
  void anadir_valor(std::string_view nombre, std::string&& valor) {
    pares_.emplace_back(std::piecewise_construct, std::forward_as_tuple(nombre), std::forward_as_tuple(std::move(valor)));
  }
  // Room for `n` pairs, so that a parser or a known set of headers grows the list once.
  void reservar(std::size_t n) { pares_.reserve(n); }
  // Replaces every value of `nombre` by this one, kept where the first one stood.
  void poner(std::string_view nombre, std::string valor);
  void quitar(std::string_view nombre);
  // Removes every pair `se_va` judges gone, in one pass: the pairs after the first to go move up
  // once, and no string is made or copied.
  template <class SeVa>
  void quitar_si(SeVa&& se_va) {
    std::erase_if(pares_, [&](const Par& p) { return se_va(p.first); });
  }
  // Lowers every name where it lies: the form HTTP/3 sends names in.
  void nombres_en_minusculas() {
    for (Par& p : pares_) a_minusculas(p.first);
  }
  // Empties the list but keeps its room, handing each pair to `tomar` first: a reader that
  // fills a list per request can reuse the room of the last request's strings.
  template <class Tomar>
  void vaciar(Tomar&& tomar) {
    for (Par& p : pares_) tomar(std::move(p));
    pares_.clear();
  }

  const std::vector<Par>& pares() const { return pares_; }
  bool operator==(const Cabeceras&) const = default;

 private:
  std::vector<Par> pares_;
};

enum class Version : uint8_t { Http10, Http11, Http2, Http3 };

// The request, moved in by the connection layer.
struct Solicitud {
  std::string metodo;                  // as received: "GET", "HEAD", an extension method
  std::string destino;                 // path and query as received ("/" when the URI has none)
  std::string objetivo;                // HTTP/1.x: the request target exactly as received
  std::optional<std::string> autoridad;  // HTTP/2 :authority, or the host of an absolute-form target
  Version version = Version::Http11;
  Cabeceras cabeceras;
  cuerpo::Cuerpo cuerpo;  // the request body; empty when there is none
  // HTTP/1.x over plain TCP or unix sockets: true once the client has closed its side while the
  // request is answered (as nginx reads an end of stream: the client gone), for a handler to
  // drop long work. Callable from any thread; false once the connection is done with the
  // request. Empty elsewhere.
  std::function<bool()> cliente_se_fue;
};

// The response handed back. Its headers are complete and in sending order. Content-Length is
// set whenever the length is part of the answer (files, ranges, HEAD); otherwise the layer
// frames the body by `cuerpo.medida()` or by chunks. For HEAD the layer sends the headers as
// they are and no body bytes; 304 and 416 carry an empty body and no Content-Length.
struct Respuesta {
  uint16_t estado = 200;
  Cabeceras cabeceras;
  cuerpo::Cuerpo cuerpo;
  // For a 101 to an HTTP/1.1 Upgrade, or a 2xx to an HTTP/1.1 CONNECT: takes the connection
  // stream once the head is written, with the bytes the client sent past its request head. A
  // 101 without it is sent as 500.
  std::function<void(std::unique_ptr<escucha::Io>, base::Bytes)> al_mejorar;
  // The upstream or FastCGI destination that answered, for the access log.
  std::optional<std::string> destino;
};

// What the TLS handshake taught about the client.
struct InfoTls {
  std::optional<std::string> nombre;     // server name sent in the ClientHello
  std::optional<std::string> protocolo;  // ALPN protocol agreed
  std::optional<std::string> ja4;
};

// An IP address and port; an IPv4-mapped peer is stored as plain IPv4.
using DireccionSocket = keldo_core::red::DireccionSocket;

// The facts of one connection, made once after the handshake and shared by its requests.
struct Conexion {
  std::optional<InfoTls> tls;  // none on plain listeners
  DireccionSocket remoto;
  DireccionSocket local;  // 0.0.0.0:0 when unknown
  bool h3 = false;        // the listener also offers HTTP/3
};

}  // namespace keldo_red::servir
