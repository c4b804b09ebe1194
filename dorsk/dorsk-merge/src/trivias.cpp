// Comments and blanks that all three versions changed, and tails of nodes merged child by
// child, are line-merged once the merged tree is done and the texts are at hand.
#include "dorsk_merge/lineas.hpp"
#include "dorsk_merge/nodos.hpp"
#include "posiciones.hpp"

namespace dorsk_merge {

namespace {

using dorsk_core::ast::Origen;

class Fundidor {
 public:
  Fundidor(std::string_view b, std::string_view l, std::string_view r, const Rotulos& rotulos, std::string& fusionado,
           Registro& reg)
      : textos_{b, l, r}, rotulos_(rotulos), fusionado_(fusionado), reg_(reg) {}

  void visitar(Nodo& n, Ruta& ruta) {
    if (posiciones::tiene(n) && n.trivia_pendiente) {
      const std::array<Tramo, 3> tramos = *n.trivia_pendiente;
      n.trivia_pendiente.reset();
      if (auto m = fundir(tramos, ruta, Conflicto::Clase::Trivia)) n.origen = Origen::prestada(*m);
    }
    if (auto cola = reg_.colas.find(ruta); cola != reg_.colas.end() && posiciones::tiene(n)) fundir_cola(n, cola->second, ruta);
    for (std::size_t i = 0; i < n.hijos.size(); ++i) {
      ruta.push_back(i);
      visitar(n.hijos[i], ruta);
      ruta.pop_back();
    }
  }

 private:
  std::optional<std::string_view> cortar(const Tramo& t) const {
    if (t.fuente > 2) return std::nullopt;
    return dorsk_core::ast::texto_de_tramo(t, textos_);
  }

  // The line merge of three spans; a conflict is recorded and gives nothing.
  std::optional<std::string> fundir_textos(const std::array<Tramo, 3>& tramos, const Ruta& ruta,
                                           Conflicto::Clase clase) {
    const auto b = cortar(tramos[0]), l = cortar(tramos[1]), r = cortar(tramos[2]);
    if (!b || !l || !r) return std::nullopt;
    lineas::ResultadoLineas m = lineas::merge_lineas(*b, *l, *r, rotulos_);
    if (m.limpio()) return std::move(m.texto);
    Conflicto c;
    c.clase = clase;
    c.ruta_fusion = ruta;
    c.bloque = std::move(m.texto);
    reg_.conflictos.push_back(std::move(c));
    return std::nullopt;
  }

  Tramo guardar(std::string_view texto) {
    const auto inicio = static_cast<std::uint32_t>(fusionado_.size());
    fusionado_ += texto;
    return Tramo{inicio, 3, static_cast<std::uint32_t>(fusionado_.size())};
  }

  std::optional<Tramo> fundir(const std::array<Tramo, 3>& tramos, const Ruta& ruta, Conflicto::Clase clase) {
    auto m = fundir_textos(tramos, ruta, clase);
    if (!m) return std::nullopt;
    return guardar(*m);
  }

  // The node prints its children and then the merged tail from source 3; its leading trivia
  // stays where it was through an override. A conflicting tail leaves the text as it was, but
  // the node is printed from its children so the marked text can show the block.
  void fundir_cola(Nodo& n, const std::array<Tramo, 3>& tramos, const Ruta& ruta) {
    const auto b = cortar(tramos[0]), l = cortar(tramos[1]), r = cortar(tramos[2]);
    if (!b || !l || !r || (*l == *b && *r == *b)) return;
    const std::size_t antes = reg_.conflictos.size();
    const auto m = fundir_textos(tramos, ruta, Conflicto::Clase::Cola);
    if (!m) {
      if (reg_.conflictos.size() > antes) n.modificado = true;
      return;
    }
    const std::array<std::string_view, 3> textos = textos_;
    if (const auto actual = dorsk_core::ast::texto_de_tramo(posiciones::cola(n), textos); actual && *actual == *m) return;
    const Tramo t = guardar(*m);
    if (n.origen.tag == Origen::Propio) n.origen = Origen::prestada(posiciones::trivia(n));
    n.modificado = true;
    n.fuente = t.fuente;
    n.inicio_trivia = n.inicio = n.inicio_cola = t.inicio;
    n.fin = t.fin;
  }

  std::array<std::string_view, 3> textos_;
  const Rotulos& rotulos_;
  std::string& fusionado_;
  Registro& reg_;
};

}  // namespace

void fundir_trivias(Nodo& arbol, std::string_view base, std::string_view izquierda, std::string_view derecha,
                    const Rotulos& rotulos, std::string& fusionado, Registro& registro) {
  Ruta ruta;
  Fundidor(base, izquierda, derecha, rotulos, fusionado, registro).visitar(arbol, ruta);
}

}  // namespace dorsk_merge
