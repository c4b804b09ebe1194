// The family tokenizer, the name tests and the typography inventory.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/espacios.hpp"
#include "lectura.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_espejo/tipografia.hpp"
#include "texto.hpp"

namespace pelmo_espejo::tipografia {

namespace fs = std::filesystem;

namespace {

// Compared with a lower-cased name, so entries must be in lower case. `tipografias` leaves these
// names out altogether.
constexpr std::string_view kGenericas[] = {
    "serif",     "sans-serif", "monospace",     "cursive",       "fantasy",
    "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace",  "ui-rounded",
    "emoji",     "math",       "fangsong",      "-apple-system", "blinkmacsystemfont",
    "inherit",   "initial",    "unset",         "revert",        "revert-layer"};
// These only set the `system` flag; such a family is still counted and listed.
constexpr std::string_view kDeSistema[] = {"arial",           "helvetica", "helvetica neue", "times",
                                           "times new roman", "georgia",   "verdana",        "tahoma",
                                           "trebuchet ms",    "segoe ui",  "courier",        "courier new"};

bool alnum_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where the white space that ends `t` begins.
std::size_t sin_espacios_al_final(std::string_view t) {
  std::size_t fin = t.size();
  while (fin > 0) {
    // Steps back over UTF-8 continuation bytes to the lead byte, at most four bytes in all. A
    // no-break space, C2 A0, is thus decoded whole and not from its second byte.
    std::size_t i = fin - 1;
    while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80 && fin - i < 4) --i;
    const base::Escalar e = base::leer_escalar(t.substr(i, fin - i));
    // A scalar that does not end exactly at `fin` is malformed or cut, and it ends the trimming
    // like any visible character.
    if (e.largo != fin - i || !base::es_espacio_unicode(e.valor)) break;
    fin = i;
  }
  return fin;
}

// The words of `s`, split at white space, joined by one blank.
std::string palabras(std::string_view s) {
  std::string r;
  while (!s.empty()) {
    s.remove_prefix(base::espacios_al_inicio(s));
    std::size_t i = 0;
    while (i < s.size()) {
      const base::Escalar e = base::leer_escalar(s.substr(i));
      if (base::es_espacio_unicode(e.valor)) break;
      i += e.largo;
    }
    // Only white space was left. Stopping here keeps a blank from being added at the end of `r`.
    if (i == 0) break;
    if (!r.empty()) r += ' ';
    r.append(s.substr(0, i));
    s.remove_prefix(i);
  }
  return r;
}

// The selector of the rule holding a declaration at `i`, or none outside any rule.
std::optional<std::string_view> selector_en(std::string_view t, std::size_t i) {
  // Takes the nearest `{` before `i`; a `}` between the two means that rule is already closed. A
  // rule with no `}` at all still counts as open, because npos is not below `i`.
  const std::size_t llave = t.rfind('{', i == 0 ? 0 : i - 1);
  if (i == 0 || llave == std::string_view::npos) return std::nullopt;
  if (t.find('}', llave) < i) return std::nullopt;
  // The selector starts after the previous `}`, `;` or `{`, so inside an @media block only the
  // inner rule's selector is returned.
  const std::size_t antes = llave == 0 ? std::string_view::npos : t.find_last_of("};{", llave - 1);
  const std::size_t desde = antes == std::string_view::npos ? 0 : antes + 1;
  std::string_view s = t.substr(desde, llave - desde);
  if (const std::size_t c = s.rfind("*/"); c != std::string_view::npos) s.remove_prefix(c + 2);
  return base::recortar_espacios(s);
}

// Title words are tried first, so `--heading-text-font` is for titles although it also holds
// `text`.
Rol rol_de_propiedad(std::string_view nombre) {
  const std::string n = minusculas_ascii(nombre);
  for (std::string_view w : {"title", "heading", "primary", "secondary"})
    if (n.find(w) != std::string::npos) return Rol::Titulos;
  for (std::string_view w : {"text", "body"})
    if (n.find(w) != std::string::npos) return Rol::Texto;
  return Rol::Otro;
}

// The items of one value, [desde, hasta) of `t`.
void items(std::string_view t, std::size_t desde, std::size_t hasta, bool en_font_face, Rol rol,
           std::vector<Token>& fuera) {
  // Stays true until a name is accepted, so skipped items do not take the first place: in
  // `var(--x), Lora` the first is Lora.
  bool primera = true;
  auto item = [&](std::size_t a, std::size_t b) {
    std::string_view s = t.substr(a, b - a);
    const std::size_t delante = base::espacios_al_inicio(s);
    s.remove_prefix(delante);
    s = s.substr(0, sin_espacios_al_final(s));
    if (s.empty()) return;
    std::string nombre;
    // Inner blanks of a quoted name stay as written, while an unquoted one has its words joined by
    // `palabras`. The size test keeps a lone quote from pairing with itself.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
      nombre = std::string(base::recortar_espacios(s.substr(1, s.size() - 2)));
      if (nombre.empty()) return;
    } else {
      // Function calls such as `var(...)` are not names.
      if (s.find_first_of("(!") != std::string_view::npos) return;
      nombre = palabras(s);
    }
    // The range covers the item as written, quotes included, although `nombre` drops them.
    const std::size_t inicio = a + delante;
    fuera.push_back({std::move(nombre), inicio, inicio + s.size(), primera, en_font_face, rol});
    primera = false;
  };
  int hondura = 0;
  char comilla = 0;
  std::size_t inicio = desde;
  for (std::size_t i = desde; i < hasta; ++i) {
    const char c = t[i];
    if (comilla) {
      if (c == comilla) comilla = 0;
    } else if (c == '"' || c == '\'') {
      comilla = c;
    } else if (c == '(') {
      ++hondura;
    } else if (c == ')') {
      --hondura;
    } else if (c == ',' && hondura == 0) {
      // Commas inside quotes or parentheses do not split: `var(--a, Lora), Arial` is two items,
      // and only Arial yields a token.
      item(inicio, i);
      inicio = i + 1;
    }
  }
  item(inicio, hasta);
}

