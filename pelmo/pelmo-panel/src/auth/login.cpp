#include "auth/login.hpp"

#include <algorithm>
#include <thread>

namespace pelmo_panel::auth {

namespace {

std::string campo(const Pedido& p, std::string_view nombre) {
  const auto it = p.forma.find(nombre);
  return it == p.forma.end() ? std::string() : it->second;
}

}  // namespace

}  // namespace pelmo_panel::auth

namespace pelmo_panel {

std::string Panel::pagina_login(const Pedido& p, const std::optional<std::string>& error, std::string_view valor) const {
  const auto escribir = [&](std::string_view valor_html) {
    const std::string titulo = p.t("pelmo-login-title");
    std::string cuerpo = "<h1>" + forma::esc(titulo) + "</h1>";
    if (error) cuerpo += "<p class=error>" + forma::esc(*error) + "</p>";
    // Labels name their fields, so that the form reads the same to a screen reader.
    cuerpo += "<form method=post action=\"/_/login\"><input type=hidden name=pre value=\"" + std::string(valor_html) +
              "\"><label for=user>" + forma::esc(p.t("pelmo-login-user")) +
              "</label><input type=text id=user name=user autocomplete=username autofocus><label for=password>" +
              forma::esc(p.t("pelmo-login-password")) +
              "</label><input type=password id=password name=password autocomplete=current-password><p><button>" +
              forma::esc(p.t("pelmo-login-submit")) + "</button></p></form>";
    return marco(p, titulo, cuerpo);
  };
  // Without an error, a session or a query, the page depends on the language alone (catalogs
  // do not change while the program runs): it is written once per language around a mark,
  // and each request puts its value in the mark's place.
  if (error || p.sesion || !p.consulta.empty()) return escribir(forma::esc(valor));
  const auto hallar = [&]() -> const PaginaLogin* {
    for (const auto& h : paginas_login_) {
      if (!h.lista.load(std::memory_order_acquire)) return nullptr;
      if (h.idioma == p.idioma) return &h;
    }
    return nullptr;
  };
  const PaginaLogin* hecha = hallar();
  if (!hecha) {
    std::lock_guard l(m_login_);
    if (!(hecha = hallar())) {
      const auto libre = std::find_if(paginas_login_.begin(), paginas_login_.end(),
                                      [](const PaginaLogin& h) { return !h.lista.load(std::memory_order_relaxed); });
      // Languages past the slots are written whole each time.
      if (libre == paginas_login_.end()) return escribir(forma::esc(valor));
      constexpr std::string_view kMarca = "\x01";
      const std::string entera = escribir(kMarca);
      const auto en = entera.find(kMarca);
      libre->idioma = p.idioma;
      libre->antes = entera.substr(0, en);
      libre->despues = entera.substr(en + kMarca.size());
      libre->lista.store(true, std::memory_order_release);
      hecha = &*libre;
    }
  }
  const std::string valor_html = forma::esc(valor);
  std::string pagina;
  pagina.reserve(hecha->antes.size() + valor_html.size() + hecha->despues.size());
  return pagina.append(hecha->antes).append(valor_html).append(hecha->despues);
}

}  // namespace pelmo_panel

namespace pelmo_panel::auth {

Respuesta login(Panel& panel, const Pedido& p, const std::optional<std::string>& pre) {
  const std::string valor = pre && hex64(*pre) ? *pre : auth::aleatorio();
  auto pagina = [&](std::uint16_t estado, std::optional<std::string> error) {
    Respuesta r = html(estado, panel.pagina_login(p, error, valor));
    panel.poner_cookie(r, panel.nombre_cookie("-pre"), valor, 86400);
    return r;
  };
  if (p.metodo == "GET") return pagina(200, std::nullopt);

  const std::string nombre = campo(p, "user");
  const std::string clave = campo(p, "password");
  const auto copia = p.forma.find("pre");
  if (!pre || copia == p.forma.end() || !auth::iguales(copia->second, *pre))
    return pagina(403, p.t("pelmo-login-stale"));

  // The attempt counts as a failure from here on; only a success takes it back.
  const std::string ip = p.ip.texto();
  const auto turno = panel.tope.tomar(nombre, ip);
  if (turno.espera > 0) return pagina(429, p.ta("pelmo-login-wait", {{"s", std::to_string(turno.espera)}}));
  if (turno.demora.count() > 0) std::this_thread::sleep_for(turno.demora);

  auto usuarios = auth::Usuarios::leer(panel.config.usuarios);
  if (!usuarios) return html(500, forma::esc(usuarios.error()));
  const auth::Usuario* usuario = panel.verificar(*usuarios, nombre, clave);
  if (!usuario) return pagina(401, p.t("pelmo-login-bad"));
  panel.tope.exito(nombre, ip);
  const auto [token, sesion] = panel.sesiones.abrir(*usuario);
  panel.abrir_llave(sesion, clave);
  Respuesta r = ir("/_/");
  panel.poner_cookie(r, panel.nombre_cookie(""), token, std::nullopt);
  panel.poner_cookie(r, panel.nombre_cookie("-pre"), "", 0);
  return r;
}

}  // namespace pelmo_panel::auth
