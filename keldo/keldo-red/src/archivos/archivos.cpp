#include "keldo_red/archivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "al_vuelo.hpp"
#include "archivo_cuerpo.hpp"
#include "keldo_red/comprimir.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/piscina.hpp"
#include "keldo_red/tipos.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::archivos {
namespace {

using keldo_core::modelo::Codificacion;

constexpr uint64_t kMinimoAlVuelo = 256;
constexpr uint64_t kMaximoAlVuelo = 8388608;
// A file response's headers at most, with those serving adds to every response (Server, Alt-Svc).
constexpr size_t kCabecerasDeArchivo = 9;


std::string_view sin_debil(std::string_view t) {
  while (t.starts_with("W/")) t.remove_prefix(2);
  return t;
}

// One or more digits, optionally after a single "+", fitting in 64 bits.
std::optional<uint64_t> numero(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

comprimir::Codificacion de_modelo(Codificacion c) { return static_cast<comprimir::Codificacion>(c); }

std::optional<Codificacion> negociar(std::string_view accept, const std::vector<Codificacion>& ofrecidas) {
  std::vector<comprimir::Codificacion> propias;
  propias.reserve(ofrecidas.size());
  for (Codificacion c : ofrecidas) propias.push_back(de_modelo(c));
  auto elegida = comprimir::negociar(accept, propias);
  if (!elegida) return std::nullopt;
  return static_cast<Codificacion>(*elegida);
}

// What the decision about one piece settled before any body is made.
struct Plan {
  Pieza pieza;
  std::shared_ptr<const base::Descriptor> fd;
  struct ::stat metadatos {};
  bool cabeza = false;  // HEAD
  servir::Cabeceras cabeceras;
};

servir::Respuesta responder(uint16_t estado, servir::Cabeceras cabeceras, cuerpo::Cuerpo cuerpo = {}) {
  return servir::Respuesta{estado, std::move(cabeceras), std::move(cuerpo)};
}

// The file from `inicio` for `cuenta` bytes, or nothing for HEAD. With the look `visto` this
// request took at the file, a small file's version already in memory is sent from there, and
// one read whole now is offered to memory.
std::optional<cuerpo::Cuerpo> cuerpo_de(std::shared_ptr<const base::Descriptor> fd, uint64_t inicio, uint64_t cuenta, bool cabeza,
                                        Piscina* piscina, const struct ::stat* visto = nullptr) {
  if (cabeza) return cuerpo::vacio();
  std::optional<cuerpo::Oferta> oferta;
  if (visto && en_memoria::cabe(*visto)) {
    const auto version = en_memoria::Version::de(*visto);
    if (auto bytes = en_memoria::buscar(version)) return cuerpo::parte(std::move(bytes), inicio, cuenta);
    if (inicio == 0 && cuenta == version.tamano) {
      const struct ::timespec antes = en_memoria::ahora();
      if (!en_memoria::reciente(version, antes)) oferta = cuerpo::Oferta{version, antes};
    }
  }
  auto c = cuerpo::archivo_en(std::move(fd), inicio, cuenta, piscina, true, oferta);
  if (!c) return std::nullopt;
  return std::move(*c);
}

void sin_codificar(Plan plan, const servir::Cabeceras& pedido, Piscina* piscina, const Listo& listo) {
  const uint64_t tamano = static_cast<uint64_t>(plan.metadatos.st_size);
  Rango r = Ignorado{};
  if (auto valor = pedido.texto("range")) r = rango(*valor, tamano);
  if (auto si = pedido.texto("if-range"); si && servir::sin_blancos(*si) != plan.cabeceras.valor("ETag").value_or(""))
    r = Ignorado{};
  if (const auto* parte = std::get_if<Parte>(&r)) {
    const uint64_t cuenta = parte->ultimo - parte->primero + 1;
    plan.cabeceras.anadir("Content-Range", "bytes " + std::to_string(parte->primero) + "-" +
                                               std::to_string(parte->ultimo) + "/" + std::to_string(tamano));
    plan.cabeceras.anadir("Content-Length", std::to_string(cuenta));
    auto c = cuerpo_de(std::move(plan.fd), parte->primero, cuenta, plan.cabeza, piscina, &plan.metadatos);
    if (!c) return listo(std::nullopt);
    return listo(responder(206, std::move(plan.cabeceras), std::move(*c)));
  }
  if (std::holds_alternative<Fuera>(r)) {
    plan.cabeceras.anadir("Content-Range", "bytes */" + std::to_string(tamano));
    return listo(responder(416, std::move(plan.cabeceras)));
  }
  plan.cabeceras.anadir("Content-Length", std::to_string(tamano));
  auto c = cuerpo_de(std::move(plan.fd), 0, tamano, plan.cabeza, piscina, &plan.metadatos);
  if (!c) return listo(std::nullopt);
  listo(responder(200, std::move(plan.cabeceras), std::move(*c)));
}

void precomprimido(Plan plan, Codificacion c, Piscina* piscina, const Listo& listo) {
  const auto v = std::find_if(plan.pieza.variantes.begin(), plan.pieza.variantes.end(),
                              [&](const Variante& x) { return x.codificacion == c; });
  std::shared_ptr<const base::Descriptor> fd = v->fd;
  if (!fd) {
    base::Descriptor abierto(::open(v->ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!abierto.valido()) return listo(std::nullopt);
    fd = std::make_shared<const base::Descriptor>(std::move(abierto));
  }
  plan.cabeceras.anadir("Content-Encoding", std::string(comprimir::token(de_modelo(c))));
  plan.cabeceras.anadir("Content-Length", std::to_string(v->tamano));
  auto cuerpo = cuerpo_de(std::move(fd), 0, v->tamano, plan.cabeza, piscina);
  if (!cuerpo) return listo(std::nullopt);
  listo(responder(200, std::move(plan.cabeceras), std::move(*cuerpo)));
}

void con_comprimido(Plan& plan, Codificacion c, std::shared_ptr<const base::Bytes> bytes, const Listo& listo) {
  plan.cabeceras.anadir("Content-Encoding", std::string(comprimir::token(de_modelo(c))));
  plan.cabeceras.anadir("Content-Length", std::to_string(bytes->size()));
  listo(responder(200, std::move(plan.cabeceras), plan.cabeza ? cuerpo::vacio() : cuerpo::lleno(std::move(bytes))));
}

// Reads the whole file (it is at most 8 MiB) for compression.
std::optional<base::Bytes> leer_entero(int fd, uint64_t tamano) {
  base::Bytes b(static_cast<size_t>(tamano));
  size_t hecho = 0;
  while (hecho < b.size()) {
    const ssize_t n = ::pread(fd, b.data() + hecho, b.size() - hecho, static_cast<off_t>(hecho));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrunk since it was measured: what is there is the file
    hecho += static_cast<size_t>(n);
  }
  b.resize(hecho);
  return b;
}

void al_vuelo(Plan plan, Codificacion c, AlVuelo::Impl& compresor, Listo listo) {
  const ClaveComprimido clave = ClaveComprimido::de(plan.metadatos, static_cast<uint8_t>(c));
  if (auto hecho = compresor.buscar(clave)) return con_comprimido(plan, c, std::move(hecho), listo);
  auto compartido = std::make_shared<Plan>(std::move(plan));
  compresor.correr([compartido, c, clave, listo = std::move(listo), yo = compresor.shared_from_this()] {
    Plan& p = *compartido;
    auto entero = leer_entero(p.fd->get(), static_cast<uint64_t>(p.metadatos.st_size));
    if (!entero) return listo(std::nullopt);
    auto comprimido = comprimir::comprimir(*entero, de_modelo(c));
    if (!comprimido) return listo(std::nullopt);
    auto bytes = std::make_shared<const base::Bytes>(std::move(*comprimido));
    yo->guardar(clave, bytes);
    con_comprimido(p, c, std::move(bytes), listo);
  });
}

}  // namespace

Rango rango(std::string_view valor, uint64_t tamano) {
  valor = servir::sin_blancos(valor);
  if (!valor.starts_with("bytes=")) return Ignorado{};
  valor.remove_prefix(6);
  if (valor.find(',') != std::string_view::npos) return Ignorado{};
  const size_t guion = valor.find('-');
  if (guion == std::string_view::npos) return Ignorado{};
  const std::string_view izq = servir::sin_blancos(valor.substr(0, guion)), der = servir::sin_blancos(valor.substr(guion + 1));
  const uint64_t ultima = tamano == 0 ? 0 : tamano - 1;
  if (!izq.empty()) {
    const auto primero = numero(izq);
    if (!primero) return Ignorado{};
    uint64_t ultimo = ultima;
    if (!der.empty()) {
      const auto n = numero(der);
      if (!n) return Ignorado{};
      ultimo = std::min(*n, ultima);
    }
    if (*primero >= tamano || ultimo < *primero) return Fuera{};
    return Parte{*primero, ultimo};
  }
  if (der.empty()) return Ignorado{};
  const auto n = numero(der);
  if (!n) return Ignorado{};
  if (tamano == 0 || *n == 0) return Fuera{};
  return Parte{*n > tamano ? 0 : tamano - *n, ultima};
}

bool no_modificado(const servir::Cabeceras& pedido, std::string_view etag, const std::optional<Instante>& modificado) {
  if (auto inm = pedido.texto("if-none-match")) {
    if (servir::sin_blancos(*inm) == "*") return true;
    const std::string_view propia = sin_debil(servir::sin_blancos(etag));
    std::string_view resto = *inm;
    for (;;) {
      const size_t coma = resto.find(',');
      if (sin_debil(servir::sin_blancos(resto.substr(0, coma))) == propia) return true;
      if (coma == std::string_view::npos) return false;
      resto.remove_prefix(coma + 1);
    }
  }
  auto ims = pedido.texto("if-modified-since");
  if (!ims || !modificado) return false;
  const auto fecha = leer_fecha_http(*ims);
  return fecha && std::max<int64_t>(modificado->segundos, 0) <= *fecha;
}

std::optional<Instante> modificado_de(const struct ::stat& m) {
  return Instante{static_cast<int64_t>(m.st_mtim.tv_sec), static_cast<uint32_t>(m.st_mtim.tv_nsec)};
}

std::string etag_de(const struct ::stat& m) {
  const uint64_t segundos = m.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(m.st_mtim.tv_sec) : 0;
  std::string t = "W/\"";
  char hex[16];
  t.append(hex, std::to_chars(hex, hex + sizeof hex, segundos, 16).ptr);
  t.append(hex, std::to_chars(hex, hex + sizeof hex, static_cast<uint64_t>(m.st_size), 16).ptr);
  t += '"';
  return t;
}

std::string escapar(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      case '"': salida += "&quot;"; break;
      case '\'': salida += "&#39;"; break;
      default: salida += c;
    }
  }
  return salida;
}

