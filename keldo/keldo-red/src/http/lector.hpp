// The HTTP/1.1 request head parsed by Beast straight into the `Solicitud` it becomes, without a
// field container built and copied per request. The body goes to the room `dar_destino` gives,
// as Beast's buffer body would take it: without room the parser stops with `need_buffer`.
//
// A connection parses each head into the same `Solicitud`, emptied by `Sobrantes::recoger`
// first: the header list and the strings too long to sit inside a std::string keep their room
// from one request to the next, so a browser's usual head is read without an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "http/hueco_cuerpo.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

// The room one connection keeps between its requests: the long strings of the last head, in the
// order they came, to be filled again in that order.
class Sobrantes {
 public:
  // Empties `p` for the next head, keeping its header list's room and its long strings'.
  void recoger(Solicitud& p);
  // A string holding `texto`, in kept room when it needs room of its own.
  std::string tomar(std::string_view texto);

 private:
  void guardar(std::string&& s);
  std::vector<std::string> libres_;
  std::size_t siguiente_ = 0;  // the next of `libres_` to hand out
  std::size_t bytes_ = 0;      // the room held in `libres_`
};

class Lector final : public boost::beast::http::basic_parser<true> {
 public:
  Lector(Solicitud& p, Sobrantes& sobrantes);

  boost::beast::http::verb metodo() const { return metodo_; }
  bool version10() const { return version_ < 11; }
  bool espera_continuar() const { return espera_continuar_; }  // the first Expect is 100-continue
  bool pide_mejora() const { return pide_mejora_; }            // an Upgrade field came

  void dar_destino(uint8_t* datos, std::size_t tamano) { hueco_.dar(datos, tamano); }
  std::size_t libre() const { return hueco_.libre(); }

 private:
  using Texto = boost::beast::string_view;
  using Error = boost::system::error_code;
  void on_request_impl(boost::beast::http::verb metodo, Texto texto, Texto objetivo, int version, Error&) override;
  void on_response_impl(int, Texto, int, Error&) override {}
  void on_field_impl(boost::beast::http::field campo, Texto nombre, Texto valor, Error&) override;
  void on_header_impl(Error&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, Error&) override {}
  std::size_t on_body_impl(Texto cuerpo, Error& e) override { return hueco_.llenar(cuerpo, e); }
  void on_chunk_header_impl(std::uint64_t, Texto, Error&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, Texto cuerpo, Error& e) override { return on_body_impl(cuerpo, e); }
  void on_finish_impl(Error&) override {}

  Solicitud& p_;
  Sobrantes& sobrantes_;
  boost::beast::http::verb metodo_ = boost::beast::http::verb::unknown;
  int version_ = 11;
  bool con_expect_ = false;
  bool espera_continuar_ = false;
  bool pide_mejora_ = false;
  HuecoCuerpo hueco_;
};

}  // namespace keldo_red::servir
