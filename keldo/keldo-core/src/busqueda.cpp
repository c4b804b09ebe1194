/*
 * Turns UTF-8 text into lower-case words without Latin diacritics and keeps an index from each
 * word to the numbers of the documents that hold it. The words of a text are sorted and stripped
 * of duplicates before agregar_distintas files them, so one document adds at most one number to a
 * word's list when it comes in through agregar. A document's number is its position in documentos.
 * codificar writes the documents before the word lists, because the numbers in those lists refer
 * to that order.
 */
#include "keldo_core/busqueda.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/binario.hpp"

namespace keldo_core::busqueda {

namespace {

// Latin letters with diacritics that fold to a plain ASCII letter (after lower-casing).
char32_t plegar(char32_t c) {
  struct Rango {
    char32_t desde, hasta;
    char letra;
  };
  static constexpr Rango tabla[] = {
      {0xE0, 0xE5, 'a'}, {0x101, 0x101, 'a'}, {0x103, 0x103, 'a'}, {0x105, 0x105, 'a'},
      {0xE7, 0xE7, 'c'}, {0x107, 0x107, 'c'}, {0x10D, 0x10D, 'c'},
      {0x10F, 0x10F, 'd'}, {0x111, 0x111, 'd'},
      {0xE8, 0xEB, 'e'}, {0x113, 0x113, 'e'}, {0x117, 0x117, 'e'}, {0x119, 0x119, 'e'}, {0x11B, 0x11B, 'e'},
      {0xEC, 0xEF, 'i'}, {0x12B, 0x12B, 'i'}, {0x12F, 0x12F, 'i'},
      {0x142, 0x142, 'l'},
      {0xF1, 0xF1, 'n'}, {0x144, 0x144, 'n'}, {0x148, 0x148, 'n'},
      {0xF2, 0xF6, 'o'}, {0xF8, 0xF8, 'o'}, {0x14D, 0x14D, 'o'}, {0x151, 0x151, 'o'},
      {0x159, 0x159, 'r'},
      {0x15B, 0x15B, 's'}, {0x161, 0x161, 's'},
      {0x165, 0x165, 't'},
      {0xF9, 0xFC, 'u'}, {0x16B, 0x16B, 'u'}, {0x16F, 0x16F, 'u'}, {0x171, 0x171, 'u'}, {0x173, 0x173, 'u'},
      {0xFD, 0xFD, 'y'}, {0xFF, 0xFF, 'y'},
      {0x17A, 0x17A, 'z'}, {0x17C, 0x17C, 'z'}, {0x17E, 0x17E, 'z'},
  };
  // These bounds are the lowest and highest characters in the table, so other text skips the scan.
  // An entry added outside them would never be reached unless they are widened too.
  if (c < 0xE0 || c > 0x17E) return c;
  for (const auto& r : tabla)
    if (c >= r.desde && c <= r.hasta) return static_cast<char32_t>(r.letra);
  return c;
}

// Past ASCII, letters of any script count, and so do numbers that are not decimal digits, such as
// "²" or "Ⅳ".
bool alfanumerico(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto g = u_charType(static_cast<UChar32>(c));
  return g == U_DECIMAL_DIGIT_NUMBER || g == U_LETTER_NUMBER || g == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character, into `fuera` (cleared first).
void minusculas(char32_t c, std::u32string& fuera) {
  fuera.clear();
  if (c < 0x80) {
    fuera.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // A character above U+FFFF takes two UTF-16 units, hence the room for two.
  UChar entrada[2];
  int32_t n = 0;
  UBool error = false;
  U16_APPEND(entrada, n, 2, static_cast<UChar32>(c), error);
  // One character may lower to several, so the result gets more room than the input and is decoded
  // in a loop that joins surrogate pairs again.
  UChar salida[8];
  UErrorCode estado = U_ZERO_ERROR;
  const int32_t m = u_strToLower(salida, 8, entrada, n, "", &estado);
  if (U_FAILURE(estado) || error) {
    fuera.push_back(c);
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 d;
    U16_NEXT(salida, i, m, d);
    fuera.push_back(static_cast<char32_t>(d));
  }
}

void anexar_utf8(std::string& s, char32_t c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  if (!error) s.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

// "El Niño, 3 años" gives "el", "nino" and "anos": the comma and the spaces separate, and "3" is
// dropped for being a single character. Words come out in text order, with repeats.
std::vector<std::string> palabras(std::string_view texto) {
  std::vector<std::string> fuera;
  std::string actual;
  // Counts characters, not bytes: a lone "я" fills two bytes of actual but is still too short to
  // keep.
  std::size_t caracteres = 0;
  auto cerrar = [&] {
    if (caracteres >= 2) fuera.push_back(std::move(actual));
    // A moved-from string has no guaranteed content, so it is cleared before the next word starts.
    actual.clear();
    caracteres = 0;
  };
  std::u32string bajas;
  const auto* p = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < largo;) {
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    if (c < 0) {  // a byte that is not UTF-8 separates words
      cerrar();
      continue;
    }
    minusculas(static_cast<char32_t>(c), bajas);
    for (char32_t b : bajas) {
      if (alfanumerico(b)) {
        anexar_utf8(actual, plegar(b));
        ++caracteres;
      } else {
        cerrar();
      }
    }
  }
  // The last word may have no separator after it and would be lost without this call.
  cerrar();
  return fuera;
}

Indice Indice::nuevo(std::string_view idioma) {
  Indice i;
  i.idioma = std::string(idioma);
  return i;
}

std::vector<std::string> distintas(std::string_view texto) {
  auto lista = palabras(texto);
  // std::unique removes only neighbouring duplicates, so equal words must first be brought
  // together.
  std::sort(lista.begin(), lista.end());
  lista.erase(std::unique(lista.begin(), lista.end()), lista.end());
  return lista;
}

void Indice::agregar(Documento documento, std::string_view texto) {
  agregar_distintas(std::move(documento), distintas(texto));
}

// Expects each word once; a repeated word would put the same number twice in its list. As numbers
// grow with each document, every list stays in ascending order.
void Indice::agregar_distintas(Documento documento, const std::vector<std::string>& distintas) {
  // Taken before the push_back, so the first document is number 0.
  const auto numero = static_cast<std::uint32_t>(documentos.size());
  documentos.push_back(std::move(documento));
  for (const auto& p : distintas) {
    auto it = palabras.find(p);
    if (it == palabras.end()) it = palabras.emplace(p, std::vector<std::uint32_t>{}).first;
    it->second.push_back(numero);
  }
}

base::Bytes Indice::codificar() const {
  base::binario::Escritor e;
  e.varint(version);
  e.texto(idioma);
  e.cuenta(documentos.size());
  for (const auto& d : documentos) {
    e.texto(d.url);
    e.texto(d.titulo);
    e.texto(d.resumen);
  }
  e.cuenta(palabras.size());
  for (const auto& [palabra, numeros] : palabras) {
    e.texto(palabra);
    e.cuenta(numeros.size());
    for (auto n : numeros) e.varint(n);
  }
  return std::move(e).datos();
}

std::string ruta_indice(std::string_view idioma) {
  return "/pelmo-search/" + std::string(idioma) + ".idx";
}

}  // namespace keldo_core::busqueda
