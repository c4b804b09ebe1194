/*
 * Formats model identities and converts models and vectors to and from their binary records. A
 * vector's record begins with its model's, so the vector functions call the model ones first.
 * Readers take the fields in the exact order the writers put them, and return the first error they
 * meet.
 */
#include "lokia_verbo_core/vector.hpp"

#include <bit>
#include <cstdio>

namespace lokia_verbo_core {

std::string mostrar(const ModelId& m) {
  std::string t = m.name + "(" + std::to_string(m.dimension) + "d";
  if (m.digest) {
    // Four hex digits for two bytes, plus the closing null.
    char hex[5];
    std::snprintf(hex, sizeof hex, "%02x%02x", (*m.digest)[0], (*m.digest)[1]);
    t += "·b3:";
    t += hex;
  }
  return t + ")";
}

void escribir(base::binario::Escritor& e, const ModelId& m) {
  e.texto(m.name);
  e.varint(m.dimension);
  e.opcion(m.digest.has_value());
  if (m.digest) e.fijo(base::VistaBytes(m.digest->data(), m.digest->size()));
}

void escribir(base::binario::Escritor& e, const EmbeddingVector& v) {
  escribir(e, v.model);
  e.cuenta(v.values.size());
  for (float f : v.values) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    // Low byte first whatever the machine's byte order: 1.0f has the bits 3f800000 and is written
    // 00 00 80 3f.
    for (int i = 0; i < 4; ++i) e.byte(static_cast<uint8_t>(bits >> (8 * i)));
  }
}

base::binario::Res<ModelId> leer_modelo(base::binario::Lector& l) {
  ModelId m;
  auto nombre = l.texto();
  if (!nombre) return base::fallo(nombre.error());
  m.name = std::move(*nombre);
  auto dimension = l.u64();
  if (!dimension) return base::fallo(dimension.error());
  m.dimension = *dimension;
  auto hay = l.opcion();
  if (!hay) return base::fallo(hay.error());
  if (*hay) {
    auto d = l.arreglo<32>();
    if (!d) return base::fallo(d.error());
    m.digest = *d;
  }
  return m;
}

base::binario::Res<EmbeddingVector> leer_vector(base::binario::Lector& l) {
  EmbeddingVector v;
  auto m = leer_modelo(l);
  if (!m) return base::fallo(m.error());
  v.model = std::move(*m);
  auto n = l.cuenta(4);
  if (!n) return base::fallo(n.error());
  v.values.reserve(*n);
  for (size_t i = 0; i < *n; ++i) {
    auto b = l.fijo(4);
    if (!b) return base::fallo(b.error());
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>((*b)[k]) << (8 * k);
    // Copying the bits back keeps each float exact, negative zero included.
    v.values.push_back(std::bit_cast<float>(bits));
  }
  return v;
}

}  // namespace lokia_verbo_core
