#include "lector.hpp"

#include <algorithm>
#include <cstring>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace keldo_red::servir {

namespace http = boost::beast::http;

namespace {

// An absolute-form target ("http://host/path?q") gives the authority and its path and query.
void destino_de(std::string_view t, Solicitud& p) {
  p.objetivo = std::string(t);
  if (t.starts_with('/')) {  // the origin form, nearly every request's
    p.destino = p.objetivo;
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

}  // namespace

// A browser's request carries a dozen fields or so.
Lector::Lector(Solicitud& p) : p_(p) { p_.cabeceras.reservar(16); }

void Lector::on_request_impl(http::verb metodo, Texto texto, Texto objetivo, int version, Error&) {
  metodo_ = metodo;
  version_ = version;
  p_.metodo = std::string(texto);
  destino_de(objetivo, p_);
}

void Lector::on_field_impl(http::field campo, Texto nombre, Texto valor, Error&) {
  if (campo == http::field::expect && !con_expect_) {
    con_expect_ = true;
    espera_continuar_ = boost::beast::iequals(valor, "100-continue");
  }
  pide_mejora_ = pide_mejora_ || campo == http::field::upgrade;
  p_.cabeceras.anadir(std::string(nombre), std::string(valor));
}

std::size_t Lector::on_body_impl(Texto cuerpo, Error& e) {
  if (!destino_) {
    e = http::error::need_buffer;
    return 0;
  }
  const std::size_t n = std::min(cuerpo.size(), libre_);
  std::memcpy(destino_, cuerpo.data(), n);
  destino_ += n;
  libre_ -= n;
  if (n < cuerpo.size()) e = http::error::need_buffer;
  return n;
}

}  // namespace keldo_red::servir
