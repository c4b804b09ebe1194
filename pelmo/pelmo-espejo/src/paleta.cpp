// The colour tokenizer, the palette and the colour change.
#include "pelmo_espejo/paleta.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/espacios.hpp"
#include "lectura.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "texto.hpp"

namespace pelmo_espejo::paleta {

namespace fs = std::filesystem;

namespace {

bool letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(char c) { return c >= '0' && c <= '9'; }
// The -1 for other characters also serves as the test for a hex digit, so callers compare with 0.
int valor_hex(char c) {
  if (digito(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Both characters must already be known to be hex digits. 'f' and 'f' give 15 * 16 + 15 = 255.
std::uint8_t par(char a, char b) { return static_cast<std::uint8_t>(valor_hex(a) * 16 + valor_hex(b)); }

// A decimal number as CSS writes it: sign, digits with an optional point, optional exponent.
std::optional<double> numero(std::string_view s) {
  // The form is checked by hand because strtod also takes hexadecimal, "inf" and "nan", and stops
  // quietly at trailing text. Here ".5" and "1." pass, while "1e" and "10px" do not.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t cifras = 0;
  while (i < s.size() && digito(s[i])) ++i, ++cifras;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digito(s[i])) ++i, ++cifras;
  }
  if (cifras == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && digito(s[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return std::strtod(std::string(s).c_str(), nullptr);
}

// The hex form at `i` (a "#"): the token when the run makes a colour, and where scanning goes on.
std::size_t hex_en(std::string_view t, std::size_t i, std::vector<Token>& fuera) {
  std::size_t f = i + 1;
  while (f < t.size() && valor_hex(t[f]) >= 0) ++f;
  const std::size_t n = f - i - 1;
  // A name that goes on after the run is no colour: "#face-up" has four hex digits but is followed
  // by "-". Digits need no test, as they would be part of the run.
  const bool cierra = f == t.size() || !(letra(t[f]) || t[f] == '-' || t[f] == '_');
  if (cierra && (n == 3 || n == 4 || n == 6 || n == 8)) {
    const char* d = t.data() + i + 1;
    Token k;
    k.inicio = i;
    k.fin = f;
    if (n <= 4) {
      // Each digit of a short form stands for itself twice: "#f80" is ff, 88, 00, that is 255,
      // 136, 0.
      k.rgb = {par(d[0], d[0]), par(d[1], d[1]), par(d[2], d[2])};
      k.forma = n == 3 ? Forma::Hex3 : Forma::Hex4;
      // Alpha is kept as written, one digit here and two for the long form, because reemplazo puts
      // it back as text.
      if (n == 4) k.alfa = std::string(1, d[3]);
    } else {
      k.rgb = {par(d[0], d[1]), par(d[2], d[3]), par(d[4], d[5])};
      k.forma = n == 6 ? Forma::Hex6 : Forma::Hex8;
      if (n == 8) k.alfa = std::string(d + 6, 2);
    }
    fuera.push_back(std::move(k));
  }
  // Always beyond `i`, so the scan moves on even when the run was no colour.
  return n == 0 ? i + 1 : f;
}

// The channel text split at commas and Unicode white space, empty pieces dropped.
std::vector<std::string_view> piezas(std::string_view s) {
  std::vector<std::string_view> r;
  // `inicio` is where the current piece starts and `i` the byte being looked at. "255, 0 0" gives
  // three pieces, since the empty one between comma and space is dropped by `cortar`.
  std::size_t inicio = 0, i = 0;
  auto cortar = [&](std::size_t fin) {
    if (fin > inicio) r.push_back(s.substr(inicio, fin - inicio));
  };
  while (i < s.size()) {
    std::size_t largo = 1;
    bool corta = s[i] == ',';
    if (!corta) {
      // White space may take several bytes, so the step is the length of the character read and
      // not one byte.
      const base::Escalar e = base::leer_escalar(s.substr(i));
      largo = e.largo;
      corta = base::es_espacio_unicode(e.valor);
    }
    if (corta) {
      cortar(i);
      inicio = i + largo;
    }
    i += largo;
  }
  cortar(s.size());
  return r;
}

// The functional form at `i`: the token, or nothing; where scanning goes on.
std::size_t rgb_en(std::string_view t, std::size_t i, std::vector<Token>& fuera) {
  // empieza_rgb has already seen the "(", so it is found. The first ")" ends the arguments:
  // "rgb(var(--x))" leaves the single piece "var(--x" and is refused.
  const std::size_t abre = t.find('(', i);
  const std::size_t cierra = t.find(')', abre);
  if (cierra == std::string_view::npos) return i + 1;
  std::string_view args = t.substr(abre + 1, cierra - abre - 1);
  std::optional<std::string> alfa;
  bool barra = false;
  // In "rgb(1 2 3 / 50%)" the alpha is "50%" and the channels are what stands before the slash.
  if (const std::size_t b = args.find('/'); b != std::string_view::npos) {
    barra = true;
    alfa = std::string(base::recortar_espacios(args.substr(b + 1)));
    args = args.substr(0, b);
  }
  const std::vector<std::string_view> p = piezas(args);
  // Without a slash a fourth piece is the alpha, as in "rgba(1, 2, 3, 0.5)". With one, exactly
  // three channels are required.
  if (p.size() == 4 && !barra)
    alfa = std::string(p[3]);
  else if (p.size() != 3)
    return i + 1;
  Token k;
  const auto r = canal(p[0]), g = canal(p[1]), b = canal(p[2]);
  // A refused form resumes one byte further on, not after the ")", so a colour inside the
  // parentheses is still found.
  if (!r || !g || !b) return i + 1;
  k.rgb = {*r, *g, *b};
  k.alfa = std::move(alfa);
  k.forma = Forma::Rgb;
  k.inicio = i;
  k.fin = cierra + 1;
  fuera.push_back(std::move(k));
  return cierra + 1;
}

bool empieza_rgb(std::string_view t, std::size_t i) {
  // The size is tested first because five bytes are compared. For "rgb(1" the first four decide;
  // "rgba(" needs all five.
  if (t.size() - i < 5) return false;
  const std::string cinco = minusculas_ascii(t.substr(i, 5));
  if (!cinco.starts_with("rgb(") && cinco != "rgba(") return false;
  if (i == 0) return true;
  // The name must start here: in "--my-rgb(" the "-" before it makes it part of a longer name.
  const char a = t[i - 1];
  return !(letra(a) || digito(a) || a == '-' || a == '_');
}

void tokens_en(std::string_view t, std::size_t desplazamiento, std::vector<Token>& fuera) {
  const std::size_t antes = fuera.size();
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    // "&#039;" is a character reference, and a "#" after a letter or digit is more likely the
    // fragment of an address, as in "page#add"; neither starts a colour.
    if (c == '#' && (i == 0 || !(t[i - 1] == '&' || digito(t[i - 1]) || letra(t[i - 1])))) {
      i = hex_en(t, i, fuera);
    } else if ((c == 'r' || c == 'R') && empieza_rgb(t, i)) {
      i = rgb_en(t, i, fuera);
    } else {
      ++i;  // the bytes of a character outside ASCII never start a token
    }
  }
  // Only the tokens added by this call are shifted. Those already in `fuera` come from earlier
  // spans and have their offsets in the whole text.
  for (std::size_t k = antes; k < fuera.size(); ++k) {
    fuera[k].inicio += desplazamiento;
    fuera[k].fin += desplazamiento;
  }
}

// Writes the new colour while keeping the token's alpha. Both alpha hex forms and the functional
// one need `alfa` where it is read, which hex_en sets for four and eight digits.
std::string reemplazo(const Token& k, Color a) {
  const std::string h = a.texto();
  switch (k.forma) {
    case Forma::Hex3:
    case Forma::Hex6:
      return h;
    case Forma::Hex4:
      // The new colour may not fit one digit per channel, so the form grows to eight: "#f808"
      // changed to #112233 becomes "#11223388".
      return h + *k.alfa + *k.alfa;
    case Forma::Hex8:
      return h + *k.alfa;
    case Forma::Rgb:
      break;
  }
  std::string canales = std::to_string(a.r) + ", " + std::to_string(a.g) + ", " + std::to_string(a.b);
  // The functional form is normalised to commas: "rgb(1 2 3 / 50%)" comes out as "rgba(r, g, b,
  // 50%)" with the new channels.
  return k.alfa ? "rgba(" + canales + ", " + *k.alfa + ")" : "rgb(" + canales + ")";
}

}  // namespace

std::string Color::texto() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "#";
  for (std::uint8_t v : {r, g, b}) {
    // High half first: 171 is 10 * 16 + 11, written "ab".
    s += kHex[v >> 4];
    s += kHex[v & 15];
  }
  return s;
}

void to_json(nlohmann::json& j, const Muestra& m) {
  j = {{"color", m.color}, {"count", m.count}, {"files", m.files}};  // the keys' order is their byte order
}

// Returns the byte ranges of a page that hold CSS: the contents of `style` elements and the quoted
// values of `style` attributes. Offsets are found in a lower-cased copy and used on the page, so
// both must have the same length.
std::vector<Tramo> tramos_css(std::string_view pagina) {
  const std::string t = minusculas_ascii(pagina);
  constexpr auto npos = std::string::npos;
  std::vector<Tramo> r;
  for (std::size_t p = 0;;) {
    const std::size_t s = t.find("<style", p);
    if (s == npos) break;
    const std::size_t gt = t.find('>', s);
    if (gt == npos) break;
    const std::size_t fin = t.find("</style", gt + 1);
    if (fin == npos) break;
    r.emplace_back(gt + 1, fin);
    p = fin;
  }
  for (std::size_t p = 0;;) {
    const std::size_t s = t.find("style=", p);
    if (s == npos) break;
    const std::size_t q = s + 6;
    if (q == t.size()) break;
    // White space before the name leaves out "data-style=", and only quoted values count. When
    // either test fails the search goes on after the "=".
    const bool cuenta =
        (s == 0 || t[s - 1] == ' ' || t[s - 1] == '\t' || t[s - 1] == '\n' || t[s - 1] == '\f' || t[s - 1] == '\r') &&
        (t[q] == '"' || t[q] == '\'');
    if (!cuenta) {
      p = q;
      continue;
    }
    // The end is the same kind of quote that opened the value, so the other kind may appear inside
    // it.
    const std::size_t cierre = t.find(t[q], q + 1);
    if (cierre == npos) break;
    r.emplace_back(q + 1, cierre);
    p = cierre;
  }
  // The two passes each run over the whole page, so their ranges are interleaved only now.
  // reemplazar copies from front to back and needs this order.
  std::sort(r.begin(), r.end());
  return r;
}

std::vector<Token> tokens(std::string_view css) {
  std::vector<Token> r;
  tokens_en(css, 0, r);
  return r;
}

std::vector<Token> tokens_de(std::string_view ruta, std::string_view texto) {
  if (ruta.ends_with(".css")) return tokens(texto);
  std::vector<Token> r;
  // Each range is passed with its own start, so the tokens' offsets refer to the whole text, as
  // they do for a stylesheet.
  for (const auto& [a, b] : tramos_css(texto)) tokens_en(texto.substr(a, b - a), a, r);
  return r;
}

// Out-of-range values are clamped before scaling: "300" gives 255, "-5" gives 0, "20%" gives 20 *
// 2.55 = 51 and "120%" counts as 100%, so 255. Text that is no plain number gives nothing.
std::optional<std::uint8_t> canal(std::string_view texto) {
  texto = base::recortar_espacios(texto);
  double tope = 255, escala = 1;
  if (texto.ends_with('%')) {
    texto = base::recortar_espacios(texto.substr(0, texto.size() - 1));
    tope = 100;
    escala = 2.55;
  }
  const auto n = numero(texto);
  if (!n) return std::nullopt;
  const double v = std::round(std::min(std::max(*n, 0.0), tope) * escala);
  return static_cast<std::uint8_t>(std::min(std::max(v, 0.0), 255.0));
}

// Stricter than hex_en: the whole text must be the colour, and the forms with alpha are refused.
std::optional<Color> leer_hex(std::string_view texto) {
  if (texto.empty() || texto[0] != '#') return std::nullopt;
  const std::string_view d = texto.substr(1);
  if ((d.size() != 3 && d.size() != 6) || !std::all_of(d.begin(), d.end(), [](char c) { return valor_hex(c) >= 0; }))
    return std::nullopt;
  if (d.size() == 3) return Color{par(d[0], d[0]), par(d[1], d[1]), par(d[2], d[2])};
  return Color{par(d[0], d[1]), par(d[2], d[3]), par(d[4], d[5])};
}

bool es_de_estilo(std::string_view ruta) {
  return ruta.ends_with(".css") || ruta.ends_with(".html") || ruta.ends_with(".htm");
}

std::vector<Muestra> paleta(const fs::path& raiz) {
  std::vector<Entrada> lista;
  caminar(raiz, "", lista);
  // For each colour, first its occurrences and then the files it is in. Twice in one file and once
  // in another gives 3 and 2.
  std::map<Color, std::pair<std::size_t, std::size_t>> cuentas;
  for (const auto& [ruta, camino] : lista) {
    if (!es_de_estilo(ruta)) continue;
    const auto texto = leer_utf8(camino);
    if (!texto) continue;
    std::set<Color> vistos;
    for (const Token& k : tokens_de(ruta, *texto)) {
      auto& [count, files] = cuentas[k.rgb];
      ++count;
      if (vistos.insert(k.rgb).second) ++files;
    }
  }
  std::vector<Muestra> r;
  r.reserve(cuentas.size());
  for (const auto& [c, n] : cuentas) r.push_back({c.texto(), n.first, n.second});
  // The map gives text order; a stable sort by count keeps it among equals.
  std::stable_sort(r.begin(), r.end(), [](const Muestra& a, const Muestra& b) { return a.count > b.count; });
  return r;
}

// Returns the new text and how many tokens were changed. `hecho` is the end of what has been
// copied from the old text, so everything between matches passes through byte for byte.
std::pair<std::string, std::size_t> reemplazar(std::string_view ruta, std::string_view texto, Color de, Color a) {
  std::string r;
  r.reserve(texto.size());
  std::size_t hecho = 0, n = 0;
  for (const Token& k : tokens_de(ruta, texto)) {
    // Ranges can overlap, as when a `style` element contains text that looks like a `style`
    // attribute. The same token then comes twice, and the second starts before `hecho`.
    if (k.rgb != de || k.inicio < hecho) continue;
    r.append(texto.substr(hecho, k.inicio - hecho));
    r += reemplazo(k, a);
    hecho = k.fin;
    ++n;
  }
  r.append(texto.substr(hecho));
  return {std::move(r), n};
}

base::Resultado<Cambiado, ErrorES> cambiar_color(const fs::path& raiz, Color de, Color a,
                                                 const AntesDeEscribir& antes) {
  Cambiado c;
  // Without this, equal colours would still be rewritten in another form, "#fff" as "#ffffff".
  if (de == a) return c;
  for (const auto& [ruta, camino] : archivos(raiz, std::nullopt)) {
    if (!es_de_estilo(ruta)) continue;
    const auto texto = leer_utf8(camino);
    if (!texto) continue;
    auto [nuevo, n] = reemplazar(ruta, *texto, de, a);
    if (n == 0 || nuevo == *texto) continue;
    // The text just read goes along as the old contents for `antes`. A failure ends the change
    // here, and files rewritten before it stay rewritten.
    if (auto r = reescribir(raiz, camino, ruta, *texto, nuevo, antes); !r) return base::fallo(std::move(r).error());
    c.rutas.push_back(ruta);
    c.reemplazos += n;
  }
  return c;
}

}  // namespace pelmo_espejo::paleta
