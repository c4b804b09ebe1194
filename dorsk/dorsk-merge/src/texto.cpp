/*
 * Merges three source texts through their syntax trees and prints the result twice, once plain and
 * once with conflict blocks. merge_texto_con_rotulos parses, merges and settles the trivia, then
 * Marcador walks the merged tree and cuts it into segments, which are either finished text or the
 * index of a conflict. escribir joins the segments and widens each conflict to whole lines.
 * merge_de_archivo is the entry by file name and falls back to the line merge when the structural
 * one cannot be used.
 */
#include "dorsk_merge/texto.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "marcas.hpp"

namespace dorsk_merge {

namespace {

using dorsk_core::ast::Fuentes;

bool solo_blancos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// Where each kind of conflict record sits in the merged tree (the first record of a path).
struct Indices {
  std::map<Ruta, std::size_t> nodos, trivias, colas;
  explicit Indices(const std::vector<Conflicto>& cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      auto& mapa = cs[i].clase == Conflicto::Clase::Nodos ? nodos : cs[i].clase == Conflicto::Clase::Trivia ? trivias : colas;
      // try_emplace leaves an existing entry alone, so a later record with the same path does not
      // replace it.
      mapa.try_emplace(cs[i].ruta_fusion, i);
    }
  }
};

class Marcador {
 public:
  Marcador(Fuentes fuentes, const std::vector<Conflicto>& cs) : fuentes_(fuentes), cs_(cs), indices_(cs) {}

  std::vector<Segmento> caminar(const Nodo& raiz) {
    // Good for one walk only, as the collected segments are moved out at the end.
    Ruta ruta;
    caminar_marcando(raiz, ruta);
    if (!actual_.empty()) segmentos_.emplace_back(std::move(actual_));
    return std::move(segmentos_);
  }

 private:
  std::optional<std::size_t> buscar(const std::map<Ruta, std::size_t>& mapa, const Ruta& ruta) const {
    auto it = mapa.find(ruta);
    if (it == mapa.end()) return std::nullopt;
    return it->second;
  }

  // A trivia or tail that conflicted is written as the line merge's text with its block; its
  // first marker must start a line of the marked text.
  void anadir_bloque_de_lineas(const std::string& bloque) {
    const bool abre_con_marca = bloque.starts_with("<<<<<<<");
    // An empty buffer after earlier segments means a node conflict came just before, so a line
    // break is needed there too. At the very start of the text none is added.
    if (abre_con_marca && (actual_.empty() ? !segmentos_.empty() : actual_.back() != '\n')) actual_ += '\n';
    actual_ += bloque;
  }

  void caminar_marcando(const Nodo& n, Ruta& ruta) {
    // Such a node is copied whole without visiting its children, so conflict records are looked up
    // only beneath nodes that have no intact span.
    if (auto t = dorsk_core::ast::tramo_intacto(n, fuentes_)) {
      actual_ += *t;
      return;
    }
    if (n.hijos.empty()) {
      dorsk_core::ast::rendir(n, fuentes_, actual_);
      return;
    }
    for (std::size_t i = 0; i < n.hijos.size();) {
      ruta.push_back(i);
      const Nodo& hijo = n.hijos[i];
      // Leading trivia is written before the node is looked up, so for a conflict it lands ahead
      // of the block and not inside it.
      if (auto t = buscar(indices_.trivias, ruta)) anadir_bloque_de_lineas(cs_[*t].bloque);
      else dorsk_core::ast::empujar_trivia(hijo, fuentes_, actual_);
      if (auto c = buscar(indices_.nodos, ruta)) {
        segmentos_.emplace_back(std::move(actual_));
        // A moved-from string has no guaranteed content, so it is cleared before reuse.
        actual_.clear();
        segmentos_.emplace_back(*c);
        // Skips the children that stand for the conflict: at index 3 with ancho 2 the walk resumes
        // at 5. At least one is skipped, or the loop would not end.
        i += std::max<std::size_t>(cs_[*c].ancho, 1);
      } else {
        caminar_marcando(hijo, ruta);
        ++i;
      }
      ruta.pop_back();
    }
    if (auto c = buscar(indices_.colas, ruta)) anadir_bloque_de_lineas(cs_[*c].bloque);
    else if (auto cola = dorsk_core::ast::cola(n, fuentes_)) actual_ += *cola;
  }

