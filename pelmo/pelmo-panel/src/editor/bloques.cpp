// The blocks editor: its page, its save and the setting of blocks shared with the preview.
#include "pelmo_core/bloques.hpp"

#include "entradas/editor.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/entradas.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::editor {

namespace modelo = pelmo_core::modelo;
namespace carpeta = pelmo_core::carpeta;

// The first field of kind blocks, in the type's order; the one the blocks editor edits.
const modelo::Campo* campo_de_bloques(const modelo::Sitio& sitio, std::string_view tipo) {
  // The result points into sitio and lives only as long as it does; null means an unknown type or
  // a type without a blocks field.
  const modelo::Tipo* t = sitio.tipo(tipo);
  if (!t) return nullptr;
  for (const auto& c : t->fields)
    if (c.kind == modelo::Clase::Bloques) return &c;
  return nullptr;
}

nlohmann::json nombres_de_medios(const carpeta::Proyecto& proyecto) {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& [nombre, _] : proyecto.medios) r.push_back(nombre);
  return r;
}

Respuesta editor_bloques(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo,
                         std::string_view clave) {
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& proy = leido->proyecto;
  const auto& sitio = proy.sitio;
  const modelo::Campo* campo = editor::campo_de_bloques(sitio, tipo);
  const modelo::Entrada* e = editor::entrada(proy, tipo, clave);
  if (!campo || !e) return html(404, marco(p, "404", forma::esc(p.t("pelmo-not-found"))));
  if (sitio.languages.empty()) return html(500, "");
  const std::string lengua = idioma(p, sitio);
  nlohmann::json bloques = nlohmann::json::array();
  // Where a version in this language would be stored; an existing version replaces it with its own
  // path below, so the digest is that of the file a save will write.
  std::filesystem::path archivo = entradas::archivo_de_idioma(proy.raiz, tipo, clave, lengua);
  if (const auto* v = e->version(lengua)) {
    archivo = v->ruta;
    if (auto it = v->campos.find(campo->name); it != v->campos.end()) bloques = editor::a_json(it->second);
  }
  // An empty digest stands for a file that gave none, such as a translation not yet written;
  // guardar_bloques reads it as no expectation.
  const nlohmann::json datos = {{"mode", "blocks"},
                                {"csrf", s.csrf},
                                {"digest", carpeta::huella_archivo(archivo).value_or("")},
                                {"media", editor::nombres_de_medios(proy)},
                                {"t", rotulos(p.idioma)},
                                {"type", tipo},
                                {"key", clave},
                                {"lang", lengua},
                                {"langs", editor::idiomas_json(sitio)},
                                {"blocks", std::move(bloques)},
                                {"catalog", editor::catalogo_json()}};
  return pagina_editor(p, p.t("pelmo-ed-blocks") + " · " + std::string(clave), datos);
}

// Nullopt means the body is not a JSON object or has no "blocks" array. An array, even an empty
// one, gives a list, since a_toml drops only the blank and null values inside it.
std::optional<modelo::Valor> leer_bloques_pedidos(const Pedido& p) {
  const auto j = p.json();
  if (!j || !j->is_object()) return std::nullopt;
  const auto it = j->find("blocks");
  if (it == j->end() || !it->is_array()) return std::nullopt;
  return editor::a_toml(*it);
}

// Changes the project in memory only; nothing reaches the disk here. The error is a label id,
// which the caller translates.
base::Resultado<void, std::string_view> con_bloques(carpeta::Proyecto& proyecto, std::string_view tipo,
                                                    std::string_view clave, std::string_view lengua,
                                                    std::string_view campo, modelo::Valor bloques) {
  if (proyecto.sitio.languages.empty()) return base::fallo(std::string_view("pelmo-ed-no-base"));
  modelo::Entrada* e = nullptr;
  for (auto& x : proyecto.entradas)
    if (x.tipo == tipo && x.clave == clave) e = &x;
  if (!e) return base::fallo(std::string_view("pelmo-not-found"));
  auto it = e->versiones.find(lengua);
  // The first save in a language creates its version, which needs the base language's version to
  // exist: it takes forma from there, the key as its slug, and the path where the file will be
  // written.
  if (it == e->versiones.end()) {
    const auto b = e->versiones.find(proyecto.sitio.base());
    if (b == e->versiones.end()) return base::fallo(std::string_view("pelmo-ed-no-base"));
    modelo::Version v;
    v.idioma = std::string(lengua);
    v.slug = std::string(clave);
    v.ruta = entradas::archivo_de_idioma(proyecto.raiz, tipo, clave, lengua);
    v.forma = b->second.forma;
    it = e->versiones.emplace(std::string(lengua), std::move(v)).first;
  }
  // An empty list removes the field instead of storing an empty one, so taking out the last block
  // leaves no trace of it in the version.
  const auto* lista = bloques.como<modelo::Lista>();
  if (lista && lista->empty()) it->second.campos.erase(std::string(campo));
  else it->second.campos[std::string(campo)] = std::move(bloques);
  return {};
}

