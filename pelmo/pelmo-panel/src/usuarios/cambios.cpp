/*
 * Carries out the changes an admin makes to the users file: adding a user, setting a role or a
 * password, revoking sessions, deleting. Each handler puts its checks and its edit into a lambda
 * for cambiar_usuarios, which runs it under the panel's write lock and answers with ir_hecho or
 * with the users page and an error notice. Checks that depend on the file sit inside the lambda,
 * so that they see the very data they change; password hashing is slow and comes before it.
 */
#include <algorithm>

#include "base/espacios.hpp"
#include "pelmo_panel/usuarios.hpp"

namespace pelmo_panel::usuarios {

std::string clave_corta(const Pedido& p) {
  return p.ta("pelmo-users-short-password", {{"n", std::to_string(auth::kMinimoClave)}});
}

// 1 to 40 bytes of lowercase ASCII, digits, dot, hyphen and underscore: "ana.b-2" passes, "Ana"
// and "a/b" do not. Names become a segment of the form paths on the users page, where a slash
// would split them.
bool nombre_valido(std::string_view nombre) {
  if (nombre.empty() || nombre.size() > 40) return false;
  for (const char c : nombre)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

namespace {

// A missing field and an empty one look the same to the callers.
std::string campo(const Pedido& p, std::string_view nombre) {
  const auto it = p.forma.find(nombre);
  return it == p.forma.end() ? std::string() : it->second;
}

std::string aviso(std::string_view mensaje) { return "<p class=error>" + forma::esc(mensaje) + "</p>"; }

// The user about to be changed is counted as well, which is why callers compare with 2.
std::size_t admins(const auth::Usuarios& us) {
  return static_cast<std::size_t>(
      std::count_if(us.user.begin(), us.user.end(), [](const auth::Usuario& u) { return u.role == auth::Rol::Admin; }));
}

}  // namespace

// The common path of the changes. hecho and quien go into the answer after success; cerrar names
// the user whose sessions are closed, and only once the change has succeeded, so that a refused
// one logs nobody out.
Respuesta cambiar_usuarios(Panel& panel, const Pedido& p, const auth::Sesion& s, const auth::Usuarios::Cambio& cambio,
                           std::string_view hecho, std::string_view quien, std::optional<std::string_view> cerrar) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);
  base::Resultado<void, auth::Usuarios::FalloCambio> cambiado;
  {
    // This panel's writers queue here; other processes sharing the file, on its folder's lock.
    std::lock_guard l(panel.escritura);
    cambiado = auth::Usuarios::cambiar(panel.config.usuarios, cambio);
  }
  if (!cambiado) {
    const auto& f = cambiado.error();
    // Built after the lock is released, because the page reads the users file again.
    Respuesta r = pagina_usuarios(panel, p, s, aviso(f.mensaje));
    // An unreadable file keeps the page's own answer (its 500); a refusal is 422.
    if (f.paso != auth::Usuarios::FalloCambio::Paso::Lectura) r.estado = 422;
    return r;
  }
  if (cerrar) panel.sesiones.cerrar_de(*cerrar);
  return ir_hecho("/_/users", hecho, quien);
}

Respuesta alta_usuario(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);  // before the hash: a refusal costs no Argon2
  const std::string nombre(base::recortar_espacios(campo(p, "name")));
  const std::string clave = campo(p, "password");
  const auto rol = auth::rol_de(campo(p, "role"));
  // Hashed before the write lock, so that other writers never wait for Argon2; only when the
  // checks that need no file pass, so that a refused name costs nothing.
  std::optional<base::Resultado<std::string, std::string>> hash;
  if (usuarios::nombre_valido(nombre) && auth::clave_suficiente(clave)) hash = panel.cifrar(clave);
  return cambiar_usuarios(
      panel, p, s,
      [&](auth::Usuarios& us) -> base::Resultado<void, std::string> {
        // These two checks repeat the condition for hashing and must stay ahead of *hash: when
        // either fails, hash is empty.
        if (!usuarios::nombre_valido(nombre)) return base::fallo(p.t("pelmo-users-bad-name"));
        if (!auth::clave_suficiente(clave)) return base::fallo(usuarios::clave_corta(p));
        if (us.de_mut(nombre)) return base::fallo(p.t("pelmo-users-exists"));
        if (!rol) return base::fallo(std::string("role"));
        // hash is an optional around a result: *hash is the outcome of cifrar, **hash the hashed
        // password.
        if (!*hash) return base::fallo(hash->error());
        us.poner_cifrada(nombre, *rol, **hash);
        return {};
      },
      "user-added", nombre);
}