  Fuentes fuentes_;
  const std::vector<Conflicto>& cs_;
  Indices indices_;
  std::vector<Segmento> segmentos_;
  std::string actual_;
};

// One section of a block: the nodes printed, line feeds trimmed at both ends, between the
// line's beginning and its rest.
std::string seccion(const std::vector<Nodo>& nodos, Fuentes fuentes) {
  std::string t;
  for (std::size_t i = 0; i < nodos.size(); ++i) {
    // The first node's trivia is left out because caminar_marcando has already written it before
    // the conflict.
    if (i > 0) dorsk_core::ast::empujar_trivia(nodos[i], fuentes, t);
    dorsk_core::ast::rendir(nodos[i], fuentes, t);
  }
  // For "\n\nab\n" the text starts at 2 and its last character is at 3, so 3 + 1 - 2 = 2
  // characters are kept. A section of line feeds alone becomes empty.
  const std::size_t desde = t.find_first_not_of('\n');
  if (desde == std::string::npos) return {};
  return t.substr(desde, t.find_last_not_of('\n') + 1 - desde);
}

std::string escribir(std::vector<Segmento> segmentos, const std::vector<Conflicto>& cs, Fuentes fuentes,
                     const Rotulos& rotulos) {
  std::string out;
  // Where the last closing marker line starts and ends: it has no line feed of its own yet.
  std::size_t inicio_cierre = std::string::npos, fin_cierre = std::string::npos;
  for (std::size_t k = 0; k < segmentos.size(); ++k) {
    if (const auto* texto = std::get_if<std::string>(&segmentos[k])) {
      out += *texto;
      continue;
    }
    const Conflicto& c = cs[std::get<std::size_t>(segmentos[k])];
    // Markers need lines of their own, so the part of the line already written is taken back and
    // repeated in the sections. After "a\nlet x = " the cut is at 2 and the prefix is "let x = ".
    const std::size_t lf = out.rfind('\n');
    const std::size_t corte = lf == std::string::npos ? 0 : lf + 1;
    std::string prefijo;
    // True when no line feed has been written since the last closing marker, for then the cut
    // falls on that marker's own line.
    if (inicio_cierre != std::string::npos && corte <= inicio_cierre) {
      // Two blocks on one line: the earlier block's closing line ends here.
      prefijo = out.substr(fin_cierre);
      out.resize(fin_cierre);
      out += '\n';
    } else {
      prefijo = out.substr(corte);
      out.resize(corte);
    }
    std::string sufijo;
    if (k + 1 < segmentos.size()) {
      if (auto* siguiente = std::get_if<std::string>(&segmentos[k + 1])) {
        // The rest of the line moves into the sections, but its line feed stays in the next
        // segment, where it ends the closing marker's line. Without a line feed the whole segment
        // is taken.
        const std::size_t fin = std::min(siguiente->find('\n'), siguiente->size());
        sufijo = siguiente->substr(0, fin);
        siguiente->erase(0, fin);
      }
    }
    const auto lado = [&](const std::vector<Nodo>& nodos) {
      const std::string t = seccion(nodos, fuentes);
      // A side with no nodes adds no line when only blanks surround the conflict. Otherwise the
      // line is written even for it, so the surrounding text is not lost.
      if (!t.empty() || !solo_blancos(prefijo) || !solo_blancos(sufijo)) out.append(prefijo).append(t).append(sufijo).push_back('\n');
    };
    marcas::abrir(out, rotulos);
    lado(c.izquierda);
    marcas::base(out, rotulos);
    lado(c.base);
    marcas::separar(out);
    lado(c.derecha);
    inicio_cierre = out.size();
    marcas::cerrar(out, rotulos);
    fin_cierre = out.size();
  }
  return out;
}

}  // namespace

