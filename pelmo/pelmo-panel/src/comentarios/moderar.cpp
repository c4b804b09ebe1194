// The comment state file as the panel reads and writes it, and the moderation page and action.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "base/archivo.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::comentarios {

namespace {

// `accion` is the name a request carries, `estado` the state it puts the comment in, and `boton`
// the message on its button.
struct AccionDeModeracion {
  std::string_view accion, estado, boton;
};
// Both the page's buttons and the names mover_comentario accepts come from this table, so the two
// can't drift apart.
constexpr std::array<AccionDeModeracion, 2> kAccionesDeModeracion = {
    {{"approve", "approved", "pelmo-comments-approve"}, {"hide", "hidden", "pelmo-comments-hide"}}};

// The state's label message (none for a state of its own) and its place in the list.
std::pair<std::string_view, int> rotulo_de_moderacion(std::string_view estado) {
  if (estado == "pending") return {"pelmo-comments-pending", 0};
  if (estado == "approved") return {"pelmo-comments-approved", 1};
  if (estado == "hidden") return {"pelmo-comments-hidden", 2};
  return {{}, 2};
}

}  // namespace

// Without a configured path the file sits beside the users file: /srv/users.json gives
// /srv/comments.json.
std::filesystem::path ruta_comentarios(const Panel& panel) {
  if (panel.config.estado_comentarios) return *panel.config.estado_comentarios;
  return std::filesystem::path(panel.config.usuarios).replace_filename("comments.json");
}

comentarios::Estado estado_comentarios(const Panel& panel) { return *estado_comentarios_compartido(panel); }

// An unreadable file becomes an empty state here, which is fine for showing comments only. Code
// that is going to save must use estado_comentarios_o_motivo, or it would write that emptiness
// over the damaged file.
std::shared_ptr<const comentarios::Estado> estado_comentarios_compartido(const Panel& panel) {
  auto estado = panel.estado_leido->leer(ruta_comentarios(panel));
  return estado ? std::move(*estado) : std::make_shared<const comentarios::Estado>();
}

// Gives a copy, because the shared state is const and other requests may be reading it. A file
// that doesn't exist yet is an empty state and not an error, so the first save creates it.
base::Resultado<comentarios::Estado, std::string> estado_comentarios_o_motivo(const Panel& panel) {
  auto estado = panel.estado_leido->leer(ruta_comentarios(panel));
  if (!estado) return base::fallo(std::move(estado).error());
  return comentarios::Estado(**estado);
}

