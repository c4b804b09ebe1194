// Messages and defects: every user-visible problem of the site model travels as a `Mensaje`
// (a catalog identifier with named text arguments, rendered only when shown, in the reader's
// locale) or as a `Defecto` (a message located in a file of the site, with a severity).
// A defect keeps its "es" rendering from the moment it was built in `texto_es`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo_core {

class Mensaje;

// One argument value: a text or a nested message (one heap allocation, copied deeply).
class Arg {
 public:
  Arg(std::string_view texto) : texto_(texto) {}
  Arg(const char* texto) : texto_(texto) {}
  Arg(const std::string& texto) : texto_(texto) {}
  Arg(std::string&& texto) : texto_(std::move(texto)) {}
  Arg(Mensaje&& mensaje);
  Arg(const Mensaje& mensaje);
  Arg(const Arg& otro);
  Arg(Arg&&) noexcept = default;
  Arg& operator=(const Arg& otro);
  Arg& operator=(Arg&&) noexcept = default;
  ~Arg();

  // Null when the argument is a nested message.
  const std::string* texto() const { return anidado_ ? nullptr : &texto_; }
  const Mensaje* mensaje() const { return anidado_.get(); }

  friend bool operator==(const Arg& a, const Arg& b);

 private:
  std::string texto_;
  std::unique_ptr<Mensaje> anidado_;
};

class Mensaje {
 public:
  using Args = std::vector<std::pair<const char*, Arg>>;

  // `id` and argument names are static texts: messages never own them.
  explicit Mensaje(const char* id, Args args = {}) : id_(id), args_(std::move(args)) {}

  static Mensaje nuevo(const char* id) { return Mensaje(id); }
  // The raw message `pelmo-def-raw`: carries a text that does not come from the catalog.
  static Mensaje crudo(std::string texto);

  // Appends an argument after the existing ones; a name may be added twice (the later wins
  // when rendered).
  Mensaje con(const char* nombre, Arg valor) &&;
  Mensaje& agregar(const char* nombre, Arg valor);

  const char* id() const { return id_; }
  const Args& args() const { return args_; }
  // The text of an argument (the last one of that name), if it is a text.
  const std::string* arg(std::string_view nombre) const;

  // Rendering in a locale ("es-PE", "en-US", a bare "es"...); nested messages recurse.
  std::string en(std::string_view locale) const;

  friend bool operator==(const Mensaje& a, const Mensaje& b);

 private:
  const char* id_;
  Args args_;
};

// The display form: the "es" rendering.
std::ostream& operator<<(std::ostream& os, const Mensaje& m);

enum class Gravedad : std::uint8_t { Aviso = 0, Error = 1 };

struct Defecto {
  std::string ruta;
  std::string texto_es;
  std::optional<std::string> campo;
  std::optional<Mensaje> mensaje;
  Gravedad gravedad = Gravedad::Error;

  static Defecto de(std::string ruta, std::optional<std::string_view> campo, Mensaje mensaje, Gravedad gravedad);
  static Defecto error(std::string ruta, std::optional<std::string_view> campo, Mensaje mensaje) {
    return de(std::move(ruta), campo, std::move(mensaje), Gravedad::Error);
  }
  static Defecto aviso(std::string ruta, std::optional<std::string_view> campo, Mensaje mensaje) {
    return de(std::move(ruta), campo, std::move(mensaje), Gravedad::Aviso);
  }

  // The message in a locale (`texto_es` when the defect carries no message).
  std::string texto(std::string_view locale) const;
  // "severity: path: message" or "severity: path [field]: message".
  std::string renglon(std::string_view locale) const;

  bool es_error() const { return gravedad == Gravedad::Error; }
};

std::ostream& operator<<(std::ostream& os, const Defecto& d);

// A list of findings: (field name, message) pairs that a caller turns into defects of its file.
using Hallazgos = std::vector<std::pair<std::string, Mensaje>>;

// The host of an address, lower-cased, without port, brackets or trailing dots.
std::string host_de(std::string_view direccion);

}  // namespace pelmo_core
