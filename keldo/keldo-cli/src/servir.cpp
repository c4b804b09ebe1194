#include "keldo_cli/servir.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/descriptor.hpp"
#include "keldo_acme/renovar.hpp"
#include "keldo_cli/acme.hpp"
#include "keldo_cli/control.hpp"
#include "keldo_cli/privilegio.hpp"
#include "keldo_core/validar.hpp"
#include "keldo_funcion/funciones.hpp"
#include "keldo_funcion/red_http.hpp"
#include "keldo_funcion/sentido_verbo.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/servidor.hpp"
#include "keldo_red/tls.hpp"

namespace keldo {

namespace {

void avisar(const std::string& linea) { base::escribir_todo(STDERR_FILENO, "keldo: " + linea + "\n"); }

// The serving state as the control socket reads it.
class VistaEstado final : public control::Vista {
 public:
  explicit VistaEstado(std::shared_ptr<const keldo_red::estado::Estado> e) : estado_(std::move(e)) {}
  const keldo_core::modelo::Config& config() const override { return estado_->config; }
  uint64_t version() const override { return estado_->version; }
  uint64_t lineas_perdidas() const override {
    uint64_t total = 0;
    for (const auto& [nombre, escritor] : estado_->escritores) total += escritor.perdidas();
    return total;
  }
  std::unique_ptr<keldo_core::marcha::Mundo> mundo() const override {
    return std::make_unique<keldo_red::disco::MundoDisco>(estado_->arboles);
  }

 private:
  std::shared_ptr<const keldo_red::estado::Estado> estado_;
};

class ServidoRed final : public control::Servido {
 public:
  ServidoRed(std::shared_ptr<keldo_red::Servidor> s, std::shared_ptr<keldo_red::tls::Certificados> c)
      : servidor_(std::move(s)), certificados_(std::move(c)) {}
  std::vector<control::CertificadoVisto> certificados() const override {
    std::vector<control::CertificadoVisto> lista;
    if (!certificados_) return lista;
    for (auto& e : certificados_->listado()) {
      std::optional<int64_t> expira;
      if (e.expira)
        expira = std::chrono::duration_cast<std::chrono::seconds>(e.expira->time_since_epoch()).count();
      lista.push_back({std::move(e.nombre), expira, std::move(e.origen)});
    }
    return lista;
  }
  std::shared_ptr<const control::Vista> vista() const override {
    return std::make_shared<VistaEstado>(servidor_->estado());
  }
  std::vector<std::string> escuchas() const override {
    std::vector<std::string> textos;
    for (const auto& d : servidor_->direcciones()) textos.push_back(d.texto());
    return textos;
  }
  base::Resultado<uint64_t, std::vector<std::string>> recargar(const keldo_core::modelo::Config& config) override {
    return servidor_->recargar(config);
  }

 private:
  std::shared_ptr<keldo_red::Servidor> servidor_;
  std::shared_ptr<keldo_red::tls::Certificados> certificados_;
};

base::Resultado<void, std::string> bajar(const std::string& usuario, const keldo_core::modelo::Config& config) {
  auto numeros = privilegio::ids(usuario);
  if (!numeros) return base::fallo(numeros.error());
  privilegio::ceder(config.tls.state_dir, numeros->first, numeros->second);
  auto ahora = privilegio::bajar_a(usuario);
  if (!ahora) return base::fallo(ahora.error());
  avisar("corriendo como " + usuario + " (uid " + std::to_string(ahora->first) + ", gid " +
         std::to_string(ahora->second) + ")");
  return {};
}

}  // namespace

base::Resultado<void, std::string> servir(const Serve& cmd) {
  auto leida = control::leer_config(cmd.config);
  if (!leida) return base::fallo(leida.error());
  auto config = keldo_core::validar::validar(*leida);
  if (!config) {
    std::string texto;
    for (const auto& p : config.error()) texto += "\n  " + keldo_core::validar::mensaje(p);
    return base::fallo(texto);
  }

  // One store for the process: requests read trees from it, the control socket publishes into it.
  std::shared_ptr<keldo_arbol::almacen::Almacen> almacen;
  if (config->store) {
    auto abierto = keldo_arbol::almacen::Almacen::abrir(*config->store);
    if (!abierto) return base::fallo("almacén " + *config->store + ": " + base::mensaje(abierto.error()));
    almacen = *abierto;
    almacen->autorizar(config->trees);
  }

  // Blocked before any thread exists, so every thread inherits the mask and the signals wait
  // for `sigwait` below instead of killing the process.
  sigset_t senales;
  sigemptyset(&senales);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&senales, s);
  if (int e = pthread_sigmask(SIG_BLOCK, &senales, nullptr); e != 0) return base::fallo(std::string(strerror(e)));

