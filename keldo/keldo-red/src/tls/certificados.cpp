#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "keldo_red/mensaje.hpp"
#include "ca.hpp"

namespace keldo_red::tls {

namespace {

namespace fs = std::filesystem;

// Internal certificates live 90 days; this many before the end they are issued anew.
constexpr auto kMargenInterno = std::chrono::days(30);

std::string reemplazar(std::string s, std::string_view de, std::string_view a) {
  for (size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + a.size())) s.replace(i, de.size(), a);
  return s;
}

// A whole file; none on any failure. Inside the state folder, which the service user owns, a
// link at the last step is not followed; the paths a `Files` site names are the operator's and
// may well be links (to a renewal tool's current files).
enum class Enlaces { Seguir, Rechazar };
std::optional<base::Bytes> leer(const fs::path& ruta, Enlaces enlaces) {
  const int sin_enlace = enlaces == Enlaces::Rechazar ? O_NOFOLLOW : 0;
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | sin_enlace | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  base::Bytes b;
  uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return b;
    b.insert(b.end(), buf, buf + n);
  }
}

// Makes the folder `ruta` (its parent exists) for the owner alone when it is missing.
base::Resultado<void, std::string> carpeta_propia(const fs::path& ruta) {
  if (::mkdir(ruta.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return base::fallo(ruta.string() + ": " + std::strerror(errno));
}

// Why a path in the TLS folder may have been planted by someone else: owned neither by the
// folder's owner nor by root, or writable by any user. None when it may be trusted or is missing
// (its reader then says so).
std::optional<std::string> ajena(const fs::path& ruta, uid_t dueno) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != dueno && st.st_uid != 0)
    return ruta.string() + ": es del usuario " + std::to_string(st.st_uid) + ", no del dueño de la carpeta TLS (" +
           std::to_string(dueno) + ")";
  if (st.st_mode & S_IWOTH) return ruta.string() + ": la puede escribir cualquier usuario";
  return std::nullopt;
}

std::string juntar(const std::vector<std::string>& nombres) {
  std::string s;
  for (const auto& n : nombres) s += (s.empty() ? "" : ",") + n;
  return s;
}

}  // namespace

Certificados::Certificados(fs::path dir, std::unique_ptr<Ca> ca) : dir_(std::move(dir)), ca_(std::move(ca)) {}
Certificados::~Certificados() = default;

base::Resultado<std::shared_ptr<Certificados>, std::string> Certificados::abrir(const fs::path& state_dir) {
  const fs::path dir = state_dir / "tls";
  std::error_code e;
  if (state_dir.has_parent_path()) fs::create_directories(state_dir.parent_path(), e);
  if (e) return base::fallo(state_dir.parent_path().string() + ": " + e.message());
  for (const fs::path& carpeta : {state_dir, dir, dir / "ca-interna"})
    if (auto r = carpeta_propia(carpeta); !r) return base::fallo(std::move(r).error());
  // The folder's owner is the one who may write here: the service user, or root before the
  // first hand-over. Running as anyone else, only our own folder is trusted.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return base::fallo(dir.string() + ": " + std::strerror(errno));
  const uid_t dueno = st.st_uid;
  if (dueno != ::geteuid() && ::geteuid() != 0)
    return base::fallo(dir.string() + ": es del usuario " + std::to_string(dueno) + ", no de este proceso");
  for (const fs::path& p : {dir, dir / "ca-interna", dir / "ca-interna" / "ca.key"})
    if (auto razon = ajena(p, dueno)) return base::fallo(std::move(*razon));
  auto ca = abrir_ca(dir / "ca-interna");
  if (!ca) return base::fallo(std::move(ca).error());
  auto set = std::make_shared<Certificados>(dir, std::move(*ca));

  for (fs::directory_iterator it(dir, e), fin; !e && it != fin; it.increment(e)) {
    const std::string archivo = it->path().filename().string();
    if (archivo == "ca-interna") continue;
    if (ajena(it->path(), dueno) || ajena(it->path() / "cert.pem", dueno) || ajena(it->path() / "clave.pem", dueno))
      continue;
    const auto cert = leer(it->path() / "cert.pem", Enlaces::Rechazar);
    const auto clave = leer(it->path() / "clave.pem", Enlaces::Rechazar);
    if (!cert || !clave) continue;
    auto par = leer_pem(*cert, *clave);
    if (!par) continue;
    // The name as the folder spells it: a folder with capitals is listed but never chosen.
    set->poner(reemplazar(base::utf8_reparado(archivo), "_comodin", "*"),
               Instalado{"almacén", std::move(par->clave), par->expira});
  }
  return set;
}

void Certificados::poner(std::string nombre, Instalado entrada) {
  std::unique_lock l(m_instalados_);
  instalados_.insert_or_assign(std::move(nombre), std::move(entrada));
}

base::Resultado<Par, std::string> Certificados::emitir(const std::string& nombre) const {
  return emitir_para(*ca_, nombre, std::chrono::system_clock::now());
}

