// Garbage collection: what no tree's recent history names goes; what might still be needed
// (recent blobs, names that are not hashes, the history of a tree whose head cannot be read)
// stays.
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "base/utf8.hpp"
#include "disco.hpp"
#include "keldo_arbol/almacen.hpp"

namespace keldo_arbol::almacen {

namespace {

constexpr std::time_t kGraciaBlobs = 3600;

std::optional<Hash> hash_de_nombre(const std::string& nombre) {
  // Only the exact form the store writes (64 lowercase digits); temporary files never match.
  auto h = Hash::desde_hex(nombre);
  if (!h || h->hex() != nombre) return std::nullopt;
  return h;
}

// The name a write takes before its rename (".NAME.tmp-RANDOM"); one that a killed writer left
// behind is never renamed and nothing else removes it.
bool temporal(const std::string& nombre) {
  return nombre.starts_with('.') && nombre.find(".tmp-") != std::string::npos;
}

bool reciente(const std::filesystem::path& ruta, std::time_t limite) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return false;  // unknown age counts as old
  return st.st_mtim.tv_sec > limite || (st.st_mtim.tv_sec == limite && st.st_mtim.tv_nsec > 0);
}

::base::Resultado<void, ErrorIO> borrar(const std::filesystem::path& ruta) {
  if (::unlink(ruta.c_str()) != 0) return ::base::fallo(ErrorIO{"no se pudo borrar", ruta, errno});
  return {};
}

}  // namespace

::base::Resultado<Recogido, ErrorIO> Almacen::gc(std::uint64_t conservar) {
  if (conservar == 0) conservar = 1;
  auto cerrojo = disco::Cerrojo::tomar(raiz_ / "sitios");
  if (!cerrojo) return ::base::fallo(std::move(cerrojo).error());

  std::set<Hash> manifiestos_vivos, blobs_vivos;
  // Trees whose head cannot be read: their history is unknown, so every manifest that
  // names them is kept with its blobs, and so is whatever their pointer names.
  std::set<std::string, std::less<>> sin_cabeza;

  auto sitios = disco::listar(raiz_ / "sitios");
  if (!sitios) return ::base::fallo(std::move(sitios).error());
  for (const std::string& crudo : *sitios) {
    std::string arbol = ::base::utf8_reparado(crudo);
    if (arbol.find(".tmp") != std::string::npos) continue;
    std::vector<Publicacion> cadena = historia(arbol);
    if (cadena.empty()) {
      sin_cabeza.insert(arbol);
      if (auto texto = disco::leer_archivo(raiz_ / "sitios" / crudo)) {
        if (auto h = Hash::desde_hex(::base::como_texto(*texto))) manifiestos_vivos.insert(*h);
      }
      continue;
    }
    if (cadena.size() > conservar) cadena.resize(conservar);
    for (const Publicacion& p : cadena) {
      manifiestos_vivos.insert(p.hash);
      for (const Hash& b : p.manifiesto.blobs()) blobs_vivos.insert(b);
    }
  }

  Recogido recogido;
  // Temporary files younger than the grace period may belong to a publication under way.
  const std::time_t limite = std::time(nullptr) - kGraciaBlobs;
  auto manifiestos = disco::listar(raiz_ / "manifiestos");
  if (!manifiestos) return ::base::fallo(std::move(manifiestos).error());
  for (const std::string& nombre : *manifiestos) {
    auto h = hash_de_nombre(nombre);
    std::filesystem::path ruta = raiz_ / "manifiestos" / nombre;
    if (temporal(nombre) && !reciente(ruta, limite)) {
      if (auto e = borrar(ruta); !e) return ::base::fallo(std::move(e).error());
      continue;
    }
    if (!h || manifiestos_vivos.contains(*h)) continue;
    if (!sin_cabeza.empty()) {
      auto m = manifiesto(*h);
      if (m && sin_cabeza.contains(m->manifiesto.arbol)) {
        for (const Hash& b : m->manifiesto.blobs()) blobs_vivos.insert(b);
        continue;
      }
    }
    if (auto e = borrar(ruta); !e) return ::base::fallo(std::move(e).error());
    ++recogido.manifiestos;
  }

  auto grupos = disco::listar(raiz_ / "blobs");
  if (!grupos) return ::base::fallo(std::move(grupos).error());
  for (const std::string& grupo : *grupos) {
    std::filesystem::path carpeta = raiz_ / "blobs" / grupo;
    auto blobs = disco::listar(carpeta);
    if (!blobs) return ::base::fallo(std::move(blobs).error());
    for (const std::string& nombre : *blobs) {
      std::filesystem::path ruta = carpeta / nombre;
      auto h = hash_de_nombre(nombre);
      if (!temporal(nombre) && (!h || blobs_vivos.contains(*h))) continue;
      if (reciente(ruta, limite)) continue;
      if (auto e = borrar(ruta); !e) return ::base::fallo(std::move(e).error());
      if (h) ++recogido.blobs;
    }
  }
  return recogido;
}

}  // namespace keldo_arbol::almacen
