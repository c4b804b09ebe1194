#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "base/archivo.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/paralelo.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "imagenes/texto.hpp"
#include "pelmo_publicar/diferencia.hpp"
#include "pelmo_publicar/imagenes.hpp"
#include "tintox_render/variantes.hpp"

namespace pelmo_publicar::imagenes {

namespace {

constexpr std::uint32_t ANCHO_MINIMO = 800;  // a source must be wider
constexpr std::array<std::uint32_t, 2> ANCHOS_IMG = {512, 1024};
struct Corte {
  std::uint32_t max_width, ancho;
};
constexpr std::array<Corte, 2> CORTES = {Corte{1024, 1920}, Corte{600, 1280}};
constexpr std::array<std::uint32_t, 2> ANCHOS_FONDO = {CORTES[0].ancho, CORTES[1].ancho};
constexpr std::uint32_t CORTE_SIZES = 1024;

std::string directorio(std::string_view ruta) {
  const std::size_t barra = ruta.rfind('/');
  return barra == std::string_view::npos ? std::string() : std::string(ruta.substr(0, barra));
}

// The whole file in one read into `destino`, whose room is reused from call to call.
bool leer_entero(const std::filesystem::path& p, std::string& destino) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool bien = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (bien) {
    destino.resize(static_cast<std::size_t>(st.st_size));
    std::size_t hecho = 0;
    while (bien && hecho < destino.size()) {
      const ssize_t n = ::read(fd, destino.data() + hecho, destino.size() - hecho);
      if (n < 0 && errno == EINTR) continue;
      bien = n > 0;
      if (bien) hecho += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return bien;
}

// The variants that one reference gets: the source's width and (target width, address).
struct Variantes {
  std::uint32_t ancho_fuente;
  std::vector<std::pair<std::uint32_t, std::string>> lista;
};

class Corrida {
 public:
  Corrida(pelmo_proyectar::Salida& salida, const std::optional<std::filesystem::path>& cache,
          const std::vector<std::string>& propias)
      : salida_(salida), cache_(cache), propias_(propias) {
    for (std::size_t i = 0; i < salida.paginas.size(); ++i) indice_[salida.paginas[i].ruta] = i;
  }

  Resumen correr() {
    // Most pages show no image: they are told apart on all threads, and only the others are
    // read and rewritten below, in order.
    std::vector<char> con_img(salida_.paginas.size());
    base::en_paralelo(salida_.paginas.size(), 0, [&](std::size_t i) {
      const pelmo_proyectar::Pagina& p = salida_.paginas[i];
      con_img[i] = p.archivo || tiene_img(p.bytes);
    });
    std::vector<std::pair<std::size_t, std::string>> nuevos_contenidos;
    for (std::size_t i = 0; i < salida_.paginas.size(); ++i) {
      const pelmo_proyectar::Pagina& p = salida_.paginas[i];
      const std::string min = minusculas(p.ruta);
      const bool hoja = min.ends_with(".css");
      if (!hoja && (!con_img[i] || !diferencia::es_pagina(p.ruta))) continue;
      auto contenido = p.leer();
      if (!contenido || !base::utf8_valido(*contenido)) continue;
      auto nuevo = hoja ? fondo(*contenido, p.ruta) : reescribir_img(*contenido, p.ruta);
      if (nuevo) nuevos_contenidos.emplace_back(i, std::move(*nuevo));
    }
    for (auto& [i, contenido] : nuevos_contenidos) {
      salida_.paginas[i].bytes = std::move(contenido);
      salida_.paginas[i].archivo.reset();
    }
    resumen_.variantes = static_cast<std::uint32_t>(nuevos_.size());
    resumen_.imagenes = static_cast<std::uint32_t>(con_variante_.size());
    for (pelmo_proyectar::Pagina& v : nuevos_) salida_.paginas.push_back(std::move(v));
    return resumen_;
  }

 private:
  struct Fuente {
    std::optional<std::uint32_t> ancho;  // none: not a PNG or JPEG over 800 pixels
    std::string hash;                    // of the bytes, when they were read
    std::size_t tamano = 0;
  };

  // Algorithm of a reference: the site path of a local image of the output, or nothing.
  std::optional<std::string> resolver(std::string_view texto, std::string_view contenedor) const {
    std::string_view t = texto;
    if (const auto partes = sin_host::host_de(texto); partes && !propias_.empty()) {
      for (std::string_view propia : propias_) {
        while (propia.ends_with('/')) propia.remove_suffix(1);
        const auto suya = sin_host::host_de(propia);
        if (suya && iguales_sin_caso(suya->host, partes->host)) {
          t = partes->ruta;
          break;
        }
      }
    }
    if (t.empty() || t.find("://") != std::string_view::npos || t.starts_with("//") || t.starts_with("data:") ||
        t.find_first_of(" #%,?\\") != std::string_view::npos)
      return std::nullopt;
    const std::string cruda = t.starts_with('/') ? std::string(t) : directorio(contenedor) + "/" + std::string(t);
    std::vector<std::string_view> partes;
    std::string_view resto = cruda;
    while (!resto.empty()) {
      const std::size_t barra = resto.find('/');
      const std::string_view seg = resto.substr(0, barra);
      resto = barra == std::string_view::npos ? std::string_view() : resto.substr(barra + 1);
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        if (partes.empty()) return std::nullopt;
        partes.pop_back();
        continue;
      }
      partes.push_back(seg);
    }
    std::string ruta;
    for (std::string_view s : partes) (ruta += '/') += s;
    if (ruta.empty()) ruta = "/";
    if (!indice_.contains(ruta)) return std::nullopt;
    return ruta;
  }

  // The bytes of a source file of the output. A file carried by reference is read in one
  // call into a buffer that every source of the run reuses: a site's photos are large, and
  // a warm build reads each of them only to hash it.
  const std::string* bytes_de(const std::string& ruta) {
    const pelmo_proyectar::Pagina& p = salida_.paginas[indice_.at(ruta)];
    if (!p.archivo) return &p.bytes;
    return leer_entero(p.archivo->origen, bufer_) ? &bufer_ : nullptr;
  }

  // The cached encoding of (source, width), or a fresh one stored for the next build.
  std::optional<tintox_render::variantes::Reducida> codificar(const Fuente& f, const std::string& bytes,
                                                               std::uint32_t ancho) const {
    const std::string nombre = f.hash + "-" + std::to_string(ancho);
    if (cache_) {
      for (const char* ext : {"jpg", "png", "webp"}) {
        if (std::string leido; leer_entero(*cache_ / (nombre + "." + ext), leido))
          return tintox_render::variantes::Reducida{base::Bytes(leido.begin(), leido.end()), ext, ancho, 0};
      }
    }
    auto r = tintox_render::variantes::reducir(base::vista(bytes), ancho);
    if (r && cache_) {
      // Cache files are trusted without checks, so one must never be seen half written:
      // a crash or a second build at the same moment would publish a cut image forever.
      std::error_code ec;
      std::filesystem::create_directories(*cache_, ec);
      (void)base::reemplazar_archivo(*cache_ / (nombre + "." + r->extension), r->bytes);
    }
    return r;
  }

  std::optional<Variantes> variantes(std::string_view referencia, const std::string& ruta,
                                     std::span<const std::uint32_t> anchos) {
    auto [it, nueva] = fuentes_.try_emplace(ruta);
    Fuente& f = it->second;
    const std::string* bytes = nullptr;
    if (nueva) {
      bytes = bytes_de(ruta);
      if (bytes) {
        const auto t = tintox_render::variantes::tamano(base::vista(*bytes));
        if (t && t->ancho > ANCHO_MINIMO && !tintox_render::variantes::cabe_al_decodificar(base::vista(*bytes))) {
          resumen_.enormes.push_back(ruta);
        } else if (t && t->ancho > ANCHO_MINIMO) {
          f.ancho = t->ancho;
          f.hash = base::hex(base::blake3::hash(base::vista(*bytes)));
          f.tamano = bytes->size();
        }
      }
    }
    if (!f.ancho) return std::nullopt;
    Variantes v{*f.ancho, {}};
    for (std::uint32_t w : anchos) {
      if (w >= *f.ancho) continue;
      auto [m, falta] = memo_.try_emplace({ruta, w});
      if (falta) {
        if (!bytes) bytes = bytes_de(ruta);
        if (bytes) m->second = variante(ruta, f, *bytes, w);
      }
      if (m->second) v.lista.emplace_back(w, junto_a(referencia, *m->second));
    }
    if (v.lista.empty()) return std::nullopt;
    return v;
  }

  // The site path of a new variant file, or nothing when this width gives none.
  std::optional<std::string> variante(const std::string& ruta, const Fuente& f, const std::string& bytes,
                                      std::uint32_t w) {
    auto r = codificar(f, bytes, w);
    if (!r) return std::nullopt;
    const std::string dir = directorio(ruta);
    const std::string nombre = ruta.substr(dir.size() + 1);
    const std::size_t punto = nombre.rfind('.');
    const std::string tronco = punto == std::string::npos ? nombre : nombre.substr(0, punto);
    std::string destino = dir + "/" + tronco + ".pv" + std::to_string(w) + "." + r->extension;
    if (indice_.contains(destino) || r->bytes.size() >= f.tamano) return std::nullopt;
    // Two sources that share a folder and a stem (a.jpg, a.png) would give one variant name
    // two contents; the first keeps it.
    if (auto [dueno, libre] = hechos_.try_emplace(destino, ruta); !libre) return std::nullopt;
    nuevos_.push_back({destino, std::string(r->bytes.begin(), r->bytes.end()), std::nullopt});
    con_variante_.insert(ruta);
    return destino;
  }

  // Whether the page holds an "<img" tag, in any letter case, as `reescribir_img` looks for it.
  static bool tiene_img(std::string_view pagina) {
    auto es = [](char c, char minuscula) { return c == minuscula || c == minuscula - 'a' + 'A'; };
    for (std::size_t i = pagina.find('<'); i != std::string_view::npos; i = pagina.find('<', i + 1))
      if (i + 4 < pagina.size() && es(pagina[i + 1], 'i') && es(pagina[i + 2], 'm') && es(pagina[i + 3], 'g') &&
          es_blanco(pagina[i + 4]))
        return true;
    return false;
  }

  std::optional<std::string> reescribir_img(const std::string& pagina, const std::string& ruta) {
    if (pagina.find(MARCA_IMG) != std::string::npos) return std::nullopt;
    const std::string min = minusculas(pagina);
    std::string r;
    std::size_t copiado = 0, pos = 0;
    bool cambio = false;
    for (;;) {
      const std::size_t i = min.find("<img", pos);
      if (i == std::string::npos) break;
      if (i + 4 >= min.size() || !es_blanco(min[i + 4])) {
        pos = i + 4;
        continue;
      }
      std::size_t fin = i + 4;
      char comilla = 0;
      for (; fin < min.size(); ++fin) {
        const char c = min[fin];
        if (comilla) {
          if (c == comilla) comilla = 0;
        } else if (c == '"' || c == '\'') {
          comilla = c;
        } else if (c == '>') {
          break;
        }
      }
      if (fin >= min.size()) break;
      pos = fin + 1;
      const std::string_view tag_min = std::string_view(min).substr(i, fin + 1 - i);
      const std::string_view tag = std::string_view(pagina).substr(i, fin + 1 - i);
      if (tag_min.find("srcset") != std::string_view::npos || atributo(tag_min, tag, "sizes")) continue;
      const auto src = atributo(tag_min, tag, "src");
      if (!src) continue;
      const auto fuente = resolver(*src, ruta);
      if (!fuente) continue;
      const auto v = variantes(*src, *fuente, ANCHOS_IMG);
      if (!v) continue;
      std::string lista;
      for (const auto& [w, dir] : v->lista) lista += dir + " " + std::to_string(w) + "w, ";
      lista += std::string(*src) + " " + std::to_string(v->ancho_fuente) + "w";
      const std::string insertado = std::string(MARCA_IMG) + " srcset=\"" + lista + "\" sizes=\"(max-width: " +
                                    std::to_string(CORTE_SIZES) + "px) 100vw, " +
                                    std::to_string(v->ancho_fuente) + "px\"";
      std::size_t donde = fin;
      if (fin >= 2 && pagina[fin - 1] == '/' &&
          (es_blanco(pagina[fin - 2]) || pagina[fin - 2] == '"' || pagina[fin - 2] == '\''))
        donde = fin - 1;
      r.append(pagina, copiado, donde - copiado);
      r += insertado;
      copiado = donde;
      cambio = true;
      ++resumen_.etiquetas;
    }
    if (!cambio) return std::nullopt;
    r.append(pagina, copiado);
    return r;
  }

  // Past a quoted run that begins at `i`; a backslash escapes the character after it.
  static std::size_t tras_comillas(std::string_view t, std::size_t i) {
    const char q = t[i];
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\')
        ++i;
      else if (t[i] == q)
        return i + 1;
    }
    return t.size();
  }
  static std::size_t tras_comentario(std::string_view t, std::size_t i) {
    const std::size_t fin = t.find("*/", i + 2);
    return fin == std::string_view::npos ? t.size() : fin + 2;
  }

