/*
 * Takes a site folder through reading, validation and projection, printing the defects found and
 * returning either the result or a short error text. Reading comes first: leer_y_validar rejects a
 * site with errors, while leer_sitio accepts what can be read. The project then goes to salida_de,
 * whereas construir_y_mostrar covers the whole way from the folder in one call. Printing goes
 * through mostrar, whose error count often becomes the returned message. A separate function loads
 * a seed from a hex file.
 */
#include "pelmo_cli/sitio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/paralelo.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_publicar/construir.hpp"

namespace pelmo {

namespace {

std::string cuenta_de_errores(std::size_t errores) {
  return lokia_localize::t_n("pelmo-cli-errors", "n", static_cast<long long>(errores));
}

// Counts errors alone; lesser defects are shown elsewhere but never enter the number.
std::string cuenta_de_errores(const std::vector<pelmo_core::Defecto>& defectos) {
  const auto n =
      std::count_if(defectos.begin(), defectos.end(), [](const pelmo_core::Defecto& d) { return d.es_error(); });
  return cuenta_de_errores(static_cast<std::size_t>(n));
}

}  // namespace

std::size_t mostrar(const std::vector<pelmo_core::Defecto>& defectos) {
  const std::string locale = lokia_localize::current_locale();
  // Each defect's line, made on all threads: a site can have thousands.
  std::vector<std::string> lineas(defectos.size());
  // Each task writes just its own slot, so no lock is needed and the lines keep the order of the
  // defects.
  base::en_paralelo(defectos.size(), 0, [&](std::size_t i) { lineas[i] = defectos[i].renglon(locale); });
  std::string texto;
  std::size_t errores = 0;
  for (std::size_t i = 0; i < defectos.size(); ++i) {
    ((texto += "  ") += lineas[i]) += '\n';
    if (defectos[i].es_error()) ++errores;
  }
  consola::error(texto);
  return errores;
}

// Lesser defects are printed but do not block: two warnings and one error fail with a count of 1,
// two warnings alone let the project through.
base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_y_validar(const std::filesystem::path& carpeta) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) {
    mostrar(leido.error());
    return base::fallo(lokia_localize::t("pelmo-cli-unreadable"));
  }
  std::vector<pelmo_core::Defecto> defectos = std::move(leido->defectos);
  for (pelmo_core::Defecto& d : pelmo_core::validar::validar(leido->proyecto)) defectos.push_back(std::move(d));
  if (const std::size_t errores = mostrar(defectos)) return base::fallo(cuenta_de_errores(errores));
  return std::move(leido->proyecto);
}

// Does not run validar, and defects of a folder that could be read are printed without failing it,
// even when they are errors.
base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_sitio(const std::filesystem::path& carpeta) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) return base::fallo(cuenta_de_errores(mostrar(leido.error())));
  mostrar(leido->defectos);
  return std::move(leido->proyecto);
}

base::Resultado<pelmo_proyectar::Salida, std::string> salida_de(const pelmo_core::carpeta::Proyecto& proyecto,
                                                                const std::filesystem::path& carpeta, Para para) {
  const bool borradores = para == Para::Vista;
  // A static site skips projection and validation, so borradores has no effect on it.
  if (proyecto.sitio.estatico())
    return pelmo_espejo::salida(proyecto.sitio.raiz_estatica(carpeta), carpeta / "media", proyecto.sitio.base());
  auto salida = pelmo_proyectar::proyectar(proyecto, {.borradores = borradores});
  if (para == Para::Vista) {
    if (!salida) return base::fallo(cuenta_de_errores(mostrar(salida.error())));
    return *std::move(salida);
  }
  // Run again only to filter: defects that validar also reports are left out of the printing here,
  // so the caller should have shown them already, as leer_y_validar does.
  const auto validados = pelmo_core::validar::validar(proyecto);
  if (!salida) {
    // Counted before the list is moved away on the next line, and over the full list, so it can
    // exceed what is printed.
    const std::string cuenta = cuenta_de_errores(salida.error());
    mostrar(pelmo_publicar::sin_los_de_validar(std::move(salida).error(), validados));
    return base::fallo(cuenta);
  }
  mostrar(pelmo_publicar::sin_los_de_validar(salida->defectos, validados));
  return *std::move(salida);
}

base::Resultado<pelmo_proyectar::Salida, std::string> construir_y_mostrar(const std::filesystem::path& carpeta,
                                                                          bool borradores) {
  auto hecho = pelmo_publicar::construir(carpeta, {.borradores = borradores});
  if (hecho) {
    mostrar(hecho->defectos);
    return std::move(hecho->salida);
  }
  auto [por, defectos] = std::move(hecho).error();
  using Por = pelmo_publicar::NoConstruido::Por;
  if (por == Por::Disco) {
    // For a disk failure the last defect holds the message. It becomes the returned error and
    // leaves the list, so it is not shown twice; the list must not be empty here.
    std::string texto = std::move(defectos.back().texto_es);
    defectos.pop_back();
    mostrar(defectos);
    return base::fallo(std::move(texto));
  }
  mostrar(defectos);
  if (por == Por::Ilegible) return base::fallo(lokia_localize::t("pelmo-cli-unreadable"));
  return base::fallo(cuenta_de_errores(defectos));
}

base::Resultado<keldo_arbol::manifiesto::Semilla, std::string> semilla(const std::filesystem::path& ruta) {
  std::FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return base::fallo(visible(ruta) + ": " + std::strerror(errno));
  struct stat st {};
  // Any permission bit for group or others triggers the warning: 0640 & 077 is 040, 0600 & 077 is
  // 0. It is only a warning, and reading goes on. fstat asks about the open file, so the mode
  // belongs to what is read.
  if (::fstat(::fileno(f), &st) == 0 && (st.st_mode & 077) != 0) {
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    consola::error("  ⚠ " + ta("pelmo-cli-seed-mode", {{"path", visible(ruta)}, {"mode", modo}}) + "\n");
  }
  std::string texto;
  char trozo[256];
  std::size_t n;
  // A seed file is 64 digits; anything much longer is not one and is not read further.
  while (texto.size() < 4096 && (n = std::fread(trozo, 1, sizeof trozo, f)) > 0) texto.append(trozo, n);
  // fread returns 0 both at the end and on error, so ferror decides; errno is kept before fclose
  // can change it.
  const bool fallo_lectura = std::ferror(f);
  const int codigo = errno;
  std::fclose(f);
  if (fallo_lectura) return base::fallo(visible(ruta) + ": " + std::strerror(codigo));
  auto hash = keldo_arbol::manifiesto::Hash::desde_hex(texto);
  if (!hash) return base::fallo(ta("pelmo-cli-bad-seed", {{"path", visible(ruta)}}));
  return hash->bytes;
}

}  // namespace pelmo