// Writes a temporary file beside the real one and renames it over, so a reader sees either the old
// text or the new one, whole. The temporary name is fixed, so callers hold `panel.escritura`, and
// from before they read the state, or another writer's change would be lost.
base::Resultado<void, std::string> guardar_estado_comentarios(const Panel& panel, const comentarios::Estado& estado) {
  const auto ruta = ruta_comentarios(panel);
  auto temporal = ruta;
  // Turns comments.json into comments.json.tmp.
  temporal.replace_extension("json.tmp");
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    if (!f) return base::fallo(temporal.string() + ": " + std::strerror(errno));
    const std::string texto = comentarios::escribir(estado);
    f.write(texto.data(), static_cast<std::streamsize>(texto.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is checked after it
    // and before the rename.
    f.close();
    if (!f) return base::fallo(temporal.string() + ": " + std::strerror(errno ? errno : EIO));
  }
  std::error_code e;
  std::filesystem::rename(temporal, ruta, e);
  if (e) return base::fallo(ruta.string() + ": " + e.message());
  return {};
}

// Joins two sources: the state file says which comments there are and how each stands, and the
// history repository has their text, author and time. An entry whose comment can't be found there
// gets no row.
Respuesta ver_comentarios(Panel& panel, const Pedido& p) {
  if (!panel.config.repo_historia || !panel.config.kv_cuentas)
    return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  const auto estado = estado_comentarios(panel);
  struct Fila {
    int rango;
    std::uint64_t tiempo;
    std::string html;
  };
  std::vector<Fila> filas;
  {
    // Held while the rows are built, since each one reads the repository; sorting and writing the
    // page need no lock.
    std::lock_guard l(panel.cerrojo_historia);
    const auto repo = historia::abrir_repo(*panel.config.repo_historia);
    if (repo)
      for (const auto& [clave, registro] : estado.comentarios) {
        const auto id = clave.size() == 64 ? comentarios::de_hex<32>(clave) : std::nullopt;
        if (!id) continue;
        const auto leido = repo->comentarios.por_id(*id);
        if (!leido || !*leido) continue;
        const auto& c = (**leido).contenido;
        const auto [rotulo, rango] = rotulo_de_moderacion(registro.estado);
        std::string autor;
        if (const auto k = estado.llaves.find(comentarios::hex(c.autor)); k != estado.llaves.end())
          autor = k->second.nombre + " (" + k->second.email + ")";
        std::string formas;
        for (const auto& a : kAccionesDeModeracion) {
          // No button for the state the comment is already in: an approved one offers only hiding,
          // a pending one both actions.
          if (a.estado == registro.estado) continue;
          formas += "<form method=post action=\"/_/comments/" + forma::esc(clave) + "/" + std::string(a.accion) +
                    "\" style=display:inline>" + csrf_campo(p.sesion->second.csrf) + "<button>" +
                    forma::esc(p.t(a.boton)) + "</button></form>";
        }
        // Paragraphs are stored from 0 and shown from 1. The number is widened before adding, so
        // the largest 32-bit value doesn't wrap to 0.
        std::string fila = "<tr><td>" + forma::esc(rotulo.empty() ? std::string() : p.t(rotulo)) + "</td><td><a href=\"" +
                           forma::esc(registro.pagina) + "\" target=_blank>" + forma::esc(registro.pagina) + "</a> · " +
                           forma::esc(p.ta("pelmo-comments-paragraph", {{"n", std::to_string(std::uint64_t{registro.parrafo} + 1)}})) +
                           "</td><td>" + forma::esc(autor) + "</td><td>" + forma::esc(c.texto) + "</td><td>" + formas +
                           "</td></tr>";
        filas.push_back({rango, c.tiempo, std::move(fila)});
      }
  }
  // Pending comments come first, and the newest first within each rank. Comparing the HTML last
  // gives rows of equal rank and time a fixed order.
  std::stable_sort(filas.begin(), filas.end(), [](const Fila& a, const Fila& b) {
    if (a.rango != b.rango) return a.rango < b.rango;
    if (a.tiempo != b.tiempo) return a.tiempo > b.tiempo;
    return a.html < b.html;
  });
  const std::string titulo = p.t("pelmo-comments");
  std::string cuerpo = "<h1>" + forma::esc(titulo) + "</h1>";
  if (filas.empty()) {
    cuerpo += "<p>" + forma::esc(p.t("pelmo-comments-empty")) + "</p>";
  } else {
    cuerpo += "<table>";
    for (const auto& f : filas) cuerpo += f.html;
    cuerpo += "</table>";
  }
  return html(200, marco(p, titulo, cuerpo));
}

// Changes only the entry in the state file, with who did it and when; the signed comment in the
// repository stays as it is.
Respuesta mover_comentario(Panel& panel, const Pedido& p, std::string_view id, std::string_view accion) {
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  const auto a = std::find_if(kAccionesDeModeracion.begin(), kAccionesDeModeracion.end(),
                              [&](const AccionDeModeracion& x) { return x.accion == accion; });
  if (a == kAccionesDeModeracion.end()) return html(404, "");
  // Held from reading to saving, so a comment posted or a key registered meanwhile isn't
  // overwritten by an older copy.
  std::lock_guard l(panel.escritura);
  // A damaged file is reported, never replaced by one holding only this move.
  auto estado = estado_comentarios_o_motivo(panel);
  if (!estado) return html(500, forma::esc(estado.error()));
  const auto registro = estado->comentarios.find(std::string(id));
  if (registro == estado->comentarios.end()) return html(404, "");
  registro->second.estado = std::string(a->estado);
  registro->second.por = p.sesion->second.usuario;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0, where the cast alone would give a huge number.
  registro->second.cuando = s < 0 ? 0 : static_cast<std::uint64_t>(s);
  if (auto g = guardar_estado_comentarios(panel, *estado); !g) return html(500, forma::esc(g.error()));
  return ir("/_/comments");
}

}  // namespace pelmo_panel::comentarios
