// Blocks: the sections of a page held by a field of kind `blocks` (a hero, a text, a gallery,
// a form...). The catalogue of the twelve kinds with their variants and fields is a constant
// table; `validar` checks a blocks value into messages that already say where they stand
// (block number and kind, item number), so a caller adds only the file and the field.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pelmo_core/medios.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::bloques {

enum class TipoDato : std::uint8_t { Texto, TextoLargo, Markdown, Medio, Enlace, Html, Booleano, Opcion, Items };
// The name the admin panel's catalogue shows: "text", "long_text", "markdown", "media"...
std::string_view nombre_de(TipoDato tipo);

struct CampoBloque;

// What a field holds; a choice carries its options, a list of items its bounds (inclusive)
// and the fields of one item.
struct Dato {
  TipoDato tipo = TipoDato::Texto;
  std::span<const std::string_view> opciones = {};
  std::uint32_t minimo = 0, maximo = 0;
  std::span<const CampoBloque> campos = {};
};

struct CampoBloque {
  std::string_view nombre;
  Dato dato;
  bool requerido = false;
};

struct ClaseBloque {
  std::string_view clase;
  std::span<const std::string_view> variantes;  // the first is the default
  std::span<const CampoBloque> campos;          // in catalogue order
};

extern const std::array<ClaseBloque, 12> CATALOGO;
// The keys every block may carry besides its kind's fields; list items take none of them.
extern const std::array<CampoBloque, 3> COMUNES;

// The kind of that exact name, or null.
const ClaseBloque* clase(std::string_view nombre);
// The block's `variant` when it is a text (even one the kind lacks), else the kind's first.
std::string_view variante(const modelo::Tabla& bloque, const ClaseBloque& clase);

// Every message about a blocks value, in block order; empty when it is sound.
std::vector<Mensaje> validar(const modelo::Valor& valor, const Medios& medios);

// Appends the messages about one table (a block or a list item) located at `lugar`: keys that
// are neither `campos` nor `otras`, then each field in catalogue order.
void revisar_campos(const modelo::Tabla& tabla, std::span<const CampoBloque> campos, std::span<const CampoBloque> otras,
                    const Medios& medios, const Mensaje& lugar, std::vector<Mensaje>& salida);

}  // namespace pelmo_core::bloques
