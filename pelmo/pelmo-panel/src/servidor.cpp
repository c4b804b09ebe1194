#include "pelmo_panel/servidor.hpp"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/paralelo.hpp"
#include "keldo_red/cuerpo.hpp"
#include "keldo_red/piscina.hpp"
#include "keldo_red/servidor.hpp"
#include "keldo_red/vigia.hpp"
#include "pelmo_panel/subida.hpp"

namespace pelmo_panel {

struct Escucha::Impl {
  std::shared_ptr<keldo_red::estado::Comun> comun;  // outlives the server: its pool ends last
  std::shared_ptr<keldo_red::Servidor> servidor;
  ~Impl() { servidor.reset(); }
};

namespace {

namespace servir = keldo_red::servir;

constexpr std::uint32_t kConexionesPorDireccion = 32;

keldo_red::servir::Respuesta a_keldo(Respuesta r) {
  servir::Respuesta res = servir::simple(r.estado);
  res.cabeceras.reservar(r.cabeceras.size());
  for (auto& [n, v] : r.cabeceras) res.cabeceras.anadir(std::move(n), std::move(v));
  res.cuerpo = keldo_red::cuerpo::lleno(std::move(r.cuerpo));
  return res;
}

keldo_red::Atender manejador(std::shared_ptr<Panel> panel, std::weak_ptr<keldo_red::Piscina> piscina) {
  return [panel, piscina](servir::Solicitud&& s, const std::shared_ptr<const servir::Conexion>& conexion,
                          const std::shared_ptr<const keldo_red::estado::Estado>&, servir::Listo&& listo) {
    Peticion p;
    p.metodo = std::move(s.metodo);
    p.destino = std::move(s.destino);
    p.cliente_se_fue = std::move(s.cliente_se_fue);
    for (const auto& [n, v] : s.cabeceras.pares()) {
      std::string nombre = n;
      // ASCII lowercase, as tolower in the C locale the program keeps, without a call per byte.
      for (char& c : nombre)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      p.cabeceras.emplace_back(std::move(nombre), v);
    }
    const keldo_core::red::Ip ip = conexion->remoto.ip;
    const auto declarado = servir::largo_declarado(s);
    // The whole request, on to the panel.
    auto seguir = [panel, piscina, ip, listo = std::move(listo)](Peticion p) mutable {
      // Handing a request to another thread costs more than the sign-in page itself.
      if (panel->sin_espera(p)) return listo(a_keldo(Panel::atender(panel, std::move(p), ip)));
      const auto pool = piscina.lock();
      if (!pool) return;  // the server is gone
      pool->enviar([panel, p = std::move(p), ip, listo = std::move(listo)]() mutable {
        listo(a_keldo(Panel::atender(panel, std::move(p), ip)));
      });
    };
    // No rate rule of its own: the connection's idle deadline bounds a stalled body. Made before
    // the call that moves the request away.
    const auto reglas = [&] { return keldo_red::vigia::Reglas{.ritmo_minimo = 0, .tope = panel->tope_de(p)}; };
    if (std::shared_ptr<Subida> subida = panel->subida_para(p)) {
      const auto r = reglas();
      // An upload goes to its file as it arrives: no room of its size, no copy of it.
      keldo_red::vigia::verter(
          std::move(s.cuerpo), declarado, r, [subida](base::VistaBytes trozo) { subida->leer(trozo); },
          [subida, p = std::move(p), seguir = std::move(seguir)](base::Resultado<void, std::error_code> fin) mutable {
            if (fin) {
              p.cuerpo.emplace();
              p.subida = std::move(subida);
            }
            seguir(std::move(p));
          });
      return;
    }
    if (s.cuerpo.terminado() && declarado.value_or(0) == 0) {
      // No body to wait for (a GET): none of the gathering's callbacks and shared room.
      p.cuerpo.emplace();
      return seguir(std::move(p));
    }
    const auto r = reglas();
    keldo_red::vigia::reunir<std::string>(
        std::move(s.cuerpo), declarado, r,
        [p = std::move(p), seguir = std::move(seguir)](base::Resultado<std::string, std::error_code> cuerpo) mutable {
          if (cuerpo) p.cuerpo = std::move(*cuerpo);
          seguir(std::move(p));
        });
  };
}

base::Resultado<std::unique_ptr<Escucha>, std::string> arrancar(std::shared_ptr<Panel> panel,
                                                                std::optional<std::string> tcp,
                                                                std::optional<std::string> unix) {
  keldo_core::modelo::Config c;
  if (tcp) c.listen.push_back({*tcp, false, false, false});
  c.limits.max_body_bytes = panel->config.tope_cuerpo;
  // A TCP peer holds at most this many connections, so that one address cannot hold open
  // more bodies than its share; behind keldo (a unix socket) keldo's own cap counts instead.
  // Going over it refuses that connection and bans nobody: a proxy in front of the panel is
  // one address for all its readers, and the sign-in throttle guards the passwords.
  c.limits.max_conns_per_ip = kConexionesPorDireccion;
  c.limits.ban_after = 0;
  auto impl = std::make_unique<Escucha::Impl>();
  impl->comun = keldo_red::estado::Comun::nuevo(std::max(8u, 4 * base::cpus_disponibles()));
  keldo_red::Ajustes ajustes;
  ajustes.atender = manejador(panel, impl->comun->piscina);
  if (unix) ajustes.unix.push_back(*unix);
  ajustes.solo_h1 = true;
  auto s = keldo_red::Servidor::arrancar(c, impl->comun, std::nullopt, std::move(ajustes));
  if (!s) {
    std::string texto;
    for (const auto& e : s.error()) texto += (texto.empty() ? "" : "; ") + e;
    return base::fallo(std::move(texto));
  }
  impl->servidor = std::move(*s);
  return std::make_unique<Escucha>(std::move(impl));
}

// "host:port" as a literal address keldo binds: names are resolved, the first address taken.
base::Resultado<std::string, std::string> resolver(std::string_view direccion) {
  if (keldo_core::red::DireccionSocket::leer(direccion)) return std::string(direccion);
  const auto dos_puntos = direccion.rfind(':');
  if (dos_puntos == std::string_view::npos) return base::fallo(std::string("invalid socket address"));
  std::string host(direccion.substr(0, dos_puntos));
  const std::string puerto(direccion.substr(dos_puntos + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  if (const int e = ::getaddrinfo(host.c_str(), puerto.c_str(), &pista, &lista); e != 0)
    return base::fallo(std::string(::gai_strerror(e)));
  char texto[NI_MAXHOST];
  const bool v6 = lista->ai_family == AF_INET6;
  const int e = ::getnameinfo(lista->ai_addr, lista->ai_addrlen, texto, sizeof texto, nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(lista);
  if (e != 0) return base::fallo(std::string(::gai_strerror(e)));
  return v6 ? "[" + std::string(texto) + "]:" + puerto : std::string(texto) + ":" + puerto;
}

}  // namespace

Escucha::Escucha(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Escucha::~Escucha() = default;

base::Resultado<std::unique_ptr<Escucha>, std::string> Escucha::tcp(std::string_view direccion,
                                                                    std::shared_ptr<Panel> panel) {
  auto literal = resolver(direccion);
  if (!literal) return base::fallo(std::string(direccion) + ": " + literal.error());
  auto e = arrancar(std::move(panel), *literal, std::nullopt);
  if (!e) {
    // keldo names the listener ("escucha {address}: {why}"); the panel names what was typed.
    const std::string prefijo = "escucha " + *literal + ": ";
    std::string por_que = e.error().starts_with(prefijo) ? e.error().substr(prefijo.size()) : e.error();
    return base::fallo(std::string(direccion) + ": " + por_que);
  }
  return e;
}

base::Resultado<std::unique_ptr<Escucha>, std::string> Escucha::unix(const std::filesystem::path& ruta,
                                                                     std::shared_ptr<Panel> panel) {
  // A socket left by an earlier run goes; any other file stays, and the bind reports it.
  struct stat st{};
  if (::lstat(ruta.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)::unlink(ruta.c_str());
  return arrancar(std::move(panel), std::nullopt, ruta.string());
}

std::uint16_t Escucha::puerto() const {
  const auto& d = impl_->servidor->direcciones();
  return d.empty() ? 0 : d.front().puerto;
}

void Escucha::para_siempre() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

base::Resultado<void, std::string> servir_tcp(std::string_view direccion, std::shared_ptr<Panel> panel) {
  auto e = Escucha::tcp(direccion, std::move(panel));
  if (!e) return base::fallo(std::move(e).error());
  (*e)->para_siempre();
}

base::Resultado<void, std::string> servir_unix(const std::filesystem::path& ruta, std::shared_ptr<Panel> panel) {
  auto e = Escucha::unix(ruta, std::move(panel));
  if (!e) return base::fallo(std::move(e).error());
  (*e)->para_siempre();
}

}  // namespace pelmo_panel