// The role of a style attribute's value from its element: the tag before `inicio`.
Rol rol_de_atributo(std::string_view t, std::size_t inicio) {
  const std::size_t lt = t.rfind('<', inicio == 0 ? 0 : inicio - 1);
  if (inicio == 0 || lt == std::string_view::npos) return Rol::Otro;
  std::size_t f = lt + 1;
  while (f < inicio && !es_blanco_ascii(t[f]) && t[f] != '/' && t[f] != '>') ++f;
  const std::string tag = minusculas_ascii(t.substr(lt + 1, f - lt - 1));
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return Rol::Titulos;
  if (tag == "p" || tag == "body") return Rol::Texto;
  return Rol::Otro;
}

}  // namespace

std::string_view texto(Rol r) {
  switch (r) {
    case Rol::Titulos:
      return "titles";
    case Rol::Texto:
      return "text";
    case Rol::Otro:
      break;
  }
  return "other";
}

void to_json(nlohmann::json& j, Rol r) { j = texto(r); }

// A tie goes to titles, and uses under Otro do not compete: one text use against five others still
// gives Texto.
Rol Familia::rol() const {
  const auto cuenta = [&](Rol r) {
    const auto it = roles.find(r);
    return it == roles.end() ? std::size_t{0} : it->second;
  };
  const std::size_t t = cuenta(Rol::Titulos), x = cuenta(Rol::Texto);
  if (t == 0 && x == 0) return Rol::Otro;
  return x > t ? Rol::Texto : Rol::Titulos;
}

void to_json(nlohmann::json& j, const Familia& f) {
  nlohmann::json roles = nlohmann::json::object();
  for (const auto& [r, n] : f.roles) roles[std::string(texto(r))] = n;
  j = {{"family", f.family}, {"roles", std::move(roles)}, {"count", f.count},  {"files", f.files},
       {"local", f.local},   {"google", f.google},        {"system", f.system}};
}

bool generica(std::string_view nombre) { return en(kGenericas, minusculas_ascii(nombre)); }
bool de_sistema(std::string_view nombre) { return en(kDeSistema, clave(nombre)); }

