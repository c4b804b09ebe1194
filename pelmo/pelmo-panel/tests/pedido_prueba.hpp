// A signed-in GET as the router receives it, for handler tests that need no intake: a site
// folder with `url`, a users file, and a session of the given role.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::prueba {

inline void sitio(const base::prueba::CarpetaTemporal& tmp, std::string_view url) {
  tmp.escribir("site/pelmo.toml", "name = \"T\"\nurl = \"" + std::string(url) +
                                      "\"\n[[languages]]\ncode = \"es\"\n[[types]]\nname = \"page\"\nroute = "
                                      "\"/{slug}/\"\ntemplate = \"page\"\nfields = [{ name = \"title\", kind = \"text\" }]\n");
}

inline std::shared_ptr<Panel> panel(const base::prueba::CarpetaTemporal& tmp, std::function<void(Config&)> ajustar) {
  Config c = Config::nueva(tmp.ruta() / "site", tmp.ruta() / "users.toml", "site");
  ajustar(c);
  return Panel::nuevo(std::move(c));
}

inline Respuesta get(Panel& panel, std::string_view destino, auth::Rol rol = auth::Rol::Editor,
                     std::string_view idioma = "en-US") {
  Pedido p;
  p.metodo = "GET";
  const auto q = destino.find('?');
  p.ruta = std::string(destino.substr(0, q));
  if (q != std::string_view::npos) p.consulta = forma::campos(destino.substr(q + 1));
  p.idioma = std::string(idioma);
  auth::Sesion s;
  s.usuario = "ana";
  s.rol = rol;
  s.csrf = std::string(64, 'a');
  p.sesion.emplace(std::string(64, 'b'), s);
  p.panel = &panel;
  return panel.rutear_sin_historia(p, std::nullopt);
}

// A session opened for the user `nombre` of `usuarios`: its cookie and CSRF token, for requests
// that go through the whole intake (`Panel::atender`).
struct Quien {
  std::string cookie, csrf;
};
inline Quien entrar(Panel& panel, const auth::Usuarios& usuarios, std::string_view nombre) {
  for (const auto& u : usuarios.user)
    if (u.name == nombre) {
      auto [token, s] = panel.sesiones.abrir(u);
      return {"__Host-pelmo=" + token, s.csrf};
    }
  ADD_FAILURE() << "no user " << nombre;
  return {};
}

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// One request through the whole intake, from 192.0.2.1.
inline Respuesta pedir(const std::shared_ptr<Panel>& panel, std::string metodo, std::string destino,
                       Cabeceras cabeceras = {}, std::string cuerpo = {}) {
  return Panel::atender(panel, Peticion{std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo)},
                        *keldo_core::red::Ip::leer("192.0.2.1"));
}

// A GET of `destino` by `q` through the intake, in English.
inline Respuesta get(const std::shared_ptr<Panel>& panel, const Quien& q, std::string destino) {
  return pedir(panel, "GET", std::move(destino), {{"cookie", q.cookie}, {"accept-language", "en-US"}});
}

// The sign-in form sent as a browser sends it (pre-login value "p"), then the session's CSRF
// token read from the board.
inline Quien entrar_con_clave(const std::shared_ptr<Panel>& panel, std::string_view nombre, std::string_view clave) {
  const auto r = pedir(panel, "POST", "/_/login",
                       {{"content-type", "application/x-www-form-urlencoded"}, {"cookie", "__Host-pelmo-pre=p"}},
                       "user=" + std::string(nombre) + "&password=" + std::string(clave) + "&pre=p");
  EXPECT_EQ(r.estado, 303) << r.cuerpo;
  std::string cookie;
  for (const auto& [n, v] : r.cabeceras)
    if (n == "set-cookie" && cookie.empty()) cookie = v.substr(0, v.find(';'));
  const auto tablero = pedir(panel, "GET", "/_/", {{"cookie", cookie}});
  std::smatch m;
  EXPECT_TRUE(std::regex_search(tablero.cuerpo, m, std::regex("name=csrf value=\"([0-9a-f]{64})\"")));
  return {cookie, m[1]};
}

}  // namespace pelmo_panel::prueba
