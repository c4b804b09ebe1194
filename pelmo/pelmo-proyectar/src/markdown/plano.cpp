/*
 * Reduces HTML to a short plain text. plano() strips the tags, joins the white space, decodes five
 * entities and only then cuts to the limit. Tags go before entities, so a "<" that was escaped in
 * the source survives as text instead of opening a tag.
 */
#include <array>

#include "base/espacios.hpp"
#include "pelmo_proyectar/markdown.hpp"

namespace pelmo_proyectar::markdown {
namespace {

// Tags out: "<" opens a tag, ">" closes one and always leaves a space; no quoting inside tags.
std::string sin_etiquetas(std::string_view html) {
  std::string salida;
  salida.reserve(html.size());
  bool en_etiqueta = false;
  for (char c : html) {
    if (c == '<') {
      en_etiqueta = true;
    } else if (c == '>') {
      en_etiqueta = false;
      salida += ' ';
    } else if (!en_etiqueta) {
      salida += c;
    }
  }
  return salida;
}

std::string espacios_unidos(std::string_view texto) {
  // A space is written only before a further word, so blanks at either end vanish: " a  b "
  // becomes "a b".
  std::string salida;
  salida.reserve(texto.size());
  std::size_t i = 0;
  while (true) {
    i += base::espacios_al_inicio(texto.substr(i));
    if (i >= texto.size()) return salida;
    if (!salida.empty()) salida += ' ';
    while (i < texto.size()) {
      base::Escalar e = base::leer_escalar(texto.substr(i));
      if (base::es_espacio_unicode(e.valor)) break;
      salida.append(texto, i, e.largo);
      i += e.largo;
    }
  }
}

void reemplazar_todo(std::string& texto, std::string_view de, std::string_view por) {
  std::size_t pos = texto.find(de);
  if (pos == std::string::npos) return;
  std::string salida;
  salida.reserve(texto.size());
  std::size_t desde = 0;
  // The search resumes behind each match in the old text, so inserted text is not scanned again in
  // the same call.
  for (; pos != std::string::npos; pos = texto.find(de, desde)) {
    salida.append(texto, desde, pos - desde);
    salida += por;
    desde = pos + de.size();
  }
  salida.append(texto, desde);
  texto = std::move(salida);
}

}  // namespace

std::string plano(std::string_view html, std::size_t limite) {
  std::string texto = espacios_unidos(sin_etiquetas(html));
  // One entity after the other, "&amp;" first: a doubly escaped reference decodes twice.
  static constexpr std::array<std::array<std::string_view, 2>, 5> kEntidades = {
      {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}}};
  for (const auto& [entidad, caracter] : kEntidades) reemplazar_todo(texto, entidad, caracter);

  // The limit counts characters, not bytes, so the cut cannot split a UTF-8 sequence. Text that
  // fits is returned whole.
  std::size_t bytes_del_limite = 0;
  std::size_t caracteres = 0;
  while (bytes_del_limite < texto.size() && caracteres < limite) {
    bytes_del_limite += base::leer_escalar(std::string_view(texto).substr(bytes_del_limite)).largo;
    ++caracteres;
  }
  if (bytes_del_limite >= texto.size()) return texto;
  texto.resize(bytes_del_limite);
  // Drops the last, possibly cut word: "hello world" with limit 8 is cut to "hello wo" and ends as
  // "hello" plus the ellipsis. Without a space the cut stays where it fell.
  if (std::size_t espacio = texto.rfind(' '); espacio != std::string::npos) texto.resize(espacio);
  texto += "\u2026";
  return texto;
}

}  // namespace pelmo_proyectar::markdown