// This is the identity of a family, both for merging its spellings and for matching it with the
// requested ones. The root locale keeps the result independent of the machine's language, where
// Turkish rules would lower `I` differently.
std::string clave(std::string_view nombre) {
  std::string r;
  icu::UnicodeString::fromUTF8(icu::StringPiece(nombre.data(), static_cast<int32_t>(nombre.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(r);
  return r;
}

bool es_de_estilo(std::string_view nombre) { return paleta::es_de_estilo(nombre); }

// Both `/css` and `/css2` pass; plain http does not, so the address must be normalized first.
bool es_hoja(std::string_view url) {
  constexpr std::string_view kEsquema = "https://";
  return url.starts_with(kEsquema) && url.substr(kEsquema.size()).starts_with(kHostHojas) &&
         url.substr(kEsquema.size() + kHostHojas.size()).starts_with("/css");
}

// Looks at each part between commas, and titles win over text: `.entry p:first-child, h2` finds
// `p` in the first part and `h2` in the second, and returns Titulos.
Rol rol_de_selector(std::string_view selector) {
  const std::string s = minusculas_ascii(selector);
  bool titulos = false, texto_ = false;
  std::string_view resto = s;
  while (true) {
    const std::size_t coma = resto.find(',');
    const std::string_view parte = base::recortar_espacios(resto.substr(0, coma));
    // The subject is what follows the last combinator: `div > h2.big` gives `h2.big`, whose
    // element is `h2`.
    const std::size_t corte = parte.find_last_of(" \t\n\r\f>+~");
    const std::string_view sujeto = corte == std::string_view::npos ? parte : parte.substr(corte + 1);
    const std::string_view elemento = sujeto.substr(0, sujeto.find_first_of("#.:["));
    // `title` and `heading` count anywhere in the part but `text` only in the subject, so `.title
    // span` is for titles while `.text span` is Otro.
    if ((elemento.size() == 2 && elemento[0] == 'h' && elemento[1] >= '1' && elemento[1] <= '6') ||
        parte.find("title") != std::string_view::npos || parte.find("heading") != std::string_view::npos)
      titulos = true;
    if (elemento == "p" || elemento == "body" || elemento == "html" || sujeto.find("text") != std::string_view::npos)
      texto_ = true;
    if (coma == std::string_view::npos) break;
    resto.remove_prefix(coma + 1);
  }
  return titulos ? Rol::Titulos : texto_ ? Rol::Texto : Rol::Otro;
}

std::vector<Token> tokens(std::string_view t, std::optional<Rol> contexto) {
  // Names are matched in this copy with offsets of `t`, so lowering must keep every byte in its
  // place.
  const std::string bajo = minusculas_ascii(t);
  const std::string_view b = bajo;
  std::vector<Token> fuera;
  std::size_t i = 0;
  while (i < t.size()) {
    // The start of the text counts as a delimiter. The test keeps `x-font-family` from matching in
    // its middle, and a quote lets a declaration open a style attribute.
    const char previo = i == 0 ? ';' : t[i - 1];
    const bool delimitado = previo == '\t' || previo == '\n' || previo == '\r' || previo == ' ' || previo == '"' ||
                            previo == '\'' || previo == ';' || previo == '{';
    std::size_t e = 0;
    bool propia = false;
    if (delimitado && b.substr(i).starts_with("font-family")) {
      e = i + 11;
    } else if (delimitado && b.substr(i).starts_with("--")) {
      e = i + 2;
      while (e < t.size() && (alnum_ascii(t[e]) || t[e] == '_' || t[e] == '-')) ++e;
      const std::string_view n = b.substr(i, e - i);
      // `--font` and `--body-font` pass; `--font-size` does not and is jumped whole.
      if (!((n.size() >= 5 && n.ends_with("-font")) || (n.size() >= 12 && n.ends_with("-font-family")))) {
        i = e;
        continue;
      }
      propia = true;
    } else {
      ++i;
      continue;
    }
    std::size_t k = e;
    while (k < t.size() && (t[k] == '\t' || t[k] == '\n' || t[k] == '\f' || t[k] == '\r' || t[k] == ' ')) ++k;
    // Without a colon this is no declaration, as with `font-family` named in a transition list.
    if (k == t.size() || t[k] != ':') {
      i = e;
      continue;
    }
    const std::size_t desde = k + 1;
    std::size_t hasta = desde;
    // The value ends at the first `!`, `;` or `}` outside quotes, which also leaves out
    // `!important`.
    for (char comilla = 0; hasta < t.size(); ++hasta) {
      const char c = t[hasta];
      if (comilla) {
        if (c == comilla) comilla = 0;
      } else if (c == '"' || c == '\'') {
        comilla = c;
      } else if (c == '!' || c == ';' || c == '}') {
        break;
      }
    }
    // Needed even when `contexto` gives the role, since it alone tells whether this is inside
    // @font-face.
    const std::optional<std::string_view> selector = selector_en(t, i);
    const bool font_face = selector && minusculas_ascii(*selector).starts_with("@font-face");
    // The caller's role comes first, then the custom property's name, then the rule's selector.
    Rol rol = Rol::Otro;
    if (contexto)
      rol = *contexto;
    else if (propia)
      rol = rol_de_propiedad(t.substr(i, e - i));
    else if (selector)
      rol = rol_de_selector(*selector);
    items(t, desde, hasta, font_face, rol, fuera);
    // Goes on at the end of the value, so its names are not scanned again as declarations.
    i = std::max(i + 1, hasta);
  }
  return fuera;
}

// A stylesheet is read whole. In other files each CSS span is read by itself, and the offsets are
// then moved back to the whole text.
std::vector<Token> tokens_de(std::string_view nombre, std::string_view texto_) {
  if (nombre.ends_with(".css")) return tokens(texto_, std::nullopt);
  std::vector<Token> fuera;
  for (const auto& [a, b] : paleta::tramos_css(texto_)) {
    const std::size_t fin = sin_espacios_al_final(texto_.substr(0, a));
    // A span right after `>`, blanks aside, is an element's content and takes its roles from
    // selectors; otherwise it is an attribute's value and its tag decides.
    const std::optional<Rol> contexto =
        fin > 0 && texto_[fin - 1] == '>' ? std::nullopt : std::optional(rol_de_atributo(texto_, a));
    for (Token& k : tokens(texto_.substr(a, b - a), contexto)) {
      k.inicio += a;
      k.fin += a;
      fuera.push_back(std::move(k));
    }
  }
  return fuera;
}

// Each file gives two things: the families asked of the font service, gathered in `pedidas`, and
// the names its CSS uses, merged by `clave`. They meet only after the last file, since a family
// may be requested in one file and used in an earlier one.
std::vector<Familia> tipografias(const fs::path& raiz) {
  std::vector<Entrada> lista;
  caminar(raiz, "", lista);
  std::map<std::string, Familia> familias;
  std::set<std::string> pedidas;
  for (const auto& [ruta, camino] : lista) {
    if (!es_de_estilo(ruta)) continue;
    const auto texto_ = leer_utf8(camino);
    if (!texto_) continue;
    for (const UrlGoogle& u : urls_google(*texto_)) {
      const std::string_view sin_esquema =
          std::string_view(u.url).starts_with("https://") ? std::string_view(u.url).substr(8) : std::string_view(u.url);
      if (!sin_esquema.starts_with(kHostHojas)) continue;
      for (const std::string& f : familias_de_url(u.url)) pedidas.insert(clave(f));
    }
    std::set<std::string> en_archivo;
    for (const Token& k : tokens_de(ruta, *texto_)) {
      if (generica(k.nombre)) continue;
      std::string llave = clave(k.nombre);
      // The first spelling found becomes the displayed name; later ones only add to its counts.
      auto [it, nueva] = familias.try_emplace(llave);
      Familia& f = it->second;
      if (nueva) {
        f.family = k.nombre;
        f.system = de_sistema(k.nombre);
      }
      // A @font-face declares the family but does not use it, so no count goes up.
      if (k.en_font_face) {
        f.local = true;
        continue;
      }
      ++f.count;
      // Only the first name of a list earns a role; fallbacks add to `count` alone.
      if (k.primera) ++f.roles[k.rol];
      if (en_archivo.insert(std::move(llave)).second) ++f.files;
    }
  }
  std::vector<Familia> r;
  for (auto& [llave, f] : familias) {
    // Declared in @font-face but never used: not part of the inventory.
    if (f.files == 0) continue;
    f.google = pedidas.contains(llave);
    r.push_back(std::move(f));
  }
  // The sum of the roles is how often the family was named first in a list.
  const auto usos = [](const Familia& f) {
    std::size_t n = 0;
    for (const auto& [rol, c] : f.roles) n += c;
    return n;
  };
  // The name breaks the last ties. Names differ between entries because their keys do, so the
  // order does not depend on how std::sort treats equals.
  std::sort(r.begin(), r.end(), [&](const Familia& a, const Familia& b) {
    if (a.files != b.files) return a.files > b.files;
    if (usos(a) != usos(b)) return usos(a) > usos(b);
    if (a.count != b.count) return a.count > b.count;
    return a.family < b.family;
  });
  return r;
}

}  // namespace pelmo_espejo::tipografia