  static std::string sin_comentarios(std::string_view s) {
    std::string r;
    for (;;) {
      const std::size_t c = s.find("/*");
      if (c == std::string_view::npos) break;
      r.append(s.substr(0, c));
      const std::size_t fin = s.find("*/", c + 2);
      if (fin == std::string_view::npos) return r;
      s.remove_prefix(fin + 2);
    }
    r.append(s);
    return r;
  }

  // The block of media rules for one rule, or nothing when the rule stays as it is.
  std::optional<std::string> bloque_de(std::string_view selector, std::string_view cuerpo, std::string_view ruta) {
    if (selector.starts_with('@') || cuerpo.find('{') != std::string_view::npos) return std::nullopt;
    const std::string min = minusculas(cuerpo);
    const std::size_t propiedad = min.find("background-image");
    if (propiedad == std::string::npos) return std::nullopt;
    std::size_t p = propiedad + 16;
    while (p < cuerpo.size() && es_blanco(cuerpo[p])) ++p;
    if (p >= cuerpo.size() || cuerpo[p] != ':') return std::nullopt;
    std::string_view valor = cuerpo.substr(p + 1);
    valor = base::recortar_espacios(valor.substr(0, valor.find(';')));
    const bool importante = minusculas(valor).find("!important") != std::string::npos;
    const std::string_view url = base::recortar_espacios(valor.substr(0, valor.find('!')));
    if (!(url.starts_with("url(") || url.starts_with("URL(")) || url.size() <= 4 || !url.ends_with(')'))
      return std::nullopt;
    std::string_view arg = base::recortar_espacios(url.substr(4, url.size() - 5));
    if (arg.find("url(") != std::string_view::npos) return std::nullopt;
    while (!arg.empty() && (arg.front() == '"' || arg.front() == '\'')) arg.remove_prefix(1);
    while (!arg.empty() && (arg.back() == '"' || arg.back() == '\'')) arg.remove_suffix(1);
    const auto fuente = resolver(arg, ruta);
    if (!fuente) return std::nullopt;
    const auto v = variantes(arg, *fuente, ANCHOS_FONDO);
    if (!v) return std::nullopt;
    std::string bloque(ABRE_CSS);
    for (const Corte& c : CORTES) {
      const auto it = std::find_if(v->lista.begin(), v->lista.end(), [&](const auto& x) { return x.first == c.ancho; });
      if (it == v->lista.end()) continue;
      bloque += "@media (max-width:" + std::to_string(c.max_width) + "px){" + std::string(selector) +
                "{background-image:url(\"" + it->second + "\")" + (importante ? " !important" : "") + "}}";
    }
    bloque += CIERRA_CSS;
    return bloque;
  }

