// A usage error as the parser reports it: a kind, and context items keyed by their kind, so a
// caller can word the message in its own language. `texto` is the parser's own rendering: the
// help or version text for those kinds, an English error block for the others.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace foreign_cli {

enum class TipoError {
  ValorInvalido,          // not one of the possible values, or missing where one is needed
  ArgumentoInesperado,
  SubcomandoInvalido,
  SinIgual,
  ValorRechazado,         // the value's type refused it; see `causa`
  DemasiadosValores,
  PocosValores,
  NumeroDeValores,
  Conflicto,
  FaltaRequerido,
  FaltaSubcomando,
  Utf8Invalido,
  AyudaPedida,            // printed on standard output, status 0
  VersionPedida,          // printed on standard output, status 0
  AyudaPorFaltaSubcomando // printed on standard error, status 2
};

enum class TipoContexto {
  ArgumentoInvalido,
  ArgumentoPrevio,
  SubcomandosValidos,
  ValoresValidos,
  ValorInvalido,
  ValoresRecibidos,
  ValoresEsperados,
  ValoresMinimos,
  SubcomandoSugerido,
  ArgumentoSugerido,
  ValorSugerido,
  Sugerencias,            // free tips, English sentences with quoted names
  Uso,                    // begins with "Usage: "
  SubcomandoInvalido,
};

using ItemContexto = std::variant<std::string, std::vector<std::string>, std::int64_t>;

// Why a number was refused.
enum class CausaNumero { Vacio, DigitoInvalido, DemasiadoGrande };

struct Causa {
  std::optional<CausaNumero> numero;  // set when the value was meant as a whole number
  std::string texto;                  // the cause in the parser's English
};

struct ErrorUso {
  TipoError tipo;
  std::map<TipoContexto, ItemContexto> contexto;
  std::optional<Causa> causa;
  std::string texto;

  const ItemContexto* item(TipoContexto k) const {
    auto it = contexto.find(k);
    return it == contexto.end() ? nullptr : &it->second;
  }
  // 0 for help and version, 2 for everything else.
  int estado_salida() const;
  // Help and version go to standard output; everything else to standard error.
  bool a_salida_estandar() const;
};

const std::string& mensaje(const ErrorUso& e);

}  // namespace foreign_cli
