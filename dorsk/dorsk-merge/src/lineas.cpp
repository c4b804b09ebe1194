/*
 * Merges three texts line by line. cambios turns the comparison of the base with one side into
 * replaced base ranges, and regiones joins the ranges of both sides that overlap or touch.
 * merge_lineas then copies the base between regions and, inside one, takes the side that changed
 * it, the common result, or a conflict block with all three texts. The lines are views, so the
 * input texts must outlive the changes.
 */
#include "dorsk_merge/lineas.hpp"

#include <algorithm>

#include "foreign_diff/diff.hpp"
#include "marcas.hpp"

namespace dorsk_merge::lineas {

namespace {

using Lineas = std::span<const std::string_view>;

void anadir(std::string& out, Lineas lineas) {
  // Nothing is put between the lines, so each view has to carry its own line ending.
  for (std::string_view l : lineas) out.append(l);
}

// A section of a block always ends its own line, so the next marker starts one.
void seccion(std::string& out, const std::string& texto) {
  out.append(texto);
  if (!texto.empty() && texto.back() != '\n') out.push_back('\n');
}

// The region's text as one side made it: its changes over the base lines between them.
std::string aplicar(Lineas base, const Region& r, const std::vector<std::size_t>& indices,
                    const std::vector<Cambio>& cambios) {
  std::string v;
  std::size_t cursor = r.inicio;
  for (std::size_t i : indices) {
    const Cambio& c = cambios[i];
    const std::size_t hasta = std::min(c.inicio, r.fin);
    if (cursor < hasta) anadir(v, base.subspan(cursor, hasta - cursor));
    anadir(v, c.lineas);
    cursor = std::max(cursor, c.fin);
  }
  if (cursor < r.fin) anadir(v, base.subspan(cursor, r.fin - cursor));
  return v;
}

}  // namespace

std::vector<Cambio> cambios(Lineas base, Lineas lado) {
  std::vector<Cambio> r;
  for (const foreign_diff::Operacion& op : foreign_diff::comparar(base, lado)) {
    if (op.clase == foreign_diff::Clase::Igual) continue;
    // Ranges are half open in base lines, so a pure insertion has inicio equal to fin.
    r.push_back({lado.subspan(op.nuevo, op.largo_nuevo), op.viejo, op.viejo + op.largo_viejo});
  }
  return r;
}

std::vector<Region> regiones(std::span<const Cambio> izquierda, std::span<const Cambio> derecha) {
  struct Entrada {
    std::size_t inicio, fin;
    bool derecha;
    std::size_t indice;
  };
  std::vector<Entrada> entradas;
  entradas.reserve(izquierda.size() + derecha.size());
  for (std::size_t i = 0; i < izquierda.size(); ++i) entradas.push_back({izquierda[i].inicio, izquierda[i].fin, false, i});
  for (std::size_t i = 0; i < derecha.size(); ++i) entradas.push_back({derecha[i].inicio, derecha[i].fin, true, i});
  // The joining loop below looks only at the last region, so it needs rising starts. With equal
  // starts an insertion comes before a replacement, and stability keeps left before right.
  std::stable_sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) {
    return a.inicio != b.inicio ? a.inicio < b.inicio : a.fin < b.fin;
  });
  std::vector<Region> r;
  for (const Entrada& e : entradas) {
    // Strictly less, so touching changes share a region: [1,2) and [2,3) become [1,3), while [1,2)
    // and [3,4) stay apart.
    if (r.empty() || r.back().fin < e.inicio) r.push_back({{}, {}, e.inicio, e.fin});
    Region& actual = r.back();
    actual.fin = std::max(actual.fin, e.fin);
    (e.derecha ? actual.derecha : actual.izquierda).push_back(e.indice);
  }
  return r;
}

ResultadoLineas merge_lineas(std::string_view base, std::string_view izquierda, std::string_view derecha,
                             const Rotulos& rotulos) {
  const std::vector<std::string_view> lb = foreign_diff::lineas(base), li = foreign_diff::lineas(izquierda),
                                      ld = foreign_diff::lineas(derecha);
  const std::vector<Cambio> ci = cambios(lb, li), cd = cambios(lb, ld);
  const Lineas b(lb);

  ResultadoLineas res;
  std::string& out = res.texto;
  out.reserve(std::max({base.size(), izquierda.size(), derecha.size()}));
  std::size_t pos = 0;
  for (const Region& r : regiones(ci, cd)) {
    // Regions are disjoint and rising, so this length cannot go below zero.
    anadir(out, b.subspan(pos, r.inicio - pos));
    std::string v_izq = aplicar(b, r, r.izquierda, ci);
    if (r.derecha.empty()) {
      out.append(v_izq);
    } else {
      std::string v_der = aplicar(b, r, r.derecha, cd);
      if (v_izq == v_der) {
        // With no left change in the region, v_izq is just the base text and the right side
        // decides.
        out.append(v_izq);
      } else if (r.izquierda.empty()) {
        out.append(v_der);
      } else {
        // The text before may end without a line feed, and the opening marker has to begin a line.
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        marcas::abrir(out, rotulos);
        seccion(out, v_izq);
        marcas::base(out, rotulos);
        std::string v_base;
        anadir(v_base, b.subspan(r.inicio, r.fin - r.inicio));
        seccion(out, v_base);
        marcas::separar(out);
        seccion(out, v_der);
        marcas::cerrar(out, rotulos);
        out.push_back('\n');
        ++res.conflictos;
      }
    }
    pos = r.fin;
  }
  anadir(out, b.subspan(pos));
  return res;
}

}  // namespace dorsk_merge::lineas
