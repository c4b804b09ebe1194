// A WordPress site absorbed as content: its posts and pages, read through the public REST
// interface, become entries; categories and tags become entry tags, featured images covers,
// a WooCommerce catalogue product entries and the site file's shop; what the interface does
// not give (the home page, plugin pages) is crawled into fixed pages; the home page's frame
// becomes the shell partials; every old address becomes a redirect rule. One sequential run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_absorber/absorber.hpp"

namespace pelmo_absorber::contenido {

struct InformeContenido {
  std::vector<std::pair<std::string, std::string>> categorias_movidas;  // (WordPress slug, new slug)
  Informe informe;
  std::string nombre;
  std::string idioma;
  std::optional<std::string> indice;
  std::optional<std::string> moneda;
  std::uint64_t entradas = 0;
  std::uint64_t paginas = 0;
  std::uint64_t borradores = 0;
  std::uint64_t categorias = 0;
  std::uint64_t fijas = 0;
  std::uint64_t medios = 0;
  std::set<std::string> faltantes_entradas;
  std::uint64_t productos = 0;
  std::uint64_t variantes = 0;
  std::uint64_t productos_fijos = 0;
  bool cascara = false;
};

struct Entrada {
  std::string clave;
  std::string ruta;
  std::string titulo;
  std::vector<std::string> etiquetas;
  std::string cuerpo;
  std::optional<std::string> fecha;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> autor;
  std::optional<std::string> resumen;
  std::optional<Url> portada;
  std::string tipo;  // "post" or "page"
};

// The absorption of `inicio` into `dir` (absent, empty, or left by a run that stopped midway).
// An item whose file the file system refuses is one of the report's failures; any other failure
// after the writing began leaves what was written, marked so that the next run may take it.
base::Resultado<InformeContenido, Mensaje> absorber_como_contenido(const Url& inicio, const std::filesystem::path& dir,
                                                                   const Opciones& opciones);

// `dir / relativa` written whole (parents made as needed, an existing file replaced); "PATH:
// system error" on failure.
base::Resultado<void, std::string> escribir_archivo(const std::filesystem::path& dir,
                                                    const std::filesystem::path& relativa, std::string_view bytes);

}  // namespace pelmo_absorber::contenido
