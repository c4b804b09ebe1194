#include "pelmo_cli/vista_previa.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "keldo_red/servidor.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_cli/salida.hpp"
#include "pelmo_cli/sitio.hpp"

namespace pelmo::vista {

namespace fs = std::filesystem;
using Hecho = base::Resultado<void, std::string>;

namespace {

constexpr timespec periodo{0, 700'000'000};
constexpr timespec asiento{0, 150'000'000};
// A preview serves one author: a small runtime is plenty and spares the machine.
constexpr unsigned hilos = 2;

std::string unidos(const keldo_red::Errores& errores) {
  std::string texto;
  for (const auto& e : errores) texto += (texto.empty() ? "" : "; ") + e;
  return texto;
}

// The private folder holding every build: unguessable and 0700, so no other user can plant
// or swap files in what gets served. Removed with everything in it when the preview ends.
class Raiz {
 public:
  static base::Resultado<Raiz, std::string> crear() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string plantilla = fs::absolute(tmp / "pelmo-preview-XXXXXX", ec).string();
    if (ec) return base::fallo(ec.message());
    if (!mkdtemp(plantilla.data())) return base::fallo(plantilla + ": " + std::strerror(errno));
    return Raiz(plantilla);
  }
  Raiz(Raiz&& otra) noexcept : ruta_(std::exchange(otra.ruta_, {})) {}
  ~Raiz() {
    std::error_code ec;
    if (!ruta_.empty()) fs::remove_all(ruta_, ec);
  }
  const fs::path& ruta() const { return ruta_; }

 private:
  explicit Raiz(fs::path ruta) : ruta_(std::move(ruta)) {}
  fs::path ruta_;
};

void quitar(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
}

}  // namespace

uint64_t huella_fechas(const fs::path& carpeta) {
  uint64_t suma = 0;
  std::vector<fs::path> pila{carpeta};
  while (!pila.empty()) {
    const fs::path actual = std::move(pila.back());
    pila.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(actual, ec), fin; !ec && it != fin; it.increment(ec)) {
      const fs::path& ruta = it->path();
      if (ruta.filename().native().starts_with('.')) continue;
      struct stat st {};
      if (::lstat(ruta.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pila.push_back(ruta);
        continue;
      }
      const uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0
                                                   : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                                         static_cast<uint64_t>(st.st_mtim.tv_nsec);
      suma += mtime ^ std::rotl(static_cast<uint64_t>(st.st_size), 17);
    }
  }
  return suma;
}

keldo_core::modelo::Config configuracion(const std::string& escucha, const fs::path& carpeta) {
  namespace m = keldo_core::modelo;
  m::accion::Files archivos;
  archivos.root = visible(carpeta);
  archivos.index = {"index.html"};
  m::Ruta ruta;
  ruta.actions.emplace_back(std::move(archivos));
  m::Sitio sitio;
  sitio.names = {"*"};
  sitio.tls.tipo = m::TlsSitio::Tipo::Off;
  sitio.routes.push_back(std::move(ruta));
  m::Escucha oyente;
  oyente.address = escucha;
  m::Config config;
  config.listen.push_back(std::move(oyente));
  config.sites.push_back(std::move(sitio));
  return config;
}

base::Resultado<fs::path, std::string> reconstruir(const fs::path& raiz, const fs::path& sitio, uint64_t n) {
  const fs::path carpeta = raiz / std::to_string(n);
  // Reading defects only: validation's advice at every save would bury what changed.
  auto proyecto = leer_sitio(sitio);
  if (!proyecto) return base::fallo(std::move(proyecto).error());
  auto salida = salida_de(*proyecto, sitio, Para::Vista);
  if (!salida) return base::fallo(std::move(salida).error());
  if (auto r = escribir_salida(*salida, carpeta); !r) return base::fallo(std::move(r).error());
  return carpeta;
}

Hecho vista_previa(const fs::path& sitio, const std::string& escucha) {
  // Blocked before the server's threads exist, so they inherit the mask and the signals are
  // taken by the wait below, which lets the build folders be removed on the way out.
  sigset_t senales;
  sigemptyset(&senales);
  for (int s : {SIGINT, SIGTERM}) sigaddset(&senales, s);
  if (int e = pthread_sigmask(SIG_BLOCK, &senales, nullptr); e != 0) return base::fallo(std::strerror(e));

  consola::EnVivo en_vivo;
  auto raiz = Raiz::crear();
  if (!raiz) return base::fallo(std::move(raiz).error());
  uint64_t n = 1;
  auto servida = reconstruir(raiz->ruta(), sitio, n);
  if (!servida) return base::fallo(std::move(servida).error());

  auto servidor = keldo_red::Servidor::arrancar(configuracion(escucha, *servida),
                                                keldo_red::estado::Comun::nuevo(hilos), std::nullopt, {.hilos = hilos});
  if (!servidor) return base::fallo(unidos(servidor.error()));
  consola::hecho(ta("pelmo-cli-preview-at", {{"addr", escucha}}));

  uint64_t huella = huella_fechas(sitio);
  for (;;) {
    const int senal = sigtimedwait(&senales, nullptr, &periodo);
    if (senal > 0) break;
    if (senal < 0 && errno != EAGAIN) continue;
    uint64_t nueva = huella_fechas(sitio);
    if (nueva == huella) continue;
    // An editor or `cp` writes in several steps; building between them would serve a half-written
    // file and then build again. Wait until two readings agree, briefly, before building.
    bool salir = false;
    for (int i = 0; i < 10 && !salir; ++i) {
      if (sigtimedwait(&senales, nullptr, &asiento) > 0) salir = true;
      const uint64_t otra = huella_fechas(sitio);
      if (otra == nueva) break;
      nueva = otra;
    }
    if (salir) break;
    huella = nueva;

    auto hecha = reconstruir(raiz->ruta(), sitio, ++n);
    std::string fallo;
    if (!hecha) {
      fallo = std::move(hecha).error();
    } else if (auto r = (*servidor)->recargar(configuracion(escucha, *hecha)); !r) {
      fallo = unidos(r.error());
    }
    if (!fallo.empty()) {
      // The served folder stays; only this attempt's partial output goes.
      consola::error("pelmo: " + fallo + "\n");
      quitar(raiz->ruta() / std::to_string(n));
      continue;
    }
    quitar(*servida);
    servida = std::move(hecha);
    consola::hecho(ta("pelmo-cli-rebuilt"));
  }
  (*servidor)->apagar();
  return {};
}

}  // namespace pelmo::vista
