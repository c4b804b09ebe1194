// A recursive-descent reader of the Fluent 1.0 grammar. It follows the reference parser's
// recovery: an entry that breaks anywhere becomes junk up to the next line that starts
// with "#", "-" or a letter, and the rest of the resource is read normally.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "fluent/sintaxis.hpp"

namespace lokia_localize::fluent {
namespace {

// Returned by en() past the last byte. It lies outside 0 to 255, so no source byte can be taken
// for it, and the character tests below answer false for it.
constexpr int FIN = -1;
// Placeables nest by recursion; outside input must not exhaust the stack.
constexpr int PROFUNDIDAD_MAXIMA = 64;

struct ErrorLectura {
  std::size_t posicion;
  std::string descripcion;
};

bool es_letra(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito(int c) { return c >= '0' && c <= '9'; }
bool es_hex(int c) { return es_digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Appends one code point as UTF-8. A surrogate or a value above 0x10FFFF, which an escape can
// spell but UTF-8 cannot carry, becomes U+FFFD first. Two-byte example: 0xE9 gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void agregar_utf8(std::string& s, std::uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string mostrar(int c) {
  if (c == FIN) return "el final";
  if (c == '\n') return "el fin de línea";
  return "'" + std::string(1, static_cast<char>(c)) + "'";
}

// A pattern's pieces before dedenting: text, the blank lines and indentation that open a
// continuation line, or a placeable.
struct Pieza {
  enum Clase { Texto, Sangria, Placeable } clase;
  std::string texto;
  std::unique_ptr<Expresion> placeable;
};

// Reads its own copy of the source with a single cursor, i_; recurso() is for one run, since
// nothing puts the cursor back at the start. The `tras_…` methods only look ahead: they take and
// return offsets, and the caller assigns the result to i_ once it decides to consume. Errors leave
// by the exception in fallar(), which recurso() catches.
class Lector {
 public:
  explicit Lector(std::string fuente) : s_(std::move(fuente)) {}

  Recurso recurso() {
    Recurso r;
    saltar_bloque_blanco();
    while (actual() != FIN) {
      const std::size_t inicio = i_;
      try {
        entrada(r);
        esperar_fin_de_linea();
      } catch (const ErrorLectura& e) {
        // The throw skipped the decrements in placeable(); without this reset, later entries would
        // start with part of the nesting limit used up.
        profundidad_ = 0;
        // Recovery may resume before the point of failure, at the start of the same line. Taking
        // the smaller offset keeps the offsets rising from one error to the next, so linea() need
        // not recount from the top.
        const std::size_t donde = std::min(e.posicion, saltar_a_proxima_entrada(inicio));
        r.errores.push_back("línea " + std::to_string(linea(donde)) + ": " + e.descripcion);
      }
      saltar_bloque_blanco();
    }
    return r;
  }

 private:
  std::string s_;
  std::size_t i_ = 0;
  int profundidad_ = 0;
  std::size_t contadas_hasta_ = 0;
  std::size_t lineas_contadas_ = 1;

  // The unsigned char step keeps a 0xFF byte at 255; as a signed char it would equal FIN and end
  // the reading early. Offsets past the end are allowed, so a look-ahead such as en(i_ + 1) needs
  // no bound check.
  int en(std::size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : FIN; }
  int actual() const { return en(i_); }

  // Errors come in source order, so counting resumes where the last one stopped.
  std::size_t linea(std::size_t pos) {
    pos = std::min(pos, s_.size());
    if (pos < contadas_hasta_) contadas_hasta_ = 0, lineas_contadas_ = 1;
    lineas_contadas_ += static_cast<std::size_t>(std::count(s_.begin() + contadas_hasta_, s_.begin() + pos, '\n'));
    contadas_hasta_ = pos;
    return lineas_contadas_;
  }

  [[noreturn]] void fallar(std::string descripcion) const { throw ErrorLectura{i_, std::move(descripcion)}; }

  void esperar(char c) {
    if (actual() != static_cast<unsigned char>(c))
      fallar("se esperaba '" + std::string(1, c) + "' y vino " + mostrar(actual()));
    ++i_;
  }

  void esperar_fin_de_linea() {
    if (actual() == FIN) return;
    if (actual() != '\n') fallar("se esperaba el fin de línea y vino " + mostrar(actual()));
    ++i_;
  }

  std::size_t tras_espacios(std::size_t k) const {
    while (en(k) == ' ') ++k;
    return k;
  }
  std::size_t tras_blancos(std::size_t k) const {
    while (en(k) == ' ' || en(k) == '\n') ++k;
    return k;
  }

  // From `k`, past whole blank lines; returns the start of the first line that is not
  // blank (or the end) and adds one "\n" per line end crossed to `blancos`.
  std::size_t tras_bloque_blanco(std::size_t k, std::string* blancos) const {
    for (;;) {
      const std::size_t fin = tras_espacios(k);
      if (en(fin) == '\n') {
        if (blancos) *blancos += '\n';
        k = fin + 1;
        continue;
      }
      // A last line of spaces alone counts as blank and gives the end. Otherwise the result is the
      // line's start, before its indentation, which patron() has yet to measure.
      return en(fin) == FIN ? fin : k;
    }
  }
  void saltar_bloque_blanco() { i_ = tras_bloque_blanco(i_, nullptr); }

  // A line that continues a pattern: indented and not opening a variant, an attribute or a
  // closing brace, or a placeable at any indentation.
  bool es_continuacion(std::size_t inicio_linea) const {
    const std::size_t k = tras_espacios(inicio_linea);
    const int c = en(k);
    if (c == '{') return true;
    if (k == inicio_linea || c == FIN) return false;
    return c != '}' && c != '.' && c != '[' && c != '*';
  }

  // Moves to the next line that can open an entry and returns its offset. The cursor may already
  // be inside that line: in "a = {\nfoo = x" the placeable takes `foo` for a message and fails at
  // the second '='. Stepping back to the last '\n' lets `foo` be read as an entry.
  std::size_t saltar_a_proxima_entrada(std::size_t inicio) {
    const std::size_t ultimo = i_ == 0 ? std::string::npos : s_.rfind('\n', std::min(i_, s_.size() - 1));
    // Only a line end past `inicio` will do; going back to an earlier one would bring up the same
    // broken entry again, without end.
    if (ultimo != std::string::npos && inicio < ultimo) i_ = ultimo;
    while (actual() != FIN) {
      if (actual() != '\n') {
        ++i_;
        continue;
      }
      ++i_;
      const int c = actual();
      if (es_letra(c) || c == '-' || c == '#') break;
    }
    return i_;
  }

  void entrada(Recurso& r) {
    const int c = actual();
    if (c == '#') return comentario();
    if (c == '-') {
      ++i_;
      r.entradas.push_back(mensaje_o_termino(true));
      return;
    }
    if (es_letra(c)) {
      r.entradas.push_back(mensaje_o_termino(false));
      return;
    }
    fallar("se esperaba el comienzo de un mensaje, un término o un comentario");
  }

  // Reads a run of comment lines of one level and keeps none of the text. `nivel` is the number of
  // '#' less one. The first line may take up to three, the following ones just nivel + 1, so a
  // line of another level ends the run and is read as a new comment.
  void comentario() {
    int nivel = -1;
    for (;;) {
      int n = 0;
      const int tope = nivel == -1 ? 3 : nivel + 1;
      while (actual() == '#' && n < tope) {
        ++i_;
        ++n;
      }
      if (nivel == -1) nivel = n - 1;
      if (actual() != '\n' && actual() != FIN) {
        esperar(' ');
        while (actual() != '\n' && actual() != FIN) ++i_;
      }
      if (actual() == '\n' && siguiente_es_comentario(nivel)) {
        ++i_;
        continue;
      }
      return;
    }
  }

  // Looks past the line end at i_. With nivel 1, "## b" passes, "# b" lacks a '#', and "### b" has
  // a third one where a space or line end must stand.
  bool siguiente_es_comentario(int nivel) const {
    std::size_t k = i_ + 1;
    for (int n = 0; n <= nivel; ++n, ++k)
      if (en(k) != '#') return false;
    return en(k) == ' ' || en(k) == '\n';
  }

  // A '-' belongs to the name, so "$n->" is read as the name "n-" and the '>' left over breaks the
  // entry; the arrow of a selection needs a blank before it.
  std::string identificador() {
    if (!es_letra(actual())) fallar("se esperaba un identificador y vino " + mostrar(actual()));
    const std::size_t inicio = i_;
    while (es_letra(actual()) || es_digito(actual()) || actual() == '_' || actual() == '-') ++i_;
    return s_.substr(inicio, i_ - inicio);
  }

  // The caller has already taken a term's '-'. The checks wait until the attributes are read,
  // because a message may have attributes alone, while a term needs a value even when it has
  // attributes.
  Entrada mensaje_o_termino(bool termino) {
    Entrada e;
    e.termino = termino;
    e.id = identificador();
    i_ = tras_espacios(i_);
    esperar('=');
    e.valor = quizas_patron();
    atributos(e);
    if (termino && !e.valor) fallar("el término '-" + e.id + "' no tiene valor");
    if (!e.valor && e.atributos.empty()) fallar("el mensaje '" + e.id + "' no tiene valor ni atributos");
    return e;
  }

  void atributos(Entrada& e) {
    for (;;) {
      // The look-ahead is adopted only if it meets a '.'. Otherwise the cursor stays on the line
      // end that recurso() still has to take.
      const std::size_t k = tras_blancos(i_);
      if (en(k) != '.') return;
      i_ = k + 1;
      std::string nombre = identificador();
      i_ = tras_espacios(i_);
      esperar('=');
      auto valor = quizas_patron();
      if (!valor) fallar("el atributo '" + nombre + "' no tiene valor");
      e.atributos.emplace_back(std::move(nombre), std::move(*valor));
    }
  }

  // The pattern starts on this line, on a later one, or is absent. When absent the cursor does not
  // move, so the caller still sees the line end. For a later line it is set to the line's start,
  // not to its first character, so that patron(true) can measure the indentation.
  std::optional<Patron> quizas_patron() {
    const std::size_t k = tras_espacios(i_);
    if (en(k) != '\n' && en(k) != FIN) {
      i_ = k;
      return patron(false);
    }
    const std::size_t linea = tras_bloque_blanco(k, nullptr);
    if (en(linea) != FIN && es_continuacion(linea)) {
      i_ = linea;
      return patron(true);
    }
    return std::nullopt;
  }

  // Collects pieces together with the smallest indentation, then hands both to desangrar(). A
  // pattern that begins right after its '=' or ']' has no indentation on that first line, so only
  // its continuation lines count. The cursor ends on the '\n' after the last line, not past it.
  Patron patron(bool en_bloque) {
    std::vector<Pieza> piezas;
    std::size_t sangria_comun = SIZE_MAX;
    if (en_bloque) {
      const std::size_t k = tras_espacios(i_);
      piezas.push_back({Pieza::Sangria, s_.substr(i_, k - i_), nullptr});
      sangria_comun = k - i_;
      i_ = k;
    }
    for (;;) {
      const int c = actual();
      if (c == FIN) break;
      if (c == '\n') {
        // Blank lines between two lines of text survive as line ends. Those after the last line
        // are dropped, because the loop breaks before they are added.
        std::string blancos;
        const std::size_t linea = tras_bloque_blanco(i_, &blancos);
        if (en(linea) == FIN || !es_continuacion(linea)) break;
        const std::size_t k = tras_espacios(linea);
        sangria_comun = std::min(sangria_comun, k - linea);
        piezas.push_back({Pieza::Sangria, blancos + s_.substr(linea, k - linea), nullptr});
        i_ = k;
        continue;
      }
      if (c == '{') {
        piezas.push_back({Pieza::Placeable, {}, std::make_unique<Expresion>(placeable())});
        continue;
      }
      // This also catches a selection closed on a variant's own line: "*[other] x }" fails, so the
      // closing brace has to stand on a later line.
      if (c == '}') fallar("'}' sin abrir");
      const std::size_t inicio = i_;
      while (actual() != FIN && actual() != '\n' && actual() != '{' && actual() != '}') ++i_;
      piezas.push_back({Pieza::Texto, s_.substr(inicio, i_ - inicio), nullptr});
    }
    return desangrar(std::move(piezas), sangria_comun);
  }

  // Cuts the common indentation and joins neighbouring text, so two text elements never stand side
  // by side. In a block with lines indented by 4 and 6 spaces the common part is 4: the first
  // indentation vanishes, and the second piece, "\n" and 6 spaces, becomes "\n" and 2.
  static Patron desangrar(std::vector<Pieza> piezas, std::size_t sangria_comun) {
    Patron p;
    for (Pieza& pieza : piezas) {
      if (pieza.clase == Pieza::Placeable) {
        p.elementos.push_back({{}, std::move(pieza.placeable)});
        continue;
      }
      if (pieza.clase == Pieza::Sangria) {
        // The indentation is at the end of the piece, behind the line ends, so shortening it from
        // the back spares them.
        pieza.texto.resize(pieza.texto.size() - std::min(sangria_comun, pieza.texto.size()));
        if (pieza.texto.empty()) continue;
      }
      if (!p.elementos.empty() && !p.elementos.back().placeable)
        p.elementos.back().texto += pieza.texto;
      else
        p.elementos.push_back({std::move(pieza.texto), nullptr});
    }
    // Only a text element in last place is trimmed; blanks in front of a final placeable stay.
    if (!p.elementos.empty() && !p.elementos.back().placeable) {
      std::string& t = p.elementos.back().texto;
      const std::size_t fin = t.find_last_not_of(" \n");
      t.resize(fin == std::string::npos ? 0 : fin + 1);
      if (t.empty()) p.elementos.pop_back();
    }
    return p;
  }

  Expresion placeable() {
    esperar('{');
    if (++profundidad_ > PROFUNDIDAD_MAXIMA) fallar("demasiados placeables anidados");
    i_ = tras_blancos(i_);
    Expresion e = expresion();
    esperar('}');
    --profundidad_;
    return e;
  }

  // The selector is read before it is known to be one; the "->" after it decides. Without the
  // arrow the expression stands as it is, except that a term's attribute is then refused.
  Expresion expresion() {
    Expresion selector = expresion_en_linea();
    i_ = tras_blancos(i_);
    if (actual() != '-' || en(i_ + 1) != '>') {
      if (selector.tipo == Tipo::Termino && selector.atributo)
        fallar("los atributos de un término solo sirven como selector");
      return selector;
    }
    // fallar() does not return, so no case runs into the next. Literals, variables and functions
    // reach `default` and are accepted.
    switch (selector.tipo) {
      case Tipo::Mensaje: fallar("un mensaje no sirve como selector");
      case Tipo::Termino:
        if (!selector.atributo) fallar("un término sin atributo no sirve como selector");
        break;
      case Tipo::Placeable: fallar("un placeable no sirve como selector");
      default: break;
    }
    i_ += 2;
    i_ = tras_espacios(i_);
    esperar_fin_de_linea();
    Expresion sel;
    sel.tipo = Tipo::Seleccion;
    sel.interior = std::make_unique<Expresion>(std::move(selector));
    variantes(sel);
    return sel;
  }

  bool comienza_variante() const {
    std::size_t k = i_;
    if (en(k) == '*') ++k;
    return en(k) == '[' && en(k + 1) != '[';
  }

  // A variant's pattern ends at the next "[" or "*" line because es_continuacion() refuses those.
  // `defecto` is the index the variant gets when it is appended further down: for [one] followed
  // by *[other] it is 1. Exactly one default is required.
  void variantes(Expresion& sel) {
    bool con_defecto = false;
    i_ = tras_blancos(i_);
    while (comienza_variante()) {
      const bool defecto = actual() == '*';
      if (defecto) {
        if (con_defecto) fallar("más de una variante por defecto");
        con_defecto = true;
        sel.defecto = sel.variantes.size();
        ++i_;
      }
      esperar('[');
      i_ = tras_blancos(i_);
      Variante v;
      if (comienza_numero()) {
        Expresion n = numero();
        v.numerica = true;
        v.clave = std::move(n.nombre);
        v.numero = n.numero;
      } else {
        v.clave = identificador();
      }
      i_ = tras_blancos(i_);
      esperar(']');
      auto valor = quizas_patron();
      if (!valor) fallar("la variante [" + v.clave + "] no tiene valor");
      v.valor = std::move(*valor);
      sel.variantes.push_back(std::move(v));
      esperar_fin_de_linea();
      i_ = tras_blancos(i_);
    }
    if (sel.variantes.empty()) fallar("una selección necesita variantes");
    if (!con_defecto) fallar("una selección necesita una variante por defecto '*'");
  }

  // Tells "-5" from "-term": a '-' is a sign only when a digit follows. That is why
  // expresion_en_linea() asks this before it tries a term.
  bool comienza_numero() const { return actual() == '-' ? es_digito(en(i_ + 1)) : es_digito(actual()); }

  std::string digitos() {
    const std::size_t inicio = i_;
    while (es_digito(actual())) ++i_;
    if (i_ == inicio) fallar("se esperaba un dígito y vino " + mostrar(actual()));
    return s_.substr(inicio, i_ - inicio);
  }

  // The text as written is kept beside the value: "1.50" gives 1.5 and 2 decimals, and the double
  // alone would lose the trailing zero. A point needs a digit after it, so "1." fails in
  // digitos().
  Expresion numero() {
    Expresion e;
    e.tipo = Tipo::Numero;
    if (actual() == '-') {
      ++i_;
      e.nombre = "-";
    }
    e.nombre += digitos();
    if (actual() == '.') {
      ++i_;
      std::string fraccion = digitos();
      e.decimales = static_cast<int>(fraccion.size());
      e.nombre += "." + fraccion;
    }
    std::from_chars(e.nombre.data(), e.nombre.data() + e.nombre.size(), e.numero);
    return e;
  }

  // Braces have no meaning in here, so {"{"} puts a literal brace into a pattern. Unescaped bytes
  // are copied one at a time, which leaves multi-byte characters whole.
  Expresion texto_literal() {
    esperar('"');
    Expresion e;
    e.tipo = Tipo::Texto;
    for (;;) {
      const int c = actual();
      if (c == '"') break;
      if (c == '\n' || c == FIN) fallar("texto entre comillas sin cerrar");
      ++i_;
      if (c != '\\') {
        e.nombre += static_cast<char>(c);
        continue;
      }
      const int escapado = actual();
      if (escapado == '\\' || escapado == '"') {
        e.nombre += static_cast<char>(escapado);
        ++i_;
      } else if (escapado == 'u' || escapado == 'U') {
        ++i_;
        const int cifras = escapado == 'u' ? 4 : 6;
        std::uint32_t cp = 0;
        for (int n = 0; n < cifras; ++n) {
          if (!es_hex(actual())) fallar("secuencia de escape Unicode incompleta");
          const int h = actual();
          // The OR with 0x20 lowers 'A' to 'F', so one formula serves both cases: 'F' gives 102 -
          // 97 + 10 = 15. Six digits reach 0xFFFFFF at most, which fits; agregar_utf8() deals with
          // values out of range.
          cp = cp * 16 + static_cast<std::uint32_t>(es_digito(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          ++i_;
        }
        agregar_utf8(e.nombre, cp);
      } else {
        fallar("secuencia de escape desconocida \\" + (escapado == FIN ? std::string() : std::string(1, static_cast<char>(escapado))));
      }
    }
    ++i_;
    return e;
  }

  Expresion expresion_en_linea() {
    const int c = actual();
    if (c == '{') {
      Expresion e;
      e.tipo = Tipo::Placeable;
      e.interior = std::make_unique<Expresion>(placeable());
      return e;
    }
    if (comienza_numero()) return numero();
    if (c == '"') return texto_literal();
    Expresion e;
    if (c == '$') {
      ++i_;
      e.tipo = Tipo::Variable;
      e.nombre = identificador();
      return e;
    }
    if (c == '-') {
      ++i_;
      e.tipo = Tipo::Termino;
      e.nombre = identificador();
      if (actual() == '.') {
        ++i_;
        e.atributo = identificador();
      }
      const std::size_t k = tras_blancos(i_);
      if (en(k) == '(') {
        i_ = k;
        argumentos(e);
      }
      return e;
    }
    if (!es_letra(c)) fallar("se esperaba una expresión y vino " + mostrar(c));
    e.nombre = identificador();
    // Blanks may stand before a '(' but not before the '.' of an attribute, so this look-ahead is
    // dropped when no '(' follows.
    const std::size_t k = tras_blancos(i_);
    if (en(k) == '(') {
      const bool mayusculas = std::all_of(e.nombre.begin(), e.nombre.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || es_digito(ch) || ch == '_' || ch == '-';
      });
      if (!mayusculas) fallar("el nombre de función '" + e.nombre + "' debe ir en mayúsculas");
      e.tipo = Tipo::Funcion;
      i_ = k;
      argumentos(e);
      return e;
    }
    e.tipo = Tipo::Mensaje;
    if (actual() == '.') {
      ++i_;
      e.atributo = identificador();
    }
    return e;
  }

  // An argument's name is first read as a message reference, since only the ':' after it shows
  // what it is. In FUNC($n, a: 2), `$n` goes to `posicionales` and `a` with 2 to `nombrados`. A
  // comma right before the ')' is accepted, because the loop test then meets the ')'.
  void argumentos(Expresion& llamada) {
    esperar('(');
    i_ = tras_blancos(i_);
    while (actual() != ')') {
      Expresion arg = expresion_en_linea();
      i_ = tras_blancos(i_);
      if (actual() == ':') {
        if (arg.tipo != Tipo::Mensaje || arg.atributo) fallar("el nombre de un argumento debe ser un identificador");
        ++i_;
        i_ = tras_blancos(i_);
        Expresion valor;
        if (comienza_numero())
          valor = numero();
        else if (actual() == '"')
          valor = texto_literal();
        else
          fallar("el valor de un argumento con nombre debe ser un literal");
        for (const auto& [nombre, _] : llamada.nombrados)
          if (nombre == arg.nombre) fallar("argumento con nombre repetido '" + arg.nombre + "'");
        llamada.nombrados.emplace_back(std::move(arg.nombre), std::move(valor));
      } else {
        if (!llamada.nombrados.empty()) fallar("un argumento posicional tras uno con nombre");
        llamada.posicionales.push_back(std::move(arg));
      }
      i_ = tras_blancos(i_);
      if (actual() != ',') break;
      ++i_;
      i_ = tras_blancos(i_);
    }
    esperar(')');
  }
};

// Lets the reader test for '\n' alone. A '\r' without a '\n' after it stays, and line numbers do
// not change, as no '\n' is removed.
std::string normalizar_fines_de_linea(std::string_view fuente) {
  std::string s;
  s.reserve(fuente.size());
  for (std::size_t k = 0; k < fuente.size(); ++k) {
    if (fuente[k] == '\r' && k + 1 < fuente.size() && fuente[k + 1] == '\n') continue;
    s += fuente[k];
  }
  return s;
}

}  // namespace

Recurso analizar(std::string_view fuente) { return Lector(normalizar_fines_de_linea(fuente)).recurso(); }

}  // namespace lokia_localize::fluent
