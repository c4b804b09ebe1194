/*
 * Follows the open elements of an HTML text with a stack of names, and writes an end tag for the
 * top one before a start tag that would pass the limit. The main loop goes from one "<" to the
 * next and drops the elements a start tag implicitly ends before comparing the depth. Output is
 * built only on demand: salida holds the text up to the last insertion and copiado marks where the
 * uncopied rest begins. Tag names are lower-cased as they are read, because the tables and the
 * stack compare exact bytes.
 */
#include "profundidad.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace foreign_html {

namespace {

bool en(std::string_view nombre, std::initializer_list<std::string_view> lista) {
  return std::find(lista.begin(), lista.end(), nombre) != lista.end();
}

bool vacio(std::string_view n) {
  return en(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input", "keygen",
                "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose content is text up to their own end tag.
bool texto_crudo(std::string_view n) {
  return en(n, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

bool cierra_p(std::string_view n) {
  return en(n, {"address",  "article",    "aside",  "blockquote", "center", "details", "dialog", "dir",    "div", "dl",
                "fieldset", "figcaption", "figure", "footer",     "form",   "h1",      "h2",     "h3",     "h4",  "h5",
                "h6",       "header",     "hgroup", "hr",         "main",   "menu",    "nav",    "ol",     "p",   "pre",
                "section",  "summary",    "table",  "ul",         "li",     "dd",      "dt",     "listing"});
}

bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Where "</NAME" (any case) first stands from `desde` on; the end of the text when nowhere.
std::size_t fin_de_texto_crudo(std::string_view t, std::size_t desde, std::string_view nombre) {
  for (std::size_t i = t.find("</", desde); i != std::string_view::npos; i = t.find("</", i + 2)) {
    // Later matches would have even less room for the name, so the search can end here.
    if (i + 2 + nombre.size() > t.size()) break;
    bool igual = true;
    // Only the text is lower-cased; the name must already be in lower case.
    for (std::size_t k = 0; k < nombre.size() && igual; ++k) igual = minuscula(t[i + 2 + k]) == nombre[k];
    if (igual) return i;
  }
  return t.size();
}

// A stack of names plus a count of each, so asking whether a name is open costs a lookup instead
// of a walk. The two must change together, which is why pushes and pops go through poner() and
// quitar(). Reading or popping the top needs a stack that is not empty; cima_es() checks that
// itself.
class Pila {
 public:
  std::size_t size() const { return nombres_.size(); }
  const std::string& cima() const { return nombres_.back(); }
  bool cima_es(std::initializer_list<std::string_view> lista) const {
    return !nombres_.empty() && en(nombres_.back(), lista);
  }
  bool tiene(const std::string& n) const {
    const auto c = cuantos_.find(n);
    return c != cuantos_.end() && c->second > 0;
  }
  void poner(std::string n) {
    // Counted first, since the next line moves the name away.
    ++cuantos_[n];
    nombres_.push_back(std::move(n));
  }
  void quitar() {
    --cuantos_[nombres_.back()];
    nombres_.pop_back();
  }
  // Every element down to the innermost `n`, when one is open: each is popped once, so a run
  // of end tags costs no more than the start tags that opened them.
  void cerrar(const std::string& n) {
    // An end tag that matches nothing open is ignored. The check also guarantees that the loop
    // below meets `n` before the stack runs out: with div, b, i open, closing b pops i, then b.
    if (!tiene(n)) return;
    while (nombres_.back() != n) quitar();
    quitar();
  }

 private:
  std::vector<std::string> nombres_;
  std::unordered_map<std::string, std::size_t> cuantos_;
};

// The ends a start tag implies before it opens.
void cierres_implicitos(Pila& pila, std::string_view n) {
  // Each test sees only the top of the stack, so with p and b open a div closes nothing. The order
  // matters: in "<li><p>x<li>" the p has to go first for the li under it to become the top.
  if (cierra_p(n) && pila.cima_es({"p"})) pila.quitar();
  if (n == "li" && pila.cima_es({"li"})) pila.quitar();
  if ((n == "dd" || n == "dt") && pila.cima_es({"dd", "dt"})) pila.quitar();
  if ((n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') &&
      pila.cima_es({"h1", "h2", "h3", "h4", "h5", "h6"}))
    pila.quitar();
  if ((n == "option" || n == "optgroup") && pila.cima_es({"option"})) pila.quitar();
  if (n == "optgroup" && pila.cima_es({"optgroup"})) pila.quitar();
  const bool fila = n == "tr" || n == "tbody" || n == "thead" || n == "tfoot";
  // Cells go before rows and rows before sections. With table, tbody, tr, td open, a new tbody
  // pops three and leaves table, while a new tr pops two and leaves tbody.
  if ((n == "td" || n == "th" || fila) && pila.cima_es({"td", "th"})) pila.quitar();
  if (fila && pila.cima_es({"tr"})) pila.quitar();
  if (n != "tr" && fila && pila.cima_es({"tbody", "thead", "tfoot"})) pila.quitar();
}

}  // namespace

std::string acotar_profundidad(std::string fuente, std::size_t maxima) {
  // No text with fewer tags than the depth can pass it: most pages stop here.
  if (static_cast<std::size_t>(std::count(fuente.begin(), fuente.end(), '<')) <= maxima) return fuente;
  const std::string_view t = fuente;
  Pila pila;
  std::string salida;
  std::size_t copiado = 0;
  for (std::size_t i = t.find('<'); i != std::string_view::npos && i < t.size(); i = t.find('<', i)) {
    if (t.substr(i, 4) == "<!--") {
      // Tags inside a comment do not count; an unclosed comment takes the rest of the text.
      const auto f = t.find("-->", i + 4);
      i = f == std::string_view::npos ? t.size() : f + 3;
      continue;
    }
    const bool es_fin = i + 1 < t.size() && t[i + 1] == '/';
    std::size_t k = i + 1 + (es_fin ? 1 : 0);
    // Doctypes and other markup declarations open nothing and are skipped up to their ">".
    if (k < t.size() && (t[k] == '!' || t[k] == '?')) {
      const auto f = t.find('>', k);
      i = f == std::string_view::npos ? t.size() : f + 1;
      continue;
    }
    // A "<" with no letter after it, as in "a < b", is plain text, so only that character is
    // passed.
    if (k >= t.size() || !((t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z'))) {
      ++i;
      continue;
    }
    std::string nombre;
    for (; k < t.size() && !blanco(t[k]) && t[k] != '/' && t[k] != '>'; ++k) nombre += minuscula(t[k]);
    // The attributes: a quote opens a value only after "=".
    bool tras_igual = false;
    for (; k < t.size() && t[k] != '>'; ++k) {
      const char c = t[k];
      // A quoted value is jumped whole, so the ">" in title="a>b" does not end the tag. When the
      // quote never closes, k lands on the last character and the loop ends at the end of the
      // text.
      if ((c == '"' || c == '\'') && tras_igual) {
        const auto f = t.find(c, k + 1);
        k = f == std::string_view::npos ? t.size() - 1 : f;
        tras_igual = false;
      } else if (c == '=') {
        tras_igual = true;
      } else if (!blanco(c)) {
        tras_igual = false;
      }
    }
    // Just past the ">", or the end of the text when the tag is cut short.
    const std::size_t fin = std::min(k + 1, t.size());
    const bool autocerrado = k < t.size() && k > i && t[k - 1] == '/';
    if (es_fin) {
      pila.cerrar(nombre);
      i = fin;
      continue;
    }
    if (nombre == "plaintext") break;  // the rest is text
    cierres_implicitos(pila, nombre);
    if (texto_crudo(nombre)) {
      i = fin_de_texto_crudo(t, fin, nombre);
      continue;
    }
    // Inside `svg` and `math`, "/>" closes the element it ends.
    if (!vacio(nombre) && !(autocerrado && (pila.tiene("svg") || pila.tiene("math")))) {
      // With a limit of 2, "<div><div><div>x" becomes "<div><div></div><div>x": the third tag pops
      // one name and pushes its own, so the stack stays at 2. Void elements are never pushed and
      // so cause no insertion.
      if (pila.size() >= maxima) {
        salida.append(t.substr(copiado, i - copiado)).append("</").append(pila.cima()).append(">");
        copiado = i;
        pila.quitar();
      }
      pila.poner(std::move(nombre));
    }
    i = fin;
  }
  // Nothing was inserted, so the source goes back as it came.
  if (salida.empty()) return fuente;
  salida.append(t.substr(copiado));
  return salida;
}

}  // namespace foreign_html
