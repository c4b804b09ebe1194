// An upstream answer's head parsed straight into keldo's own fields, and its body written into
// the buffer the reader hands over: Beast's field container would cost an allocation per field,
// and a copy of each into keldo's fields after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "http/hueco_cuerpo.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::reenviar {

class LectorRespuesta final : public boost::beast::http::basic_parser<false> {
 public:
  using AlTrozo = std::function<void(uint64_t, std::string_view, boost::system::error_code&)>;

  // `al_trozo`, when given, sees each chunk's size and extension as its line is read; it must
  // outlive the parser.
  explicit LectorRespuesta(AlTrozo* al_trozo = nullptr) : al_trozo_(al_trozo) { cabeceras.reservar(kCamposUsuales); }

  unsigned estado() const { return estado_; }
  // The head's fields as received, in order; the caller may take them once the head is read.
  servir::Cabeceras cabeceras;

  // The body's next bytes go to `datos`, at most `tamano` of them; with no room the parser stops
  // and asks for a buffer.
  void dar_destino(uint8_t* datos, std::size_t tamano) { hueco_.dar(datos, tamano); }
  std::size_t libre() const { return hueco_.libre(); }

 private:
  // Room for a usual answer's fields at once, where growing the list moved them four times.
  static constexpr std::size_t kCamposUsuales = 16;
  using Texto = boost::beast::string_view;
  using Error = boost::system::error_code;
  void on_request_impl(boost::beast::http::verb, Texto, Texto, int, Error&) override {}
  void on_response_impl(int estado, Texto, int, Error&) override { estado_ = static_cast<unsigned>(estado); }
  void on_field_impl(boost::beast::http::field, Texto nombre, Texto valor, Error&) override {
    cabeceras.anadir_copia(nombre, valor);
  }
  void on_header_impl(Error&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, Error&) override {}
  std::size_t on_body_impl(Texto cuerpo, Error& e) override { return hueco_.llenar(cuerpo, e); }
  void on_chunk_header_impl(std::uint64_t n, Texto extension, Error& e) override {
    if (al_trozo_ && *al_trozo_) (*al_trozo_)(n, extension, e);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, Texto cuerpo, Error& e) override { return on_body_impl(cuerpo, e); }
  void on_finish_impl(Error&) override {}

  AlTrozo* al_trozo_;
  unsigned estado_ = 0;
  servir::HuecoCuerpo hueco_;
};

}  // namespace keldo_red::reenviar
