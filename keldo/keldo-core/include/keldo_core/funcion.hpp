// The key-value store of a function module, as both programs read and write its ".kv" file:
// an ordered map from byte strings to byte strings, written as the entry count followed by
// each key and value as length-prefixed byte strings, keys in ascending byte order. No magic,
// no version, no checksum: the server's runtime, its `kv` command, the panel and backups
// all share these bytes.
#pragma once

#include <map>
#include <string>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace keldo_core::funcion {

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
