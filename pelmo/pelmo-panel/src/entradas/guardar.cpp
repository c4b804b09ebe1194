// Writing entry files from the panel: the editor's save, new entries and the two translation
// marks. Every write is checked against the fingerprint the writer started from, under the
// panel's write lock; what it refuses or fails answers alike (`editor::no_escrito`).
#include <charconv>
#include <variant>

#include "base/archivo.hpp"
#include "entradas/editor.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/entradas.hpp"

namespace pelmo_panel::entradas {

namespace modelo = pelmo_core::modelo;
namespace carpeta = pelmo_core::carpeta;
using forma::esc;

namespace {

// Browsers send form line breaks as CR LF, and this stores them as LF. Only a CR right before an
// LF goes: "a\r\nb" becomes "a\nb", while a lone CR stays.
std::string sin_cr(std::string_view texto) {
  std::string out;
  out.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i)
    if (!(texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n')) out += texto[i];
  return out;
}

// Returns a view into `t`, so the text behind it must outlive the result. For "  ab " the first
// kept index is 2 and the last is 3, which gives length 2.
std::string_view recortar_campo(std::string_view t) {
  constexpr std::string_view kBlancos = " \t\r\n\f\v";
  const auto i = t.find_first_not_of(kBlancos);
  if (i == std::string_view::npos) return {};
  return t.substr(i, t.find_last_not_of(kBlancos) - i + 1);
}

// Tries a whole integer first and then a floating-point number, each of which must use up the
// text. "12" stays an integer; "12.5" stops the first try at the dot and becomes 12.5. An integer
// too big for 64 bits also falls through to the second. Anything else is none, and `guardar` then
// removes the key.
std::optional<modelo::Valor> numero(std::string_view t) {
  t = recortar_campo(t);
  if (t.empty()) return std::nullopt;
  std::string_view d = t;
  // `from_chars` takes no leading plus, so "+5" is read as "5". In "+-5" the plus is kept, so that
  // it fails instead of reading as -5.
  if (d.starts_with('+') && d.size() > 1 && d[1] != '-') d.remove_prefix(1);
  std::int64_t n = 0;
  if (auto [fin, ec] = std::from_chars(d.data(), d.data() + d.size(), n); ec == std::errc{} && fin == d.data() + d.size())
    return modelo::Valor(n);
  double x = 0;
  if (auto [fin, ec] = std::from_chars(d.data(), d.data() + d.size(), x); ec == std::errc{} && fin == d.data() + d.size())
    return modelo::Valor(x);
  return std::nullopt;
}

// Characters that could add a comment, a second key or a line keep the text from being parsed at
// all. "2024-05-01" becomes a date value; "12" parses, but as a number, so it is kept as text.
std::optional<modelo::Valor> fecha(std::string_view t) {
  t = recortar_campo(t);
  if (t.empty()) return std::nullopt;
  // Read as the value of a one-line document: a date, time or date-time, nothing else.
  if (t.find_first_of("#\n\r=") == std::string_view::npos)
    if (auto doc = modelo::leer_documento("v = " + std::string(t)); doc && doc->size() == 1)
      if (auto it = doc->find("v"); it != doc->end() && it->second.es<modelo::FechaHora>()) return it->second;
  // Text that is not a date is stored as a string, so what the writer typed is not lost.
  return modelo::Valor(std::string(t));
}

// Splits on commas, trims each part and drops empty ones: "a, ,b," gives "a" and "b". Duplicates
// stay, in the order typed. With no part left the result is none, which removes the key.
std::optional<modelo::Valor> etiquetas(std::string_view t) {
  modelo::Lista l;
  for (;;) {
    const auto i = t.find(',');
    // On the last part `i` is npos, and `substr` then takes the rest of the text.
    if (auto parte = recortar_campo(t.substr(0, i)); !parte.empty()) l.emplace_back(std::string(parte));
    if (i == std::string_view::npos) break;
    t.remove_prefix(i + 1);
  }
  if (l.empty()) return std::nullopt;
  return modelo::Valor(std::move(l));
}

// A field's form text as stored; none removes the key. A `blocks`/`variants` text that cannot
// be used is the error text of the notice.
using Convertido = std::variant<std::optional<modelo::Valor>, std::string>;

// Pairs with `widget`: each kind reads back the text its input sends. Only the two TOML kinds can
// report an error; the others store a value or none.
Convertido convertir(const modelo::Campo& campo, std::string_view t) {
  switch (campo.kind) {
    case modelo::Clase::Fecha: return fecha(t);
    case modelo::Clase::Etiquetado: return etiquetas(t);
    case modelo::Clase::Numero: return numero(t);
    // Always a value, so an unchecked box is stored as false and the key is not removed.
    case modelo::Clase::Booleano: return std::optional<modelo::Valor>(modelo::Valor(t == "true"));
    case modelo::Clase::Bloques:
    case modelo::Clase::Variantes: {
      const auto r = recortar_campo(t);
      if (r.empty()) return std::optional<modelo::Valor>();
      auto doc = modelo::leer_documento(sin_cr(r));
      if (!doc) return doc.error();
      // Only the list under the field's own name is taken; other keys in the text are ignored.
      if (auto it = doc->find(campo.name); it != doc->end() && it->second.es<modelo::Lista>())
        return std::optional<modelo::Valor>(std::move(it->second));
      // A plain string selects the error side of the variant, so the notice shows the table header
      // that was expected, such as "[[blocks]]" for a field named "blocks".
      return "[[" + campo.name + "]]";
    }
    default:
      // Only a truly empty text removes the key; spaces count as content here, unlike in the kinds
      // that trim.
      if (t.empty()) return std::optional<modelo::Valor>();
      return std::optional<modelo::Valor>(modelo::Valor(sin_cr(t)));
  }
}

// A missing field and an empty one look the same to callers, which is what makes an unchecked box
// read as false.
std::string campo_de(const forma::Campos& c, std::string_view nombre) {
  auto it = c.find(nombre);
  return it == c.end() ? std::string() : it->second;
}

// Kept together so that a refused write can show the very text it tried to store.
struct Guardable {
  std::filesystem::path archivo;
  std::string texto;
};

// Writes `texto` under the write lock, expecting `esperada`.
base::Resultado<carpeta::Guardado, carpeta::ErrorIo> escribir(Panel& panel, const Guardable& g,
                                                               const std::optional<std::string>& esperada) {
  // The same lock the theme save takes. It is released on return, so building a conflict page does
  // not hold up other writers.
  std::lock_guard cerrojo(panel.escritura);
  return carpeta::guardar(g.archivo, g.texto, esperada);
}

// False in two cases: an I/O error, where `r` itself holds no value, and a write refused without
// one. `crear` tells them apart by testing `r` first.
bool escrito(const base::Resultado<carpeta::Guardado, carpeta::ErrorIo>& r) {
  return r && std::holds_alternative<carpeta::Escrito>(*r);
}

// The version written back with one mark changed, keeping the entry's state in a base file;
// the editor then says `hecho`.
Respuesta marcar(Panel& panel, const Pedido& p, const auth::Sesion& s, const modelo::Entrada& entrada,
                 const modelo::Version& v, bool base, std::string_view idioma, std::string_view hecho) {
  const auto texto = carpeta::texto_de(v, base ? std::optional(entrada.estado) : std::nullopt);
  if (!texto) return html(500, esc(texto.error().en(p.idioma)));
  const auto esperada = carpeta::huella_archivo(v.ruta);
  const Guardable g{v.ruta, *texto};
  const auto r = escribir(panel, g, esperada);
  if (!escrito(r)) return no_escrito(panel, p, s, entrada.tipo, entrada.clave, g.archivo, g.texto, r);
  return ir_hecho(editor::destino(entrada.tipo, entrada.clave, idioma), hecho);
}

}  // namespace

// Call it only when `escrito` is false: any result without an I/O error is answered as a conflict.
Respuesta no_escrito(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo,
                     std::string_view clave, const std::filesystem::path& archivo, std::string_view intento,
                     const base::Resultado<carpeta::Guardado, carpeta::ErrorIo>& r) {
  if (!r) return html(500, esc(carpeta::mensaje_de_io(r.error()).en(p.idioma)));
  // Stays empty when the file cannot be read, for example because it has been removed.
  std::string suyo;
  if (auto b = base::leer_archivo_debajo(panel.config.fuente, archivo, base::kTopeArchivoDeSitio))
    suyo.assign(b->begin(), b->end());
  // The page is built anew from the disk, so its form carries the stored values and the file's
  // current fingerprint. A save from it builds on the other writer's version, with the refused
  // text beside it to copy from.
  Respuesta e = editar(panel, p, s, tipo, clave,
                       "<p class=error>" + esc(p.t("pelmo-conflict")) + "</p><div class=lado><div class=base>" +
                           esc(suyo) + "</div><textarea readonly aria-label=\"" + esc(p.t("pelmo-conflict-yours")) +
                           "\">" + esc(intento) + "</textarea></div>");
  e.estado = 409;
  return e;
}

// Builds the new version from the stored one plus the form, renders it to text and writes it
// against the form's fingerprint. Each refusal before the write returns early, so a rejected form
// leaves the file as it was.
Respuesta guardar(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo_n,
                  std::string_view clave) {
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  const modelo::Tipo* tipo = sitio.tipo(tipo_n);
  const modelo::Entrada* entrada = tipo && editor::clave_valida(clave) ? editor::entrada(leido->proyecto, tipo_n, clave)
                                                                       : nullptr;
  if (!entrada || sitio.languages.empty()) return html(404, "");
  const std::string idioma = editor::idioma_de(sitio, p);
  const bool base = idioma == sitio.base();
  const bool autor = s.rol == auth::Rol::Autor;

  // Applies to translations too: an author cannot touch any language of an entry that is past
  // review.
  if (autor && !editor::puede_autor(entrada->estado)) return prohibido(p);
  modelo::Estado estado = entrada->estado;
  if (base) {
    // An unknown or missing state word keeps the current state.
    if (auto pedido = modelo::estado_de(campo_de(p.forma, "state"))) estado = *pedido;
    // The entry is in draft or review by now, so this stops an author from moving it on, for
    // example from draft to published.
    if (autor && estado != entrada->estado && !editor::puede_autor(estado)) return prohibido(p);
  }

  const modelo::Version* previa = entrada->version(idioma);
  modelo::Version v;
  v.idioma = idioma;
  // Starting from the stored version keeps what the form does not show, such as fields the type no
  // longer declares and the assisted mark.
  if (previa) {
    v.campos = previa->campos;
    v.forma = previa->forma;
    v.asistido = previa->asistido;
    v.traducido_de = previa->traducido_de;
  }
  // A base text is not a translation, so it carries no mark. A translation without one gets the
  // fingerprint of the present base; one that has it keeps it, so an ordinary save does not clear
  // the stale notice. That is left to `al_dia`.
  if (base) v.traducido_de.reset();
  else if (!v.traducido_de) v.traducido_de = pelmo_core::validar::huella(*entrada, sitio);

  for (const auto& campo : tipo->fields) {
    // Must match the fields `editar` shows; a hidden field would read as empty and be erased.
    if (!base && !campo.translatable) continue;
    auto c = convertir(campo, campo_de(p.forma, "f." + campo.name));
    if (auto* error = std::get_if<std::string>(&c))
      return editar(
          panel, p, s, tipo_n, clave,
          "<p class=error>" + esc(p.ta("pelmo-blocks-bad", {{"field", campo.name}, {"error", *error}})) + "</p>");
    // A value replaces the stored one; none erases the key, so emptied fields leave no empty
    // values in the file.
    if (auto& valor = std::get<std::optional<modelo::Valor>>(c))
      v.campos[campo.name] = std::move(*valor);
    else
      v.campos.erase(campo.name);
  }
  const std::string slug(recortar_campo(campo_de(p.forma, "slug")));
  // A slug that breaks the key rule is dropped without an error: "Hola Mundo" has capitals and a
  // space, so the previous slug stays, or the key if there is no previous version.
  v.slug = editor::clave_valida(slug) ? slug : previa ? previa->slug : std::string(clave);
  v.cuerpo = sin_cr(campo_de(p.forma, "body"));
  // An existing file keeps its own path; building a name could leave hola.md in place and write a
  // second file, hola.es.md.
  v.ruta = previa ? previa->ruta : archivo_de_idioma(panel.config.fuente, tipo_n, clave, idioma);

  const auto texto = carpeta::texto_de(v, base ? std::optional(estado) : std::nullopt);
  if (!texto) return html(500, esc(texto.error().en(p.idioma)));
  // An empty fingerprint means the form was opened with no file there, so the write expects none.
  std::optional<std::string> esperada;
  if (auto h = campo_de(p.forma, "huella"); !h.empty()) esperada = std::move(h);
  const Guardable g{v.ruta, *texto};
  const auto r = escribir(panel, g, esperada);
  if (!escrito(r)) return no_escrito(panel, p, s, tipo_n, clave, g.archivo, g.texto, r);
  return ir(editor::destino(tipo_n, clave, idioma) + "&saved=1");
}

// Starts an entry as an empty draft in the base language, a state authors may work in, with the
// key as its slug.
Respuesta crear(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  const std::string tipo = campo_de(p.forma, "type");
  const std::string clave = campo_de(p.forma, "key");
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  // Type and key come from the form and become parts of the path below, so both are checked first:
  // the type must be declared and the key must pass `clave_valida`.
  if (!sitio.tipo(tipo) || !editor::clave_valida(clave) || sitio.languages.empty())
    return form_nueva(panel, p, s, p.t("pelmo-bad-key"));
  modelo::Version v;
  v.idioma = sitio.base();
  v.slug = clave;
  const auto texto = carpeta::texto_de(v, modelo::Estado::Borrador);
  if (!texto) return html(500, esc(texto.error().en(p.idioma)));
  const Guardable g{panel.config.fuente / "content" / tipo / (clave + ".md"), *texto};
  // Expecting no file makes an existing entry refuse the write, so it is not overwritten and the
  // form says the key is taken.
  const auto r = escribir(panel, g, std::nullopt);
  if (!r) return html(500, esc(carpeta::mensaje_de_io(r.error()).en(p.idioma)));
  if (!escrito(r)) return form_nueva(panel, p, s, p.t("pelmo-exists"));
  return ir_hecho("/_/e/" + forma::codificar(tipo) + "/" + forma::codificar(clave), "created", tipo + "/" + clave);
}

// Stores the fingerprint of the present base text in the translation, which is what ends its stale
// notice; the translated text itself is unchanged.
Respuesta al_dia(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo, std::string_view clave) {
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  // Read straight from the query, not through `idioma_de`: a wrong language must answer 404
  // instead of falling back to the base and marking that.
  const std::string idioma = campo_de(p.consulta, "lang");
  const modelo::Entrada* entrada = editor::entrada(leido->proyecto, tipo, clave);
  const modelo::Version* version = entrada ? entrada->version(idioma) : nullptr;
  if (!version) return html(404, "");
  if (sitio.languages.empty() || idioma == sitio.base()) return html(403, "");
  if (s.rol == auth::Rol::Autor && !editor::puede_autor(entrada->estado)) return html(403, "");
  modelo::Version v = *version;
  v.traducido_de = pelmo_core::validar::huella(*entrada, sitio);
  return marcar(panel, p, s, *entrada, v, false, idioma, "current");
}

// Clears the assisted mark once a person has read the text. Authors are refused, matching the
// button `editar` hides from them.
Respuesta revisada(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo,
                   std::string_view clave) {
  if (s.rol == auth::Rol::Autor) return prohibido(p);
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  const std::string idioma = campo_de(p.consulta, "lang");
  const modelo::Entrada* entrada = editor::entrada(leido->proyecto, tipo, clave);
  const modelo::Version* version = entrada ? entrada->version(idioma) : nullptr;
  if (!version) return html(404, "");
  // Already reviewed, perhaps by a second click: goes back to the editor without writing.
  if (!version->asistido) return ir(editor::destino(tipo, clave, idioma));
  modelo::Version v = *version;
  v.asistido.reset();
  // The base flag matters here because a base version can be marked too, and its file must keep
  // the entry's state.
  return marcar(panel, p, s, *entrada, v, !sitio.languages.empty() && idioma == sitio.base(), idioma, "reviewed");
}

}  // namespace pelmo_panel::entradas
