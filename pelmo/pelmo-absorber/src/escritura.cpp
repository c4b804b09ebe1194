#include "escritura.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/utf8.hpp"
#include "pelmo_absorber/contenido/contenido.hpp"

namespace pelmo_absorber {

namespace fs = std::filesystem;

std::string visible(const fs::path& p) { return base::utf8_reparado(p.string()); }

fs::path carpeta_existente(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) return p;
    if (p == p.parent_path()) break;
  }
  return ".";
}

base::Resultado<void, NoEscrito> escribir_copia(const fs::path& archivo, std::string_view bytes) {
  const auto fallo_en = [](const fs::path& p, int e) {
    const bool por_la_ruta = e == ENAMETOOLONG || e == ENOTDIR || e == EISDIR || e == EEXIST || e == ENOENT ||
                             e == EINVAL || e == EILSEQ || e == ELOOP;
    return base::fallo(NoEscrito{visible(p) + ": " + std::strerror(e), por_la_ruta});
  };
  std::error_code ec;
  // Most files of a copy go into a folder of their own whose parent is there: one mkdir then,
  // where the walk up and down the path would look each folder up first.
  if (!fs::create_directory(archivo.parent_path(), ec) && ec) {
    ec.clear();
    fs::create_directories(archivo.parent_path(), ec);
  }
  if (ec) return fallo_en(archivo.parent_path(), ec.value());
  errno = 0;
  std::ofstream f(archivo, std::ios::binary | std::ios::trunc);
  if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f || !f.flush()) return fallo_en(archivo, errno ? errno : EIO);
  f.close();
  if (!f) return fallo_en(archivo, errno ? errno : EIO);
  return {};
}

base::Resultado<void, std::string> escribir(const fs::path& archivo, std::string_view bytes) {
  if (auto r = escribir_copia(archivo, bytes); !r) return base::fallo(std::move(r).error().texto);
  return {};
}

namespace {

// The mark of a folder being written; hidden, so that it never reads as part of the site.
constexpr std::string_view kMarca = ".pelmo-absorb-incompleto";

}  // namespace

base::Resultado<void, pelmo_core::Mensaje> revisar_destino(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status estado = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(estado)) return {};  // nothing there (or nothing readable): creating it will tell
  fs::directory_iterator it(dir, ec);
  if (ec) return base::fallo(pelmo_core::Mensaje::crudo(visible(dir) + ": " + ec.message()));
  if (it == fs::directory_iterator()) return {};
  if (!fs::is_directory(estado) || !fs::is_regular_file(fs::symlink_status(dir / kMarca, ec)))
    return base::fallo(pelmo_core::Mensaje("pelmo-abs-not-empty").con("dir", visible(dir)));
  // Links inside are removed, never followed; the mark goes last, so a removal that stops
  // midway leaves a folder the next run still accepts.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() == kMarca) continue;
    std::error_code quitado;
    fs::remove_all(e.path(), quitado);
    if (quitado) return base::fallo(pelmo_core::Mensaje::crudo(visible(e.path()) + ": " + quitado.message()));
  }
  if (ec) return base::fallo(pelmo_core::Mensaje::crudo(visible(dir) + ": " + ec.message()));
  return {};
}

base::Resultado<void, std::string> empezar(const fs::path& dir) { return escribir(dir / kMarca, ""); }

base::Resultado<void, std::string> terminar(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kMarca, ec);
  if (ec) return base::fallo(visible(dir / kMarca) + ": " + ec.message());
  return {};
}

base::Resultado<void, std::string> contenido::escribir_archivo(const fs::path& dir, const fs::path& relativa,
                                                               std::string_view bytes) {
  return escribir(dir / relativa, bytes);
}

}  // namespace pelmo_absorber