// Works in a fixed order: permission and input checks, the change in the project read for this
// request, the rendering to text, and only then the write. Any refusal before the write leaves the
// file as it was.
Respuesta guardar_bloques(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo,
                          std::string_view clave) {
  auto leido = panel.proyecto();
  if (!leido) return json_r(500, {{"error", "config"}});
  auto& proy = leido->proyecto;
  const auto& sitio = proy.sitio;
  const modelo::Campo* campo = editor::campo_de_bloques(sitio, tipo);
  if (!campo) return json_r(404, {{"error", "type"}});
  const std::string nombre_campo = campo->name;
  const modelo::Entrada* e = editor::entrada(proy, tipo, clave);
  if (!e) return json_r(404, {{"error", "key"}});
  const modelo::Estado estado = e->estado;
  if (s.rol == auth::Rol::Autor && !editor::puede_autor(estado)) return json_r(403, {{"error", p.t("pelmo-forbidden")}});
  if (sitio.languages.empty()) return json_r(500, {{"error", "config"}});
  const std::string lengua = idioma(p, sitio);
  auto bloques = leer_bloques_pedidos(p);
  if (!bloques) return json_r(400, {{"error", "json"}});
  // Validated before con_bloques, so blocks with messages never enter the project; each row names
  // the same field, since the messages concern its content.
  if (const auto mensajes = pelmo_core::bloques::validar(*bloques, proy.medios); !mensajes.empty())
    return json_r(422, {{"error", p.t("pelmo-ed-defects")},
                        {"defects", editor::filas_bloques(mensajes, nombre_campo, p.idioma)}});
  const bool es_base = lengua == sitio.base();
  // Taken before con_bloques touches the entry, and only for a translation, which records the
  // digest of the base it was made from.
  const std::string huella_base = es_base ? std::string() : pelmo_core::validar::huella(*e, sitio);
  if (auto r = con_bloques(proy, tipo, clave, lengua, nombre_campo, std::move(*bloques)); !r)
    return json_r(404, {{"error", p.t(r.error())}});

  // A copy, looked up again because con_bloques may have just created the version; it exists at
  // this point, so the dereference holds.
  modelo::Version v = *editor::entrada(proy, tipo, clave)->version(lengua);
  // Only a version without a recorded origin gets one: the first save of a translation stores the
  // digest, and later saves keep it even if the base has changed since.
  if (!es_base && !v.traducido_de) v.traducido_de = huella_base;
  // The entry's state goes along only with the base language; a translation is rendered without
  // one.
  const auto texto = carpeta::texto_de(v, es_base ? std::optional(estado) : std::nullopt);
  if (!texto) return json_r(500, {{"error", texto.error().en(p.idioma)}});
  // Stays unset when the digest is missing, empty or not a string.
  std::optional<std::string> esperada;
  if (const auto j = p.json(); j && j->is_object())
    if (auto it = j->find("digest"); it != j->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      esperada = it->get<std::string>();

  // Held for the write alone; the project was read before it. A file changed since the page was
  // loaded shows up as a Conflicto against esperada, answered with 409 and the current digest, or
  // null if there is none.
  std::lock_guard cerrojo(panel.escritura);
  const auto r = carpeta::guardar(v.ruta, *texto, esperada);
  if (!r) return json_r(500, {{"error", carpeta::mensaje_de_io(r.error()).en(p.idioma)}});
  if (const auto* conflicto = std::get_if<carpeta::Conflicto>(&*r))
    return json_r(409, {{"error", p.t("pelmo-edit-conflict")},
                        {"digest", conflicto->actual ? nlohmann::json(*conflicto->actual) : nlohmann::json(nullptr)}});
  return json_r(200, {{"ok", true}, {"digest", std::get<carpeta::Escrito>(*r).huella}});
}

}  // namespace pelmo_panel::editor
