/*
 * Runs a project through to its result and reads or writes the pages that come out. proyectar
 * validates, leaves out assisted versions outside drafts mode and calls proyectar_con, which
 * passes one Corrida through preparar, planear, ejecutar and cerrar in that order. A page holds
 * either bytes or a reference to a source file, and both Pagina methods branch on which one it is.
 */
#include "pelmo_proyectar/proyectar.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "corrida.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo_proyectar {

Resultado proyectar_con(const pelmo_core::carpeta::Proyecto& proyecto, const Opciones& opciones,
                        std::vector<pelmo_core::Defecto> defectos) {
  corrida::Corrida c(proyecto, opciones);
  c.defectos = std::move(defectos);
  // On refusal the caller gets the whole defect list, not just the errors, and nothing is planned
  // or executed.
  if (!corrida::preparar(c)) return base::fallo(std::move(c.defectos));
  corrida::planear(c);
  corrida::ejecutar(c);
  return corrida::cerrar(c);
}

Resultado proyectar(const pelmo_core::carpeta::Proyecto& proyecto, const Opciones& opciones) {
  // Validation sees the full project, so defects in assisted versions still count although those
  // versions may be dropped below.
  auto defectos = pelmo_core::validar::validar(proyecto);
  const bool hay_asistidas = std::any_of(proyecto.entradas.begin(), proyecto.entradas.end(), [](const auto& e) {
    return std::any_of(e.versiones.begin(), e.versiones.end(), [](const auto& v) { return v.second.asistido.has_value(); });
  });
  if (opciones.borradores || !hay_asistidas) return proyectar_con(proyecto, opciones, std::move(defectos));
  auto copia = proyecto;
  // An entry whose versions are all assisted stays in the list with none left.
  for (auto& e : copia.entradas) std::erase_if(e.versiones, [](const auto& v) { return v.second.asistido.has_value(); });
  return proyectar_con(copia, opciones, std::move(defectos));
}

base::Resultado<std::string, std::string> Pagina::leer() const {
  if (!archivo) return bytes;
  std::ifstream f(archivo->origen, std::ios::binary);
  std::ostringstream o;
  if (!(f && o << f.rdbuf())) return base::fallo(archivo->origen.string() + ": " + std::strerror(errno));
  return std::move(o).str();
}

base::Resultado<void, std::string> Pagina::escribir_en(const std::filesystem::path& carpeta) const {
  // A leading slash would make the path absolute, and joining it to carpeta would then discard
  // carpeta.
  std::string_view rel = ruta;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  const std::filesystem::path relativa(rel);
  // Compares whole path parts, so "a..b/c" passes while "x/../y" is refused even though it would
  // end up inside.
  for (const auto& parte : relativa)
    if (parte == "..") return base::fallo(ruta + ": leaves the output folder");
  const auto destino = carpeta / relativa;
  std::error_code ec;
  std::filesystem::create_directories(destino.parent_path(), ec);
  if (ec) return base::fallo(destino.parent_path().string() + ": " + ec.message());
  if (archivo) {
    std::filesystem::copy_file(archivo->origen, destino, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return base::fallo(destino.string() + ": " + ec.message());
    return {};
  }
  std::ofstream f(destino, std::ios::binary | std::ios::trunc);
  // The flush brings out a failure of the buffered write here, where it can still be returned; the
  // destructor would swallow it.
  if (!(f && f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && f.flush()))
    return base::fallo(destino.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace pelmo_proyectar
