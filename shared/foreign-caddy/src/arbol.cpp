/*
 * Turns text into tokens, tokens into a tree, and the tree into a copy with its snippet imports
 * replaced. `leer` tokenizes everything first and then shares one Lector among `renglon`, `bloque`
 * and `directiva_de`, the last two calling each other for nested blocks. Its position only moves
 * forward, and words are moved out of the tokens as they are read, so a token list serves for one
 * pass. `expandir` is a separate step that leaves its input unchanged. The first error met is
 * passed straight up.
 */
#include "foreign_caddy/arbol.hpp"

#include "base/espacios.hpp"

namespace foreign_caddy::arbol {

namespace {

using Toks = std::vector<std::pair<Tok, std::size_t>>;

base::Fallo<ErrorCaddy> error(std::size_t linea, std::string mensaje) {
  return base::fallo(ErrorCaddy{linea, std::move(mensaje)});
}

// The word being built while tokenizing, with the two marks that decide how it ends.
struct Palabra {
  std::string texto;
  // Set by a quote as well as by a character, so that "" still gives an empty word.
  bool abierta = false;
  // Set once any part of the word was quoted, which keeps a quoted "{" an ordinary word.
  bool citada = false;

  void cerrar(Toks& toks, std::size_t linea) {
    // With no word pending nothing is added, so runs of blanks leave no tokens.
    if (!abierta) return;
    // A brace counts only when it is the whole word: `a{` stays a single word.
    if (!citada && texto == "{")
      toks.emplace_back(tok::Abre{}, linea);
    else if (!citada && texto == "}")
      toks.emplace_back(tok::Cierra{}, linea);
    else if (!citada && texto == "{}") {  // an empty block written without a space
      toks.emplace_back(tok::Abre{}, linea);
      toks.emplace_back(tok::Cierra{}, linea);
    }
    else
      toks.emplace_back(tok::Palabra{std::move(texto)}, linea);
    // A moved-from string has no specified content, so it is cleared before the next word.
    texto.clear();
    abierta = citada = false;
  }
};

std::string unir(const std::vector<std::string>& palabras) {
  std::string s;
  for (std::size_t i = 0; i < palabras.size(); ++i) s += (i == 0 ? "" : " ") + palabras[i];
  return s;
}

// Every word split at its commas, trimmed, empty pieces dropped.
std::vector<std::string> direcciones_de(const std::vector<std::string>& palabras) {
  // The words `a,` and `b,c` give the three addresses a, b and c.
  std::vector<std::string> out;
  for (const std::string& p : palabras) {
    std::string_view resto = p;
    for (;;) {
      const std::size_t coma = resto.find(',');
      const std::string_view pieza = base::recortar_espacios(resto.substr(0, coma));
      if (!pieza.empty()) out.emplace_back(pieza);
      if (coma == std::string_view::npos) break;
      resto.remove_prefix(coma + 1);
    }
  }
  return out;
}

bool es_snippet(const std::vector<std::string>& palabras) {
  if (palabras.size() != 1) return false;
  const std::string& p = palabras.front();
  // The size test comes first because front and back need a non-empty string. It also lets `leer`
  // cut one character from each end.
  return p.size() >= 2 && p.front() == '(' && p.back() == ')';
}

// `pos` must be below the size of `toks`; the callers test that first.
bool es_fin(const Toks& toks, std::size_t pos) { return std::holds_alternative<tok::Fin>(toks[pos].first); }

}  // namespace

std::string mensaje(const ErrorCaddy& e) { return "línea " + std::to_string(e.linea) + ": " + e.mensaje; }

base::Resultado<Toks, ErrorCaddy> tokens(std::string_view texto) {
  Toks toks;
  Palabra w;
  std::size_t linea = 1;
  std::size_t i = 0;
  const std::size_t n = texto.size();
  // A quoted or raw part from `i` (just past its opening mark); `crudo` takes no escapes.
  auto citado = [&](char cierre, bool crudo) -> base::Resultado<void, ErrorCaddy> {
    // An unclosed quote is reported at the line where it opened, so `linea` moves on only once the
    // closing mark is found.
    const std::size_t desde = linea;
    std::size_t saltos = 0;
    w.abierta = true;
    for (; i < n; ++i) {
      const char c = texto[i];
      // Only `\"` is an escape here; any other backslash is kept as it stands.
      if (!crudo && c == '\\' && i + 1 < n && texto[i + 1] == '"') {
        w.texto += '"';
        ++i;
      } else if (c == cierre) {
        ++i;
        // The closing mark doesn't end the word: `a"b c"d` becomes the single word `ab cd`.
        w.citada = true;
        linea += saltos;
        return {};
      } else {
        if (c == '\n') ++saltos;
        w.texto += c;
      }
    }
    return error(desde, crudo ? "comilla cruda sin cerrar" : "comilla sin cerrar");
  };
  while (i < n) {
    // The order of the branches matters: a `#` starts a comment only when no word is open, so
    // `a#b` is one word, and a backslash is ordinary unless a line break follows it.
    const char c = texto[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      w.cerrar(toks, linea);
      ++i;
    } else if (c == '\n') {
      // The word has to be closed before the Fin is added, or it would land on the next line.
      w.cerrar(toks, linea);
      toks.emplace_back(tok::Fin{}, linea);
      ++linea;
      ++i;
    } else if (c == '"' || c == '`') {
      ++i;
      if (auto r = citado(c, c == '`'); !r) return base::fallo(std::move(r).error());
    } else if (c == '#' && !w.abierta) {
      while (i < n && texto[i] != '\n') ++i;
    } else if (c == '\\' && i + 1 < n && texto[i + 1] == '\n') {
      // No Fin is added and the open word isn't closed, so the next line continues this one, while
      // the line count still advances.
      i += 2;
      ++linea;
    } else if (c == '\\' && i + 2 < n && texto[i + 1] == '\r' && texto[i + 2] == '\n') {
      i += 3;
      ++linea;
    } else {
      w.texto += c;
      w.abierta = true;
      ++i;
    }
  }
  // Text without a final newline still ends its last word and line here.
  w.cerrar(toks, linea);
  toks.emplace_back(tok::Fin{}, linea);
  return toks;
}

base::Resultado<Renglon, ErrorCaddy> Lector::renglon() {
  Renglon r;
  r.linea = pos < toks.size() ? toks[pos].second : 0;
  while (pos < toks.size()) {
    // A reference, because the words are moved out of the tokens below.
    auto& [t, linea] = toks[pos];
    if (auto* p = std::get_if<tok::Palabra>(&t)) {
      r.palabras.push_back(std::move(p->texto));
      ++pos;
    } else if (std::holds_alternative<tok::Fin>(t)) {
      ++pos;
      return r;
    } else if (std::holds_alternative<tok::Cierra>(t)) {
      // The brace is left for `bloque`, which needs to see it to finish.
      return r;
    } else {  // an opening brace: only the end of the line, or an empty `{}`, may follow
      ++pos;
      if (pos >= toks.size() || es_fin(toks, pos)) {
        r.abre_bloque = true;
      } else if (std::holds_alternative<tok::Cierra>(toks[pos].first)) {
        // `x {}` reads the same as `x`: `abre_bloque` stays false, so the directive gets no block.
        ++pos;
      } else {
        return error(toks[pos].second, "lo que sigue a `{` va en la línea siguiente");
      }
      return r;
    }
  }
  return r;
}

namespace {

// One line with words, as a directive; its block is read when the line opens one.
base::Resultado<Directiva, ErrorCaddy> directiva_de(Lector& l, Renglon r, std::size_t nivel) {
  Directiva d;
  d.linea = r.linea;
  // `r` must hold at least one word; both callers skip lines without words beforehand.
  d.nombre = std::move(r.palabras.front());
  d.args.assign(std::make_move_iterator(r.palabras.begin() + 1), std::make_move_iterator(r.palabras.end()));
  if (r.abre_bloque) {
    // Checked before the recursive call, so the stack depth is bounded too. A site block is level
    // 1, and a directive at level 128 can't open another.
    if (nivel + 1 > kLimiteAnidado)
      return error(r.linea, "bloques anidados a más de " + std::to_string(kLimiteAnidado) + " niveles");
    auto b = l.bloque(nivel + 1);
    if (!b) return base::fallo(std::move(b).error());
    d.bloque = std::move(*b);
  }
  return d;
}

}  // namespace

base::Resultado<std::vector<Directiva>, ErrorCaddy> Lector::bloque(std::size_t nivel) {
  // The token after the opening brace is normally the Fin of the same line, so an unclosed block
  // is reported where it began.
  const std::size_t inicio = pos < toks.size() ? toks[pos].second : 0;
  std::vector<Directiva> out;
  for (;;) {
    while (pos < toks.size() && es_fin(toks, pos)) ++pos;
    if (pos >= toks.size()) return error(inicio, "bloque sin cerrar");
    if (std::holds_alternative<tok::Cierra>(toks[pos].first)) {
      ++pos;
      return out;
    }
    auto r = renglon();
    if (!r) return base::fallo(std::move(r).error());
    // Fins and closing braces were handled above, so a line without words began with a brace:
    // either a block with no name, or a lone `{}`, which is skipped.
    if (r->palabras.empty()) {
      if (r->abre_bloque) return error(r->linea, "bloque sin nombre");
      continue;
    }
    auto d = directiva_de(*this, std::move(*r), nivel);
    if (!d) return base::fallo(std::move(d).error());
    out.push_back(std::move(*d));
  }
}

base::Resultado<Archivo, ErrorCaddy> leer(std::string_view texto) {
  auto t = tokens(texto);
  if (!t) return base::fallo(std::move(t).error());
  Lector l{std::move(*t), 0};
  Archivo a;
  auto saltar_fines = [&] {
    while (l.pos < l.toks.size() && es_fin(l.toks, l.pos)) ++l.pos;
    return l.pos < l.toks.size();
  };
  // Only a brace ahead of everything else opens the global options.
  if (saltar_fines() && std::holds_alternative<tok::Abre>(l.toks[l.pos].first)) {
    ++l.pos;
    auto g = l.bloque(1);
    if (!g) return base::fallo(std::move(g).error());
    a.globales = std::move(*g);
  }
  while (saltar_fines()) {
    if (std::holds_alternative<tok::Cierra>(l.toks[l.pos].first)) return error(l.toks[l.pos].second, "`}` de más");
    auto r = l.renglon();
    if (!r) return base::fallo(std::move(r).error());
    if (r->palabras.empty()) continue;
    if (r->abre_bloque) {
      auto b = l.bloque(1);
      if (!b) return base::fallo(std::move(b).error());
      if (es_snippet(r->palabras)) {
        const std::string& p = r->palabras.front();
        // The parentheses are cut off, so `(web)` is stored as `web`. A later snippet of the same
        // name replaces the earlier one.
        a.fragmentos[p.substr(1, p.size() - 2)] = std::move(*b);
      } else {
        a.sitios.push_back(BloqueSitio{direcciones_de(r->palabras), std::move(*b), r->linea});
      }
    } else if (a.sitios.empty() && a.fragmentos.empty()) {
      // The single-site form: the rest of the file is this site's directives.
      BloqueSitio sitio{direcciones_de(r->palabras), {}, r->linea};
      // Reached only when no site or snippet came before. The directives are read at level 1, as
      // if the missing braces were there.
      while (saltar_fines()) {
        if (std::holds_alternative<tok::Cierra>(l.toks[l.pos].first))
          return error(l.toks[l.pos].second, "`}` de más");
        auto linea = l.renglon();
        if (!linea) return base::fallo(std::move(linea).error());
        if (linea->palabras.empty()) continue;
        auto d = directiva_de(l, std::move(*linea), 1);
        if (!d) return base::fallo(std::move(d).error());
        sitio.directivas.push_back(std::move(*d));
      }
      a.sitios.push_back(std::move(sitio));
      break;
    } else {
      return error(r->linea, "«" + unir(r->palabras) + "» sin bloque");
    }
  }
  return a;
}

base::Resultado<std::vector<Directiva>, ErrorCaddy> expandir_t::en(
    const std::vector<Directiva>& lista, const std::map<std::string, std::vector<Directiva>>& fragmentos,
    std::size_t profundidad, Insertado& cuenta, std::size_t origen) {
  // Results keep the order of `lista`, with an import's directives put where it stood. While
  // `origen` is 0 the directives are the site's own and cost nothing; below an import it keeps the
  // line of the outermost one.
  std::vector<Directiva> out;
  for (const Directiva& d : lista) {
    // Inside an import every directive looked at counts, so that neither the inserted copies
    // nor a wide tree of imports of empty snippets can grow without bound.
    if (origen != 0) {
      // The depth limit alone isn't enough: a snippet that imports itself twice would reach 2 + 4
      // + ... + 65536 = 131070 directives over 16 levels, and this count stops it.
      if (++cuenta.directivas > kLimiteExpandidas)
        return error(origen, "los snippets importados pasan de " + std::to_string(kLimiteExpandidas) + " directivas");
      cuenta.bytes += d.nombre.size();
      for (const std::string& a : d.args) cuenta.bytes += a.size();
      if (cuenta.bytes > kLimiteBytesExpandidos)
        return error(origen, "los snippets importados pasan de " + std::to_string(kLimiteBytesExpandidos >> 20) + " MiB");
    }
    // A snippet that imports itself once ends here: at depth 16 the import is copied as a plain
    // directive. An import whose name isn't a known snippet is copied in the same way.
    if (d.nombre == "import" && !d.args.empty() && profundidad < kLimiteImports) {
      if (auto f = fragmentos.find(d.args.front()); f != fragmentos.end()) {
        auto dentro = en(f->second, fragmentos, profundidad + 1, cuenta, origen != 0 ? origen : d.linea);
        if (!dentro) return dentro;
        for (Directiva& x : *dentro) out.push_back(std::move(x));
        continue;
      }
    }
    Directiva copia{d.nombre, d.args, std::nullopt, d.linea};
    if (d.bloque) {
      // Entering a block isn't an import, so the depth stays the same.
      auto b = en(*d.bloque, fragmentos, profundidad, cuenta, origen);
      if (!b) return b;
      copia.bloque = std::move(*b);
    }
    out.push_back(std::move(copia));
  }
  return out;
}

base::Resultado<Archivo, ErrorCaddy> expandir_t::operator()(const Archivo& archivo) const {
  Archivo a;
  a.globales = archivo.globales;
  a.fragmentos = archivo.fragmentos;
  // One count serves all the sites, so the bounds hold for the whole file and not per site.
  Insertado cuenta;
  for (const BloqueSitio& s : archivo.sitios) {
    auto d = en(s.directivas, archivo.fragmentos, 0, cuenta);
    if (!d) return base::fallo(std::move(d).error());
    a.sitios.push_back(BloqueSitio{s.direcciones, std::move(*d), s.linea});
  }
  return a;
}

}  // namespace foreign_caddy::arbol
