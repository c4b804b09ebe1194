// The FastCGI 1.0 client in the responder role: one connection per request, the whole request
// (body bounded by `max_body_bytes`) written from one buffer, the responder's STDOUT gathered up
// to a cap and turned into a response. Every failure past the body is a 502 "fastcgi: {}".
//
// Waits are bounded: connecting within 10 s ("no conecta en 10 s"), each write or read within
// max(`idle_timeout`, 1) s ("no contestó a tiempo"). Header names holding "_" are not passed:
// they would share a CGI variable with the dashed name (a client could pose as a header a
// proxy in front had set).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_core/red.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::fcgi {

// The facts of one request that become CGI variables; the texts are views into the request,
// read only while `parametros` or `pares_de` runs.
struct Parametros {
  servir::DireccionSocket remoto;
  std::string_view raiz;       // document root
  std::string_view guion;      // script name, from "/"
  std::string_view resto;      // path info: empty or from "/"
  std::string_view metodo;
  std::string_view consulta;   // without "?"
  std::string_view uri;        // path and query as received
  std::string_view servidor;   // canonical host
  const servir::Cabeceras* cabeceras = nullptr;
  uint64_t largo = 0;     // body length
  uint16_t puerto_local = 0;
  bool tls = false;
};

using Lista = std::vector<std::pair<std::string, std::string>>;

Lista parametros(const Parametros& p);

// Name-value pairs: each length one byte below 128, else four bytes big-endian, top bit set.
base::Bytes pares(const Lista& lista);
// `pares(parametros(p))`, written straight from the request's texts.
base::Bytes pares_de(const Parametros& p);

enum Tipo : uint8_t { kComenzar = 1, kFinPedido = 3, kParametros = 4, kEntrada = 5, kSalida = 6, kErrores = 7 };

// Appends records of `tipo` (request id 1) carrying `contenido` in pieces of at most 65535
// bytes, each padded to a multiple of 8; an empty content is one empty record.
void registro(uint8_t tipo, base::VistaBytes contenido, base::Bytes& salida);

// Reads the responder's records as they arrive: STDOUT gathered (failing past `tope`), STDERR
// dropped, other types skipped, END_REQUEST ends it.
class Lector {
 public:
  explicit Lector(uint64_t tope) : tope_(tope) {}
  // Consumes `datos`; true once END_REQUEST was read (bytes after it are ignored). Fails with
  // "la respuesta FastCGI pasa el tope".
  base::Resultado<bool, std::string> leer_respuesta(base::VistaBytes datos);
  base::Bytes& salida() { return salida_; }

 private:
  uint64_t tope_;
  base::Bytes salida_;
  uint8_t cabeza_[8];
  std::size_t en_cabeza_ = 0;
  uint8_t tipo_ = 0;
  uint32_t contenido_ = 0, relleno_ = 0;  // still to read of the current record
  bool terminado_ = false;
};

// CGI output → response: the head ends at the first blank line (CRLF or LF-only, whichever
// comes first); Status sets the status (100–999, else 200), Location without a status makes
// 302, other valid lines become fields; the body keeps `salida`'s buffer. Fails with "la salida
// CGI no trae cabeceras".
base::Resultado<servir::Respuesta, std::string> convertir(base::Bytes salida);

// What one exchange needs besides the request.
struct Encargo {
  std::string destino;  // "fastcgi://"…, then "unix:{path}" or "host:port"
  std::string raiz, guion, resto, consulta, servidor;
  servir::Conexion conexion;
  uint64_t tope_cuerpo = 0;  // max_body_bytes
  uint64_t inactividad = 0;  // idle_timeout, seconds
  // This request's walk found `guion` a regular file beneath `raiz`: a request without a body
  // is sent on at once, so the look needs no repeating.
  bool guion_visto = false;
};

// The answer, its `destino` the destination's text (none when the body could not be gathered).
// Called once, from any thread.
using Hecho = std::function<void(servir::Respuesta&&)>;

// Taken by reference to what the caller gives up: the request and the errand move once, into the
// exchange's own state.
void pedir(servir::Solicitud&& solicitud, Encargo&& encargo, Hecho&& hecho);

}  // namespace keldo_red::fcgi