  auto comun = keldo_red::estado::Comun::nuevo(std::max(1u, std::thread::hardware_concurrency()));
  comun->arboles = almacen;
  std::shared_ptr<keldo_funcion::Funciones> funciones;
  if (config->functions) {
    auto red = keldo_funcion::RedHttp::nueva(std::chrono::seconds(10));
    if (!red) return base::fallo(red.error());
    std::shared_ptr<keldo_funcion::Sentido> sentido;
    if (config->embedder) sentido = keldo_funcion::SentidoVerbo::nuevo(*config->embedder, std::chrono::seconds(10));
    funciones = keldo_funcion::Funciones::con_sentido(*config->functions, almacen, *red, std::move(sentido));
    comun->funciones =
        std::make_shared<keldo_funcion::Carril>(funciones, std::max(4u, 2 * std::thread::hardware_concurrency()));
  }
  // One certificate set for the process, opened as root before the privilege drop.
  std::shared_ptr<keldo_red::tls::Certificados> certificados;
  std::optional<keldo_red::FabricaAceptadores> fabrica;
  if (std::any_of(config->listen.begin(), config->listen.end(), [](const auto& e) { return e.tls; })) {
    auto abierto = keldo_red::tls::Certificados::abrir(config->tls.state_dir);
    if (!abierto) return base::fallo("estado TLS " + config->tls.state_dir + ": " + abierto.error());
    certificados = *abierto;
    fabrica = keldo_red::tls::fabrica(certificados);
  }
  auto servidor = keldo_red::Servidor::arrancar(*config, comun, fabrica);
  if (!servidor) {
    std::string texto;
    for (const auto& e : servidor.error()) texto += (texto.empty() ? "" : "; ") + e;
    return base::fallo(texto);
  }
  for (const auto& d : (*servidor)->direcciones()) avisar("escuchando en " + d.texto());

  if (cmd.user)
    if (auto r = bajar(*cmd.user, *config); !r) return r;

  auto control = std::make_shared<control::Control>();
  control->ruta_config = cmd.config;
  control->servidor = std::make_shared<ServidoRed>(*servidor, certificados);
  control->almacen = almacen;
  auto escucha = control::escuchar(cmd.control, control);
  if (!escucha) avisar(escucha.error());  // serving goes on without it; SIGHUP still reloads

  // After the drop, so the account key belongs to the service user.
  std::stop_source parada_acme;
  std::optional<keldo_acme::renovar::Tarea> acme;
  if (certificados && !cmd.no_acme) {
    auto http = cliente_acme(config->tls.acme_ca_root, parada_acme.get_token());
    if (!http) return base::fallo(http.error());
    const auto& tls = config->tls;
    keldo_acme::renovar::Renovador renovador({
        .directorio = tls.acme_directory,
        .state_dir = tls.state_dir,
        .email = tls.email,
        .comun = comun,
        .certificados = certificados,
        .http = *http,
        .renew_days = tls.renew_days,
        .desafio = tls.challenge == keldo_core::modelo::DesafioAcme::TlsAlpn01 ? keldo_acme::cliente::Desafio::TlsAlpn01
                                                                              : keldo_acme::cliente::Desafio::Http01,
    });
    keldo_red::Servidor* s = servidor->get();
    acme.emplace(std::move(renovador), [s] { return s->estado()->config; }, s->recargado(), parada_acme);
  }

  // Internal certificates are issued for 90 days once per process; a daily look renews them.
  const timespec dia{24 * 60 * 60, 0};
  for (;;) {
    const int senal = sigtimedwait(&senales, nullptr, &dia);
    if (senal < 0) {
      if (errno == EAGAIN && certificados) certificados->renovar_internos();
      continue;
    }
    if (senal != SIGHUP) break;
    avisar("SIGHUP → " + control->recargar().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  acme.reset();  // cuts its request under way; it must not outlive the server it reads
  const uint64_t drenaje = (*servidor)->estado()->config.limits.drain_timeout;
  avisar("apagando (drenaje de hasta " + std::to_string(drenaje) + " s)");
  (*servidor)->apagar();
  // Calls still running after the drain end now; their threads are joined below.
  if (funciones) funciones->detener();
  // A log's thread writes out its queue once the last serving state is gone, and the process
  // must not exit under it: the control socket goes first (dropping its listener removes its
  // file), then the server, then the wait, within the drain bound again.
  if (escucha) escucha->reset();
  control.reset();
  servidor->reset();
  if (!keldo_red::acceso::esperar_hilos(std::chrono::steady_clock::now() +
                                        std::chrono::seconds(std::min<uint64_t>(drenaje, 1u << 20))))
    avisar("los registros de acceso no terminaron de escribirse en " + std::to_string(drenaje) + " s");
  return {};
}

}  // namespace keldo
