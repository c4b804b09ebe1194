#include "pelmo_publicar/diferencia.hpp"

#include <algorithm>

#include "base/paralelo.hpp"
#include "foreign_diff/diff.hpp"

namespace pelmo_publicar::diferencia {

namespace {

using foreign_diff::Clase;
using foreign_diff::Operacion;
using keldo_arbol::manifiesto::Manifiesto;

constexpr std::size_t CONTEXTO = 2;

using Trozo = std::vector<Operacion>;

// Keeps the first (`desde_inicio`) or the last `n` lines of an equal run.
Operacion recortada(Operacion op, std::size_t n, bool desde_inicio) {
  if (op.largo_viejo <= n) return op;
  if (!desde_inicio) {
    op.viejo += op.largo_viejo - n;
    op.nuevo += op.largo_nuevo - n;
  }
  op.largo_viejo = op.largo_nuevo = n;
  return op;
}

void cerrar(std::vector<Trozo>& trozos, Trozo& actual) {
  const bool vacio = actual.empty() || (actual.size() == 1 && actual[0].clase == Clase::Igual);
  if (!vacio) trozos.push_back(std::move(actual));
  actual.clear();
}

std::vector<Trozo> trozos_de(std::vector<Operacion> ops) {
  std::vector<Trozo> trozos;
  if (ops.empty()) return trozos;
  if (ops.front().clase == Clase::Igual) ops.front() = recortada(ops.front(), CONTEXTO, false);
  if (ops.back().clase == Clase::Igual) ops.back() = recortada(ops.back(), CONTEXTO, true);
  Trozo actual;
  for (const Operacion& op : ops) {
    if (op.clase == Clase::Igual && op.largo_viejo > 2 * CONTEXTO) {
      actual.push_back(recortada(op, CONTEXTO, true));
      cerrar(trozos, actual);
      actual.push_back(recortada(op, CONTEXTO, false));
    } else {
      actual.push_back(op);
    }
  }
  cerrar(trozos, actual);
  return trozos;
}

std::vector<Linea> lineas_de(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::vector<std::string_view> va(a.begin(), a.end()), vb(b.begin(), b.end());
  std::vector<Linea> r;
  const auto trozos = trozos_de(foreign_diff::comparar(va, vb));
  for (std::size_t k = 0; k < trozos.size(); ++k) {
    if (k > 0 || trozos[k].front().viejo != 0) r.push_back({Linea::Clase::Salto, {}});
    for (const Operacion& op : trozos[k]) {
      const Linea::Clase viejas = op.clase == Clase::Igual ? Linea::Clase::Queda : Linea::Clase::Sale;
      if (op.clase != Clase::Insertada)
        for (std::size_t i = 0; i < op.largo_viejo; ++i) r.push_back({viejas, a[op.viejo + i]});
      if (op.clase == Clase::Insertada || op.clase == Clase::Reemplazada)
        for (std::size_t i = 0; i < op.largo_nuevo; ++i) r.push_back({Linea::Clase::Entra, b[op.nuevo + i]});
    }
  }
  return r;
}

std::string_view texto_en(const Textos& t, std::string_view ruta) {
  const auto it = t.find(ruta);
  return it == t.end() ? std::string_view() : std::string_view(it->second);
}

std::size_t contar(const std::vector<Linea>& l, Linea::Clase c) {
  return static_cast<std::size_t>(std::count_if(l.begin(), l.end(), [&](const Linea& x) { return x.clase == c; }));
}

}  // namespace

std::size_t PaginaCambiada::salen() const { return contar(lineas, Linea::Clase::Sale); }
std::size_t PaginaCambiada::entran() const { return contar(lineas, Linea::Clase::Entra); }

bool es_pagina(std::string_view ruta) {
  auto termina = [&](std::string_view fin) {
    if (ruta.size() < fin.size()) return false;
    const std::string_view cola = ruta.substr(ruta.size() - fin.size());
    return std::equal(cola.begin(), cola.end(), fin.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
  };
  return termina(".html") || termina(".htm");
}

std::vector<std::string> a_leer(const Manifiesto& desde, const Manifiesto& hasta) {
  std::vector<std::string> r;
  for (const auto& [ruta, entrada] : hasta.entradas) {
    if (!es_pagina(ruta)) continue;
    const auto it = desde.entradas.find(ruta);
    if (it != desde.entradas.end() && it->second.hash != entrada.hash) r.push_back(ruta);
  }
  return r;
}

Diferencia diferencia(const Manifiesto& desde, const Manifiesto& hasta, const Textos& textos_desde,
                      const Textos& textos_hasta) {
  Diferencia d;
  std::vector<std::string_view> comparar;  // changed pages, in path order
  for (const auto& [ruta, entrada] : hasta.entradas) {
    const auto it = desde.entradas.find(ruta);
    const bool pagina = es_pagina(ruta);
    if (it == desde.entradas.end()) {
      if (pagina)
        d.nuevas.push_back(ruta);
      else
        ++d.otros;
      continue;
    }
    if (it->second.hash == entrada.hash) continue;
    if (!pagina) {
      ++d.otros;
      continue;
    }
    comparar.push_back(ruta);
  }
  // Parsing both versions of every page is nearly all the work, and pages are independent:
  // they are spread over the machine's cores, each result kept in its page's slot.
  std::vector<std::vector<Linea>> lineas(comparar.size());
  base::en_paralelo(comparar.size(), 0, [&](std::size_t i) {
    lineas[i] = lineas_de(texto_visible(texto_en(textos_desde, comparar[i])),
                          texto_visible(texto_en(textos_hasta, comparar[i])));
  });
  for (std::size_t i = 0; i < comparar.size(); ++i) {
    if (lineas[i].empty())
      d.solo_marcado.emplace_back(comparar[i]);
    else
      d.cambiadas.push_back({std::string(comparar[i]), std::move(lineas[i])});
  }
  for (const auto& [ruta, entrada] : desde.entradas) {
    if (hasta.entradas.contains(ruta)) continue;
    if (es_pagina(ruta))
      d.borradas.push_back(ruta);
    else
      ++d.otros;
  }
  return d;
}

}  // namespace pelmo_publicar::diferencia
