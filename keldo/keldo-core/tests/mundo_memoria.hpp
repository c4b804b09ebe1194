// A world held in memory for walk tests: files per root (directories follow from the files,
// plus any listed on their own), a redirect table per tree, and a log of every question.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "keldo_core/mundo.hpp"
#include "keldo_core/redirecciones.hpp"

namespace prueba {

class MundoMemoria : public keldo_core::marcha::Mundo {
 public:
  using Tipo = keldo_core::marcha::Tipo;

  // `raiz` is a directory text or a tree name; a path ending in "/" is an empty directory.
  MundoMemoria& con(const std::string& raiz, std::initializer_list<std::string> rutas) {
    for (const std::string& r : rutas) (r.ends_with('/') ? dirs_ : archivos_)[raiz].insert(r);
    return *this;
  }
  MundoMemoria& con_tabla(const std::string& arbol, std::string_view texto) {
    tablas_[arbol] = keldo_core::redirecciones::leer(texto);
    return *this;
  }

  Tipo existe(const keldo_core::modelo::Raiz& raiz, std::string_view ruta) const override {
    preguntas.push_back(std::string(ruta));
    const std::string r(ruta);
    const auto& archivos = archivos_[raiz.texto];
    if (archivos.count(r)) return Tipo::Archivo;
    const std::string dir = r.ends_with('/') ? r : r + "/";
    if (dir == "/" || dirs_[raiz.texto].count(dir)) return Tipo::Directorio;
    for (const std::string& a : archivos)
      if (a.starts_with(dir)) return Tipo::Directorio;
    return Tipo::Nada;
  }

  std::optional<keldo_core::redirecciones::Destino> redireccion(const keldo_core::modelo::Raiz& raiz,
                                                                std::string_view ruta,
                                                                std::string_view consulta) const override {
    if (raiz.tipo != keldo_core::modelo::Raiz::Tipo::Tree) return std::nullopt;
    const auto it = tablas_.find(raiz.texto);
    if (it == tablas_.end()) return std::nullopt;
    const auto* d = keldo_core::redirecciones::buscar(it->second, ruta, consulta);
    if (!d) return std::nullopt;
    return *d;
  }

  // Every path `existe` was asked about, in order.
  mutable std::vector<std::string> preguntas;

 private:
  mutable std::map<std::string, std::set<std::string>> archivos_;
  mutable std::map<std::string, std::set<std::string>> dirs_;
  std::map<std::string, keldo_core::redirecciones::Tabla> tablas_;
};

}  // namespace prueba
