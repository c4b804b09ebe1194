#include "pelmo_proyectar/tema.hpp"

#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::tema {

namespace {
// Below half of the brightest sum, the page is dark and form controls should be too. Only
// "#rrggbb" counts: a short or named colour leaves the page light.
std::string_view esquema(std::string_view fondo) {
  if (fondo.size() != 7) return "light";
  auto c = pelmo_core::tema::leer_color(fondo);
  return c && c->rojo + c->verde + c->azul < 384 ? "dark" : "light";
}
}  // namespace

std::string css(const pelmo_core::tema::Resuelto& tema) {
  auto color = [&](std::string_view rol) -> std::string {
    auto it = tema.colores.find(rol);
    return it == tema.colores.end() ? std::string() : it->second;
  };
  std::string r = ":root{--pt-fondo:" + color("background") + ";--pt-superficie:" + color("surface") +
                  ";--pt-texto:" + color("text") + ";--pt-acento:" + color("accent") +
                  ";--pt-acento2:" + color("accent2") + ";--pt-sobre-acento:" + tema.sobre_acento +
                  ";--pt-titulos:" + std::string(tema.titulos) + ";--pt-cuerpo:" + std::string(tema.cuerpo) +
                  ";--pt-radio:" + std::string(tema.radio) + ";--pt-espacio:" + std::string(tema.espacio) +
                  ";--pt-hueco:" + std::string(tema.hueco) + ";--pt-alto-logo:" + std::to_string(tema.logo_height) +
                  "px;color-scheme:" + std::string(esquema(color("background"))) + "}\n";
  r += cliente::tema_css();
  return r;
}

}  // namespace pelmo_proyectar::tema
