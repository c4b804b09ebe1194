/*
 * Enforces limits per client address: open connections, request rate, and bans after repeated
 * hits. Each of these keeps its own table and mutex, all hashed with one random seed. A connection
 * is counted by conectar and given back when its Conexion is destroyed, while choque counts hits
 * in a window and turns enough of them into a ban that castigada and lista read. Windows and
 * refills use the monotonic clock; ban ends use the wall clock, so they can be written out as Unix
 * times.
 */
#include "keldo_red/topes.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/aleatorio.hpp"

namespace keldo_red::topes {
namespace {

using namespace std::chrono_literals;

// Up to this many entries a table is left alone, which spares ordinary calls a full scan.
constexpr size_t kUmbralBarrido = 100000;
constexpr auto kVentana = 60s;
// Keeps a ban's end inside what the wall clock can hold (about 292 years from 1970).
constexpr std::chrono::seconds kCastigoMaximo = std::chrono::years(100);

class RelojSistema final : public Reloj {
 public:
  std::chrono::steady_clock::time_point monotono() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point pared() const override { return std::chrono::system_clock::now(); }
};

// Above the threshold, forget entries whose time is a whole window old.
template <class Tabla, class Tiempo>
void barrer(Tabla& tabla, std::chrono::steady_clock::time_point ahora, Tiempo tiempo) {
  if (tabla.size() <= kUmbralBarrido) return;
  std::erase_if(tabla, [&](const auto& par) { return ahora - tiempo(par.second) >= kVentana; });
}

// Each step can be undone, so different inputs never give the same output.
uint64_t mezclar(uint64_t x) {  // splitmix64's finalizer
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

// The cap is applied while the value is still unsigned: converted first, the largest uint64_t
// would become -1.
std::chrono::seconds duracion_de_castigo(uint64_t ban_secs) {
  return std::chrono::seconds(static_cast<int64_t>(std::min<uint64_t>(ban_secs, kCastigoMaximo.count())));
}

// inet_pton needs a terminated string, hence the copy. IPv4 takes the first four octets; an
// IPv4-mapped address is read as IPv6 and keeps v6 set.
std::optional<Ip> Ip::leer(std::string_view texto) {
  const std::string s(texto);
  Ip ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.octetos.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.octetos.data()) == 1) return ip;
  return std::nullopt;
}

// RFC 5952: lower-case hex without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) as "::", and a dotted tail only for IPv4-mapped addresses.
std::string Ip::texto() const {
  char buf[INET6_ADDRSTRLEN];
  if (!v6) return ::inet_ntop(AF_INET, octetos.data(), buf, sizeof buf);
  constexpr std::array<uint8_t, 12> kMapeado{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapeado.begin(), kMapeado.end(), octetos.begin()))
    return "::ffff:" + std::string(::inet_ntop(AF_INET, octetos.data() + 12, buf, sizeof buf));
  std::array<unsigned, 8> grupos;
  for (size_t i = 0; i < 8; ++i) grupos[i] = octetos[2 * i] << 8 | octetos[2 * i + 1];
  // Starting at length 1 makes a run need at least two groups, and 8 is an index the loop below
  // never reaches. The strict comparison keeps the first of equal runs: groups 1 0 0 2 0 0 3 4
  // give "1::2:0:0:3:4".
  size_t mejor = 8, largo_mejor = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && grupos[j] == 0) ++j;
    if (j - i > largo_mejor) mejor = i, largo_mejor = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string r;
  for (size_t i = 0; i < 8; ++i) {
    if (i == mejor) {
      r += "::";
      // One less than the run, since the loop's own increment adds the last step.
      i += largo_mejor - 1;
      continue;
    }
    // After "::" the separator is already there. Eight zero groups give just "::".
    if (!r.empty() && !r.ends_with(':')) r += ':';
    std::snprintf(buf, sizeof buf, "%x", grupos[i]);
    r += buf;
  }
  return r;
}

// Keyed per process, so no client can choose addresses that pile into one bucket.
size_t Topes::HashIp::operator()(const Ip& ip) const noexcept {
  uint64_t a, b;
  std::memcpy(&a, ip.octetos.data(), 8);
  std::memcpy(&b, ip.octetos.data() + 8, 8);
  // The first half is mixed with the seed before the second joins it, so the halves are not
  // interchangeable. The constant separates an IPv4 address from an IPv6 one with the same octets.
  return mezclar(mezclar(a ^ semilla) ^ b ^ (ip.v6 ? 0x9e3779b97f4a7c15ULL : 0));
}

Topes::Topes(std::shared_ptr<const Reloj> reloj) : reloj_(std::move(reloj)) {
  uint64_t semilla;
  base::llenar_aleatorio({reinterpret_cast<uint8_t*>(&semilla), sizeof semilla});
  const HashIp h{semilla};
  cubetas_ = Tabla<Cubeta>(0, h);
  conexiones_ = Tabla<uint32_t>(0, h);
  choques_ = Tabla<Choques>(0, h);
  castigos_ = Tabla<std::chrono::system_clock::time_point>(0, h);
}

std::shared_ptr<Topes> Topes::nuevo(std::shared_ptr<const Reloj> reloj) {
  if (!reloj) reloj = std::make_shared<RelojSistema>();
  return std::shared_ptr<Topes>(new Topes(std::move(reloj)));
}

