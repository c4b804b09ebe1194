/*
 * Builds the users page for admins: a table with a row per user, the form that adds one and, when
 * config.repo_historia is set, the section on agents. pagina_usuarios reads the users file afresh
 * on each call and joins the pieces, which fila, alta and seccion_agentes return as HTML strings.
 * Their forms post to paths under /_/users and /_/agents and carry the session's csrf field.
 * Names, translations and error texts go through forma::esc on their way in; aviso arrives as
 * finished HTML, so its caller does the escaping.
 */
#include <array>

#include "base/utf8.hpp"

#include "pelmo_panel/usuarios.hpp"
#include "pelmo_proyectar/fechas.hpp"

namespace pelmo_panel::usuarios {

namespace {

// Also the order of the menu. A role missing here could not be chosen, and for a user who has it
// no option would be marked, so the browser would show the first one.
constexpr std::array<auth::Rol, 3> kRoles = {auth::Rol::Autor, auth::Rol::Editor, auth::Rol::Admin};

std::string opciones(const Pedido& p, auth::Rol elegido) {
  std::string r;
  for (const auth::Rol rol : kRoles) {
    const std::string palabra(auth::nombre(rol));
    // The value has no quotes around it, so auth::nombre must give a word without spaces. The same
    // word completes the translation id and is what the role handlers pass to auth::rol_de.
    r += "<option value=" + palabra + (rol == elegido ? " selected" : "") + ">" +
         forma::esc(p.t("pelmo-role-" + palabra)) + "</option>";
  }
  return r;
}

// "{what}: {name}": a row's controls sit under column heads, which name no control.
std::string rotulo(const Pedido& p, std::string_view id, std::string_view nombre) {
  // Escaped after joining, so callers put the result into aria-label as it is.
  return forma::esc(p.t(id) + ": " + std::string(nombre));
}

std::string fila(const Pedido& p, const auth::Sesion& s, const auth::Usuario& u, std::size_t abiertas) {
  const std::string nombre = forma::esc(u.name);
  const std::string csrf = csrf_campo(s.csrf);
  const std::string cambiar = forma::esc(p.t("pelmo-users-change"));
  // A form tag left open: each cell adds its verb and closes the tag, giving for example
  // /_/users/ana/role. The verbs must match those mover_usuario compares with.
  const std::string accion = "<form method=post action=\"/_/users/" + nombre + "/";
  std::string r = "<tr><td><strong>" + nombre + "</strong>";
  if (u.name == s.usuario) r += " <small>(" + forma::esc(p.t("pelmo-users-you")) + ")</small>";
  // Each cell has a form of its own, so that its button sends only that cell's field: changing a
  // role does not trip over the empty required password.
  r += "</td><td>" + accion + "role\">" + csrf + "<select name=role aria-label=\"" +
       rotulo(p, "pelmo-users-role", u.name) + "\">" + opciones(p, u.role) + "</select> <button>" + cambiar +
       "</button></form></td>";
  // minlength only guides the browser; the server decides with auth::clave_suficiente. The 10 is
  // written out and does not follow a change of auth::kMinimoClave.
  r += "<td>" + accion + "password\">" + csrf + "<input type=password name=password aria-label=\"" +
       rotulo(p, "pelmo-users-password", u.name) + "\" minlength=10 autocomplete=new-password required> <button>" +
       cambiar + "</button></form></td>";
  r += "<td>" + forma::esc(p.tn("pelmo-users-open", abiertas)) + " " + accion +
       "revoke\" style=display:inline>" + csrf + "<button>" + forma::esc(p.t("pelmo-users-revoke")) +
       "</button></form></td>";
  r += "<td>" + accion + "delete\">" + csrf + "<label><input type=checkbox name=sure value=1 aria-label=\"" +
       rotulo(p, "pelmo-users-sure", u.name) + "\" required> " + forma::esc(p.t("pelmo-users-sure")) +
       "</label> <button>" + forma::esc(p.t("pelmo-users-delete")) + "</button></form></td></tr>";
  return r;
}

std::string alta(const Pedido& p, const auth::Sesion& s) {
  const std::string agregar = forma::esc(p.t("pelmo-users-add"));
  // The pattern mirrors nombre_valido, which the server applies again, so the two change together.
  // The hyphen is escaped because browsers compile patterns in a mode where a bare one inside a
  // class is an error, and a pattern in error is ignored.
  return "<h2>" + agregar + "</h2><form method=post action=\"/_/users\">" + csrf_campo(s.csrf) +
         "<label for=new-name>" + forma::esc(p.t("pelmo-user")) +
         "</label><input type=text id=new-name name=name pattern=\"[a-z0-9._\\-]{1,40}\" required "
         "autocomplete=off><label for=new-role>" +
         forma::esc(p.t("pelmo-users-role")) + "</label><select id=new-role name=role>" +
         opciones(p, auth::Rol::Autor) + "</select><label for=new-password>" +
         forma::esc(p.t("pelmo-users-password")) +
         "</label><input type=password id=new-password name=password minlength=10 autocomplete=new-password "
         "required><p><button>" +
         agregar + "</button></p></form><p class=nota>" + forma::esc(p.t("pelmo-users-note")) + "</p>";
}

std::string seccion_agentes(const Pedido& p, const auth::Sesion& s, const auth::Usuarios& usuarios,
                            const std::filesystem::path& ruta) {
  const std::uint64_t ahora = auth::ahora_ms();
  const std::string csrf = csrf_campo(s.csrf);
  std::string r = "<h2>" + forma::esc(p.t("pelmo-agents")) + "</h2><p class=nota>" +
                  forma::esc(p.t("pelmo-agents-how")) + "</p><table class=envios>";
  // leer_agentes gives an empty list for a damaged file, so the table is then empty while the form
  // below still appears.
  for (const agentes::Agente& a : leer_agentes(ruta)) {
    std::string estado, accion;
    if (a.revoked) {
      estado = p.t("pelmo-agent-revoked");
    } else {
      accion = "<form method=post action=\"/_/agents/" + forma::esc(a.name) + "/revoke\">" + csrf + "<button>" +
               forma::esc(p.t("pelmo-agent-revoke")) + "</button></form>";
      // A false vigente covers more than the dates: a principal who is no longer admin or a
      // signature that fails also shows as expired. until_ms is in milliseconds and dia gets
      // seconds, hence the division.
      estado = a.vigente(ahora, usuarios)
                   ? p.ta("pelmo-agent-valid",
                          {{"who", a.principal}, {"until", pelmo_proyectar::fechas::dia(a.until_ms / 1000)}})
                   : p.t("pelmo-agent-expired");
    }
    // The first 12 characters, not bytes: a hand-edited key must not be cut inside one.
    std::string_view clave = a.did;
    std::size_t corte = 0;
    for (int i = 0; i < 12 && corte < clave.size(); ++i) {
      const std::size_t largo = base::largo_utf8(clave.substr(corte));
      // A length of 0 still advances one byte, or the loop would use up its turns on the same
      // spot. A key of 64 hex digits ends with corte at 12, a shorter one at its own end.
      corte += largo == 0 ? 1 : largo;
    }
    r += "<tr><td><strong>" + forma::esc(a.name) + "</strong></td><td><code>" + forma::esc(clave.substr(0, corte)) +
         "…</code></td><td>" + forma::esc(estado) + "</td><td>" + accion + "</td></tr>";
  }
  // The limits and the default of 7 days repeat those of duracion_de, which falls back to 7 for
  // anything outside 1 to 30.
  r += "</table><form method=post action=\"/_/agents\">" + csrf + "<label for=agent-name>" +
       forma::esc(p.t("pelmo-agent-name")) +
       "</label><input type=text id=agent-name name=name required pattern=\"[a-z0-9._\\-]{1,40}\"><label "
       "for=agent-key>" +
       forma::esc(p.t("pelmo-agent-key")) +
       "</label><input type=text id=agent-key name=did required pattern=\"[0-9a-f]{64}\"><label for=agent-days>" +
       forma::esc(p.t("pelmo-agent-days")) +
       "</label><input type=number id=agent-days name=days min=1 max=30 value=7><p><button>" +
       forma::esc(p.t("pelmo-agent-add")) + "</button></p></form>";
  return r;
}

}  // namespace

// Also serves refused changes, which pass aviso and turn the 200 into 422. If the users file
// cannot be read, the answer is 500 with the read error, and aviso is dropped.
Respuesta pagina_usuarios(Panel& panel, const Pedido& p, const auth::Sesion& s, std::optional<std::string> aviso) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);
  const std::string titulo = p.t("pelmo-users");
  auto usuarios = auth::Usuarios::leer(panel.config.usuarios);
  if (!usuarios) return html(500, marco(p, titulo, "<p class=error>" + forma::esc(usuarios.error()) + "</p>"));
  std::string cuerpo = "<h1>" + forma::esc(titulo) + "</h1>" + aviso.value_or("") + "<table class=envios><tr><th>" +
                       forma::esc(p.t("pelmo-user")) + "</th><th>" + forma::esc(p.t("pelmo-users-role")) + "</th><th>" +
                       forma::esc(p.t("pelmo-users-password")) + "</th><th>" + forma::esc(p.t("pelmo-users-sessions")) +
                       "</th><th></th></tr>";
  for (const auth::Usuario& u : usuarios->user) cuerpo += fila(p, s, u, panel.sesiones.cuantas_de(u.name));
  cuerpo += "</table>" + alta(p, s);
  if (panel.config.repo_historia) cuerpo += seccion_agentes(p, s, *usuarios, panel.config.usuarios);
  return html(200, marco(p, titulo, cuerpo));
}

}  // namespace pelmo_panel::usuarios
