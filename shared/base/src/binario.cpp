/*
 * Writes and reads a compact binary format: integers as variable-length groups of seven bits,
 * texts and byte strings as such a length followed by raw bytes. Escritor appends to one buffer;
 * Lector moves a cursor over its input and returns a value or an ErrorBinario. A failed read does
 * not rewind the cursor, so reading should not resume after an error. terminar is the closing
 * check that the whole input was used.
 */
#include "base/binario.hpp"

#include "base/utf8.hpp"

namespace base::binario {

std::string_view mensaje(ErrorBinario e) {
  switch (e) {
    case ErrorBinario::Truncado: return "datos binarios truncados";
    case ErrorBinario::VarintInvalido: return "entero variable inválido";
    case ErrorBinario::Utf8Invalido: return "texto que no es UTF-8";
    case ErrorBinario::OpcionInvalida: return "marca de opción inválida";
    case ErrorBinario::VarianteInvalida: return "variante desconocida";
    case ErrorBinario::Sobrante: return "bytes sobrantes al final";
    case ErrorBinario::LargoInvalido: return "bytes de un largo que no es el esperado";
  }
  return "error binario";
}

// Low seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02. Zero
// still takes one byte.
void Escritor::varint(std::uint64_t v) {
  while (v >= 0x80) {
    datos_.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  datos_.push_back(static_cast<std::uint8_t>(v));
}

void Escritor::texto(std::string_view t) {
  varint(t.size());
  fijo(vista(t));
}

void Escritor::bytes(VistaBytes b) {
  varint(b.size());
  fijo(b);
}

Res<std::uint8_t> Lector::byte() {
  if (restante() < 1) return fallo(ErrorBinario::Truncado);
  return entrada_[pos_++];
}

// Input that ends early is Truncado; a continuation bit still set on the last allowed byte, or a
// value above maximo, is VarintInvalido.
Res<std::uint64_t> Lector::varint(int max_bytes, std::uint64_t maximo) {
  std::uint64_t valor = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (pos_ >= entrada_.size()) return fallo(ErrorBinario::Truncado);
    std::uint8_t b = entrada_[pos_++];
    std::uint64_t grupo = b & 0x7F;
    int desplazamiento = 7 * i;
    // Bits that would fall off the top of 64 make the value too large.
    if (desplazamiento == 63 && grupo > 1) return fallo(ErrorBinario::VarintInvalido);
    valor |= grupo << desplazamiento;
    if ((b & 0x80) == 0) {
      if (valor > maximo) return fallo(ErrorBinario::VarintInvalido);
      return valor;
    }
  }
  return fallo(ErrorBinario::VarintInvalido);
}

// Returns a view into the input, not a copy, so it must not outlive the bytes being read.
Res<VistaBytes> Lector::fijo(std::size_t n) {
  if (restante() < n) return fallo(ErrorBinario::Truncado);
  VistaBytes v = entrada_.subspan(pos_, n);
  pos_ += n;
  return v;
}

Res<std::string> Lector::texto() {
  auto n = u64();
  if (!n) return fallo(n.error());
  // Compared while still 64 bits wide, before the cast to size_t could shorten it. It also
  // guarantees that fijo succeeds, which is why its result is used unchecked.
  if (*n > restante()) return fallo(ErrorBinario::Truncado);
  auto v = fijo(static_cast<std::size_t>(*n));
  std::string t(como_texto(*v));
  if (!utf8_valido(t)) return fallo(ErrorBinario::Utf8Invalido);
  return t;
}

Res<Bytes> Lector::bytes() {
  auto n = u64();
  if (!n) return fallo(n.error());
  if (*n > restante()) return fallo(ErrorBinario::Truncado);
  auto v = fijo(static_cast<std::size_t>(*n));
  return Bytes(v->begin(), v->end());
}

Res<VistaBytes> Lector::bytes_de_largo(std::size_t largo) {
  auto n = u64();
  if (!n) return fallo(n.error());
  if (*n != largo) return fallo(ErrorBinario::LargoInvalido);
  return fijo(largo);
}

// Limits a count by the bytes left before a caller sizes anything with it: with 10 bytes left and
// a minimum of 4, a count of 3 fails because 10 / 4 is 2. Dividing avoids the overflow a product
// could have; a minimum of zero turns the check off.
Res<std::size_t> Lector::cuenta(std::size_t minimo_por_elemento) {
  auto n = u64();
  if (!n) return fallo(n.error());
  if (minimo_por_elemento > 0 && *n > restante() / minimo_por_elemento) {
    return fallo(ErrorBinario::Truncado);
  }
  return static_cast<std::size_t>(*n);
}

Res<bool> Lector::opcion() {
  auto b = byte();
  if (!b) return fallo(b.error());
  if (*b > 1) return fallo(ErrorBinario::OpcionInvalida);
  return *b == 1;
}

Res<std::uint32_t> Lector::variante(std::uint32_t variantes) {
  auto i = u32();
  if (!i) return fallo(i.error());
  if (*i >= variantes) return fallo(ErrorBinario::VarianteInvalida);
  return *i;
}

Resultado<void, ErrorBinario> Lector::terminar() const {
  if (restante() != 0) return fallo(ErrorBinario::Sobrante);
  return {};
}

}  // namespace base::binario
