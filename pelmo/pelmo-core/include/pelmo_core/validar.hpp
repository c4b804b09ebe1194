// Site validation: the complete, ordered list of a read site's problems as located defects
// (declarations, menus, every entry in every language, heavy media). It never stops at the
// first problem, never changes the site and never fails. Also here: the translation
// fingerprint that tells stale translations, and the references found in entry bodies.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::validar {

std::vector<Defecto> validar(const carpeta::Proyecto& proyecto);

// 16 hex digits of BLAKE3 over the base version's translatable fields (inline TOML) and body;
// empty when the entry has no base-language version.
std::string huella(const modelo::Entrada& entrada, const modelo::Sitio& sitio);
// Whether the translation into `idioma` records no fingerprint or an outdated one.
bool vieja(const modelo::Entrada& entrada, const modelo::Sitio& sitio, std::string_view idioma);

// Targets of "](@…" link destinations, in order, duplicates and empty targets included.
std::vector<std::string> enlaces(std::string_view cuerpo);
// Media names of "](media/…" destinations, then of "](/media/…" ones.
std::vector<std::string> medios_nombrados(std::string_view cuerpo);

// What exists to link to: (type, key) pairs and how many entries share each key.
struct Existentes {
  std::set<std::pair<std::string, std::string>, std::less<>> pares;
  std::map<std::string, std::size_t, std::less<>> claves;

  static Existentes de(const std::vector<modelo::Entrada>& entradas);
};

enum class Destino { Hallado, NoHallado, Ambiguo };
// "type/key" must exist as a pair; a bare key is ambiguous when several entries have it.
Destino buscar(std::string_view objetivo, const Existentes& existentes);

}  // namespace pelmo_core::validar
