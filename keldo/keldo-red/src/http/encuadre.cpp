#include "encuadre.hpp"
#include "keldo_red/mensaje.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace keldo_red::servir {

namespace {

// Calls `cada` with every comma-separated element of `valor`, empty ones included.
template <typename F>
void por_elemento(std::string_view valor, F&& cada) {
  for (;;) {
    const size_t coma = valor.find(',');
    cada(sin_blancos(valor.substr(0, coma)));
    if (coma == std::string_view::npos) return;
    valor.remove_prefix(coma + 1);
  }
}

bool decimal(std::string_view v) {
  if (v.empty()) return false;
  for (const char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// The bytes of a host: ASCII letters and digits, with the marks each form allows. Tables, for
// every request's Host passes here.
constexpr std::array<bool, 256> host_bytes_de(std::string_view marcas) {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (const char c : marcas) t[static_cast<unsigned char>(c)] = true;
  return t;
}
// The marks a registered name may hold, but a comma, which would read as a list of hosts.
constexpr auto kHostNombre = host_bytes_de("-._~%!$&'()*+;=");
constexpr auto kHostCorchetes = host_bytes_de(":.%-_~");

}  // namespace

bool host_valido(std::string_view v) {
  const auto solo = [](std::string_view t, const std::array<bool, 256>& bien) {
    bool todo = true;
    for (const char c : t) todo &= bien[static_cast<unsigned char>(c)];
    return todo;
  };
  std::string_view puerto;
  if (v.starts_with('[')) {
    const size_t cierra = v.find(']');
    if (cierra == std::string_view::npos || cierra == 1 || !solo(v.substr(1, cierra - 1), kHostCorchetes)) return false;
    const auto resto = v.substr(cierra + 1);
    if (!resto.empty() && resto.front() != ':') return false;
    puerto = resto.empty() ? resto : resto.substr(1);
  } else {
    // The name ends at the first ':', a byte no name holds.
    size_t dos = 0;
    while (dos < v.size() && kHostNombre[static_cast<unsigned char>(v[dos])]) ++dos;
    if (dos < v.size()) {
      if (v[dos] != ':') return false;
      puerto = v.substr(dos + 1);
    }
  }
  if (puerto.size() > 5 || std::any_of(puerto.begin(), puerto.end(), [](char c) { return c < '0' || c > '9'; }))
    return false;
  uint32_t n = 0;
  for (const char c : puerto) n = n * 10 + static_cast<uint32_t>(c - '0');
  return n <= 65535;
}

bool encuadre_unico(const Cabeceras& cabeceras, Version version) {
  std::optional<std::string_view> largo;
  bool largo_valido = true;
  bool con_codificacion = false;
  int trozadas = 0;           // how many codings are "chunked"
  bool ultima_trozada = false;
  int hosts = 0;
  for (const auto& [nombre, valor] : cabeceras.pares()) {
    if (igual_sin_caso(nombre, "host")) {
      if (!host_valido(valor)) return false;
      ++hosts;
    } else if (igual_sin_caso(nombre, "content-length")) {
      por_elemento(valor, [&](std::string_view v) {
        // Leading zeros would let "05" and "5" pass as one value; they must be equal texts.
        if (!decimal(v) || (largo && *largo != v)) largo_valido = false;
        largo = v;
      });
    } else if (igual_sin_caso(nombre, "transfer-encoding")) {
      con_codificacion = true;
      por_elemento(valor, [&](std::string_view v) {
        ultima_trozada = igual_sin_caso(v, "chunked");
        if (ultima_trozada) ++trozadas;
      });
    }
  }
  if (!largo_valido) return false;
  if (con_codificacion && (largo || version == Version::Http10 || trozadas != 1 || !ultima_trozada)) return false;
  if (version == Version::Http11 && hosts != 1) return false;
  return true;
}

}  // namespace keldo_red::servir
