// The theme editor: its page and its save, which rewrites only the `theme` table of the site
// file.
#include "base/archivo.hpp"
#include "entradas/editor.hpp"
#include "pelmo_core/tabla_toml.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::editor {

namespace modelo = pelmo_core::modelo;
namespace carpeta = pelmo_core::carpeta;
namespace tema = pelmo_core::tema;

// Authors get the forbidden answer before the project is read. For others, the site's theme, the
// choices and the file's digest go to the page as one JSON object, and guardar_tema compares the
// digest it gets back with the file.
Respuesta editor_tema(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol == auth::Rol::Autor) return prohibido(p);
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& proy = leido->proyecto;
  // A site without a theme opens on the default values, so the page has a full theme to show.
  const tema::Tema t = proy.sitio.theme.value_or(tema::Tema{});
  const nlohmann::json datos = {{"mode", "theme"},
                                {"csrf", s.csrf},
                                {"digest", carpeta::huella_archivo(panel.config.fuente / "pelmo.toml").value_or("")},
                                {"media", editor::nombres_de_medios(proy)},
                                {"t", rotulos(p.idioma)},
                                {"theme", nlohmann::json::parse(t.serialize(tema::Tema::Formato::Json))},
                                {"options", editor::opciones_tema()},
                                {"pages", editor::paginas_tema(proy)}};
  return pagina_editor(p, p.t("pelmo-ed-theme"), datos);
}

// Shared by the save and the preview. None means the body is not a JSON object, has no `theme`
// key, or holds one that Tema::leer refuses; a value a_toml cannot convert is read as an empty
// table.
std::optional<tema::Tema> leer_tema_pedido(const Pedido& p) {
  const auto j = p.json();
  if (!j || !j->is_object()) return std::nullopt;
  const auto it = j->find("theme");
  if (it == j->end()) return std::nullopt;
  auto t = tema::Tema::leer(editor::a_toml(*it).value_or(modelo::Valor(modelo::Tabla{})));
  if (!t) return std::nullopt;
  return std::move(*t);
}

Respuesta guardar_tema(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol == auth::Rol::Autor) return json_r(403, {{"error", p.t("pelmo-forbidden")}});
  const auto t = leer_tema_pedido(p);
  if (!t) return json_r(400, {{"error", "json"}});
  const auto leido = panel.proyecto();
  if (!leido) return json_r(500, {{"error", "config"}});
  if (const auto hallazgos = tema::validar(*t, leido->proyecto.medios); !hallazgos.empty())
    return json_r(422, {{"error", p.t("pelmo-ed-defects")}, {"defects", editor::filas_tema(hallazgos, p.idioma)}});
  const std::string tabla = t->serialize(tema::Tema::Formato::Toml);

  // Held from the digest check to the replacement, so another save that takes this lock cannot
  // change the file between the two.
  std::lock_guard cerrojo(panel.escritura);
  std::optional<std::string> esperada;
  // The body is known to be an object here, since leer_tema_pedido has already returned a theme
  // from it.
  if (const auto j = p.json())
    if (auto it = j->find("digest"); it != j->end() && it->is_string()) esperada = it->get<std::string>();
  const std::filesystem::path ruta = panel.config.fuente / "pelmo.toml";
  // A request without a string digest leaves `esperada` empty, so it conflicts with any file that
  // can be read. The answer carries the current digest, or null when there is none.
  if (auto actual = carpeta::huella_archivo(ruta); actual != esperada)
    return json_r(409, {{"error", p.t("pelmo-edit-conflict")},
                        {"digest", actual ? nlohmann::json(*actual) : nlohmann::json(nullptr)}});
  const auto bytes = base::leer_archivo_debajo(panel.config.fuente, ruta, base::kTopeArchivoDeSitio);
  if (!bytes) return json_r(500, {{"error", "read"}});
  const auto nuevo =
      pelmo_core::tabla_toml::reemplazar(base::como_texto(*bytes), "theme", tabla);
  // A theme the writer could not put as TOML leaves the file alone rather than dropping the
  // whole table.
  if (!nuevo) return json_r(500, {{"error", nuevo.error() == pelmo_core::tabla_toml::Error::Tabla ? "theme" : "pelmo.toml"}});
  if (auto w = base::reemplazar_archivo(ruta, *nuevo); !w) return json_r(500, {{"error", base::mensaje(w.error())}});
  // Taken under the same lock, so it matches the bytes just written and can be sent as the
  // expected digest of the next save.
  const auto digest = carpeta::huella_archivo(ruta);
  return json_r(200, {{"ok", true}, {"digest", digest ? nlohmann::json(*digest) : nlohmann::json(nullptr)}});
}

}  // namespace pelmo_panel::editor
