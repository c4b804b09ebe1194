// Random records for the binary round trips, and what reading them back must give.
#pragma once

#include <cmath>
#include <deque>
#include <random>
#include <string>

#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::tramos::prueba {

// Owns the texts its records borrow.
class Generador {
 public:
  explicit Generador(unsigned semilla) : azar_(semilla) {}

  acceso::Linea linea(double ts) {
    acceso::Linea l;
    static constexpr std::string_view kMetodos[] = {"GET", "POST", "PROPFIND", "HEAD"};
    static constexpr std::string_view kProtos[] = {"HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0", "HTTP/0.9", ""};
    l.metodo = kMetodos[uno(4)];
    l.proto = kProtos[uno(6)];
    l.sitio = guardar("sitio" + std::to_string(uno(3)));
    l.host = guardar("host" + std::to_string(uno(5)) + ".example");
    l.uri = guardar("/p/" + std::to_string(azar_()) + (uno(2) ? "?ñ=ü" : ""));
    l.terminal = uno(2) ? "static" : "proxy";
    l.ts = ts;
    if (uno(2)) l.agente = guardar("agent/" + std::to_string(uno(7)));
    if (uno(3) == 0) l.referente = l.host;  // the same text as host and as referer
    if (uno(2)) l.tls.emplace(uno(2) ? "h2" : "", guardar("sni" + std::to_string(uno(3))));
    if (uno(2)) l.ja4 = "t13d1516h2_8daaf6152771_02713d6af862";
    if (uno(2)) l.tipo = "text/html";
    if (uno(3) == 0) l.destino = "10.0.0.1:80";
    if (uno(2)) l.ruta = (std::uint64_t{uno(4)} << 32) | uno(1000);
    if (uno(4) == 0) l.usuario = "nadie";
    l.duracion = uno(100000) / 7919.0;
    l.tamano = azar_() * 997ull;
    l.estado = static_cast<std::uint16_t>(100 + uno(500));
    l.remoto = {ip(), static_cast<std::uint16_t>(uno(65536))};
    l.cliente = uno(2) ? l.remoto.ip : ip();
    return l;
  }

 private:
  unsigned uno(unsigned n) { return static_cast<unsigned>(azar_() % n); }
  std::string_view guardar(std::string t) { return textos_.emplace_back(std::move(t)); }
  acceso::Ip ip() {
    acceso::Ip ip;
    ip.v6 = uno(2);
    for (int i = 0; i < (ip.v6 ? 16 : 4); ++i) ip.octetos[i] = static_cast<std::uint8_t>(azar_());
    return ip;
  }
  std::mt19937_64 azar_;
  std::deque<std::string> textos_;
};

// The JSON line a row must read back as, with the precision and normalizations of the format;
// compared as JSON under Full privacy so every field shows.
inline std::string esperado(acceso::Linea l) {
  l.ts = std::round(l.ts * 1000.0) / 1000.0;
  l.duracion = std::round(l.duracion * 1000000.0) / 1000000.0;
  if (l.ruta) l.ruta = *l.ruta & 0xFFFFFFFFu;
  static constexpr std::string_view kConocidos[] = {"HTTP/1.0", "HTTP/2.0", "HTTP/3.0"};
  bool conocido = false;
  for (auto p : kConocidos) conocido = conocido || l.proto == p;
  if (!conocido) l.proto = "HTTP/1.1";
  l.usuario.reset();
  return acceso::json_de(l, acceso::Privacidad::Full);
}

}  // namespace keldo_red::tramos::prueba
