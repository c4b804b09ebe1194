/*
 * Builds messages from a catalogue id and named arguments, and turns them into text only when a
 * locale is given. An argument holds plain text or owns a nested message, so rendering recurses
 * with the same locale before the outer text is filled in. A defect joins such a message to a
 * path, an optional field and a severity, and keeps the Spanish text beside it.
 */
#include "pelmo_core/mensaje.hpp"

#include <algorithm>
#include <cstring>

#include "catalogo.hpp"

namespace pelmo_core {

Arg::Arg(Mensaje&& mensaje) : anidado_(std::make_unique<Mensaje>(std::move(mensaje))) {}
Arg::Arg(const Mensaje& mensaje) : anidado_(std::make_unique<Mensaje>(mensaje)) {}
// The nested message is cloned, so two arguments never share one.
Arg::Arg(const Arg& otro)
    : texto_(otro.texto_), anidado_(otro.anidado_ ? std::make_unique<Mensaje>(*otro.anidado_) : nullptr) {}
Arg& Arg::operator=(const Arg& otro) {
  // The copy is complete before the old value is replaced. This relies on move assignment: without
  // it, the line would call itself endlessly.
  if (this != &otro) *this = Arg(otro);
  return *this;
}
Arg::~Arg() = default;

bool operator==(const Arg& a, const Arg& b) {
  // A text never equals a nested message, even if both would read the same.
  if (a.anidado_ || b.anidado_) return a.anidado_ && b.anidado_ && *a.anidado_ == *b.anidado_;
  return a.texto_ == b.texto_;
}

Mensaje Mensaje::crudo(std::string texto) { return Mensaje("pelmo-def-raw").con("text", std::move(texto)); }

Mensaje Mensaje::con(const char* nombre, Arg valor) && {
  agregar(nombre, std::move(valor));
  return std::move(*this);
}

Mensaje& Mensaje::agregar(const char* nombre, Arg valor) {
  args_.emplace_back(nombre, std::move(valor));
  return *this;
}

const std::string* Mensaje::arg(std::string_view nombre) const {
  // Searched from the back, so the last argument added under a repeated name wins.
  for (auto it = args_.rbegin(); it != args_.rend(); ++it)
    if (nombre == it->first) return it->second.texto();
  return nullptr;
}

std::string Mensaje::en(std::string_view locale) const {
  if (args_.empty()) return catalogo::texto(locale, id_);
  catalogo::Pares pares;
  pares.reserve(args_.size());
  for (const auto& [nombre, valor] : args_) {
    pares.emplace_back(nombre, valor.texto() ? *valor.texto() : valor.mensaje()->en(locale));
  }
  return catalogo::texto(locale, id_, pares);
}

bool operator==(const Mensaje& a, const Mensaje& b) {
  // Ids and names are compared by content, not by pointer; the order of arguments counts too.
  if (std::strcmp(a.id_, b.id_) != 0 || a.args_.size() != b.args_.size()) return false;
  for (std::size_t i = 0; i < a.args_.size(); ++i)
    if (std::strcmp(a.args_[i].first, b.args_[i].first) != 0 || !(a.args_[i].second == b.args_[i].second))
      return false;
  return true;
}

std::ostream& operator<<(std::ostream& os, const Mensaje& m) { return os << m.en("es"); }

Defecto Defecto::de(std::string ruta, std::optional<std::string_view> campo, Mensaje mensaje, Gravedad gravedad) {
  Defecto d;
  d.ruta = std::move(ruta);
  if (campo) d.campo.emplace(*campo);
  // Must run before the next line, which moves the message away.
  d.texto_es = mensaje.en("es");
  d.mensaje.emplace(std::move(mensaje));
  d.gravedad = gravedad;
  return d;
}

std::string Defecto::texto(std::string_view locale) const { return mensaje ? mensaje->en(locale) : texto_es; }

std::string Defecto::renglon(std::string_view locale) const {
  std::string linea = catalogo::texto(locale, gravedad == Gravedad::Error ? "pelmo-def-error" : "pelmo-def-warning");
  linea += ": ";
  linea += ruta;
  if (campo) {
    linea += " [";
    linea += *campo;
    linea += ']';
  }
  linea += ": ";
  linea += texto(locale);
  return linea;
}

std::ostream& operator<<(std::ostream& os, const Defecto& d) { return os << d.renglon("es"); }

}  // namespace pelmo_core
