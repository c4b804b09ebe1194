/*
 * Turns a syntax tree back into source text in two ways. The faithful one copies a node's byte
 * span from its source while the node is unmodified and not synthetic; otherwise it descends,
 * writing each child's trivia, then the child, and last the node's own tail. The plain one needs
 * no sources: it collects leaf texts and joins them with single spaces. Span reads share one check
 * of bounds and UTF-8 boundaries, and a refused span makes the printer fall back to children,
 * leaves or a space.
 */
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "dorsk_core/ast.hpp"

namespace dorsk_core::ast {

namespace {

// True between scalars or at the end. For "é" (C3 A9), index 1 is refused because A9 is a
// continuation byte. Needs i <= texto.size().
bool es_frontera(std::string_view texto, std::uint32_t i) {
  return i == texto.size() || (static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80;
}

// Needs a non-empty salida, since size() - 1 would wrap; empujar_trivia checks that first.
bool termina_en_espacio(std::string_view salida) {
  std::size_t i = salida.size() - 1;
  // The last scalar starts at most three continuation bytes back.
  for (int paso = 0; paso < 3 && i > 0 && (static_cast<unsigned char>(salida[i]) & 0xC0) == 0x80; ++paso) --i;
  const base::Escalar e = base::leer_escalar(salida.substr(i));
  return i + e.largo == salida.size() && base::es_espacio_unicode(e.valor);
}

std::optional<std::string_view> propio(const SemanticNode& n, std::uint32_t inicio, std::uint32_t fin, Fuentes f) {
  return texto_de_tramo(Tramo{inicio, n.fuente, fin}, f);
}

void leaf(const SemanticNode& n, std::string& salida) {
  if (!n.texto) return;
  if (base::utf8_valido(*n.texto)) salida += *n.texto;
  else salida += base::utf8_reparado(*n.texto);
}

}  // namespace

std::optional<std::string_view> texto_de_tramo(const Tramo& t, Fuentes fuentes) {
  if (t.fuente >= fuentes.size()) return std::nullopt;
  const std::string_view texto = fuentes[t.fuente];
  // Checked before the boundary tests and the subtraction, so neither indexes past the text nor
  // wraps.
  if (t.inicio > t.fin || t.fin > texto.size()) return std::nullopt;
  if (!es_frontera(texto, t.inicio) || !es_frontera(texto, t.fin)) return std::nullopt;
  return texto.substr(t.inicio, t.fin - t.inicio);
}

std::optional<std::string_view> trivia_previa(const SemanticNode& n, Fuentes f) {
  switch (n.origen.tag) {
    case Origen::Propio: return propio(n, n.inicio_trivia, n.inicio, f);
    case Origen::TriviaPrestada: return texto_de_tramo(n.origen.trivia, f);
    case Origen::Sintetico: break;
  }
  return std::nullopt;
}

void empujar_trivia(const SemanticNode& n, Fuentes f, std::string& salida) {
  if (auto t = trivia_previa(n, f)) {
    // Trivia that is present but empty still lands here, so tokens that touched in the source stay
    // touching.
    salida += *t;
  } else if (!salida.empty() && !termina_en_espacio(salida)) {
    salida += ' ';
  }
}

std::optional<std::string_view> tramo_intacto(const SemanticNode& n, Fuentes f) {
  if (n.origen.tag == Origen::Sintetico || n.modificado) return std::nullopt;
  return propio(n, n.inicio, n.fin, f);
}

// Unlike tramo_intacto this ignores modificado: an edited node keeps its own tail.
std::optional<std::string_view> cola(const SemanticNode& n, Fuentes f) {
  if (n.origen.tag == Origen::Sintetico) return std::nullopt;
  return propio(n, n.inicio_cola, n.fin, f);
}

void rendir(const SemanticNode& n, Fuentes f, std::string& salida) {
  if (auto t = tramo_intacto(n, f)) {
    salida += *t;
    return;
  }
  if (n.hijos.empty()) {
    leaf(n, salida);
    return;
  }
  for (const SemanticNode& h : n.hijos) {
    empujar_trivia(h, f, salida);
    rendir(h, f, salida);
  }
  if (auto c = cola(n, f)) salida += *c;
}

std::string a_fuente_fiel(const SemanticNode& n, Fuentes f) {
  std::string salida;
  rendir(n, f, salida);
  return salida;
}

void recolectar_tokens(const SemanticNode& n, std::vector<std::string>& tokens) {
  if (n.hijos.empty()) {
    if (n.texto && !n.texto->empty()) {
      std::string t;
      leaf(n, t);
      tokens.push_back(std::move(t));
    }
    return;
  }
  for (const SemanticNode& h : n.hijos) recolectar_tokens(h, tokens);
}

std::string a_fuente(const SemanticNode& n) {
  std::vector<std::string> tokens;
  recolectar_tokens(n, tokens);
  std::string salida;
  for (const std::string& t : tokens) {
    // Compares addresses, so the loop must bind by reference; a copy would put a space first.
    if (&t != &tokens.front()) salida += ' ';
    salida += t;
  }
  return salida;
}

}  // namespace dorsk_core::ast
