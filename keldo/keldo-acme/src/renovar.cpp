/*
 * Keeps ACME certificates current from one background thread: a round plans which configured names
 * need a certificate, orders them one by one, prints the outcome and sleeps until the next retry.
 * What lasts between rounds is the map of delays per name, which the pass, the sleep and the
 * reload handling share. Nothing here locks it: the task moves the whole object into its thread,
 * which then makes those calls itself. The account key is loaded or made only once some name is
 * due.
 */
#include "keldo_acme/renovar.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"

namespace keldo_acme::renovar {

namespace {

using namespace std::chrono_literals;
using keldo_core::modelo::TlsSitio;

constexpr std::chrono::seconds kPrimerAtraso{3600};
constexpr std::chrono::seconds kAtrasoMaximo{86400};
// The floor stops an overdue name from turning the loop into a spin: with nothing left to wait,
// the thread still sleeps 60 s.
constexpr std::chrono::seconds kSuenoMinimo{60};
constexpr std::chrono::seconds kSuenoMaximo{43200};

// The buffer fits the larger result, 16 bytes for IPv6. inet_pton wants all four IPv4 parts, so
// "1.2.3" counts as a name and is ordered.
bool es_ip(const std::string& n) {
  unsigned char b[16];
  return ::inet_pton(AF_INET, n.c_str(), b) == 1 || ::inet_pton(AF_INET6, n.c_str(), b) == 1;
}

// Compares bytes, so the name must already be in lower case. Only the bare "*" is dropped here;
// "*.example.com" passes and is sorted out by the caller.
bool nunca(const std::string& n) {
  return n == "localhost" || n.ends_with(".localhost") || n.ends_with(".test") || n == "*" || es_ip(n);
}

void imprimir(const std::string& mensaje) { base::escribir_todo(STDERR_FILENO, "keldo: acme: " + mensaje + "\n"); }

}  // namespace

base::Resultado<jws::Cuenta, std::string> cuenta_en(const std::filesystem::path& state_dir) {
  const auto carpeta = state_dir / "acme";
  const auto ruta = carpeta / "cuenta.pk8";
  auto leido = base::leer_archivo(ruta);
  if (leido) return jws::Cuenta::de_pkcs8(*leido);
  // Only a missing file means "no account yet": any other failure must not replace the key
  // the authority knows.
  if (leido.error().codigo != ENOENT) return base::fallo(base::mensaje(leido.error()));
  auto nueva = jws::Cuenta::nueva();
  if (!nueva) return nueva;
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) return base::fallo(ec.message());
  // The key is on disk before it is returned, so an account is never registered with a key that
  // the next start could not find.
  if (auto escrito = base::reemplazar_archivo(ruta, base::VistaBytes(nueva->pkcs8()), 0600); !escrito)
    return base::fallo(std::string(std::strerror(escrito.error().codigo)));
  return nueva;
}

Plan planear(const keldo_core::modelo::Config& config, const Vence& vence, keldo_red::tls::Instante ahora,
             uint32_t dias) {
  // Widened before multiplying: in 32 bits the product would overflow from 49711 days on.
  const auto limite = ahora + std::chrono::seconds(uint64_t{dias} * 86400);
  Plan plan;
  for (const auto& sitio : config.sites) {
    if (sitio.tls.tipo != TlsSitio::Tipo::Auto) continue;
    for (std::string n : sitio.names) {
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
      if (nunca(n)) continue;
      if (n.starts_with("*.")) {
        plan.comodines.push_back(std::move(n));
        continue;
      }
      const auto expira = vence(n);
      // No known expiry counts as missing. The limit itself is included: with 30 days, a
      // certificate ending in exactly 30 days is ordered again.
      if (!expira || *expira <= limite) plan.obtener.push_back(std::move(n));
    }
  }
  // unique only drops equal neighbours, hence the sort. Wildcards skip this, so one listed twice
  // is reported twice.
  std::sort(plan.obtener.begin(), plan.obtener.end());
  plan.obtener.erase(std::unique(plan.obtener.begin(), plan.obtener.end()), plan.obtener.end());
  return plan;
}

bool esperar(std::chrono::steady_clock::duration dura, keldo_red::Aviso& aviso) { return aviso.esperar(dura); }

void Renovador::fallo(const std::string& nombre, bool general) {
  auto a = atrasos_.find(nombre);
  const bool nuevo = a == atrasos_.end();
  // The delays run 3600, 7200, 14400, 28800, 57600 and then 86400 s, as doubling again would give
  // 115200.
  const auto demora = nuevo ? kPrimerAtraso : std::min(a->second.demora * 2, kAtrasoMaximo);
  // Once its own order has failed, a name keeps its delay through later failures of any kind.
  atrasos_[nombre] = {d_.reloj() + demora, demora, general && (nuevo || a->second.general)};
}

