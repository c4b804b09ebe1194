/*
 * Cuts text into pieces and writes an index of documents, pieces and float vectors as bytes.
 * trocear makes overlapping windows of words, each headed by the title, while codificar lays the
 * index out in one fixed order that a reader has to follow. palabras finds the words for both
 * trimming and cutting, as views into the caller's text, which must outlive them.
 */
#include "keldo_core/sentido.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>

#include "base/binario.hpp"

namespace keldo_core::sentido {

namespace {

// Both count words. Windows start 90 apart and span 120, so neighbours share 30 words; a step
// larger than the window would lose the words in between.
constexpr std::size_t kVentana = 120;
constexpr std::size_t kPaso = 90;

// The text split at runs of Unicode White_Space; invalid bytes count as part of a word.
std::vector<std::string_view> palabras(std::string_view t) {
  std::vector<std::string_view> r;
  const auto* s = reinterpret_cast<const uint8_t*>(t.data());
  const auto n = static_cast<int32_t>(t.size());
  // inicio is the byte offset of the open word, or -1 between words.
  int32_t i = 0, inicio = -1;
  while (i < n) {
    // U8_NEXT moves i past the character, so the end of a word has to come from the offset before
    // it.
    const int32_t antes = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool blanco = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (blanco && inicio >= 0) {
      r.push_back(t.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(antes - inicio)));
      inicio = -1;
    } else if (!blanco && inicio < 0) {
      inicio = antes;
    }
  }
  if (inicio >= 0) r.push_back(t.substr(static_cast<std::size_t>(inicio)));
  return r;
}

// Only the ends are cut: the result runs from the first word's start to the last word's end, with
// the spacing inside untouched.
std::string_view recortado(std::string_view t) {
  const auto p = palabras(t);
  if (p.empty()) return {};
  return t.substr(static_cast<std::size_t>(p.front().data() - t.data()),
                  static_cast<std::size_t>(p.back().data() + p.back().size() - p.front().data()));
}

}  // namespace

IndiceSentido IndiceSentido::nuevo(std::string idioma, lokia_verbo_core::ModelId modelo) {
  IndiceSentido i;
  i.idioma = std::move(idioma);
  i.modelo = std::move(modelo);
  return i;
}

base::Bytes IndiceSentido::codificar() const {
  base::binario::Escritor e;
  e.varint(version);
  e.texto(idioma);
  lokia_verbo_core::escribir(e, modelo);
  e.cuenta(documentos.size());
  for (const auto& d : documentos) {
    e.texto(d.url);
    e.texto(d.titulo);
    e.texto(d.resumen);
  }
  e.cuenta(trozos.size());
  for (const auto& t : trozos) {
    e.varint(t.documento);
    e.texto(t.texto);
  }
  // Sets aside 10 bytes for the number of vectors, then for each vector 10 for its length plus its
  // floats: two vectors of 384 floats give 10 + 2 * (10 + 1536) = 3102.
  std::size_t bytes = 10;
  for (const auto& v : vectores) bytes += 10 + v.size() * sizeof(float);
  e.reservar(bytes);
  e.cuenta(vectores.size());
  for (const auto& v : vectores) {
    e.cuenta(v.size());
    if constexpr (std::endian::native == std::endian::little) {
      // Already the file's byte order: one copy of the whole vector.
      e.fijo(base::VistaBytes(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(float)));
    } else {
      for (float f : v) {
        // Lowest byte first, to give the same bytes as the branch above: 1.0f has the bits
        // 0x3F800000 and is written 00 00 80 3F.
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        const uint8_t b[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        e.fijo(base::VistaBytes(b, 4));
      }
    }
  }
  return std::move(e).datos();
}

std::string ruta_sentido(std::string_view idioma) { return "/pelmo-search/" + std::string(idioma) + ".vec"; }

std::vector<std::string> trocear(std::string_view titulo, std::string_view texto) {
  const std::string_view cabeza = recortado(titulo);
  const auto p = palabras(texto);
  if (p.empty()) {
    if (cabeza.empty()) return {};
    return {std::string(cabeza)};
  }
  std::vector<std::string> r;
  for (std::size_t inicio = 0;; inicio += kPaso) {
    const std::size_t fin = std::min(inicio + kVentana, p.size());
    std::string t(cabeza);
    t += ": ";
    for (std::size_t i = inicio; i < fin; ++i) {
      if (i > inicio) t += ' ';
      t += p[i];
    }
    r.push_back(std::move(t));
    // Tested after the push, so 120 words give one piece and 121 give two, words 0 to 119 and 90
    // to 120.
    if (inicio + kVentana >= p.size()) break;
  }
  return r;
}

}  // namespace keldo_core::sentido
