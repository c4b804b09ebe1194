#include "notacion/escritor.hpp"

#include <array>
#include <cstdint>

#include "keldo_core/notacion.hpp"

namespace keldo_core::notacion {

namespace {

struct Rango {
  uint32_t desde, hasta;
};

// Characters written as \u{…}: controls, combining marks, invisible format characters,
// separators, private use and noncharacters. A close approximation of "does not print",
// kept short on purpose; any escape written here reads back to the same character.
constexpr std::array<Rango, 27> kNoImprimibles = {{
    {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x300, 0x36F},     {0x483, 0x489},
    {0x591, 0x5BD},     {0x610, 0x61A},     {0x61C, 0x61C},     {0x64B, 0x65F},     {0x180B, 0x180F},
    {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x20D0, 0x20FF},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF},
}};

bool imprimible(uint32_t cp) {
  for (const Rango& r : kNoImprimibles)
    if (cp >= r.desde && cp <= r.hasta) return false;
  return true;
}

// Decodes the character at `i` of valid UTF-8 and advances `i` past it.
uint32_t decodificar(std::string_view s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  const size_t largo = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t cp = largo == 1 ? b : largo == 2 ? (b & 0x1F) : largo == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < largo && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  i += largo;
  return cp;
}

}  // namespace

void Escritor::texto(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  salida_ += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t inicio = i;
    const char c = s[i];
    switch (c) {
      case '"': case '\\': case '\'': salida_ += '\\'; salida_ += c; ++i; continue;
      case '\t': salida_ += "\\t"; ++i; continue;
      case '\n': salida_ += "\\n"; ++i; continue;
      case '\r': salida_ += "\\r"; ++i; continue;
      case '\0': salida_ += "\\0"; ++i; continue;
      default: break;
    }
    const uint32_t cp = decodificar(s, i);
    if (imprimible(cp)) {
      salida_.append(s.substr(inicio, i - inicio));
      continue;
    }
    std::string hex;
    for (uint32_t v = cp; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    salida_ += "\\u{" + hex + "}";
  }
  salida_ += '"';
}

void Escritor::abrir_nivel() {
  if (++nivel_ > kLimiteAnidado)
    throw FalloEscritura{"Exceeded the nesting limit of " + std::to_string(kLimiteAnidado) + " levels"};
}

}  // namespace keldo_core::notacion
