// What crosses between keldo and a WebAssembly function module, in the compact binary form:
// the request handed to the module and its reply, the outbound request a module asks for and
// its answer; the target an outbound URL names; the module's secrets file; and its key-value
// store, the ".kv" file both programs read (an ordered map from byte strings to byte strings,
// written as the entry count followed by each key and value as length-prefixed byte strings,
// keys in ascending byte order; no magic, no version, no checksum).
//
// Readers take a slice and fail on a premature end, a malformed integer or text that is not
// UTF-8; they do not require the slice to end where the record does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace keldo_core::funcion {

// Header pairs in order; a repeated name gives repeated pairs.
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// The request a module receives. `cliente` is empty when the site's log withholds it.
struct PedidoFuncion {
  std::string metodo, host, ruta, consulta;
  Cabeceras cabeceras;  // names in lower case
  base::Bytes cuerpo;
  std::string cliente;
  bool operator==(const PedidoFuncion&) const = default;
};
// A module's reply. `estado` outside 100–999 is the server's business (it answers 500).
struct RespuestaFuncion {
  uint16_t estado = 0;
  Cabeceras cabeceras;
  base::Bytes cuerpo;
  bool operator==(const RespuestaFuncion&) const = default;
};
// An outbound request a module asks for, and the answer it gets back.
struct PedidoRed {
  std::string metodo, url;
  Cabeceras cabeceras;
  base::Bytes cuerpo;
  bool operator==(const PedidoRed&) const = default;
};
using RespuestaRed = RespuestaFuncion;

base::Bytes escribir_pedido(const PedidoFuncion& pedido);
base::Resultado<RespuestaFuncion, std::string> leer_respuesta(base::VistaBytes bytes);
base::Resultado<PedidoRed, std::string> leer_pedido_red(base::VistaBytes bytes);
base::Bytes escribir_respuesta(const RespuestaFuncion& respuesta);  // also a `RespuestaRed`

// "host:port" of an http or https URL (host lowered, default port filled in), the text a
// `net` grant is compared with; none for another scheme, user information, an empty host or a
// port outside 0–65535.
std::optional<std::string> destino_de(std::string_view url);

// A ".secrets" file's definitions: "name = value" lines, trimmed; blank lines, lines opening
// with "#" and lines without "=" skipped; a name defined twice keeps its later value.
std::map<std::string, std::string> leer_secretos(std::string_view texto);

// Keys compare as unsigned bytes, a prefix before its extensions.
struct MenorBytes {
  bool operator()(const base::Bytes& a, const base::Bytes& b) const {
    return base::como_texto(a) < base::como_texto(b);
  }
};
using Almacen = std::map<base::Bytes, base::Bytes, MenorBytes>;

// The bytes of a ".kv" file. The error text (the serializer's) does not arise in memory.
base::Resultado<base::Bytes, std::string> codificar_almacen(const Almacen& almacen);

// Reads a ".kv" file: entries in any order, a repeated key keeps its later value, bytes
// after the last entry are ignored. A count or length past the end of the input, or a
// malformed integer, gives the decoder's error text.
base::Resultado<Almacen, std::string> decodificar_almacen(base::VistaBytes bytes);

}  // namespace keldo_core::funcion
