// A TOML value as an entry's front matter holds it (string, integer, float, boolean,
// date-time, array, table), and the TOML writer of the site model. The inline form of a value
// feeds the translation fingerprint, so it is frozen: equal values always give equal text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultado.hpp"

namespace pelmo_core::modelo {

struct Fecha {
  std::uint16_t anio = 0;
  std::uint8_t mes = 0, dia = 0;
  friend bool operator==(const Fecha&, const Fecha&) = default;
};

struct Hora {
  std::uint8_t hora = 0, minuto = 0, segundo = 0;
  std::uint32_t nanosegundo = 0;
  friend bool operator==(const Hora&, const Hora&) = default;
};

// Any of TOML's four date-time forms: a local date, a local time, a local date-time, or an
// offset date-time (offset in minutes east of UTC).
struct FechaHora {
  std::optional<Fecha> fecha;
  std::optional<Hora> hora;
  std::optional<std::int16_t> desfase_minutos;
  friend bool operator==(const FechaHora&, const FechaHora&) = default;
};

class Valor;
using Lista = std::vector<Valor>;
using Tabla = std::map<std::string, Valor, std::less<>>;

class Valor {
 public:
  using Variante = std::variant<std::string, std::int64_t, double, bool, FechaHora, Lista, Tabla>;

  Valor() : v_(std::string()) {}
  template <class T, class = std::enable_if_t<std::is_constructible_v<Variante, T&&>>>
  Valor(T&& v) : v_(std::forward<T>(v)) {}
  Valor(const char* s) : v_(std::string(s)) {}
  Valor(int n) : v_(std::int64_t{n}) {}

  template <class T>
  const T* como() const { return std::get_if<T>(&v_); }
  template <class T>
  T* como() { return std::get_if<T>(&v_); }
  template <class T>
  bool es() const { return std::holds_alternative<T>(v_); }

  const Variante& variante() const { return v_; }
  friend bool operator==(const Valor& a, const Valor& b) { return a.v_ == b.v_; }

 private:
  Variante v_;
};

// The value written inline, as after `key = ` in a TOML document.
std::string en_linea(const Valor& valor);
void en_linea(const Valor& valor, std::string& destino);

// A key as TOML writes it: bare when it can be, a basic string otherwise.
std::string clave_toml(std::string_view clave);

// The table written as a TOML document: plain keys in byte order, then sub-tables and arrays of
// tables. Fails (with the offending key) on a text that is not UTF-8, which TOML cannot carry.
base::Resultado<std::string, std::string> documento(const Tabla& tabla);

// A TOML document read into a table; the error is the TOML reader's text, positioned when the
// place of the fault is known.
base::Resultado<Tabla, std::string> leer_documento(std::string_view texto);

}  // namespace pelmo_core::modelo