AlVuelo::AlVuelo(Piscina& piscina, unsigned cupo, uint64_t capacidad)
    : impl_(std::make_shared<Impl>(piscina, std::max(cupo, 1u), capacidad)) {}
AlVuelo::~AlVuelo() = default;

// The stored variant the client takes best among those whose file opens, the others left out.
static std::optional<Codificacion> elegir_variante(Pieza& pieza, std::string_view accept) {
  std::vector<Codificacion> propias;
  while (!pieza.variantes.empty()) {
    propias.clear();
    for (const Variante& v : pieza.variantes) propias.push_back(v.codificacion);
    const std::optional<Codificacion> c = negociar(accept, propias);
    if (!c || !pieza.abrir_variante) return c;
    const auto v = std::find_if(pieza.variantes.begin(), pieza.variantes.end(),
                                [&](const Variante& x) { return x.codificacion == *c; });
    v->fd = pieza.abrir_variante->abrir(*v);
    if (v->fd) return c;
    pieza.variantes.erase(v);
  }
  return std::nullopt;
}

static void servir_abierto(disco::Leible abierto, Pieza pieza, std::string_view metodo, const servir::Cabeceras& pedido,
                    std::span<const Codificacion> ofrecidas, bool permitir_al_vuelo, Entorno entorno, Listo listo) {
  if (!servir::valor_valido(pieza.tipo) || !servir::valor_valido(pieza.etag)) return listo(std::nullopt);
  const uint64_t tamano = static_cast<uint64_t>(abierto.metadatos.st_size);
  const std::string_view accept = pedido.texto("accept-encoding").value_or("");
  const bool con_rango = pedido.tiene("range");
  const bool comprimible = tipos::comprimible(pieza.tipo);

  const bool con_variantes = !pieza.variantes.empty();
  std::optional<Codificacion> guardada, en_vivo;
  if (!con_rango) {
    guardada = elegir_variante(pieza, accept);
    if (!guardada && permitir_al_vuelo && entorno.al_vuelo && !ofrecidas.empty() && comprimible &&
        tamano >= kMinimoAlVuelo && tamano <= kMaximoAlVuelo)
      en_vivo = negociar(accept, {ofrecidas.begin(), ofrecidas.end()});
  }
  const std::optional<Codificacion> elegida = guardada ? guardada : en_vivo;
  std::string etag = elegida ? comprimir::etag_variante(pieza.etag, de_modelo(*elegida)) : std::move(pieza.etag);
  const bool fresca = no_modificado(pedido, etag, pieza.modificado);

  // Type and tag move into the headers: nothing past this point reads them from the piece.
  Plan plan{std::move(pieza), std::move(abierto.fd), abierto.metadatos, metodo == "HEAD", {}};
  plan.cabeceras.reservar(kCabecerasDeArchivo);
  plan.cabeceras.anadir("Content-Type", std::move(plan.pieza.tipo));
  plan.cabeceras.anadir("ETag", std::move(etag));
  if ((!ofrecidas.empty() && comprimible) || con_variantes)
    plan.cabeceras.anadir("Vary", "Accept-Encoding");
  if (!elegida) plan.cabeceras.anadir("Accept-Ranges", "bytes");
  if (plan.pieza.modificado) plan.cabeceras.anadir("Last-Modified", fecha_http(plan.pieza.modificado->segundos));

  if (fresca) return listo(responder(304, std::move(plan.cabeceras)));
  if (guardada) return precomprimido(std::move(plan), *guardada, entorno.piscina, listo);
  if (en_vivo) return al_vuelo(std::move(plan), *en_vivo, entorno.al_vuelo->impl(), std::move(listo));
  sin_codificar(std::move(plan), pedido, entorno.piscina, listo);
}

