/*
 * Answers questions about a site already in memory: names of kinds and states in both directions,
 * folders and address prefixes, and lookups of types, fields and language versions. Enum names
 * come from arrays indexed by the enumerator's number. Lookups return pointers into the model's
 * own containers, or null when nothing matches, so a caller must not keep them past a change to
 * those containers.
 */
#include <array>

#include "pelmo_core/modelo.hpp"

namespace pelmo_core::modelo {
namespace {

struct NombresClase {
  std::string_view archivo, mostrado;
};
// Indexed by the numeric value of `Clase`, so the order must match its enumerators; a swapped row
// would misname kinds both when reading and when showing them.
constexpr std::array<NombresClase, 12> kClases{{{"text", "Texto"},
                                                {"long_text", "TextoLargo"},
                                                {"html", "Html"},
                                                {"date", "Fecha"},
                                                {"tags", "Etiquetado"},
                                                {"media", "Medio"},
                                                {"link", "Hipervinculo"},
                                                {"number", "Numero"},
                                                {"bool", "Booleano"},
                                                {"choice", "Opcion"},
                                                {"blocks", "Bloques"},
                                                {"variants", "Variantes"}}};

// The same pairing by position holds for `Estado`.
constexpr std::array<std::string_view, 5> kEstados{"draft", "review", "approved", "published", "archived"};

// A text made only of slashes becomes empty.
std::string_view sin_barras_finales(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view nombre_de(Clase c) { return kClases[static_cast<std::size_t>(c)].archivo; }
std::string_view mostrar(Clase c) { return kClases[static_cast<std::size_t>(c)].mostrado; }

std::optional<Clase> clase_de(std::string_view nombre) {
  for (std::size_t i = 0; i < kClases.size(); ++i)
    if (kClases[i].archivo == nombre) return static_cast<Clase>(i);
  return std::nullopt;
}

std::optional<Estado> estado_de(std::string_view palabra) {
  for (std::size_t i = 0; i < kEstados.size(); ++i)
    if (kEstados[i] == palabra) return static_cast<Estado>(i);
  return std::nullopt;
}

std::string_view palabra_de(Estado e) { return kEstados[static_cast<std::size_t>(e)]; }

const Campo* Tipo::campo(std::string_view nombre) const {
  for (const Campo& c : fields)
    if (c.name == nombre) return &c;
  return nullptr;
}

std::filesystem::path Sitio::raiz_estatica(const std::filesystem::path& carpeta) const {
  return root ? carpeta / *root : carpeta;
}

std::filesystem::path Sitio::carpeta_medios(const std::filesystem::path& carpeta) const {
  if (!estatico()) return carpeta / "media";
  // Leading slashes go as well, because joining a path with an absolute one drops the left side.
  // "/media/" gives "media" below the static root; "/" leaves nothing and means the static root
  // itself.
  std::string_view resto = sin_barras_finales(media_path ? std::string_view(*media_path) : "/media");
  while (!resto.empty() && resto.front() == '/') resto.remove_prefix(1);
  return resto.empty() ? raiz_estatica(carpeta) : raiz_estatica(carpeta) / resto;
}

const Tipo* Sitio::tipo(std::string_view nombre) const {
  for (const Tipo& t : types)
    if (t.name == nombre) return &t;
  return nullptr;
}

std::string Sitio::medios() const {
  return std::string(sin_barras_finales(media_path ? std::string_view(*media_path) : "/media"));
}

// An explicit prefix wins, even an empty one. Otherwise the first language sits at the root and
// the others under their code: with "es" and "en" listed, "es" gives "" and "en" gives "/en". An
// unlisted code takes the first language's explicit prefix, or "".
std::string Sitio::prefijo(std::string_view codigo) const {
  for (std::size_t i = 0; i < languages.size(); ++i) {
    const Idioma& l = languages[i];
    if (l.code != codigo) continue;
    if (l.prefix) return std::string(sin_barras_finales(*l.prefix));
    return i == 0 ? std::string() : "/" + std::string(codigo);
  }
  if (!languages.empty() && languages.front().prefix) return std::string(sin_barras_finales(*languages.front().prefix));
  return {};
}

const Version* Entrada::version(std::string_view idioma) const {
  auto it = versiones.find(idioma);
  return it == versiones.end() ? nullptr : &it->second;
}

const Valor* Entrada::campo(std::string_view idioma, std::string_view nombre, const Sitio& sitio) const {
  // Falls back to the base language field by field. Presence decides, not content: an empty value
  // in the asked language still hides the base one.
  for (std::string_view l : {idioma, std::string_view(sitio.base())}) {
    if (const Version* v = version(l)) {
      auto it = v->campos.find(nombre);
      if (it != v->campos.end()) return &it->second;
    }
  }
  return nullptr;
}

}  // namespace pelmo_core::modelo
