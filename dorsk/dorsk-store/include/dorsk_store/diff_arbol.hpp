// Which file paths differ between two stored trees (either may be absent). Only leaves are
// reported (files, executables, links, conflicts); a subtree with the same id on both sides is
// not read. A path that turns from file to directory is `Borrado` then its new leaves
// `Agregado`; the other way round its old leaves `Borrado`, then the path `Agregado`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/error.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::diff_arbol {

using Id = format::cable::Id;

enum class TipoCambio : std::uint8_t { Agregado = 0, Modificado = 1, Borrado = 2 };

struct CambioArbol {
  std::string ruta;  // relative to the compared roots, "/"-joined
  TipoCambio tipo = TipoCambio::Agregado;

  friend bool operator==(const CambioArbol&, const CambioArbol&) = default;
};

std::string_view nombre(TipoCambio t);  // "Agregado", "Modificado", "Borrado"
std::string ruta_de(std::string_view prefijo, std::string_view nombre);

namespace detalle {

using Entradas = std::map<std::string, format::grafo::EntradaArbol, std::less<>>;

// A tree's entries by name (a repeated name keeps the later one); a missing or undecodable
// tree fails with `ausente` or the decoder's text.
template <dorsk_object::ObjetoStore S>
base::Resultado<Entradas, StoreError> entradas(const S& store, const Id& id, std::string_view ausente) {
  auto arbol = dorsk_object::leer_arbol(store, id);
  if (!arbol) return base::fallo(StoreError::objeto(std::string(ausente)));
  if (!*arbol) return base::fallo(StoreError::objeto(std::string(format::mensaje(arbol->error()))));
  Entradas m;
  for (auto& e : arbol->valor().entradas) m[e.nombre] = std::move(e);
  return m;
}

inline bool es_dir(const format::grafo::EntradaArbol& e) { return e.tipo == format::grafo::TipoEntrada::Subarbol; }

}  // namespace detalle

// Every leaf under `arbol`, in ascending name order, as `tipo`.
template <dorsk_object::ObjetoStore S>
base::Resultado<void, StoreError> hojas_como(const S& store, const Id& arbol, std::string_view prefijo, TipoCambio tipo,
                                             std::vector<CambioArbol>& salida) {
  auto es = detalle::entradas(store, arbol, "árbol ausente en diff");
  if (!es) return base::fallo(es.error());
  for (const auto& [n, e] : *es) {
    std::string ruta = ruta_de(prefijo, n);
    if (detalle::es_dir(e)) {
      if (auto r = hojas_como(store, e.id, ruta, tipo, salida); !r) return r;
    } else {
      salida.push_back({std::move(ruta), tipo});
    }
  }
  return {};
}

template <dorsk_object::ObjetoStore S>
base::Resultado<void, StoreError> agregar_lado(const S& store, const format::grafo::EntradaArbol& entrada,
                                               std::string ruta, TipoCambio tipo, std::vector<CambioArbol>& salida) {
  if (detalle::es_dir(entrada)) return hojas_como(store, entrada.id, ruta, tipo, salida);
  salida.push_back({std::move(ruta), tipo});
  return {};
}

template <dorsk_object::ObjetoStore S>
base::Resultado<void, StoreError> diff_rec(const S& store, const std::optional<Id>& a, const std::optional<Id>& b,
                                           std::string_view prefijo, std::vector<CambioArbol>& salida) {
  detalle::Entradas ea, eb;
  if (a) {
    auto r = detalle::entradas(store, *a, "árbol ausente en diff");
    if (!r) return base::fallo(r.error());
    ea = std::move(*r);
  }
  if (b) {
    auto r = detalle::entradas(store, *b, "árbol ausente en diff");
    if (!r) return base::fallo(r.error());
    eb = std::move(*r);
  }
  auto ia = ea.begin();
  auto ib = eb.begin();
  while (ia != ea.end() || ib != eb.end()) {
    base::Resultado<void, StoreError> r;
    if (ib == eb.end() || (ia != ea.end() && ia->first < ib->first)) {
      r = agregar_lado(store, ia->second, ruta_de(prefijo, ia->first), TipoCambio::Borrado, salida);
      ++ia;
    } else if (ia == ea.end() || ib->first < ia->first) {
      r = agregar_lado(store, ib->second, ruta_de(prefijo, ib->first), TipoCambio::Agregado, salida);
      ++ib;
    } else {
      const auto& x = ia->second;
      const auto& y = ib->second;
      std::string ruta = ruta_de(prefijo, ia->first);
      if (x.tipo == y.tipo && x.id == y.id) {
      } else if (detalle::es_dir(x) && detalle::es_dir(y)) {
        r = diff_rec(store, x.id, y.id, ruta, salida);
      } else if (detalle::es_dir(x)) {
        r = hojas_como(store, x.id, ruta, TipoCambio::Borrado, salida);
        if (r) salida.push_back({std::move(ruta), TipoCambio::Agregado});
      } else if (detalle::es_dir(y)) {
        salida.push_back({ruta, TipoCambio::Borrado});
        r = hojas_como(store, y.id, ruta, TipoCambio::Agregado, salida);
      } else {
        salida.push_back({std::move(ruta), TipoCambio::Modificado});
      }
      ++ia;
      ++ib;
    }
    if (!r) return r;
  }
  return {};
}

// The changed paths, sorted by their bytes (stable); all or nothing.
template <dorsk_object::ObjetoStore S>
base::Resultado<std::vector<CambioArbol>, StoreError> diff_arboles(const S& store, const std::optional<Id>& a,
                                                                   const std::optional<Id>& b) {
  std::vector<CambioArbol> salida;
  if (auto r = diff_rec(store, a, b, "", salida); !r) return base::fallo(r.error());
  std::stable_sort(salida.begin(), salida.end(), [](const CambioArbol& x, const CambioArbol& y) { return x.ruta < y.ruta; });
  return salida;
}

}  // namespace dorsk_store::diff_arbol
