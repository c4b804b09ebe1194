#include "lector.hpp"

#include <boost/beast/core/string.hpp>

namespace keldo_red::servir {

namespace http = boost::beast::http;

namespace {

// An absolute-form target ("http://host/path?q") gives the authority and its path and query.
void destino_de(std::string_view t, Solicitud& p) {
  p.objetivo.assign(t);
  if (t.starts_with('/')) {  // the origin form, nearly every request's
    p.destino.assign(t);
    return;
  }
  for (std::string_view esquema : {"http://", "https://"}) {
    if (t.size() < esquema.size() || !boost::beast::iequals(t.substr(0, esquema.size()), esquema)) continue;
    const auto resto = t.substr(esquema.size());
    const auto fin = resto.find_first_of("/?");
    p.autoridad = std::string(resto.substr(0, fin));
    p.destino = fin == std::string_view::npos ? "/" : std::string(resto.substr(fin));
    if (p.destino[0] == '?') p.destino.insert(0, "/");
    return;
  }
  p.destino = t.empty() ? "/" : std::string(t);
}

// What a connection keeps between requests: enough for a browser's head, not a large one's.
constexpr std::size_t kCortaEnSitio = std::string().capacity();
constexpr std::size_t kBytesGuardados = 16384;
constexpr std::size_t kParesGuardados = 64;

}  // namespace

void Sobrantes::recoger(Solicitud& p) {
  // The strings handed out last time sit in `p` now; any not handed out go.
  libres_.clear();
  siguiente_ = 0;
  bytes_ = 0;
  std::size_t pares = 0;
  p.cabeceras.vaciar([&](Cabeceras::Par&& par) {
    ++pares;
    guardar(std::move(par.first));
    guardar(std::move(par.second));
  });
  if (pares > kParesGuardados) p.cabeceras = Cabeceras();
  for (std::string* t : {&p.metodo, &p.objetivo, &p.destino})
    if (t->capacity() > kBytesGuardados) *t = std::string();  // a long target's room goes
  p.autoridad.reset();
  p.version = Version::Http11;
  p.cuerpo = cuerpo::Cuerpo();
}

void Sobrantes::guardar(std::string&& s) {
  if (s.capacity() <= kCortaEnSitio || bytes_ + s.capacity() > kBytesGuardados ||
      libres_.size() == 2 * kParesGuardados)
    return;
  bytes_ += s.capacity();
  libres_.push_back(std::move(s));
}

std::string Sobrantes::tomar(std::string_view texto) {
  if (texto.size() <= kCortaEnSitio || siguiente_ == libres_.size()) return std::string(texto);
  std::string s = std::move(libres_[siguiente_++]);
  s.assign(texto);
  return s;
}

// A browser's request carries a dozen fields or so.
Lector::Lector(Solicitud& p, Sobrantes& sobrantes) : p_(p), sobrantes_(sobrantes) { p_.cabeceras.reservar(16); }

void Lector::on_request_impl(http::verb metodo, Texto texto, Texto objetivo, int version, Error&) {
  metodo_ = metodo;
  version_ = version;
  p_.metodo.assign(texto);
  destino_de(objetivo, p_);
}

void Lector::on_field_impl(http::field campo, Texto nombre, Texto valor, Error&) {
  if (campo == http::field::expect && !con_expect_) {
    con_expect_ = true;
    espera_continuar_ = boost::beast::iequals(valor, "100-continue");
  }
  pide_mejora_ = pide_mejora_ || campo == http::field::upgrade;
  // Short texts sit inside their strings: made right in the pair, not moved there twice.
  if (nombre.size() <= kCortaEnSitio && valor.size() <= kCortaEnSitio)
    p_.cabeceras.anadir_copia(nombre, valor);
  else
    p_.cabeceras.anadir(sobrantes_.tomar(nombre), sobrantes_.tomar(valor));
}

}  // namespace keldo_red::servir