base::Resultado<ResultadoTexto, dorsk_core::parse::ParseError> merge_texto_con_rotulos(
    dorsk_core::parse::Dialect dialecto, std::string_view base, std::string_view izquierda,
    std::string_view derecha, const Rotulos& rotulos) {
  std::array<Nodo, 3> arboles;
  const std::array<std::string_view, 3> textos{base, izquierda, derecha};
  // The index given to con_fuente is the text's place in `fuentes` below: 0 base, 1 left, 2 right.
  // Parsing comes before the shortcut, so a text that does not parse is an error even if two sides
  // are equal.
  for (std::uint8_t i = 0; i < 3; ++i) {
    auto arbol = dialecto.parse(textos[i]);
    if (!arbol) return base::fallo(arbol.error());
    arboles[i] = dorsk_core::ast::con_fuente(std::move(*arbol), i);
  }
  // A side that kept the base byte for byte gives the other side whole: the trees alone do not
  // see changes of blanks only, which would otherwise be lost.
  if (izquierda == base || derecha == base || izquierda == derecha) {
    const std::string_view lado = izquierda == base ? derecha : izquierda;
    return ResultadoTexto{std::string(lado), std::string(lado), {}};
  }
  Fusion f = merge3(arboles[0], arboles[1], arboles[2]);
  std::string fusionado;
  // Must run before `fuentes` is built, since the view of `fusionado` would not follow later
  // growth. The registry goes in too, so the conflicts are read only afterwards.
  fundir_trivias(f.arbol, base, izquierda, derecha, rotulos, fusionado, f.registro);
  const std::array<std::string_view, 4> fuentes{base, izquierda, derecha, fusionado};

  ResultadoTexto r;
  r.texto = dorsk_core::ast::a_fuente_fiel(f.arbol, fuentes);
  r.conflictos = std::move(f.registro.conflictos);
  if (r.conflictos.empty()) {
    r.texto_marcado = r.texto;
    return r;
  }
  std::vector<Segmento> segmentos;
  // caminar looks up node conflicts by the paths of children and would not find one at the root,
  // so that conflict becomes the only segment.
  const auto todo = std::find_if(r.conflictos.begin(), r.conflictos.end(), [](const Conflicto& c) {
    return c.clase == Conflicto::Clase::Nodos && c.ruta_fusion.empty();
  });
  if (todo != r.conflictos.end()) {
    segmentos.emplace_back(static_cast<std::size_t>(todo - r.conflictos.begin()));
  } else {
    segmentos = Marcador(fuentes, r.conflictos).caminar(f.arbol);
  }
  r.texto_marcado = escribir(std::move(segmentos), r.conflictos, fuentes, rotulos);
  return r;
}

lineas::ResultadoLineas merge_de_archivo(std::string_view nombre, std::string_view base, std::string_view izquierda,
                                         std::string_view derecha, const Rotulos& rotulos) {
  // Only the part after the last dot counts. A name without a dot, an extension with no dialect
  // and a text that fails to parse all end in the line merge.
  const std::size_t punto = nombre.rfind('.');
  if (punto != std::string_view::npos) {
    if (const auto dialecto = dorsk_core::parse::detect_by_extension(nombre.substr(punto + 1))) {
      if (auto r = merge_texto_con_rotulos(*dialecto, base, izquierda, derecha, rotulos))
        return {std::move(r->texto_marcado), r->conflictos.size()};
    }
  }
  return lineas::merge_lineas(base, izquierda, derecha, rotulos);
}

}  // namespace dorsk_merge