void servir_pieza(Pieza pieza, std::optional<disco::Leible> abierto, std::string_view metodo,
                  const servir::Cabeceras& pedido, std::span<const Codificacion> ofrecidas, bool permitir_al_vuelo,
                  Entorno entorno, Listo listo) {
  if (!abierto) {
    base::Descriptor fd(::open(pieza.ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    abierto.emplace();
    if (!fd.valido() || ::fstat(fd.get(), &abierto->metadatos) != 0) return listo(std::nullopt);
    abierto->fd = std::make_shared<const base::Descriptor>(std::move(fd));
  }
  servir_abierto(std::move(*abierto), std::move(pieza), metodo, pedido, ofrecidas, permitir_al_vuelo, entorno,
                 std::move(listo));
}

void servir(disco::MundoDisco& mundo, std::string_view raiz, std::string_view ruta, std::string_view metodo,
            const servir::Cabeceras& pedido, std::span<const Codificacion> ofrecidas, Entorno entorno, Listo listo) {
  auto abierto = mundo.abrir_archivo(raiz, ruta);
  if (!abierto) return listo(std::nullopt);
  Pieza pieza{{}, std::string(tipos::tipo_de(ruta)), etag_de(abierto->metadatos), {},
              modificado_de(abierto->metadatos)};
  servir_abierto(std::move(*abierto), std::move(pieza), metodo, pedido, ofrecidas, true, entorno, std::move(listo));
}

}  // namespace keldo_red::archivos