Respuesta mover_usuario(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view nombre,
                        std::string_view accion) {
  using Cambio = base::Resultado<void, std::string>;
  auto no_encontrado = [&] { return Cambio(base::fallo(p.t("pelmo-not-found"))); };

  if (accion == "role") {
    const auto rol = auth::rol_de(campo(p, "role"));
    if (!rol) return prohibido(p);
    return cambiar_usuarios(
        panel, p, s,
        [&](auth::Usuarios& us) -> Cambio {
          // With a single admin n is 1, and a move to another role is refused; setting admin on
          // that same user passes, as no admin is lost.
          const std::size_t n = admins(us);
          auth::Usuario* u = us.de_mut(nombre);
          if (!u) return no_encontrado();
          if (u->role == auth::Rol::Admin && *rol != auth::Rol::Admin && n < 2)
            return base::fallo(p.t("pelmo-users-last-admin"));
          u->role = *rol;
          return {};
        },
        "user-role", nombre);
  }
  if (accion == "password") {
    const std::string clave = campo(p, "password");
    std::optional<base::Resultado<std::string, std::string>> hash;
    // Stays empty for a short password, which the lambda then reports. For a caller who is no
    // admin it is empty too, but cambiar_usuarios refuses before the lambda runs.
    if (s.rol == auth::Rol::Admin && auth::clave_suficiente(clave)) hash = panel.cifrar(clave);
    const std::uint64_t ahora = auth::ahora_ms();
    return cambiar_usuarios(
        panel, p, s,
        [&](auth::Usuarios& us) -> Cambio {
          auth::Usuario* u = us.de_mut(nombre);
          if (!u) return no_encontrado();
          if (!hash) return base::fallo(usuarios::clave_corta(p));
          if (!*hash) return base::fallo(hash->error());
          u->password = **hash;
          u->revoked_before = ahora;
          return {};
        },
        "user-password", nombre, nombre);
  }
  if (accion == "revoke") {
    const std::uint64_t ahora = auth::ahora_ms();
    return cambiar_usuarios(
        panel, p, s,
        [&](auth::Usuarios& us) -> Cambio {
          auth::Usuario* u = us.de_mut(nombre);
          if (!u) return no_encontrado();
          // The cutoff is stored with the user in the file, while the sessions this panel holds
          // are closed through cerrar, the last argument.
          u->revoked_before = ahora;
          return {};
        },
        "user-revoked", nombre, nombre);
  }
  if (accion == "delete") {
    // The form requires the checkbox, but a request can arrive without it: the page comes back
    // with the notice and the file is not touched.
    if (campo(p, "sure") != "1") return pagina_usuarios(panel, p, s, aviso(p.t("pelmo-users-sure")));
    return cambiar_usuarios(
        panel, p, s,
        [&](auth::Usuarios& us) -> Cambio {
          // u points into us, so it must not be used after quitar.
          const auth::Usuario* u = us.de_mut(nombre);
          if (!u) return no_encontrado();
          if (u->role == auth::Rol::Admin && admins(us) < 2) return base::fallo(p.t("pelmo-users-last-admin"));
          us.quitar(nombre);
          return {};
        },
        "user-deleted", nombre, nombre);
  }
  return html(404, "");
}

}  // namespace pelmo_panel::usuarios
