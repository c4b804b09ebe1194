/*
 * Supplies the shared steps for turning entries into published pages: building URLs and slugs,
 * hashing, counting words, writing head metadata, converting model values for templates and
 * ordering entries. The functions keep no state between calls, but several build on each other.
 * Tag URLs go through slug_etiqueta() and reemplazar_todo(), cabeza() gathers its fields through
 * texto_en(), and orden_fechado() reads dates through segundos_de() and cabecera().
 */
#include "pelmo_proyectar/ayudas.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "foreign_schemaorg/escribir.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo_proyectar {

std::optional<std::string> url_de(const modelo::Sitio& sitio, const modelo::Tipo& tipo,
                                  const modelo::Entrada& entrada, std::string_view idioma) {
  const auto* v = entrada.version(idioma);
  // An entry without a version in this language has no URL there; callers must handle the empty
  // result.
  if (!v) return std::nullopt;
  return sitio.prefijo(idioma) + reemplazar_todo(tipo.route, "{slug}", v->slug);
}

std::optional<std::string> url_de_etiqueta(const modelo::Sitio& sitio, const modelo::Tipo& tipo,
                                           std::string_view idioma, std::string_view etiqueta) {
  if (!tipo.tag_route) return std::nullopt;
  // The tag enters the route as its slug, so tags that differ only in case or in the accents
  // acento() knows share one URL: "Café" and "cafe" both give "cafe".
  return sitio.prefijo(idioma) + reemplazar_todo(*tipo.tag_route, "{tag}", slug_etiqueta(etiqueta));
}

std::string reemplazar_todo(std::string_view texto, std::string_view marca, std::string_view por) {
  std::string s;
  // Each round drops the text up to and including the match, so inserted text is never searched
  // again. marca must not be empty: it would be found at position 0 for ever.
  for (std::size_t p; (p = texto.find(marca)) != std::string_view::npos; texto.remove_prefix(p + marca.size())) {
    s += texto.substr(0, p);
    s += por;
  }
  s += texto;
  return s;
}

const std::string* texto_en(const modelo::Entrada& e, std::string_view idioma, std::string_view campo,
                            const modelo::Sitio& sitio) {
  const auto* v = e.campo(idioma, campo, sitio);
  // Null stands both for a missing field and for one whose value is not a string.
  return v ? v->como<std::string>() : nullptr;
}

bool solo_blancos(std::string_view s) {
  // Only ASCII blanks count, and an empty string passes.
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= 9 && c <= 13); });
}

namespace {

// The full Unicode lower case of a UTF-8 text (invalid bytes dropped).
std::u32string minusculas(std::string_view texto) {
  // ICU's string functions work on UTF-16, so the text goes from UTF-8 to UTF-16, is lowered there
  // and comes back as one char32_t per code point.
  std::u16string u16;
  const auto* p = reinterpret_cast<const uint8_t*>(texto.data());
  const auto n = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) continue;
    if (c < 0x10000) {
      u16.push_back(static_cast<char16_t>(c));
    } else {
      // Code points from 0x10000 up need two UTF-16 units, a surrogate pair.
      u16.push_back(static_cast<char16_t>(U16_LEAD(c)));
      u16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  // Lower case can be longer than its source: "İ" becomes "i" plus a combining dot. The buffer
  // leaves room for three units per unit, plus one.
  std::u16string bajo(u16.size() * 3 + 1, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  // The empty locale asks for the root rules, so the result does not depend on the machine's
  // language settings.
  const int32_t m = u_strToLower(reinterpret_cast<UChar*>(bajo.data()), static_cast<int32_t>(bajo.size()),
                                 reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), "", &e);
  std::u32string fuera;
  if (U_FAILURE(e)) return fuera;
  for (int32_t i = 0; i < m;) {
    UChar32 c;
    U16_NEXT(bajo.data(), i, m, c);
    fuera.push_back(static_cast<char32_t>(c));
  }
  return fuera;
}

// Expects lower case, which minusculas() has already produced. A letter outside the list, such as
// "ç", gives 0 and so acts as a separator in slug_etiqueta().
char acento(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return 'a';
    case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'ñ': return 'n';
    case U'ò': case U'ó': case U'ô': case U'ö': return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    default: return 0;
  }
}

