// The compact binary serialization shared by manifests, key-value stores, log frames, index
// files and repository objects: fields in declaration order with no names; unsigned integers
// of 16 bits and more as unsigned LEB128 varints (shortest form on writing); bytes and
// fixed arrays raw; texts, byte strings and sequences prefixed by their varint count;
// options as a 0/1 byte before the value; enumerations as their varint index.
//
// `Lector` is bounds-checked everywhere: truncated or hostile input gives an error value,
// never a read past the end, and no count read from the input sizes an allocation before
// the input is known to hold that many bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace base::binario {

enum class ErrorBinario {
  Truncado,          // the input ends inside a value
  VarintInvalido,    // too many bytes, or a value too large for its type
  Utf8Invalido,      // a text whose bytes are not UTF-8
  OpcionInvalida,    // an option tag other than 0 or 1
  VarianteInvalida,  // an enumeration index the type does not have
  Sobrante,          // bytes left after the last field
  LargoInvalido,     // a byte string of fixed size written with another length
};

std::string_view mensaje(ErrorBinario e);

template <class T>
using Res = Resultado<T, ErrorBinario>;

class Escritor {
 public:
  void byte(std::uint8_t b) { datos_.push_back(b); }
  void varint(std::uint64_t v);
  void fijo(VistaBytes bytes) { datos_.insert(datos_.end(), bytes.begin(), bytes.end()); }
  void texto(std::string_view t);   // caller guarantees UTF-8
  void bytes(VistaBytes b);
  void cuenta(std::size_t n) { varint(n); }  // before the elements of a sequence or map
  void opcion(bool presente) { byte(presente ? 1 : 0); }
  void variante(std::uint32_t indice) { varint(indice); }
  // Room for `n` more bytes at once, when the caller knows the size of what comes.
  void reservar(std::size_t n) { datos_.reserve(datos_.size() + n); }

  const Bytes& datos() const& { return datos_; }
  Bytes datos() && { return std::move(datos_); }

 private:
  Bytes datos_;
};

class Lector {
 public:
  explicit Lector(VistaBytes entrada) : entrada_(entrada) {}

  Res<std::uint8_t> byte();
  Res<std::uint16_t> u16() { return entero<std::uint16_t>(3); }
  Res<std::uint32_t> u32() { return entero<std::uint32_t>(5); }
  Res<std::uint64_t> u64() { return entero<std::uint64_t>(10); }
  // A view into the input; valid as long as the input is.
  Res<VistaBytes> fijo(std::size_t n);
  template <std::size_t N>
  Res<std::array<std::uint8_t, N>> arreglo();
  Res<std::string> texto();
  Res<Bytes> bytes();
  // A byte string written with its length, which must be exactly `largo` (a signature, a key).
  Res<VistaBytes> bytes_de_largo(std::size_t largo);
  // The count of a sequence whose elements take at least `minimo_por_elemento` bytes each;
  // refused when the rest of the input cannot hold that many.
  Res<std::size_t> cuenta(std::size_t minimo_por_elemento = 1);
  Res<bool> opcion();
  // An enumeration index below `variantes`.
  Res<std::uint32_t> variante(std::uint32_t variantes);

  std::size_t posicion() const { return pos_; }
  std::size_t restante() const { return entrada_.size() - pos_; }
  // Succeeds only when every byte has been read.
  Resultado<void, ErrorBinario> terminar() const;

 private:
  template <class T>
  Res<T> entero(int max_bytes);
  Res<std::uint64_t> varint(int max_bytes, std::uint64_t maximo);

  VistaBytes entrada_;
  std::size_t pos_ = 0;
};

template <class T>
Res<T> Lector::entero(int max_bytes) {
  auto v = varint(max_bytes, static_cast<std::uint64_t>(static_cast<T>(~T{0})));
  if (!v) return fallo(v.error());
  return static_cast<T>(*v);
}

template <std::size_t N>
Res<std::array<std::uint8_t, N>> Lector::arreglo() {
  auto v = fijo(N);
  if (!v) return fallo(v.error());
  std::array<std::uint8_t, N> a;
  for (std::size_t i = 0; i < N; ++i) a[i] = (*v)[i];
  return a;
}

}  // namespace base::binario
