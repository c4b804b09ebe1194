// The in-memory site: the site file `pelmo.toml` (`Sitio`) with the records nested in it
// (languages, types and their fields, menus, feed, extra outputs, theme and shop settings), and
// the content entries (`Entrada`) with one `Version` per language. All are plain values, built
// by reading the site folder (carpeta.hpp) and then only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/tema.hpp"
#include "pelmo_core/tienda.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::modelo {

// The kind of a field; `nombre_de` is the word of the file, `mostrar` the name messages show.
enum class Clase : std::uint8_t {
  Texto, TextoLargo, Html, Fecha, Etiquetado, Medio, Hipervinculo, Numero, Booleano, Opcion, Bloques, Variantes
};
std::string_view nombre_de(Clase clase);
std::string_view mostrar(Clase clase);
std::optional<Clase> clase_de(std::string_view nombre);

struct Idioma {
  std::string code;
  bool required = false;
  std::optional<std::string> prefix;
};

struct Campo {
  std::string name;
  Clase kind = Clase::Texto;
  bool required = false;
  bool translatable = true;
  std::vector<std::string> options;
};

struct Tipo {
  std::string name;
  std::string route;
  std::optional<std::string> list;
  std::uint64_t per_page = 10;
  std::optional<std::string> tag_route;
  std::string template_;  // the key `template`
  std::optional<std::string> list_template;
  std::vector<Campo> fields;
  bool dated = false;

  // The first field of that name.
  const Campo* campo(std::string_view nombre) const;
};

struct ItemMenu {
  std::map<std::string, std::string, std::less<>> label;  // language code -> text
  std::string to;
};

struct Feed {
  std::string type;
  std::uint64_t items = 20;
  bool full_text = false;
};

struct SalidaPlantilla {
  std::string path;
  std::string template_;  // the key `template`
  std::string type;
};

struct Sitio {
  std::string name;
  std::string url;
  std::vector<Idioma> languages;
  std::vector<Tipo> types;
  std::map<std::string, std::vector<ItemMenu>, std::less<>> menus;
  std::optional<Feed> feed;
  std::string description;
  bool raw_html = false;
  std::optional<std::string> author;
  std::optional<std::string> media_path;
  std::vector<SalidaPlantilla> outputs;
  std::optional<std::string> kind;
  std::optional<std::string> root;
  bool responsive_images = true;
  bool semantic_search = false;
  bool newsletter = false;
  std::optional<tema::Tema> theme;
  std::optional<tienda::Tienda> shop;

  // Reads the text of `pelmo.toml`; the error is the TOML reader's text (positioned when the
  // place of the fault is known).
  static base::Resultado<Sitio, std::string> leer(std::string_view texto);

  bool estatico() const { return kind && *kind == "static"; }
  const std::string& base() const { return languages.front().code; }

  std::filesystem::path raiz_estatica(const std::filesystem::path& carpeta) const;
  std::filesystem::path carpeta_medios(const std::filesystem::path& carpeta) const;
  const Tipo* tipo(std::string_view nombre) const;
  std::string medios() const;
  std::string prefijo(std::string_view codigo) const;
};

enum class Estado : std::uint8_t { Borrador, Revision, Aprobado, Publicado, Archivado };
std::optional<Estado> estado_de(std::string_view palabra);
std::string_view palabra_de(Estado estado);

enum class Forma : std::uint8_t { Markdown, Html };

struct Version {
  std::string idioma;
  std::string slug;
  std::string cuerpo;
  std::filesystem::path ruta;
  std::optional<std::string> traducido_de;
  std::optional<std::string> asistido;
  Tabla campos;
  Forma forma = Forma::Markdown;
};

struct Entrada {
  std::string tipo;
  std::string clave;
  std::map<std::string, Version, std::less<>> versiones;
  Estado estado = Estado::Borrador;

  const Version* version(std::string_view idioma) const;
  // The field's value in that language, else in the base language.
  const Valor* campo(std::string_view idioma, std::string_view nombre, const Sitio& sitio) const;
};

}  // namespace pelmo_core::modelo