// The Conexion keeps the shared pointer, so the tables outlive every counted connection.
std::optional<Conexion> Topes::conectar(const std::shared_ptr<Topes>& topes, const Ip& ip, uint32_t max) {
  std::lock_guard l(topes->m_conexiones_);
  // Creates a zero count for a new address. With a max of 2, counts 0 and 1 are admitted and 2 is
  // refused.
  uint32_t& cuenta = topes->conexiones_[ip];
  // Unsigned on purpose: a max of 0 wraps to the largest value and admits everything.
  if (cuenta > max - 1u) return std::nullopt;  // never 0 here, so no empty entry stays
  ++cuenta;
  return Conexion(topes, ip);
}

// The last release erases the entry, so the table holds only addresses with open connections.
void Topes::soltar(const Ip& ip) {
  std::lock_guard l(m_conexiones_);
  const auto it = conexiones_.find(ip);
  if (it == conexiones_.end()) return;
  if (it->second <= 1)
    conexiones_.erase(it);
  else
    --it->second;
}

// A token bucket that starts full and holds two seconds' worth. With a rate of 5, ten requests
// pass at once and then one every 0.2 seconds. A rate of 0 means no limit.
bool Topes::pedido(const Ip& ip, uint32_t rate) {
  if (rate == 0) return true;
  std::lock_guard l(m_cubetas_);
  const auto ahora = reloj_->monotono();
  // Dropping a bucket idle for a whole window loses nothing: it would have refilled by then, and a
  // new one starts full.
  barrer(cubetas_, ahora, [](const Cubeta& c) { return c.recarga; });
  const double capacidad = 2.0 * rate;
  const auto [it, nueva] = cubetas_.try_emplace(ip, Cubeta{capacidad, ahora});
  Cubeta& c = it->second;
  const double pasado = std::max(std::chrono::duration<double>(ahora - c.recarga).count(), 0.0);
  c.fichas = std::min(c.fichas + pasado * rate, capacidad);
  c.recarga = ahora;
  // A refused request takes no token, and the refill up to now is already stored.
  if (c.fichas < 1.0) return false;
  c.fichas -= 1.0;
  return true;
}

// Returns true only when this call imposes a ban. With a ban_after of 3, two hits return false and
// the third bans. An address already banned is not counted, so more hits do not prolong its ban.
bool Topes::choque(const Ip& ip, uint32_t ban_after, std::chrono::seconds duracion) {
  if (ban_after == 0 || castigada(ip)) return false;
  {
    std::lock_guard l(m_choques_);
    const auto ahora = reloj_->monotono();
    barrer(choques_, ahora, [](const Choques& c) { return c.inicio; });
    Choques& c = choques_.try_emplace(ip, Choques{0, ahora}).first->second;
    // The window is fixed at its first hit and does not slide; a hit more than 60 seconds later
    // starts a new one.
    if (ahora - c.inicio > kVentana) c = Choques{0, ahora};
    if (++c.cuenta < ban_after) return false;
    // After the ban ends the address starts again from zero hits.
    choques_.erase(ip);
  }
  // A zero or negative duration still bans for one second.
  const auto fin = reloj_->pared() + std::clamp(duracion, std::chrono::seconds(1), kCastigoMaximo);
  std::lock_guard l(m_castigos_);
  castigos_.insert_or_assign(ip, fin);
  // Mirrors the table's size and is updated under its mutex after each change, so castigada can
  // answer without locking while nobody is banned.
  n_castigos_.store(castigos_.size(), std::memory_order_release);
  return true;
}

bool Topes::castigada(const Ip& ip) {
  if (n_castigos_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard l(m_castigos_);
  const auto it = castigos_.find(ip);
  if (it == castigos_.end()) return false;
  // A ban is over at the very instant of its end, the same boundary lista uses. Expired entries
  // are removed when they are next looked at.
  if (reloj_->pared() < it->second) return true;
  castigos_.erase(it);
  n_castigos_.store(castigos_.size(), std::memory_order_release);
  return false;
}

std::vector<Castigo> Topes::lista() {
  const auto ahora = reloj_->pared();
  std::lock_guard l(m_castigos_);
  std::erase_if(castigos_, [&](const auto& par) { return par.second <= ahora; });
  n_castigos_.store(castigos_.size(), std::memory_order_release);
  std::vector<Castigo> r;
  r.reserve(castigos_.size());
  for (const auto& [ip, fin] : castigos_) {
    const auto segundos = std::chrono::floor<std::chrono::seconds>(fin.time_since_epoch()).count();
    r.push_back({ip, static_cast<uint64_t>(std::max<int64_t>(segundos, 0))});
  }
  // The table's order depends on the random seed, so sorting is what makes the list repeatable.
  std::sort(r.begin(), r.end());
  return r;
}

base::Resultado<void, base::ErrorSistema> Topes::escribir_lista(const std::filesystem::path& ruta) {
  std::string texto;
  for (const Castigo& c : lista()) texto += c.ip.texto() + " " + std::to_string(c.fin) + "\n";
  return base::reemplazar_archivo(ruta, std::string_view(texto), 0644);
}

// Gives back the slot already held before taking the other's. The source is left with a null
// pointer, so its destructor releases nothing; the self check keeps an object from releasing its
// own slot.
Conexion& Conexion::operator=(Conexion&& otra) noexcept {
  if (this != &otra) {
    if (topes_) topes_->soltar(ip_);
    topes_ = std::move(otra.topes_);
    ip_ = otra.ip_;
  }
  return *this;
}

Conexion::~Conexion() {
  if (topes_) topes_->soltar(ip_);
}

}  // namespace keldo_red::topes
