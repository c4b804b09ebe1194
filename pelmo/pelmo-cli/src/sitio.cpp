#include "pelmo_cli/sitio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/paralelo.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_publicar/imagenes.hpp"
#include "pelmo_publicar/sentido.hpp"

namespace pelmo {

namespace {

std::string cuenta_de_errores(std::size_t errores) {
  return lokia_localize::t_n("pelmo-cli-errors", "n", static_cast<long long>(errores));
}

// Each defect's line, made on all threads: a site can have thousands.
std::vector<std::string> renglones(const std::vector<pelmo_core::Defecto>& defectos, const std::string& locale) {
  std::vector<std::string> v(defectos.size());
  base::en_paralelo(defectos.size(), 0, [&](std::size_t i) { v[i] = defectos[i].renglon(locale); });
  return v;
}

// The projection validates the site again and hands its warnings back among its own; each
// line that validation already printed is left out once, so nothing shows twice.
std::vector<pelmo_core::Defecto> sin_los_de_validar(std::vector<pelmo_core::Defecto> defectos,
                                                    const pelmo_core::carpeta::Proyecto& proyecto,
                                                    const std::string& locale) {
  std::unordered_map<std::string, std::size_t> vistos;
  for (std::string& l : renglones(pelmo_core::validar::validar(proyecto), locale)) ++vistos[std::move(l)];
  const std::vector<std::string> lineas = renglones(defectos, locale);
  std::vector<pelmo_core::Defecto> quedan;
  for (std::size_t i = 0; i < defectos.size(); ++i) {
    const auto it = vistos.find(lineas[i]);
    if (it != vistos.end() && it->second > 0) {
      --it->second;
      continue;
    }
    quedan.push_back(std::move(defectos[i]));
  }
  return quedan;
}

}  // namespace

std::size_t mostrar(const std::vector<pelmo_core::Defecto>& defectos) {
  const std::string locale = lokia_localize::current_locale();
  const std::vector<std::string> lineas = renglones(defectos, locale);
  std::string texto;
  std::size_t errores = 0;
  for (std::size_t i = 0; i < defectos.size(); ++i) {
    ((texto += "  ") += lineas[i]) += '\n';
    if (defectos[i].es_error()) ++errores;
  }
  consola::error(texto);
  return errores;
}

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

base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_sitio(const std::filesystem::path& carpeta) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) return base::fallo(cuenta_de_errores(mostrar(leido.error())));
  mostrar(leido->defectos);
  return std::move(leido->proyecto);
}

base::Resultado<pelmo_proyectar::Salida, std::string> salida_de(const pelmo_core::carpeta::Proyecto& proyecto,
                                                                const std::filesystem::path& carpeta, bool borradores,
                                                                Para para) {
  const bool validado = para != Para::Vista;
  if (proyecto.sitio.estatico()) {
    const std::filesystem::path raiz = proyecto.sitio.raiz_estatica(carpeta);
    if (validado) mostrar(pelmo_espejo::lint(raiz));
    return pelmo_espejo::salida(raiz, carpeta / "media", proyecto.sitio.base());
  }
  const std::string locale = lokia_localize::current_locale();
  auto salida = pelmo_proyectar::proyectar(proyecto, {.borradores = borradores});
  if (!salida) {
    const auto errores = static_cast<std::size_t>(std::count_if(
        salida.error().begin(), salida.error().end(), [](const pelmo_core::Defecto& d) { return d.es_error(); }));
    mostrar(validado ? sin_los_de_validar(std::move(salida).error(), proyecto, locale) : salida.error());
    return base::fallo(cuenta_de_errores(errores));
  }
  if (validado) mostrar(sin_los_de_validar(salida->defectos, proyecto, locale));
  if (para == Para::Enviar && proyecto.sitio.responsive_images) {
    const auto resumen =
        pelmo_publicar::imagenes::responsivas_de(*salida, carpeta / ".pelmo" / "variantes", {proyecto.sitio.url});
    std::vector<pelmo_core::Defecto> avisos;
    for (const std::string& ruta : resumen.enormes)
      avisos.push_back(pelmo_core::Defecto::aviso(ruta, std::nullopt, pelmo_core::Mensaje("pelmo-def-image-too-large")));
    mostrar(avisos);
  }
  if (para == Para::Enviar && proyecto.sitio.semantic_search) {
    // A missing or failing daemon costs the meaning index only: one warning, and the build goes on.
    const std::string socket = pelmo_publicar::sentido::socket_del_daemon();
    auto r = pelmo_publicar::sentido::indexar_con_daemon(*salida, socket, carpeta / ".pelmo" / "sentido");
    if (!r) {
      mostrar({pelmo_core::Defecto::aviso("pelmo.toml", "semantic_search",
                                          pelmo_core::Mensaje("pelmo-def-no-semantic-index")
                                              .con("socket", visible(socket))
                                              .con("error", r.error()))});
    }
  }
  return *std::move(salida);
}

base::Resultado<keldo_arbol::manifiesto::Semilla, std::string> semilla(const std::filesystem::path& ruta) {
  std::FILE* f = std::fopen(ruta.c_str(), "rb");
  if (!f) return base::fallo(visible(ruta) + ": " + std::strerror(errno));
  struct stat st {};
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
  const bool fallo_lectura = std::ferror(f);
  const int codigo = errno;
  std::fclose(f);
  if (fallo_lectura) return base::fallo(visible(ruta) + ": " + std::strerror(codigo));
  auto hash = keldo_arbol::manifiesto::Hash::desde_hex(texto);
  if (!hash) return base::fallo(ta("pelmo-cli-bad-seed", {{"path", visible(ruta)}}));
  return hash->bytes;
}

}  // namespace pelmo