base::Resultado<void, std::vector<std::string>> Certificados::preparar(const keldo_core::modelo::Config& config) {
  using Tipo = keldo_core::modelo::TlsSitio::Tipo;
  std::vector<std::string> errores;
  const auto limite = std::chrono::system_clock::now() + kMargenInterno;
  for (const auto& sitio : config.sites) {
    if (sitio.tls.tipo == Tipo::Files) {
      const auto cert = leer(sitio.tls.cert, Enlaces::Seguir);
      const auto clave = leer(sitio.tls.clave, Enlaces::Seguir);
      if (!cert || !clave) {
        errores.push_back("sitio " + juntar(sitio.names) + ": no se pueden leer " + sitio.tls.cert + " y " +
                          sitio.tls.clave);
        continue;
      }
      auto par = leer_pem(*cert, *clave);
      if (!par) {
        errores.push_back("sitio " + juntar(sitio.names) + ": " + par.error());
        continue;
      }
      for (const auto& n : sitio.names) poner(servir::minusculas(n), Instalado{"archivo", par->clave, par->expira});
    } else if (sitio.tls.tipo == Tipo::Internal) {
      for (const auto& n : sitio.names) {
        const std::string nombre = servir::minusculas(n);
        {
          std::shared_lock l(m_instalados_);
          auto it = instalados_.find(nombre);
          // Another origin's certificate stays; an internal one only until its last 30 days.
          if (it != instalados_.end() &&
              (it->second.origen != "interno" || (it->second.expira && *it->second.expira > limite)))
            continue;
        }
        auto par = emitir(nombre);
        if (!par) {
          errores.push_back("sitio " + n + ": CA interna: " + par.error());
          continue;
        }
        poner(nombre, Instalado{"interno", std::move(par->clave), par->expira});
      }
    }
  }
  if (!errores.empty()) return base::fallo(std::move(errores));
  return {};
}

void Certificados::renovar_internos() {
  const auto limite = std::chrono::system_clock::now() + kMargenInterno;
  std::vector<std::string> vencen;
  {
    std::shared_lock l(m_instalados_);
    for (const auto& [nombre, e] : instalados_)
      if (e.origen == "interno" && e.expira && *e.expira <= limite) vencen.push_back(nombre);
  }
  for (const auto& nombre : vencen)
    if (auto par = emitir(nombre)) poner(nombre, Instalado{"interno", std::move(par->clave), par->expira});
}

base::Resultado<void, std::string> Certificados::instalar(std::string_view nombre, base::VistaBytes cert,
                                                          base::VistaBytes clave, std::string origen) {
  auto par = leer_pem(cert, clave);
  if (!par) return base::fallo(std::move(par).error());
  const fs::path carpeta = dir_ / reemplazar(std::string(nombre), "*", "_comodin");
  if (auto r = carpeta_propia(carpeta); !r) return base::fallo(std::move(r).error());
  // Both files are written before either replaces its target: a pair on disk always matches.
  const base::Reemplazo archivos[] = {{carpeta / "cert.pem", cert, 0644}, {carpeta / "clave.pem", clave, 0600}};
  if (auto r = base::reemplazar_archivos(archivos); !r) return base::fallo(base::mensaje(r.error()));
  poner(servir::minusculas(nombre), Instalado{std::move(origen), std::move(par->clave), par->expira});
  return {};
}

bool Certificados::tiene(std::string_view nombre) const {
  std::shared_lock l(m_instalados_);
  return instalados_.contains(servir::minusculas(nombre));
}

std::optional<Instante> Certificados::vence(std::string_view nombre) const {
  std::shared_lock l(m_instalados_);
  auto it = instalados_.find(servir::minusculas(nombre));
  return it == instalados_.end() ? std::nullopt : it->second.expira;
}

std::vector<Entrada> Certificados::listado() const {
  std::vector<Entrada> lista;
  {
    std::shared_lock l(m_instalados_);
    for (const auto& [nombre, e] : instalados_) lista.push_back({nombre, e.expira, e.origen});
  }
  std::stable_sort(lista.begin(), lista.end(), [](const Entrada& a, const Entrada& b) { return a.nombre < b.nombre; });
  return lista;
}

void Certificados::poner_desafio(std::string_view nombre, Clave clave) {
  std::unique_lock l(m_desafios_);
  desafios_.insert_or_assign(servir::minusculas(nombre), std::move(clave));
}

void Certificados::quitar_desafio(std::string_view nombre) {
  std::unique_lock l(m_desafios_);
  desafios_.erase(servir::minusculas(nombre));
}

Clave Certificados::elegir(std::string_view sni, bool acme) const {
  const std::string nombre = servir::minusculas(sni);
  if (acme) {
    std::shared_lock l(m_desafios_);
    auto it = desafios_.find(nombre);
    return it == desafios_.end() ? nullptr : it->second;
  }
  std::shared_lock l(m_instalados_);
  if (auto it = instalados_.find(nombre); it != instalados_.end()) return it->second.clave;
  const size_t punto = nombre.find('.');
  if (punto == std::string::npos) return nullptr;
  auto it = instalados_.find("*" + nombre.substr(punto));
  return it == instalados_.end() ? nullptr : it->second.clave;
}

std::string Certificados::depuracion() const { return "Certificados(" + dir_.string() + ")"; }

const std::string& Certificados::ca_pem() const { return ca_->pem; }

}  // namespace keldo_red::tls
