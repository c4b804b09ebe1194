// The word index published with every projected site, one per language: the indexed pages
// (address, title, summary) and, for every word, the ascending numbers of the pages that hold
// it. `codificar` gives the ".idx" file: the index in the compact binary serialization, fields
// in declaration order. Words are lower-cased, folded alphanumeric runs of two characters or
// more (`palabras`). Nothing here does input or output or fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace keldo_core::busqueda {

struct Documento {
  std::string url;
  std::string titulo;
  std::string resumen;
  bool operator==(const Documento&) const = default;
};

struct Indice {
  std::uint32_t version = 1;
  std::string idioma;
  std::vector<Documento> documentos;  // a document's number is its position
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> palabras;

  static Indice nuevo(std::string_view idioma);
  // Appends the document and posts its number under every distinct word of `texto`.
  void agregar(Documento documento, std::string_view texto);
  // The same with the words already split by `distintas` (which may run on other threads).
  void agregar_distintas(Documento documento, const std::vector<std::string>& distintas);
  base::Bytes codificar() const;
};

// "/pelmo-search/<code>.idx".
std::string ruta_indice(std::string_view idioma);

// The words of a text in order, repetitions kept: full lower-casing, then runs of Unicode
// alphanumerics with Latin diacritics folded to ASCII; runs shorter than two characters drop.
std::vector<std::string> palabras(std::string_view texto);
// The distinct words of a text, in byte order.
std::vector<std::string> distintas(std::string_view texto);

}  // namespace keldo_core::busqueda
