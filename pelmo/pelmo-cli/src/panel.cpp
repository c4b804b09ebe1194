/*
 * Turns the parsed panel options into a server configuration, then serves it on a unix socket or a
 * TCP address. Every optional part (history, mail, translator, signing seed) is prepared before
 * the panel object is built, and the first one that fails ends the verb with its message, so
 * nothing listens on a half-made configuration. Once listening starts, control stays in the server
 * loop.
 */
#include "pelmo_cli/panel.hpp"

#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/correo.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_cli/sitio.hpp"
#include "pelmo_cli/traductor.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/servidor.hpp"

namespace pelmo::panel {

namespace {

void anunciar(const std::string& direccion) {
  consola::error("pelmo: " + ta("pelmo-cli-panel-at", {{"addr", direccion}}) + "\n");
}

}  // namespace

base::Resultado<void, std::string> correr(const Panel& v) {
  if (pelmo_panel::debajo_de(v.source, v.users))
    return base::fallo(ta("pelmo-cli-users-in-source", {{"users", visible(v.users)}, {"source", visible(v.source)}}));
  auto c = pelmo_panel::Config::nueva(v.source, v.users, v.tree);
  c.despues = v.after_publish;
  c.kv_formularios = v.forms;
  c.kv_pedidos = v.orders;
  c.kv_cuentas = v.accounts;
  c.estado_pedidos = v.orders_state;
  c.registro_accesos = v.access_log;
  c.kv_boletin = v.newsletter;
  c.boletin_diario = v.newsletter_daily;
  if (v.history) {
    // Checked before preparar runs, so a history folder inside the source is refused before
    // anything is set up there.
    if (pelmo_panel::debajo_de(v.source, *v.history))
      return base::fallo(
          ta("pelmo-cli-history-in-source", {{"history", visible(*v.history)}, {"source", visible(v.source)}}));
    if (auto r = pelmo_panel::historia::preparar(*v.history, v.source); !r) return base::fallo(std::move(r).error());
    c.repo_historia = *v.history;
  }
  if (v.mail) {
    auto r = correo::Resend::desde(*v.mail);
    if (!r) return base::fallo(std::move(r).error());
    c.cartero = std::make_shared<const correo::Resend>(std::move(*r));
  }
  if (v.translator) {
    auto t = traductor::preparar(*v.translator);
    if (!t) return base::fallo(std::move(t).error());
    c.traductor = std::move(*t);
  }
  // A local store wins when both are given; with neither, the destination keeps the default that
  // Config::nueva gave it.
  if (v.store)
    c.destino = pelmo_panel::Destino{pelmo_panel::Destino::Clase::Almacen, *v.store};
  else if (v.control)
    c.destino = pelmo_panel::Destino{pelmo_panel::Destino::Clase::Control, *v.control};
  if (v.key) {
    // The configuration holds a fixed 32-byte array, so semilla must not yield more bytes than
    // that.
    auto s = semilla(*v.key);
    if (!s) return base::fallo(std::move(s).error());
    std::array<std::uint8_t, 32> bytes{};
    std::copy(s->begin(), s->end(), bytes.begin());
    c.semilla = bytes;
  }
  c.cookies_seguras = !v.insecure_cookies;
  // Forwarded data is accepted only on a unix socket; a TCP listener leaves confiar_reenvio false.
  const bool unix = v.listen.size() >= 5 && v.listen.starts_with("unix:");
  c.confiar_reenvio = unix;
  auto panel = pelmo_panel::Panel::nuevo(std::move(c));
  consola::EnVivo en_vivo;  // the address line goes out now, not when the verb ends
  // Relies on para_siempre not returning: after it, this branch would run on into the TCP one.
  if (unix) {
    const std::string ruta = v.listen.substr(5);
    anunciar("unix:" + ruta);
    auto e = pelmo_panel::Escucha::unix(ruta, panel);
    if (!e) return base::fallo(std::move(e).error());
    (*e)->para_siempre();
  }
  auto e = pelmo_panel::Escucha::tcp(v.listen, panel);
  if (!e) return base::fallo(std::move(e).error());
  anunciar("http://" + v.listen + "/_/");
  (*e)->para_siempre();
}

}  // namespace pelmo::panel