void json_en(std::string& s, std::string_view t) {
  static constexpr char hexa[] = "0123456789abcdef";
  s += '"';
  for (char c : t) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not look like control characters; they pass
    // through unchanged, and t has to be UTF-8 for the result to be valid JSON.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (b < 0x20) {
      s += "\\u00";
      // Two hex digits complete the escape: byte 0x1F ends in "1f".
      s += hexa[b >> 4];
      s += hexa[b & 15];
    } else {
      s += c;
    }
  }
  s += '"';
}

}  // namespace

std::string slug_etiqueta(std::string_view etiqueta) {
  std::string s;
  for (char32_t c : minusculas(etiqueta)) {
    char letra = 0;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
      letra = static_cast<char>(c);
    else
      letra = acento(c);
    if (letra) {
      // A dash is added only after a letter or digit, so none leads and none repeats, and the loop
      // at the end removes a trailing one. "Año Nuevo!" gives "ano-nuevo"; a tag with no usable
      // character gives an empty slug.
      s += letra;
    } else if (!s.empty() && s.back() != '-') {
      s += '-';
    }
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

std::string hash8(base::VistaBytes bytes) {
  const auto d = base::blake3::hash(bytes);
  // Keeps the first five bytes of the digest, which are ten hex digits.
  return base::hex(base::VistaBytes(d.data(), 5));
}

std::optional<std::string> hash8_archivo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  base::blake3::Hasher h;
  std::vector<char> bloque(1 << 16);
  while (f) {
    f.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
    // gcount() must be used before the loop condition is tested again.
    const auto n = f.gcount();
    if (n > 0) h.actualizar(base::VistaBytes(reinterpret_cast<const std::uint8_t*>(bloque.data()),
                                             static_cast<std::size_t>(n)));
  }
  // The loop ends on a read error as well as at the end of the file; only bad() tells them apart,
  // so a half-read file yields no hash.
  if (f.bad()) return std::nullopt;
  const auto d = h.finalizar();
  return base::hex(base::VistaBytes(d.data(), 5));
}

std::uint64_t palabras(std::string_view h) {
  const auto ultimo_cierre = h.rfind('>');
  std::uint64_t n = 0;
  bool en_palabra = false;
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  const auto largo = static_cast<int32_t>(h.size());
  for (int32_t i = 0; i < largo;) {
    // A "<" opens a tag only if some ">" follows it, which also guarantees that find() succeeds; a
    // later "<" counts as text. A tag ends the current word, so "a<b>c" counts two.
    if (h[static_cast<std::size_t>(i)] == '<' && ultimo_cierre != std::string_view::npos &&
        static_cast<std::size_t>(i) < ultimo_cierre) {
      i = static_cast<int32_t>(h.find('>', static_cast<std::size_t>(i))) + 1;
      en_palabra = false;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, largo, c);
    // U8_NEXT gives a negative value for invalid bytes; these are not blank and so belong to a
    // word.
    const bool blanco = c >= 0 && (c < 0x80 ? (c == ' ' || (c >= 9 && c <= 13)) : u_isUWhiteSpace(c));
    if (blanco) {
      en_palabra = false;
    } else if (!en_palabra) {
      en_palabra = true;
      ++n;
    }
  }
  return n;
}

// Null or a value that is not a list gives an empty result, and list elements that are not strings
// are skipped.
std::vector<std::string> textos_de(const modelo::Valor* valor) {
  std::vector<std::string> v;
  if (!valor) return v;
  if (const auto* lista = valor->como<modelo::Lista>())
    for (const auto& e : *lista)
      if (const auto* s = e.como<std::string>()) v.push_back(*s);
  return v;
}

namespace {

std::string sin_media(std::string_view v) {
  while (v.starts_with("media/")) v.remove_prefix(6);
  return std::string(v);
}

}  // namespace

std::string cabeza(const modelo::Sitio& sitio, const modelo::Tipo& tipo, const modelo::Entrada& entrada,
                   std::string_view idioma, std::optional<std::uint64_t> segundos) {
  foreign_schemaorg::escribir::Articulo a;
  a.tipo = tipo.dated ? "BlogPosting" : "WebPage";
  const auto* titulo = texto_en(entrada, idioma, "title", sitio);
  // The entry's key stands in when there is no title text.
  a.titular = titulo ? *titulo : entrada.clave;
  if (const auto* d = texto_en(entrada, idioma, "description", sitio)) a.descripcion = *d;
  a.url = sitio.url + url_de(sitio, tipo, entrada, idioma).value_or("");
  // sin_media() removes the leading "media/", since the site's media path is put in front:
  // "media/a.png" leaves "a.png".
  if (const auto* c = texto_en(entrada, idioma, "cover", sitio)) a.imagen = sitio.url + sitio.medios() + "/" + sin_media(*c);
  if (const auto* au = texto_en(entrada, idioma, "author", sitio))
    a.autor = *au;
  else
    a.autor = sitio.author;
  a.palabras = textos_de(entrada.campo(idioma, "tags", sitio));
  a.editor = sitio.name;
  a.idioma = std::string(idioma);
  a.publicado = segundos;
  std::string s = "<script type=\"application/ld+json\">";
  s += foreign_schemaorg::escribir::json_ld(a);
  s += "</script>\n";
  s += foreign_schemaorg::escribir::opengraph(a, sitio.name);
  return s;
}

pelmo_core::Defecto de_plantilla(const pelmo_plantilla::Error& error) {
  using pelmo_core::Mensaje;
  const auto id = pelmo_plantilla::id_catalogo(error.falla);
  // data() passes no length on, so the id and the argument names must end in NUL.
  Mensaje interno(id.data());
  for (auto& [nombre, texto] : pelmo_plantilla::argumentos(error.falla)) interno.agregar(nombre.data(), texto);
  // The template's own message is nested as an argument, so the outer one adds the line number
  // around it.
  auto m = Mensaje("pelmo-def-tpl-line").con("line", std::to_string(error.linea)).con("what", std::move(interno));
  return pelmo_core::Defecto::error("templates/" + error.plantilla + ".html", std::nullopt, std::move(m));
}

std::string textos_formularios(std::string_view idioma) {
  std::string s = "{\"mail\":{\"body\":";
  json_en(s, lokia_localize::t_en(idioma, "pelmo-forms-mail-body"));
  s += ",\"subject\":";
  json_en(s, lokia_localize::t_en(idioma, "pelmo-forms-mail-subject"));
  s += "},\"version\":1}";
  return s;
}

std::string json_texto(std::string_view texto) {
  std::string s;
  json_en(s, texto);
  return s;
}

// Stops at the first block field that satisfies p. It looks at the fields each language version
// holds itself, and passes over entries whose type the site does not know.
bool usa_bloques(const pelmo_core::carpeta::Proyecto& proyecto, const std::function<bool(const modelo::Valor&)>& p) {
  for (const auto& e : proyecto.entradas) {
    const auto* tipo = proyecto.sitio.tipo(e.tipo);
    if (!tipo) continue;
    for (const auto& campo : tipo->fields) {
      if (campo.kind != modelo::Clase::Bloques) continue;
      for (const auto& [codigo, version] : e.versiones) {
        auto it = version.campos.find(campo.name);
        if (it != version.campos.end() && p(it->second)) return true;
      }
    }
  }
  return false;
}

fechas::ValorCabecera cabecera(const modelo::Valor* valor) {
  if (!valor) return {};
  if (const auto* s = valor->como<std::string>()) return std::string_view(*s);
  if (const auto* f = valor->como<modelo::FechaHora>()) {
    fechas::FechaHoraToml t;
    // Date, time and offset are each optional, and only those present are carried over.
    if (f->fecha) t.fecha = fechas::FechaHoraToml::Fecha{f->fecha->anio, f->fecha->mes, f->fecha->dia};
    if (f->hora) t.hora = fechas::FechaHoraToml::Hora{f->hora->hora, f->hora->minuto, f->hora->segundo, f->hora->nanosegundo};
    if (f->desfase_minutos) t.desfase = *f->desfase_minutos;
    return t;
  }
  return {};
}

std::optional<std::uint64_t> segundos_de(const modelo::Entrada& entrada, const modelo::Sitio& sitio) {
  // The date is read for the base language, so an entry has the same place in every language.
  return fechas::segundos(cabecera(entrada.campo(sitio.base(), "date", sitio)));
}

std::strong_ordering orden_por_clave(const modelo::Entrada& a, const modelo::Entrada& b) {
  return a.clave.compare(b.clave) <=> 0;
}

std::strong_ordering orden_de_instantes(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  // Newest first, undated last: 100 against 200 compares 200 with 100 and gives greater, placing
  // the older one behind. Two missing instants are equal.
  if (a == b) return std::strong_ordering::equal;
  if (!a) return std::strong_ordering::greater;
  if (!b) return std::strong_ordering::less;
  return *b <=> *a;
}

std::strong_ordering orden_fechado(const modelo::Entrada& a, const modelo::Entrada& b, const modelo::Sitio& sitio) {
  const auto o = orden_de_instantes(segundos_de(a, sitio), segundos_de(b, sitio));
  // Equal or missing dates fall back to the key, which keeps the order of such entries fixed.
  return o != 0 ? o : orden_por_clave(a, b);
}

std::strong_ordering orden_de_urls(const foreign_feed::escribir::UrlSitemap& a,
                                   const foreign_feed::escribir::UrlSitemap& b) {
  return a.loc.compare(b.loc) <=> 0;
}

bool es_defecto_de_publicacion(const pelmo_core::Defecto& d) {
  if (!d.mensaje) return false;
  const std::string_view id = d.mensaje->id();
  return id == "pelmo-def-missing-required-lang" || id == "pelmo-def-unreviewed";
}

namespace {

std::string decimal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation writes every digit: the largest double has 309 before the point and the
  // smallest needs over 320 behind it, so 400 characters suffice.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

pelmo_plantilla::Valor valor(const modelo::Valor& v) {
  using PV = pelmo_plantilla::Valor;
  // Numbers and dates reach the template as text, and only booleans keep their kind. Lists and
  // maps are converted by calling valor() on each element, to any depth. The last branch takes
  // whatever the others do not, so a new kind in the variant needs its own branch unless it
  // iterates as key and value pairs.
  return std::visit(
      [](const auto& x) -> PV {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return PV::texto(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return PV::texto(std::to_string(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return PV::texto(decimal(x));
        } else if constexpr (std::is_same_v<T, bool>) {
          return PV::booleano(x);
        } else if constexpr (std::is_same_v<T, modelo::FechaHora>) {
          return PV::texto(modelo::en_linea(modelo::Valor(x)));
        } else if constexpr (std::is_same_v<T, modelo::Lista>) {
          pelmo_plantilla::Lista l;
          l.reserve(x.size());
          for (const auto& e : x) l.push_back(valor(e));
          return PV(std::move(l));
        } else {
          std::vector<pelmo_plantilla::Mapa::Par> pares;
          pares.reserve(x.size());
          for (const auto& [k, e] : x) pares.emplace_back(k, valor(e));
          return PV(pelmo_plantilla::Mapa(std::move(pares)));
        }
      },
      v.variante());
}

}  // namespace pelmo_proyectar
