// The entry editor: its page (`editar`), the new-entry form (`form_nueva`) and the value texts
// its widgets show. Saving lives in guardar.cpp.
#include "entradas/editor.hpp"

#include <algorithm>

#include "base/codificacion.hpp"
#include "dorsk_vista/archivo.hpp"

#include "pelmo_core/validar.hpp"
#include "pelmo_panel/entradas.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/fechas.hpp"

namespace pelmo_panel {

namespace modelo = pelmo_core::modelo;
using forma::esc;

namespace editor {

// Keys and slugs share this rule. With no dot or slash allowed, a key stays one path component and
// cannot blur the "key.language.md" file name.
bool clave_valida(std::string_view clave) {
  if (clave.empty() || clave.size() > 120) return false;
  for (const char c : clave)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

// Other items of a list are skipped: ["a", 3, "b"] shows as "a, b". For tag fields, `etiquetas` in
// guardar.cpp splits this text again on save.
std::string texto_valor(const modelo::Valor* v) {
  if (!v) return {};
  if (const auto* s = v->como<std::string>()) return *s;
  if (const auto* l = v->como<modelo::Lista>()) {
    std::string out;
    for (const auto& item : *l)
      if (const auto* s = item.como<std::string>()) out += (out.empty() ? "" : ", ") + *s;
    return out;
  }
  return modelo::en_linea(*v);
}

// The field's name is the document's only key because `convertir` looks the list up under that
// same name when the text comes back.
std::string texto_bloques(std::string_view nombre, const modelo::Valor* v) {
  if (!v) return {};
  auto doc = modelo::documento(modelo::Tabla{{std::string(nombre), *v}});
  return doc ? std::move(*doc) : std::string();
}

// Both the state list in `editar` and the checks on saving use this rule, so they must change
// together.
bool puede_autor(modelo::Estado e) { return e == modelo::Estado::Borrador || e == modelo::Estado::Revision; }

// Callers check that the site has languages before calling, since the fallback needs a base. An
// undeclared `lang` is ignored here, not refused.
std::string idioma_de(const modelo::Sitio& sitio, const Pedido& p) {
  if (auto it = p.consulta.find("lang"); it != p.consulta.end())
    for (const auto& i : sitio.languages)
      if (i.code == it->second) return i.code;
  return sitio.base();
}

// The pointer goes into `proyecto.entradas`, so it is good only while that project lives and its
// list is unchanged. Null when no entry matches.
const modelo::Entrada* entrada(const pelmo_core::carpeta::Proyecto& proyecto, std::string_view tipo,
                               std::string_view clave) {
  for (const auto& e : proyecto.entradas)
    if (e.tipo == tipo && e.clave == clave) return &e;
  return nullptr;
}

// For example "post", "hola", "es" and "/current" give "/_/e/post/hola/current?lang=es". `accion`
// goes in as it is, so it must be a ready path piece. The result always has a query, so callers
// may append "&name=value", and it still needs `esc` inside HTML.
std::string destino(std::string_view tipo, std::string_view clave, std::string_view idioma, std::string_view accion) {
  return "/_/e/" + forma::codificar(tipo) + "/" + forma::codificar(clave) + std::string(accion) +
         "?lang=" + forma::codificar(idioma);
}

}  // namespace editor

namespace entradas {

// For example content/post/hola.es.md. Only the name is built, with no check of the parts or the
// disk. An existing version may live under another name (`crear` writes hola.md), so callers
// prefer the version's own `ruta`.
std::filesystem::path archivo_de_idioma(const std::filesystem::path& fuente, std::string_view tipo,
                                        std::string_view clave, std::string_view idioma) {
  return fuente / "content" / std::string(tipo) / (std::string(clave) + "." + std::string(idioma) + ".md");
}

namespace {

using editor::destino;

// A form with one button, kept on the line of the text before it.
std::string boton(std::string_view accion, std::string_view csrf, std::string_view rotulo) {
  return "<form method=post style=\"display:inline\" action=\"" + esc(accion) + "\">" + csrf_campo(csrf) +
         "<button>" + esc(rotulo) + "</button></form>";
}

// `back` for the restore form: the characters a query value cannot carry, then HTML.
std::string volver(std::string destino) {
  // One pass over the characters, so the percent signs it adds are not encoded again:
  // "/_/e/post/hola?lang=es" becomes "/_/e/post/hola%3Flang%3Des". A "%20" already there becomes
  // "%2520" and decodes back to "%20", which keeps the inner URL's own encoding.
  std::string out;
  for (const char c : destino) {
    switch (c) {
      case '%': out += "%25"; break;
      case '?': out += "%3F"; break;
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      default: out += c;
    }
  }
  return esc(out);
}

// The saved versions of the file (newest first, the first one current) with restore forms for
// editors and admins; nothing without a history or for a file outside the site folder.
std::string versiones_del_archivo(Panel& panel, const Pedido& p, const auth::Sesion& s,
                                  const std::filesystem::path& archivo,
                                  std::string_view volver_a) {
  const auto& dir = panel.config.repo_historia;
  if (!dir) return {};
  // A comparison of the path texts alone, without touching the disk; a file outside the folder
  // yields a path that starts with "..".
  const auto rel = archivo.lexically_relative(panel.config.fuente);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::string ruta = rel.generic_string();
  std::replace(ruta.begin(), ruta.end(), '\\', '/');
  std::vector<dorsk_vista::archivo::TocoArchivo> filas;
  {
    // The lock covers only opening and reading the repository; the rows are moved out and the HTML
    // is built after it is released.
    std::lock_guard cerrojo(panel.cerrojo_historia);
    // A repository that does not open or a failed read leaves the list empty, which shows as no
    // history. At most 30 versions are asked for, so the count in the summary stops there too.
    if (auto repo = historia::abrir_repo(*dir))
      if (auto h = dorsk_vista::archivo::historia_archivo(*repo, ruta, 30)) filas = std::move(*h);
  }
  std::string c = "<details class=historia><summary>" + esc(p.tn("pelmo-history-of", filas.size())) +
                  "</summary>";
  if (filas.empty()) return c + "<p>" + esc(p.t("pelmo-history-none")) + "</p></details>";
  c += "<table class=envios>";
  for (std::size_t i = 0; i < filas.size(); ++i) {
    const auto& f = filas[i];
    std::string linea = f.resumen;
    // Drops everything through the first ": ", so "a: b: c" shows as "b: c".
    if (const auto dp = linea.find(": "); dp != std::string::npos) linea.erase(0, dp + 2);
    // Compares the whole summary, not the shortened line, so the first commit's message is
    // recognised even if it holds a ": ".
    if (f.resumen == historia::kPrimerMensaje) linea = p.t("pelmo-history-start");
    const std::string commit = ::base::hex(f.commit);
    std::string accion;
    if (i == 0) accion = "<small>" + esc(p.t("pelmo-history-current")) + "</small>";
    else if (s.rol != auth::Rol::Autor)
      accion = "<form method=post style=\"display:inline\" action=\"/_/restore?back=" + volver(std::string(volver_a)) +
               "\">" + csrf_campo(s.csrf) + "<input type=hidden name=path value=\"" + esc(ruta) +
               "\"><input type=hidden name=commit value=" + commit + "><button>" + esc(p.t("pelmo-history-restore")) +
               "</button></form>";
    // The hex texts and the day go in without `esc`; the nickname and the message are free text
    // and need it. Without a nickname the first 12 hex digits of the author stand in.
    c += "<tr><td>" + pelmo_proyectar::fechas::dia(f.momento) + "</td><td><strong>" +
         esc(f.apodo ? *f.apodo : ::base::hex(f.autor).substr(0, 12)) + "</strong></td><td>" + esc(linea) +
         "</td><td><code>" + commit.substr(0, 10) + "</code></td><td>" + accion + "</td></tr>";
  }
  return c + "</table></details>";
}

// The "f." prefix keeps a field called "slug", "state" or "body" apart from the form's own inputs;
// `guardar` looks fields up under the same prefix.
std::string widget(const modelo::Campo& campo, const modelo::Valor* valor) {
  const std::string nombre = esc("f." + campo.name);
  const std::string ident = " name=\"" + nombre + "\" id=\"" + nombre + "\"";
  switch (campo.kind) {
    case modelo::Clase::TextoLargo:
    case modelo::Clase::Html:
      return "<textarea" + ident + " style=\"min-height:5em\">" + esc(editor::texto_valor(valor)) + "</textarea>";
    case modelo::Clase::Booleano: {
      // Absent, non-boolean and false all show unchecked. A browser sends nothing for an unchecked
      // box, and `convertir` stores that as false.
      const bool si = valor && valor->como<bool>() && *valor->como<bool>();
      return "<input type=checkbox value=true" + ident + (si ? " checked" : "") + ">";
    }
    case modelo::Clase::Opcion: {
      // A stored value that is no longer among the options selects none of them, so the browser
      // shows the empty first option, and saving then removes the key.
      const std::string actual = editor::texto_valor(valor);
      std::string out = "<select" + ident + "><option></option>";
      for (const auto& o : campo.options)
        out += "<option" + std::string(o == actual ? " selected" : "") + ">" + esc(o) + "</option>";
      return out + "</select>";
    }
    case modelo::Clase::Bloques:
    case modelo::Clase::Variantes:
      // The whole value is edited as TOML text, with the field's name as its key.
      return "<textarea" + ident + " style=\"min-height:16em;font-family:ui-monospace,monospace\" spellcheck=false>" +
             esc(editor::texto_bloques(campo.name, valor)) + "</textarea>";
    default:
      return "<input type=text" + ident + " value=\"" + esc(editor::texto_valor(valor)) + "\">";
  }
}

}  // namespace

// `aviso` is put in the page as HTML, so callers must escape the text inside it. The project is
// read again on each call: after a refused save the fields show what is stored, not what was sent.
Respuesta editar(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo_n, std::string_view clave,
                 std::string_view aviso) {
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& proyecto = leido->proyecto;
  const auto& sitio = proyecto.sitio;
  const modelo::Tipo* tipo = sitio.tipo(tipo_n);
  // An unknown type and an unknown key both end as null, so one check answers both with 404 and
  // `tipo` can be used freely after it.
  const modelo::Entrada* entrada = tipo ? editor::entrada(proyecto, tipo_n, clave) : nullptr;
  if (!entrada || sitio.languages.empty())
    return html(404, marco(p, "404", "<p>" + esc(p.t("pelmo-not-found")) + "</p>"));

  const std::string idioma = editor::idioma_de(sitio, p);
  const bool base = idioma == sitio.base();
  // Null when the entry has no version in this language yet. The form is then shown with the key
  // as slug and an empty body, and its save creates the file.
  const modelo::Version* version = entrada->version(idioma);
  const std::filesystem::path archivo =
      version ? version->ruta : archivo_de_idioma(panel.config.fuente, tipo_n, clave, idioma);
  // Sent back in the form as the state of the file the writer started from. An empty text stands
  // for no file, and `guardar` turns it into an absent expectation.
  const std::string huella = pelmo_core::carpeta::huella_archivo(archivo).value_or("");
  const bool autor = s.rol == auth::Rol::Autor;

  std::string c = "<h1>" + esc(clave) + " <small>" + esc(tipo_n) + " · " + esc(idioma) + "</small></h1>";
  c += aviso;
  if (!base && pelmo_core::validar::vieja(*entrada, sitio, idioma))
    c += "<p class=aviso>" + esc(p.t("pelmo-stale")) + " " +
         boton(destino(tipo_n, clave, idioma, "/current"), s.csrf, p.t("pelmo-mark-current")) + "</p>";
  c += versiones_del_archivo(panel, p, s, archivo, destino(tipo_n, clave, idioma));
  if (!base) {
    const auto& traductor = panel.config.traductor;
    const std::string traducir = destino(tipo_n, clave, idioma, "/translate");
    // Reads `traductor->etiqueta`, so it may be called only when a translator is configured; both
    // calls below check that first.
    auto forma_traducir = [&](const char* id) {
      return "<form method=post action=\"" + esc(traducir) + "\">" + csrf_campo(s.csrf) + "<button>" +
             esc(p.ta(id, {{"model", traductor->etiqueta}})) + "</button></form>";
    };
    // A missing translation offers to make one. An assisted one shows its notice and offers
    // another run. A translation without the assisted mark gets neither, so no button here
    // replaces a person's text.
    if (!version && traductor) {
      c += forma_traducir("pelmo-translate");
    } else if (version && version->asistido) {
      c += "<p class=aviso>" + esc(p.ta("pelmo-assisted-notice", {{"model", *version->asistido}}));
      // Authors see the notice without the button, as `revisada` refuses them.
      if (!autor)
        c += " " + boton(destino(tipo_n, clave, idioma, "/reviewed"), s.csrf, p.t("pelmo-mark-reviewed"));
      c += "</p>";
      if (traductor) c += forma_traducir("pelmo-retranslate");
    }
  }

  c += "<form method=post action=\"" + esc(destino(tipo_n, clave, idioma)) + "\">" + csrf_campo(s.csrf) +
       "<input type=hidden name=huella value=\"" + esc(huella) + "\">";
  // One link is enough, because the blocks editor works on the type's first blocks field.
  for (const auto& campo : tipo->fields)
    if (campo.kind == modelo::Clase::Bloques) {
      c += "<p><a href=\"" + esc("/_/blocks/" + forma::codificar(tipo_n) + "/" + forma::codificar(clave) +
                                 "?lang=" + forma::codificar(idioma)) +
           "\">" + esc(p.t("pelmo-ed-edit-blocks")) + "</a></p>";
      break;
    }
  c += "<label for=slug>" + esc(p.t("pelmo-slug")) + "</label><input type=text name=slug id=slug value=\"" +
       esc(version ? version->slug : std::string(clave)) + "\">";
  for (const auto& campo : tipo->fields) {
    // `guardar` skips the same fields. If it did not, a field left out here would arrive as empty
    // and lose its value on save.
    if (!base && !campo.translatable) continue;
    const modelo::Valor* valor = nullptr;
    if (version)
      if (auto it = version->campos.find(campo.name); it != version->campos.end()) valor = &it->second;
    c += "<label for=\"" + esc("f." + campo.name) + "\">" + esc(campo.name) + (campo.required ? " *" : "") +
         "</label>" + widget(campo, valor);
  }
  // The state belongs to the entry and is written in the base file, so only the base form offers
  // it.
  if (base) {
    c += "<label for=state>" + esc(p.t("pelmo-state")) + "</label><select name=state id=state>";
    for (const auto e : {modelo::Estado::Borrador, modelo::Estado::Revision, modelo::Estado::Aprobado,
                         modelo::Estado::Publicado, modelo::Estado::Archivado}) {
      // An author on a draft is offered draft and review; on a published entry, only the published
      // state it already has. Other roles get all five.
      const bool ofrecido = !autor || e == entrada->estado || (editor::puede_autor(entrada->estado) && editor::puede_autor(e));
      if (!ofrecido) continue;
      const std::string palabra(modelo::palabra_de(e));
      c += "<option value=" + palabra + (e == entrada->estado ? " selected" : "") + ">" +
           esc(p.t("pelmo-state-" + palabra)) + "</option>";
    }
    c += "</select>";
    c += "<label for=body>" + esc(p.t("pelmo-body")) + "</label><textarea name=body id=body>" +
         esc(version ? version->cuerpo : std::string()) + "</textarea>";
  } else {
    // The base text is shown beside the translation for reference, outside any input, so it is not
    // sent with the form. It is empty if the entry has no base version.
    const modelo::Version* vb = entrada->version(sitio.base());
    c += "<label for=body>" + esc(p.t("pelmo-body")) + "</label><div class=lado><textarea name=body id=body>" +
         esc(version ? version->cuerpo : std::string()) + "</textarea><div class=base><strong>" +
         esc(p.ta("pelmo-base-version", {{"lang", sitio.base()}})) + "</strong>\n" + esc(vb ? vb->cuerpo : "") +
         "</div></div>";
  }
  const std::string publica = pelmo_proyectar::url_de(sitio, *tipo, *entrada, idioma).value_or("");
  c += "<p><button>" + esc(p.t("pelmo-save")) + "</button> <a target=_blank href=\"" + esc(publica) + "\">" +
       esc(p.t("pelmo-preview")) + "</a></p></form>";
  return html(200, marco(p, clave, c));
}

// Escapes the message itself, so callers pass plain text, unlike the `aviso` of `editar`.
Respuesta editar_con_aviso(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo,
                           std::string_view clave, std::string_view mensaje) {
  Respuesta r = editar(panel, p, s, tipo, clave, "<p class=error>" + esc(mensaje) + "</p>");
  r.estado = 422;
  return r;
}

// Also the answer of `crear` to a bad or taken key, with the message in `error`; the typed values
// are not filled in again.
Respuesta form_nueva(Panel& panel, const Pedido& p, const auth::Sesion& s, std::optional<std::string_view> error) {
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  std::string c = "<h1>" + esc(p.t("pelmo-new")) + "</h1>";
  if (error) c += "<p class=error>" + esc(*error) + "</p>";
  c += "<form method=post action=\"/_/new\">" + csrf_campo(s.csrf) + "<label for=type>" + esc(p.t("pelmo-new-type")) +
       "</label><select name=type id=type>";
  for (const auto& t : leido->proyecto.sitio.types) c += "<option>" + esc(t.name) + "</option>";
  // The pattern repeats the alphabet of `clave_valida` without its length limit, and `crear`
  // checks both again. The hyphen is escaped because browsers that compile patterns with the `v`
  // flag reject a bare one in a class.
  c += "</select><label for=key>" + esc(p.t("pelmo-new-key")) +
       "</label><input type=text name=key id=key pattern=\"[a-z0-9_\\-]+\" required><p><button>" +
       esc(p.t("pelmo-create")) + "</button></p></form>";
  return html(200, marco(p, p.t("pelmo-new"), c));
}

}  // namespace entradas

}  // namespace pelmo_panel
