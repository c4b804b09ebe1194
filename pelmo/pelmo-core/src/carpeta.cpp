/*
 * Reads a site folder into a project and a list of defects. `leer` begins with the site file, and
 * a failure there, or an unusable static root, ends the read. A defect in a content file, a
 * template or a text file is only recorded, and the read goes on. Content files are parsed in
 * parallel by `analizar`, each into its own slot, and then merged one by one by
 * `Lectura::incorporar` in sorted path order, so neither the result nor the order of the defects
 * depends on the threads. Completeness is judged last, since the versions of one entry come from
 * separate files.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "archivo_texto.hpp"
#include "base/debajo.hpp"
#include "base/paralelo.hpp"
#include "base/utf8.hpp"
#include "cabecera.hpp"
#include "lectura_toml.hpp"
#include "pelmo_core/carpeta.hpp"
#include "reemplazar.hpp"
#include "seguridad.hpp"

namespace pelmo_core::carpeta {
namespace fs = std::filesystem;
using modelo::Sitio;

namespace {

constexpr const char* kSitio = "pelmo.toml";

// Invalid UTF-8 sequences become U+FFFD.
std::string texto_de_ruta(std::string_view bytes) {
  // Valid text is copied as it is; the loop is for file names, which on POSIX systems may hold
  // bytes in no particular encoding.
  if (base::utf8_valido(bytes)) return std::string(bytes);
  std::string out;
  while (!bytes.empty()) {
    std::size_t largo = 1;
    unsigned char c = static_cast<unsigned char>(bytes[0]);
    // The lead byte only announces a length; `utf8_valido` on exactly that slice decides. The
    // length is capped at what remains, so a sequence cut off at the end fails the check instead
    // of being read past.
    if (c >= 0xF0) largo = 4;
    else if (c >= 0xE0) largo = 3;
    else if (c >= 0xC0) largo = 2;
    largo = std::min(largo, bytes.size());
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0xC0 && base::utf8_valido(bytes.substr(0, largo))) {
      out.append(bytes.substr(0, largo));
    } else {
      // One bad byte costs one mark, and reading resumes at the next byte: in "\xC3(" the pair is
      // invalid, so \xC3 is replaced and "(" is kept.
      out += "\xEF\xBF\xBD";
      largo = 1;
    }
    bytes.remove_prefix(largo);
  }
  return out;
}

// The list with a single defect against the site file that `leer_sitio` and `leer` return when
// reading cannot go on.
std::vector<Defecto> parada(std::optional<std::string_view> campo, Mensaje m) {
  return {Defecto::error(kSitio, campo, std::move(m))};
}

Mensaje insegura(std::string_view valor) { return Mensaje("pelmo-def-unsafe-path").con("path", valor); }

// The values of the site file that become paths, refused before anything is built on them.
std::optional<Defecto> valor_inseguro(const Sitio& s) {
  auto defecto = [](std::string_view campo, Mensaje m) { return Defecto::error(kSitio, campo, std::move(m)); };
  for (const auto& l : s.languages) {
    // `leer` builds the name of a text file from this code, so it has to pass before any such path
    // exists.
    if (!seguridad::codigo_idioma(l.code))
      return defecto("languages", Mensaje("pelmo-def-bad-language-code").con("code", l.code));
    if (l.prefix && !seguridad::direccion_segura(*l.prefix)) return defecto("languages", insegura(*l.prefix));
  }
  for (const auto& t : s.types) {
    // The placeholder is filled with a plain segment so that only the fixed part is judged:
    // "/blog/{slug}" is checked as "/blog/x". The slugs themselves are checked when the entries
    // are read.
    if (!seguridad::direccion_segura(reemplazar_todo(t.route, "{slug}", "x"))) return defecto("route", insegura(t.route));
    if (t.list && !seguridad::direccion_segura(*t.list)) return defecto("list", insegura(*t.list));
    if (t.tag_route && !seguridad::direccion_segura(reemplazar_todo(*t.tag_route, "{tag}", "x")))
      return defecto("tag_route", insegura(*t.tag_route));
  }
  // A prefix may be absent, so here the placeholder becomes empty text: "{prefix}/feed.xml" is
  // checked as "/feed.xml".
  for (const auto& o : s.outputs)
    if (!seguridad::direccion_segura(reemplazar_todo(o.path, "{prefix}", ""))) return defecto("outputs", insegura(o.path));
  if (s.media_path && !seguridad::direccion_segura(*s.media_path)) return defecto("media_path", insegura(*s.media_path));
  // This looks at the text of the value only; where the folder really leads is tested in `leer`,
  // once there is a path to open.
  if (s.root && !seguridad::carpeta_interior(*s.root)) return defecto("root", insegura(*s.root));
  return std::nullopt;
}

// Lowercase ASCII letters, digits, "-" and "_", at least one. A key also serves as the slug when
// the header gives none, so it has to be usable in an address.
bool clave_valida(std::string_view clave) {
  if (clave.empty()) return false;
  for (char c : clave)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

// An exact comparison, case included: "ES" is not declared by "es".
bool declarado(const Sitio& s, std::string_view codigo) {
  return std::any_of(s.languages.begin(), s.languages.end(), [&](const auto& l) { return l.code == codigo; });
}

// One content file as read on its own: its defects and, when it is an entry version, the
// version. Made on any thread; what depends on the other files is `Lectura::incorporar`'s.
struct Analizado {
  // May hold defects even when `version` is set: a refused header value is reported without losing
  // the file.
  std::vector<Defecto> defectos;
  std::string tipo, clave;
  std::optional<modelo::Version> version;
  // Kept apart from the version because the state belongs to the whole entry; `incorporar` takes
  // it from the base language file alone.
  std::optional<modelo::Estado> estado;
};

// Runs on several threads at once: it only reads `sitio` and writes nothing but its own `a`. The
// checks on the name come before the file is opened, and a check that returns early leaves
// `a.version` empty, which is how `incorporar` knows there is nothing to merge.
void analizar(const fs::path& carpeta, const Sitio& sitio, const fs::path& p, Analizado& a) {
  const std::string ruta = rel(carpeta, p);
  auto error = [&](Mensaje m, std::optional<std::string_view> campo = std::nullopt) {
    a.defectos.push_back(Defecto::error(ruta, campo, std::move(m)));
  };
  const std::string extension = p.extension().string();
  if (extension == ".fabel") return error(Mensaje("pelmo-def-fabel-feature"));
  if (extension != ".md") {
    a.defectos.push_back(Defecto::aviso(ruta, std::nullopt, Mensaje("pelmo-def-not-md")));
    return;
  }
  // The type is the name of the folder directly above the file: "content/a/post/x.md" has type
  // "post", and a file lying directly in "content" would need a type called "content".
  std::string tipo = texto_de_ruta(p.parent_path().filename().string());
  if (!sitio.tipo(tipo)) return error(Mensaje("pelmo-def-type-undeclared").con("type", std::move(tipo)));
  std::string nombre = texto_de_ruta(p.stem().string());
  std::string clave = nombre, idioma = sitio.base();
  // The last dot separates the language: "hola.es.md" is key "hola" in "es", while "hola.md" is in
  // the base language. "a.b.es.md" gives key "a.b", which `clave_valida` refuses for its dot.
  if (auto punto = nombre.rfind('.'); punto != std::string::npos) {
    clave = nombre.substr(0, punto);
    idioma = nombre.substr(punto + 1);
  }
  if (!clave_valida(clave)) return error(Mensaje("pelmo-def-bad-key").con("key", std::move(clave)));
  if (!declarado(sitio, idioma))
    return error(Mensaje("pelmo-def-language-undeclared").con("lang", std::move(idioma)));
  auto texto = leer_archivo(carpeta, p);
  if (!texto) return error(Mensaje::crudo(texto.error().message()));
  if (!base::utf8_valido(*texto)) return error(Mensaje::crudo("not valid UTF-8 text"));
  auto partes = partir(*texto);
  if (!partes) return error(Mensaje("pelmo-def-no-front-matter"));
  auto tabla = lectura::tabla(partes->cabecera);
  if (!tabla) return error(Mensaje("pelmo-def-front-matter").con("error", std::move(tabla).error()));

  modelo::Version v;
  v.idioma = idioma;
  // Set before the header is read, so that a valid slug found there can replace it.
  v.slug = clave;
  v.cuerpo = std::string(partes->cuerpo);
  v.ruta = p;
  Cabecera cabecera = leer_cabecera(std::move(*tabla), v);
  for (auto& [campo, m] : cabecera.hallazgos) error(std::move(m), campo);
  // Only a warning, because `incorporar` ignores the state of a translation.
  if (idioma != sitio.base() && cabecera.estado)
    a.defectos.push_back(Defecto::aviso(ruta, "state", Mensaje("pelmo-def-state-in-base")));
  a.tipo = std::move(tipo);
  a.clave = std::move(clave);
  a.version = std::move(v);
  a.estado = cabecera.estado;
}

// Merges the analysed files on one thread. It holds references to the folder, the site and the
// defect list of its caller, so it must not outlive them.
struct Lectura {
  const fs::path& carpeta;
  const Sitio& sitio;
  std::vector<Defecto>& defectos;
  // By type and key, which also fixes the order in which `con_version_base` hands the entries out.
  std::map<std::pair<std::string, std::string>, modelo::Entrada> entradas;

  // Files are taken in the order `archivos` gives, whatever thread read them.
  void incorporar(Analizado a) {
    for (Defecto& d : a.defectos) defectos.push_back(std::move(d));
    // Tested after the defects are taken, so a refused file is still reported.
    if (!a.version) return;
    modelo::Version& v = *a.version;
    // The map key is built from copies, which is why `a.tipo` and `a.clave` can still be moved
    // into a new entry below.
    auto [it, nueva] = entradas.try_emplace({a.tipo, a.clave});
    modelo::Entrada& e = it->second;
    if (nueva) {
      e.tipo = std::move(a.tipo);
      e.clave = std::move(a.clave);
    }
    // A base file that names no state, or a bad one, makes the entry a draft. Translations leave
    // the state alone, whichever file comes first.
    if (v.idioma == sitio.base()) e.estado = a.estado.value_or(modelo::Estado::Borrador);
    // With base "es", "hola.es.md" and "hola.md" are the same version. The first sorts earlier, so
    // "hola.md" replaces it and the defect names "hola.es.md" as the other file.
    auto [previa, libre] = e.versiones.try_emplace(v.idioma);
    // Two files for one version: the later one is used, and neither goes unnoticed.
    if (!libre)
      defectos.push_back(Defecto::error(rel(carpeta, v.ruta), std::nullopt,
                                        Mensaje("pelmo-def-duplicate-version").con("other", rel(carpeta, previa->second.ruta))));
    // Has to follow the defect, which still needs the path of the earlier file.
    previa->second = std::move(v);
  }

  // Moves the entries out of the map, so it is called once, after the last `incorporar`.
  std::vector<modelo::Entrada> con_version_base() {
    std::vector<modelo::Entrada> out;
    out.reserve(entradas.size());
    for (auto& [par, e] : entradas) {
      if (e.versiones.contains(sitio.base())) {
        out.push_back(std::move(e));
        continue;
      }
      // `versiones` is not empty here: `incorporar` adds a version whenever it creates an entry.
      defectos.push_back(Defecto::error(rel(carpeta, e.versiones.begin()->second.ruta), std::nullopt,
                                        Mensaje("pelmo-def-no-base-file").con("key", e.clave).con("base", sitio.base())));
    }
    return out;
  }
};

// Maps the path relative to `carpeta`, as text, to the full path; `sitio` only bounds where
// folders may be opened.
Mapa<fs::path> listado(const fs::path& sitio, const fs::path& carpeta) {
  Mapa<fs::path> mapa;
  for (auto& f : archivos(sitio, carpeta)) mapa.emplace(rel(carpeta, f), std::move(f));
  return mapa;
}

}  // namespace

// Walks the tree with an explicit stack instead of recursion. A folder that cannot be opened is
// skipped without a defect, so a site without "assets" simply gets an empty list. The paths found
// begin with `carpeta` as it was given.
std::vector<fs::path> archivos(const fs::path& sitio, const fs::path& carpeta) {
  std::vector<fs::path> hallados;
  std::vector<fs::path> pila{carpeta};
  while (!pila.empty()) {
    fs::path actual = std::move(pila.back());
    pila.pop_back();
    // Each folder is opened beneath the site, so none leads out of it, also when swapped for a
    // link since it was listed.
    auto abierto = base::debajo::abrir(sitio, actual, O_RDONLY | O_DIRECTORY);
    if (!abierto) continue;
    DIR* d = ::fdopendir(abierto->fd.get());
    if (!d) continue;
    // `fdopendir` takes over the descriptor when it succeeds, and `closedir` closes it. It is
    // released only now because on failure it still belongs to `abierto`; without the release it
    // would be closed twice.
    abierto->fd.soltar();
    while (const dirent* e = ::readdir(d)) {
      // Leaves out hidden files and also "." and "..", which would keep the walk from ending.
      if (e->d_name[0] == '.') continue;
      unsigned char tipo = e->d_type;
      // Some file systems do not report the kind in the listing. The extra query does not follow
      // links, so a link stays a link here too.
      if (tipo == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        tipo = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      // Links, sockets and other kinds match neither branch and are left out.
      if (tipo == DT_REG) hallados.push_back(actual / e->d_name);
      else if (tipo == DT_DIR) pila.push_back(actual / e->d_name);
    }
    ::closedir(d);
  }
  // Component by component, by bytes: the same as comparing the texts with "/" below every
  // other byte, which spares splitting each path into components.
  std::sort(hallados.begin(), hallados.end(), [](const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(a.native().begin(), a.native().end(), b.native().begin(), b.native().end(),
                                        [](char x, char y) {
                                          // "/" weighs 0 and every other byte at least 1, so "a/z"
                                          // comes before "a-b", although "-" is the smaller byte.
                                          auto peso = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
                                          return peso(x) < peso(y);
                                        });
  });
  return hallados;
}

std::string rel(const fs::path& base, const fs::path& archivo) {
  // The common case, a path built from the base: cut the text.
  std::string_view texto_base = base.native(), texto_archivo = archivo.native();
  while (texto_base.size() > 1 && texto_base.back() == '/') texto_base.remove_suffix(1);
  // "/sitio" and "/sitio/content/a.md" give "content/a.md". The test for "/" right after the base
  // keeps "/sitio2/a.md" from passing as a file inside "/sitio". Doubled separators and dot
  // segments are left to the walk below.
  if (!texto_base.empty() && texto_base != "/" && texto_archivo.size() > texto_base.size() + 1 &&
      texto_archivo.starts_with(texto_base) && texto_archivo[texto_base.size()] == '/' &&
      texto_archivo.find("//") == std::string_view::npos && texto_archivo.find("/./") == std::string_view::npos &&
      !texto_base.starts_with("./") && !texto_archivo.starts_with("./"))
    return texto_de_ruta(texto_archivo.substr(texto_base.size() + 1));
  // Compares whole components. A file that is not beneath the base comes back with its full path:
  // for base "/a/b", "/a/bc/x" already differs at "bc".
  auto a = archivo.begin();
  bool debajo = true;
  for (const auto& tramo : base) {
    if (tramo.empty()) continue;  // a trailing separator of the base
    if (a == archivo.end() || *a != tramo) {
      debajo = false;
      break;
    }
    ++a;
  }
  fs::path resto;
  if (debajo) {
    for (; a != archivo.end(); ++a) resto /= *a;
  } else {
    resto = archivo;
  }
  std::string texto = texto_de_ruta(resto.generic_string());
  std::replace(texto.begin(), texto.end(), '\\', '/');
  return texto;
}

base::Resultado<Sitio, std::vector<Defecto>> leer_sitio(const fs::path& carpeta) {
  auto fuente = leer_archivo(carpeta, carpeta / kSitio);
  if (!fuente) return base::fallo(parada(std::nullopt, Mensaje("pelmo-def-unreadable").con("error", fuente.error().message())));
  auto sitio = Sitio::leer(*fuente);
  if (!sitio) return base::fallo(parada(std::nullopt, Mensaje::crudo(std::move(sitio).error())));
  // Refused before `leer` goes on, since the base language is needed to place every content file.
  if (sitio->languages.empty()) return base::fallo(parada("languages", Mensaje("pelmo-def-no-language")));
  if (auto d = valor_inseguro(*sitio)) return base::fallo(std::vector<Defecto>{std::move(*d)});
  return std::move(*sitio);
}

base::Resultado<Leido, std::vector<Defecto>> leer(const fs::path& carpeta, unsigned hilos) {
  auto sitio = leer_sitio(carpeta);
  if (!sitio) return base::fallo(std::move(sitio).error());

  Leido leido;
  Proyecto& p = leido.proyecto;
  p.raiz = carpeta;
  p.sitio = std::move(*sitio);
  // Refers to the site inside `leido`; the local `sitio` has been moved from and must not be read
  // any more.
  const Sitio& s = p.sitio;

  // A static site is published from its own folder, so only the media are listed and no content,
  // templates or texts are read.
  if (s.estatico()) {
    const fs::path raiz = s.raiz_estatica(carpeta);
    // With an error code the query answers false on failure instead of throwing, and the failure
    // becomes the same defect as a missing folder.
    std::error_code ec;
    if (!fs::is_directory(raiz, ec))
      return base::fallo(parada("root", Mensaje("pelmo-def-not-a-folder").con("path", raiz.string())));
    // A root that a link leads out of the site folder would publish what lies there.
    if (!base::debajo::abrir(carpeta, raiz, O_PATH | O_DIRECTORY))
      return base::fallo(parada("root", insegura(s.root.value_or("."))));
    p.medios = listado(carpeta, carpeta / "media");
    return leido;
  }

  // Files are read and parsed on all threads, then taken into the site in order.
  const std::vector<fs::path> contenido = archivos(carpeta, carpeta / "content");
  // Sized before the threads start, so each writes only the element of its own file and no lock is
  // needed; the index keeps the sorted order.
  std::vector<Analizado> analizados(contenido.size());
  base::en_paralelo(contenido.size(), hilos, [&](std::size_t i) { analizar(carpeta, s, contenido[i], analizados[i]); });
  Lectura lectura{carpeta, s, leido.defectos, {}};
  for (Analizado& a : analizados) lectura.incorporar(std::move(a));
  analizados = {};
  p.entradas = lectura.con_version_base();

  const fs::path plantillas = carpeta / "templates";
  for (const auto& f : archivos(carpeta, plantillas)) {
    std::string nombre = rel(plantillas, f);
    // "blog/lista.html" becomes the template "blog/lista"; a name with another ending stays whole.
    if (nombre.ends_with(".html")) nombre.resize(nombre.size() - 5);
    auto texto = leer_archivo(carpeta, f);
    if (texto && !base::utf8_valido(*texto)) {
      leido.defectos.push_back(Defecto::error(rel(carpeta, f), std::nullopt, Mensaje::crudo("not valid UTF-8 text")));
    } else if (!texto) {
      leido.defectos.push_back(Defecto::error(rel(carpeta, f), std::nullopt, Mensaje::crudo(texto.error().message())));
    } else {
      // If both "x" and "x.html" exist, the second sorts later and takes the place of the first.
      p.plantillas[nombre] = std::move(*texto);
    }
  }
  p.recursos = listado(carpeta, carpeta / "assets");
  p.medios = listado(carpeta, carpeta / "media");

  for (const auto& idioma : s.languages) {
    const fs::path archivo = carpeta / "texts" / (idioma.code + ".toml");
    auto texto = leer_archivo(carpeta, archivo);
    // Text files are optional: a language whose file cannot be read gets no entry in `p.textos`
    // and no defect.
    if (!texto) continue;
    auto textos = lectura::textos(*texto);
    if (!textos) {
      // A malformed file costs only its own language; the loop goes on with the rest.
      leido.defectos.push_back(Defecto::error(rel(carpeta, archivo), std::nullopt, Mensaje::crudo(std::move(textos).error())));
      continue;
    }
    p.textos[idioma.code] = std::move(*textos);
  }
  return leido;
}

}  // namespace pelmo_core::carpeta
