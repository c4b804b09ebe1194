// Pages by route: how they are shown, titled, linked and created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "pelmo_espejo/dom.hpp"
#include "pelmo_espejo/escritura.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo {

namespace fs = std::filesystem;
using pelmo_core::Mensaje;

namespace {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty string gives one empty piece.
// The views point into the caller's text.
std::vector<std::string_view> piezas(std::string_view s) {
  std::vector<std::string_view> v;
  for (;;) {
    const std::size_t i = s.find('/');
    v.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return v;
    s.remove_prefix(i + 1);
  }
}

// The search goes on after the inserted text, so a replacement that contains `de`, as "&" for
// "&amp;" might lead to, is not replaced again in the same pass. `de` must not be empty, or the
// loop would not end.
void reemplazar_todo(std::string& s, std::string_view de, std::string_view a) {
  for (std::size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + a.size())) s.replace(i, de.size(), a);
}

// Lower-case ASCII letters, digits, "-" and "_", at most 60 bytes. With no dot allowed, neither
// ".." nor a file extension can get into the path nueva_pagina builds.
bool pieza_valida(std::string_view p) {
  return !p.empty() && p.size() <= 60 && p.front() != '_' && std::all_of(p.begin(), p.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// stat follows links, so a link whose target is missing counts as nothing there.
bool existe_algo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool es_archivo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Mensaje crudo(int error) { return Mensaje::crudo(std::strerror(error)); }

}  // namespace

// The whole last piece has to match: "/blog/index.html" becomes "/blog/", while
// "/blog/myindex.html" stays as it is.
std::string ruta_bonita(std::string_view ruta) {
  const std::size_t barra = ruta.rfind('/');
  if (ruta.substr(barra == std::string_view::npos ? 0 : barra + 1) == "index.html")
    ruta.remove_suffix(std::string_view("index.html").size());
  return std::string(ruta);
}

// Searches the text without building a tree. A page that is unreadable, not UTF-8, or has an
// unclosed or blank title gives nothing.
std::optional<std::string> titulo_de(const fs::path& pagina) {
  auto bytes = base::leer_archivo_regular(pagina, base::kTopeArchivoDeSitio);
  if (!bytes) return std::nullopt;
  const std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::utf8_valido(texto)) return std::nullopt;
  const std::size_t abre = texto.find("<title");
  if (abre == std::string_view::npos) return std::nullopt;
  // The tag may carry attributes, so the title starts after the next ">" and not right after the
  // name.
  const std::size_t mayor = texto.find('>', abre);
  if (mayor == std::string_view::npos) return std::nullopt;
  const std::size_t cierra = texto.find("</title", mayor + 1);
  if (cierra == std::string_view::npos) return std::nullopt;
  std::string t(base::recortar_espacios(texto.substr(mayor + 1, cierra - mayor - 1)));
  if (t.empty()) return std::nullopt;
  for (auto [de, a] : {std::pair{"&amp;", "&"}, {"&#8211;", "\u2013"}, {"&#8217;", "\u2019"}, {"&quot;", "\""},
                       {"&#039;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}})
    reemplazar_todo(t, de, a);
  return t;
}

// Resolves a link's path against the page's route: from "/blog/post/index.html", "../img/a.png"
// gives "/blog/img/a.png". A path that starts with "/" is returned unchanged, dots included; one
// that climbs above the root gives nothing.
std::optional<std::string> resolver(std::string_view ruta, std::string_view camino) {
  if (camino.starts_with('/')) return std::string(camino);
  std::vector<std::string_view> pila;
  // What follows the last slash is the page itself and is dropped, so "/blog/post/" and
  // "/blog/post/index.html" start from the same folder.
  for (std::string_view p : piezas(ruta.substr(0, ruta.rfind('/') == std::string_view::npos ? 0 : ruta.rfind('/'))))
    if (!p.empty()) pila.push_back(p);
  for (std::string_view p : piezas(camino)) {
    // Empty pieces vanish too, so a trailing slash is not kept: "../" from "/blog/post/" gives
    // "/blog".
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (pila.empty()) return std::nullopt;
      pila.pop_back();
    } else {
      pila.push_back(p);
    }
  }
  std::string r = "/";
  for (std::size_t i = 0; i < pila.size(); ++i) (r += i ? "/" : "") += pila[i];
  return r;
}

// Copies the page at `origen` to an index.html in a folder named by `direccion` and returns its
// route. Checks, reading and copying come before the first folder is made, so a refused address or
// an unreadable source leaves nothing behind.
base::Resultado<std::string, Mensaje> nueva_pagina(const fs::path& raiz, std::string_view origen,
                                                    std::string_view direccion, std::optional<std::string_view> titulo) {
  const auto fuente = archivo_de(raiz, origen);
  if (!fuente) return base::fallo(Mensaje("pelmo-esp-no-origin"));

  std::string_view limpia = base::recortar_espacios(direccion);
  while (!limpia.empty() && limpia.front() == '/') limpia.remove_prefix(1);
  while (!limpia.empty() && limpia.back() == '/') limpia.remove_suffix(1);
  // "/blog/nueva/" has become "blog/nueva", two pieces. An address that is blank or only slashes
  // gives one empty piece, which pieza_valida refuses.
  const std::vector<std::string_view> partes = piezas(limpia);
  if (partes.size() > 6 || !std::all_of(partes.begin(), partes.end(), pieza_valida))
    return base::fallo(Mensaje("pelmo-esp-bad-address"));

  fs::path carpeta = raiz;
  for (std::string_view p : partes) carpeta /= p;
  const fs::path destino = carpeta / "index.html";
  // For "blog/nueva" the address is taken by blog/nueva/index.html, by a file blog/nueva or by
  // blog/nueva.html. A folder blog/nueva without an index is no obstacle.
  if (existe_algo(destino) || es_archivo(carpeta) || es_archivo(fs::path(carpeta) += ".html"))
    return base::fallo(Mensaje("pelmo-esp-page-exists"));

  // The source's folder as a route with slashes at both ends: blog/post.html gives "/blog/". For a
  // page in the root the relative path is ".", skipped so that "/" remains.
  std::string base_origen = "/";
  for (const fs::path& c : fuente->parent_path().lexically_relative(raiz))
    if (c != ".") base_origen += c.string() + "/";

  auto bytes = base::leer_archivo_debajo(raiz, *fuente, base::kTopeArchivoDeSitio);
  if (!bytes) return base::fallo(crudo(bytes.error().codigo));
  const std::string copia = dom::copiar_a(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), base_origen, titulo);

  // Made beneath the root: a folder on the way that is a link out of the mirror is an error.
  auto dir = carpeta_debajo(raiz, destino);
  if (!dir) return base::fallo(Mensaje::crudo(dir.error().texto));
  // O_EXCL makes the check and the creation one step: a page that appeared since the test above is
  // not overwritten.
  base::Descriptor fd(::openat(dir->get(), "index.html", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valido()) return base::fallo(Mensaje("pelmo-esp-page-exists"));
  if (!base::escribir_todo(fd.get(), copia)) {
    // Kept now, since unlinkat may change errno.
    const int error = errno;
    // A half-written page would block its own address from then on.
    ::unlinkat(dir->get(), "index.html", 0);
    return base::fallo(crudo(error));
  }
  std::string r = "/";
  for (std::string_view p : partes) (r += p) += "/";
  return r;
}

}  // namespace pelmo_espejo
