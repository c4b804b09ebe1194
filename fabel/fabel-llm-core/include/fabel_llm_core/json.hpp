// Reading the providers' JSON replies: a tree that keeps every member in document order, duplicates included, so that a
// reply naming one listed member twice can be refused instead of silently keeping the last.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace fabel_llm_core::json {

struct Valor {
  enum Tipo : std::uint8_t { Nulo, Booleano, Entero, Real, Texto, Arreglo, Objeto };
  Tipo tipo = Nulo;
  bool booleano = false;
  bool negativo = false;       // Entero: the value is `-magnitud`
  std::uint64_t magnitud = 0;  // Entero
  double real = 0;
  std::string texto;
  std::vector<Valor> elementos;
  std::vector<std::pair<std::string, Valor>> miembros;
};

// The whole text as one JSON document (nothing after it), nested at most 256 deep; the error
// is the reader's description.
base::Resultado<Valor, std::string> leer(std::string_view texto);

// How a listed member may be missing.
enum class Regla : std::uint8_t {
  Requerido,
  Opcional,      // absent and null are the same: nothing
  VacioSiFalta,  // absent is the empty value; null is a wrong type
};

// Reads the listed members of a reply strictly. The first problem (a member twice, a wrong
// type, a count outside 32 bits, a required member missing) is kept in `error`; every read
// after it gives nothing, so a reader can run through and look once at the end.
class Lector {
 public:
  bool objeto(const Valor& v, std::string_view que);  // whether `v` is an object
  const Valor* miembro(const Valor& objeto, std::string_view nombre);  // nullptr when absent
  std::optional<std::string> texto(const Valor& objeto, std::string_view nombre, Regla regla);
  std::optional<std::uint32_t> cuenta(const Valor& objeto, std::string_view nombre, Regla regla);
  const Valor* hijo(const Valor& objeto, std::string_view nombre, Regla regla);  // a nested object
  const std::vector<Valor>* arreglo(const Valor& objeto, std::string_view nombre, Regla regla);

  bool ok() const { return error.empty(); }
  std::string error;

 private:
  const Valor* tomar(const Valor& objeto, std::string_view nombre, Regla regla, Valor::Tipo tipo);
};

// Appends to `destino` the "text" of every block of `bloques` ({"type": "text", "text": …}); a block of
// another type, or one that is not an object, is the reader's error.
void juntar_textos(Lector& l, const std::vector<Valor>& bloques, std::string& destino);

// The message of the common error envelope {"error": {"message": …}} (absent: empty), or nothing
// when the body is not one. `textos` names further members of "error" that must be text when
// present.
std::optional<std::string> mensaje_del_sobre(std::string_view cuerpo, std::initializer_list<std::string_view> textos = {});

}  // namespace fabel_llm_core::json
