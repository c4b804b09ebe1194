// An upstream answer's head parsed straight into keldo's own fields, and its body written into
// the buffer the reader hands over: Beast's field container would cost an allocation per field,
// and a copy of each into keldo's fields after it. The hop-by-hop fields of any answer but a 101
// are left out as they are read, and the framing fields judged then, so that no later pass over
// the list looks for them or moves the fields behind them up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "de_salto.hpp"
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
  // The head's fields as received, in order, but for a final answer other than a 101: without the
  // hop-by-hop ones (the fixed names and "proxy"); those a Connection field named beyond them go
  // with `quitar_nombrados`. The caller may take them once the head is read.
  servir::Cabeceras cabeceras;
  // Removes from `c` the fields the answer's Connection fields named.
  void quitar_nombrados(servir::Cabeceras& c) const {
    if (nombrados_.empty()) return;
    c.quitar_si([&](std::string_view nombre) {
      for (const auto& n : nombrados_)
        if (servir::igual_sin_caso(nombre, n)) return true;
      return false;
    });
  }
  // True when two parsers could delimit this answer's body differently: several Content-Length
  // values that differ (or one that is not a number), Content-Length beside Transfer-Encoding,
  // or a Transfer-Encoding whose codings do not end in exactly one "chunked".
  bool encuadre_ambiguo() const {
    if (largo_malo_) return true;
    if (!con_te_) return false;
    return largo_.has_value() || codigos_ == 0 || !ultimo_chunked_ || chunked_ != 1;
  }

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
  void on_field_impl(boost::beast::http::field f, Texto nombre_b, Texto valor_b, Error&) override {
    using boost::beast::http::field;
    const std::string_view nombre(nombre_b.data(), nombre_b.size()), valor(valor_b.data(), valor_b.size());
    // Beast has named the field already: its number says what it is, with no name compared.
    if (f == field::content_length || f == field::transfer_encoding) ver_encuadre(f == field::transfer_encoding, valor);
    if (estado_ != 101) {
      switch (f) {
        case field::connection:
          salto::por_nombrados(valor, [&](std::string_view n) { nombrados_.emplace_back(n); });
          return;
        case field::keep_alive:
        case field::proxy_connection:
        case field::proxy_authenticate:
        case field::proxy_authorization:
        case field::te:
        case field::trailer:
        case field::transfer_encoding:
        case field::upgrade:
          return;
        case field::unknown:
          if (salto::es_proxy(nombre)) return;
          break;
        default:
          break;
      }
    }
    cabeceras.anadir_copia(nombre, valor);
  }
  void ver_encuadre(bool te, std::string_view valor) {
    if (!te) {
      const auto v = servir::sin_blancos(valor);
      if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          (largo_ && *largo_ != v))
        largo_malo_ = true;
      else if (!largo_)
        largo_.emplace(v);
      return;
    }
    con_te_ = true;
    for (;;) {
      const size_t coma = valor.find(',');
      if (const auto pieza = servir::sin_blancos(valor.substr(0, coma)); !pieza.empty()) {
        ++codigos_;
        ultimo_chunked_ = servir::igual_sin_caso(pieza, "chunked");
        chunked_ += ultimo_chunked_;
      }
      if (coma == std::string_view::npos) break;
      valor.remove_prefix(coma + 1);
    }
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
  std::vector<std::string> nombrados_;
  // The framing fields seen.
  std::optional<std::string> largo_;  // the first Content-Length, trimmed
  bool largo_malo_ = false, con_te_ = false, ultimo_chunked_ = false;
  unsigned codigos_ = 0, chunked_ = 0;
  servir::HuecoCuerpo hueco_;
};

}  // namespace keldo_red::reenviar