  std::optional<std::string> fondo(const std::string& hoja, const std::string& ruta) {
    if (hoja.find(ABRE_CSS) != std::string::npos) return std::nullopt;
    const std::string_view t = hoja;
    std::string r;
    std::size_t copiado = 0, i = 0, inicio_regla = 0;
    bool cambio = false;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"' || c == '\'') {
        i = tras_comillas(t, i);
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        i = tras_comentario(t, i);
      } else if (c == ';' || c == '}') {
        inicio_regla = ++i;
      } else if (c == '{') {
        // The block's closing brace, nesting counted, quotes and comments skipped.
        std::size_t j = i + 1, profundidad = 1;
        while (j < t.size()) {
          const char d = t[j];
          if (d == '"' || d == '\'') {
            j = tras_comillas(t, j);
            continue;
          }
          if (d == '/' && j + 1 < t.size() && t[j + 1] == '*') {
            j = tras_comentario(t, j);
            continue;
          }
          if (d == '{') ++profundidad;
          if (d == '}' && --profundidad == 0) break;
          ++j;
        }
        if (j >= t.size()) break;
        const std::string selector(base::recortar_espacios(sin_comentarios(t.substr(inicio_regla, i - inicio_regla))));
        if (auto bloque = bloque_de(selector, t.substr(i + 1, j - i - 1), ruta)) {
          r.append(hoja, copiado, j + 1 - copiado);
          r += *bloque;
          copiado = j + 1;
          cambio = true;
          ++resumen_.reglas;
        }
        i = inicio_regla = j + 1;
      } else {
        ++i;
      }
    }
    if (!cambio) return std::nullopt;
    r.append(hoja, copiado);
    return r;
  }

  pelmo_proyectar::Salida& salida_;
  const std::optional<std::filesystem::path>& cache_;
  const std::vector<std::string>& propias_;
  std::unordered_map<std::string, std::size_t> indice_;
  std::unordered_map<std::string, Fuente> fuentes_;
  std::map<std::pair<std::string, std::uint32_t>, std::optional<std::string>> memo_;
  std::unordered_map<std::string, std::string> hechos_;  // variant path -> its source
  std::set<std::string> con_variante_;
  std::vector<pelmo_proyectar::Pagina> nuevos_;
  std::string bufer_;
  Resumen resumen_;
};

}  // namespace

Resumen responsivas_de(pelmo_proyectar::Salida& salida, const std::optional<std::filesystem::path>& cache,
                       const std::vector<std::string>& propias) {
  return Corrida(salida, cache, propias).correr();
}

}  // namespace pelmo_publicar::imagenes
