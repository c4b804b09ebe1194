#include "pelmo_panel/panel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/paralelo.hpp"
#include "keldo_arbol/almacen.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/visitas.hpp"
#include "vista_previa/vista_previa.hpp"
#include "pelmo_panel/subida.hpp"

namespace pelmo_panel {

bool debajo_de(const std::filesystem::path& carpeta, const std::filesystem::path& ruta) {
  std::error_code e1, e2;
  const auto base = std::filesystem::weakly_canonical(carpeta, e1);
  const auto dentro = std::filesystem::weakly_canonical(ruta, e2);
  if (e1 || e2) return false;
  auto b = base.begin(), d = dentro.begin();
  for (; b != base.end(); ++b, ++d) {
    if (b->empty()) continue;  // the trailing empty name of "dir/"
    if (d == dentro.end() || *b != *d) return false;
  }
  return true;
}

bool hex64(std::string_view texto) {
  if (texto.size() != 64) return false;
  for (const char c : texto)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

Config Config::nueva(std::filesystem::path fuente, std::filesystem::path usuarios, std::string_view arbol) {
  Config c;
  c.fuente = std::move(fuente);
  c.usuarios = std::move(usuarios);
  c.arbol = std::string(arbol);
  return c;
}

Panel::Panel(Config c)
    : config(std::move(c)),
      sesiones(config.ociosa, config.absoluta),
      tramos_leidos(std::make_unique<visitas::Cache>()),
      ritmo_comentarios(std::make_unique<comentarios::Ritmo>()),
      comentarios_leidos(std::make_unique<comentarios::Guardados>()),
      vistas(std::make_unique<vista_previa::Vistas>()),
      estado_leido(std::make_unique<comentarios::EstadoLeido>()),
      parrafos_leidos(std::make_unique<comentarios::ParrafosLeidos>()),
      argon2_(static_cast<std::ptrdiff_t>(base::cpus_disponibles())) {
  sesiones.al_terminar([this](const auth::Sesion& s) { soltar_llave(s); });
}

Panel::~Panel() = default;

std::shared_ptr<Panel> Panel::nuevo(Config config) { return std::make_shared<Panel>(std::move(config)); }

base::Resultado<pelmo_core::carpeta::Leido, std::vector<pelmo_core::Defecto>> Panel::proyecto() const {
  // One reading thread: the request already runs on the blocking pool, beside others.
  return pelmo_core::carpeta::leer(config.fuente, 1);
}

base::Resultado<std::optional<Panel::Espejo>, std::string> Panel::espejo_o_motivo() const {
  // Every request asks, so only the site file is read: the kind is there, and a mirror's
  // pages are many.
  auto sitio = pelmo_core::carpeta::leer_sitio(config.fuente);
  if (!sitio || !sitio->estatico()) return std::optional<Espejo>();
  const auto raiz = sitio->raiz_estatica(config.fuente);
  // The site file can be changed through the panel itself (approved proposals): a root
  // elsewhere would hand the panel's readers and writers the rest of the machine.
  if (!debajo_de(config.fuente, raiz)) return base::fallo(raiz.string());
  std::error_code ec;
  if (!std::filesystem::is_directory(raiz, ec)) return std::optional<Espejo>();
  return std::optional<Espejo>(Espejo{raiz, config.fuente / "media"});
}

std::optional<Panel::Espejo> Panel::espejo() const { return espejo_o_motivo().valor_o(std::nullopt); }

std::string Pedido::t(std::string_view id) const { return lokia_localize::t_en(idioma, id); }

std::string Pedido::ta(std::string_view id, std::initializer_list<lokia_localize::Argumento> args) const {
  return lokia_localize::t_args_en(idioma, id, args);
}

std::string Pedido::tn(std::string_view id, std::uint64_t n,
                       std::initializer_list<lokia_localize::Argumento> otros) const {
  std::vector<lokia_localize::Parametro> args{{"n", static_cast<double>(n)}};
  for (const auto& [nombre, valor] : otros) args.push_back({nombre, valor});
  return lokia_localize::resolver_en(idioma, id, args);
}

std::optional<nlohmann::json> Pedido::json() const {
  if (!tipo.starts_with("application/json")) return std::nullopt;
  auto v = nlohmann::json::parse(cuerpo, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<forma::Multiparte> Pedido::multiparte() const {
  if (subida) return subida->partes();
  return forma::multiparte(tipo, base::vista(cuerpo));
}

std::string Panel::nombre_cookie(std::string_view sufijo) const {
  return (config.cookies_seguras ? "__Host-pelmo" : "pelmo") + std::string(sufijo);
}

void Panel::poner_cookie(Respuesta& r, std::string_view nombre, std::string_view valor,
                         std::optional<std::uint64_t> max_edad) const {
  // The attributes and digits added below hold no control character: the caller's parts alone
  // are looked at.
  for (const std::string_view parte : {nombre, valor})
    for (const char c : parte) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 && b != '\t') || b == 0x7F) return;
    }
  static constexpr std::string_view kAtributos = "; Path=/; HttpOnly; SameSite=Strict", kSegura = "; Secure",
                                    kEdad = "; Max-Age=";
  // Written into room made once: one per page served.
  std::string texto;
  texto.reserve(nombre.size() + 1 + valor.size() + kAtributos.size() + kSegura.size() + kEdad.size() + 20);
  texto.append(nombre).append("=").append(valor).append(kAtributos);
  if (config.cookies_seguras) texto.append(kSegura);
  if (max_edad) {
    char cifras[20];
    const auto fin = std::to_chars(cifras, cifras + sizeof cifras, *max_edad).ptr;
    texto.append(kEdad).append(cifras, fin);
  }
  r.cabeceras.emplace_back("set-cookie", std::move(texto));
}

base::Resultado<std::string, std::string> Panel::cifrar(std::string_view clave) {
  // 19 MiB and tens of milliseconds each: at most one per processor, like sign-in.
  argon2_.acquire();
  auto hash = auth::cifrar(clave);
  argon2_.release();
  return hash;
}

const auth::Usuario* Panel::verificar(const auth::Usuarios& usuarios, std::string_view nombre, std::string_view clave) {
  // Each check holds 19 MiB for tens of milliseconds: one per processor keeps a flood of
  // attempts from costing more memory or time than the machine has.
  argon2_.acquire();
  const auth::Usuario* usuario = usuarios.verificar(nombre, clave);
  argon2_.release();
  return usuario;
}

std::shared_ptr<keldo_arbol::almacen::Almacen> Panel::almacen_destino() const {
  std::lock_guard l(m_almacen_);
  if (!almacen_)
    if (auto a = keldo_arbol::almacen::Almacen::abrir(config.destino->ruta)) almacen_ = std::move(*a);
  return almacen_;
}

std::shared_ptr<const auth::Usuarios> Panel::usuarios_en(VersionUsuarios version) const {
  std::lock_guard l(m_usuarios_);
  if (cache_usuarios_ && cache_usuarios_->first == version) return cache_usuarios_->second;
  auto leidos = auth::Usuarios::leer(config.usuarios);
  if (!leidos) return nullptr;
  cache_usuarios_.emplace(version, std::make_shared<const auth::Usuarios>(std::move(*leidos)));
  return cache_usuarios_->second;
}

std::optional<std::pair<std::string, auth::Sesion>> Panel::sesion_vigente(std::string token, auth::Sesion s) {
  struct stat st{};
  if (::stat(config.usuarios.c_str(), &st) != 0) return std::nullopt;
  const auto usuarios = usuarios_en({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino});
  if (!usuarios) return std::nullopt;
  const auto it = std::find_if(usuarios->user.begin(), usuarios->user.end(),
                               [&](const auth::Usuario& u) { return u.name == s.usuario; });
  if (it == usuarios->user.end() || (it->revoked_before && *it->revoked_before > s.creada_ms)) {
    sesiones.cerrar(token);
    return std::nullopt;
  }
  s.rol = it->role;
  return std::pair{std::move(token), std::move(s)};
}

}  // namespace pelmo_panel