void Renovador::recargada() {
  // A name without an entry is due at once, so erasing is what makes the next pass retry it.
  std::erase_if(atrasos_, [](const auto& entrada) { return entrada.second.general; });
}

Pasada Renovador::pasada(const keldo_core::modelo::Config& config) {
  const auto& certificados = *d_.certificados;
  const Plan plan = planear(
      config, [&](std::string_view n) { return certificados.vence(n); }, std::chrono::system_clock::now(),
      d_.renew_days);
  Pasada p;
  for (const auto& w : plan.comodines) p.mensajes.push_back(w + ": un comodín pide DNS-01, que keldo no habla todavía");
  // Delays are measured on the steady clock and expiry on the system clock, so setting the time of
  // day does not shorten a backoff.
  const auto ahora = d_.reloj();
  std::vector<std::string> debidos;
  for (const auto& n : plan.obtener)
    if (auto a = atrasos_.find(n); a == atrasos_.end() || a->second.proximo <= ahora) debidos.push_back(n);
  // Leaving here means a round with nothing due neither creates the account file nor makes a
  // request.
  if (debidos.empty()) return p;

  // All due names share this client, so a failure while preparing it gives one message rather than
  // one per name.
  auto preparado = [&]() -> base::Resultado<cliente::Cliente, std::string> {
    auto cuenta = cuenta_en(d_.state_dir);
    if (!cuenta) return base::fallo(std::move(cuenta).error());
    auto c = cliente::Cliente::conectar(std::move(cuenta).valor(), d_.http, d_.directorio);
    if (!c) return c;
    c->pausa(d_.pausa);
    if (auto r = c->cuenta(d_.email); !r) return base::fallo(std::move(r).error());
    return c;
  }();
  if (!preparado) {
    // Backing off here too means a server whose network comes up late tries again within the
    // hour rather than after the longest sleep; a reload tries at once.
    for (const auto& n : debidos) fallo(n, true);
    p.mensajes.push_back(std::move(preparado).error());
    return p;
  }
  for (const auto& n : debidos) {
    auto r = preparado->obtener({n}, d_.desafio, d_.comun->fichas_acme, *d_.certificados);
    if (r) {
      // Forgetting the delay makes a later failure start again at one hour.
      atrasos_.erase(n);
      p.nuevos.push_back(n);
    } else {
      fallo(n, false);
      p.mensajes.push_back(n + ": " + r.error());
    }
  }
  return p;
}

std::chrono::seconds Renovador::sueno() const {
  auto menor = std::chrono::steady_clock::duration::max();
  const auto ahora = d_.reloj();
  for (const auto& [nombre, a] : atrasos_) menor = std::min(menor, a.proximo > ahora ? a.proximo - ahora : 0s);
  // With no delays `menor` is still the largest duration, which ends here. Below the cap it is
  // rounded up, so that 90.2 s left sleeps 91 s and does not wake just before the name is due.
  if (menor >= kSuenoMaximo) return kSuenoMaximo;
  return std::max(kSuenoMinimo, std::chrono::ceil<std::chrono::seconds>(menor));
}

void Renovador::correr(const Fuente& fuente, keldo_red::Aviso& aviso, std::stop_token parada) {
  while (!parada.stop_requested()) {
    // The source is asked again each round, which is how a reloaded config gets in.
    const Pasada p = pasada(fuente());
    if (parada.stop_requested()) return;  // a cut request is the stop's doing, not a failure to report
    for (const auto& n : p.nuevos) imprimir("certificado nuevo para " + n);
    for (const auto& m : p.mensajes) imprimir(m);
    const bool avisada = esperar(sueno(), aviso);
    if (parada.stop_requested()) return;
    if (!avisada) continue;
    recargada();
    imprimir("la config se recargó: se mira si falta algún certificado");
  }
}

// The thread keeps a reference to `aviso`, which must therefore outlive the task.
Tarea::Tarea(Renovador renovador, Fuente fuente, keldo_red::Aviso& aviso, std::stop_source parada)
    : aviso_(aviso), parada_(std::move(parada)) {
  hilo_ = std::thread([r = std::move(renovador), f = std::move(fuente), &aviso, t = parada_.get_token()]() mutable {
    r.correr(f, aviso, t);
  });
}

Tarea::~Tarea() {
  // The stop is requested before the wake-up. The other way round, the thread could wake, see no
  // stop and sleep again, and join would wait up to twelve hours.
  parada_.request_stop();
  aviso_.avisar();
  hilo_.join();
}

}  // namespace keldo_acme::renovar
