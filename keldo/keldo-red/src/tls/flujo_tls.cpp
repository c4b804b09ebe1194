#include "flujo_tls.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <vector>

#include "base/bytes.hpp"

namespace keldo_red::tls {

namespace asio = boost::asio;
using escucha::ErrorAsio;
using AlTerminar = FlujoTls::AlTerminar;

namespace {

// Bytes asked of the connection per read: one whole TLS record.
constexpr size_t kLectura = 16384 + 2048 + 5;
// Plaintext taken per write: a few records, so one write never holds a whole large body.
constexpr size_t kEscritura = 4 * 16384;
// Small gathered pieces (an HTTP/2 frame head and its body) go out as one record.
constexpr size_t kJuntar = 16384;

BIO* bio_vacio() {
  BIO* b = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(b, -1);  // empty means "more later", never end of stream
  return b;
}

}  // namespace

struct FlujoTls::Estado : std::enable_shared_from_this<FlujoTls::Estado> {
  Estado(ja4::Rebobinado a, SSL* s, std::shared_ptr<const void> d) : abajo(std::move(a)), ssl(s), dueno(std::move(d)) {
    SSL_set_bio(ssl, bio_vacio(), bio_vacio());
    SSL_set_accept_state(ssl);
  }
  ~Estado() { SSL_free(ssl); }

  ja4::Rebobinado abajo;
  SSL* ssl;
  std::shared_ptr<const void> dueno;
  bool leyendo = false;
  std::unique_ptr<uint8_t[]> entrada;  // the connection's read in flight
  std::vector<AlTerminar> tras_lectura;
  bool escribiendo = false;
  // The connection's write in flight: the TLS output taken whole with the buffer it was written
  // into, sent from there; the library writes into a fresh one meanwhile.
  std::unique_ptr<BIO, decltype(&BIO_free)> salida{nullptr, BIO_free};
  base::VistaBytes por_enviar;
  std::vector<AlTerminar> tras_vaciado;

  template <class F>
  void despues(F f) {
    asio::post(abajo.get_executor(), std::move(f));
  }

  // Runs `paso` (one OpenSSL call: true when done, with the bytes it moved) until it is done,
  // feeding it from the connection; then `fin`. What it leaves to send goes out beside it: a
  // read never waits for a write in flight (each side may be waiting for the peer to take the
  // other), while a write completes once its records have gone, as the connection's own would.
  template <class Paso>
  void avanzar(Paso paso, bool hasta_enviar, escucha::AlTransferir fin) {
    ERR_clear_error();
    size_t n = 0;
    const int r = paso(n);
    const int error = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    if (error == SSL_ERROR_WANT_READ) {
      soltar();  // what the peer waits for (a handshake flight) before waiting for its answer
      llenar([yo = shared_from_this(), paso, hasta_enviar, fin = std::move(fin)](ErrorAsio e) mutable {
        if (e) return std::move(fin)(e, 0);
        yo->avanzar(paso, hasta_enviar, std::move(fin));
      });
      return;
    }
    ErrorAsio e;
    if (error == SSL_ERROR_ZERO_RETURN) {
      e = asio::error::eof;
    } else if (error != SSL_ERROR_NONE) {
      const unsigned long cola = ERR_get_error();
      e = cola ? ErrorAsio(static_cast<int>(cola), asio::error::get_ssl_category())
               : ErrorAsio(asio::ssl::error::stream_truncated);
      ERR_clear_error();
      soltar();  // the alert that says why
    }
    if (e) return despues([fin = std::move(fin), e]() mutable { std::move(fin)(e, 0); });
    if (BIO_ctrl_pending(SSL_get_rbio(ssl)) == 0) SSL_set0_rbio(ssl, bio_vacio());  // its room goes
    if (hasta_enviar) return vaciar([fin = std::move(fin), n](ErrorAsio e) mutable { std::move(fin)(e, e ? 0 : n); });
    soltar();
    despues([fin = std::move(fin), n]() mutable { std::move(fin)(ErrorAsio(), n); });
  }

  // Starts sending what there is, if no send is under way; nobody waits for it.
  void soltar() {
    if (!escribiendo && BIO_ctrl_pending(SSL_get_wbio(ssl)) > 0) enviar();
  }

  // One read of the connection into the TLS input; `listo` when it has come.
  void llenar(AlTerminar listo) {
    tras_lectura.push_back(std::move(listo));
    if (leyendo) return;
    leyendo = true;
    entrada = std::make_unique_for_overwrite<uint8_t[]>(kLectura);
    abajo.leer(asio::buffer(entrada.get(), kLectura), [yo = shared_from_this()](ErrorAsio e, size_t n) {
      yo->leyendo = false;
      if (!e && n == 0) e = asio::error::eof;
      if (!e) BIO_write(SSL_get_rbio(yo->ssl), yo->entrada.get(), static_cast<int>(n));
      yo->entrada.reset();
      for (auto& c : std::exchange(yo->tras_lectura, {})) std::move(c)(e);
    });
  }

  // Sends all the TLS output there is; `listo` when it has gone.
  void vaciar(AlTerminar listo) {
    if (!escribiendo && BIO_ctrl_pending(SSL_get_wbio(ssl)) == 0)
      return despues([listo = std::move(listo)]() mutable { std::move(listo)(ErrorAsio()); });
    tras_vaciado.push_back(std::move(listo));
    if (!escribiendo) enviar();
  }

  void enviar() {
    BIO* w = SSL_get_wbio(ssl);
    const size_t n = BIO_ctrl_pending(w);
    if (n == 0) {
      SSL_set0_wbio(ssl, bio_vacio());  // its room goes until there is more to send
      for (auto& c : std::exchange(tras_vaciado, {})) std::move(c)(ErrorAsio());
      return;
    }
    escribiendo = true;
    BIO_up_ref(w);
    salida.reset(w);
    SSL_set0_wbio(ssl, bio_vacio());
    char* datos = nullptr;
    const long largo = BIO_get_mem_data(w, &datos);
    por_enviar = {reinterpret_cast<const uint8_t*>(datos), static_cast<size_t>(std::max(largo, 0L))};
    enviar_desde(0);
  }

  void enviar_desde(size_t hecho) {
    escucha::Buferes v;
    v.b[0] = asio::buffer(por_enviar.data() + hecho, por_enviar.size() - hecho);
    v.n = 1;
    abajo.escribir(v, [yo = shared_from_this(), hecho](ErrorAsio e, size_t n) {
      if (!e && hecho + n < yo->por_enviar.size()) return yo->enviar_desde(hecho + n);
      yo->por_enviar = {};
      yo->salida.reset();
      yo->escribiendo = false;
      if (!e) return yo->enviar();  // what came meanwhile
      for (auto& c : std::exchange(yo->tras_vaciado, {})) std::move(c)(e);
    });
  }
};

FlujoTls::FlujoTls(ja4::Rebobinado abajo, SSL* ssl, std::shared_ptr<const void> dueno)
    : e_(std::make_shared<Estado>(std::move(abajo), ssl, std::move(dueno))) {}

// Operations still in flight end with the connection's error and let go of the state.
FlujoTls::~FlujoTls() { e_->abajo.cerrar(); }

void FlujoTls::saludar(AlTerminar listo) {
  e_->avanzar([ssl = e_->ssl](size_t&) { return SSL_do_handshake(ssl); }, false,
              [listo = std::move(listo)](ErrorAsio e, size_t) mutable { std::move(listo)(e); });
}

SSL* FlujoTls::ssl() const { return e_->ssl; }

FlujoTls::executor_type FlujoTls::get_executor() { return e_->abajo.get_executor(); }

void FlujoTls::leer(asio::mutable_buffer d, escucha::AlTransferir listo) {
  if (d.size() == 0) return e_->despues([listo = std::move(listo)]() mutable { std::move(listo)(ErrorAsio(), 0); });
  e_->avanzar([ssl = e_->ssl, d](size_t& n) { return SSL_read_ex(ssl, d.data(), d.size(), &n); }, false,
              std::move(listo));
}

void FlujoTls::escribir(const escucha::Buferes& v, escucha::AlTransferir listo) {
  // OpenSSL encrypts at once, before this returns, unless it must first read (never after a
  // handshake without renegotiation); the caller's buffers outlive the write, as with any
  // stream, so a large one is encrypted from where it is.
  if (v.n == 1 || (v.n > 1 && v.b[0].size() >= kJuntar)) {
    const auto* p = static_cast<const uint8_t*>(v.b[0].data());
    const size_t largo = std::min(v.b[0].size(), kEscritura);
    if (largo == 0) return e_->despues([listo = std::move(listo)]() mutable { std::move(listo)(ErrorAsio(), 0); });
    e_->avanzar([ssl = e_->ssl, p, largo](size_t& n) { return SSL_write_ex(ssl, p, largo, &n); }, true,
                std::move(listo));
    return;
  }
  // Small gathered pieces are joined first, so that they make one record.
  auto datos = std::make_shared<std::vector<uint8_t>>();
  for (size_t i = 0; i < v.n && datos->size() < kJuntar; ++i) {
    const auto n = std::min(v.b[i].size(), kJuntar - datos->size());
    const auto* p = static_cast<const uint8_t*>(v.b[i].data());
    datos->insert(datos->end(), p, p + n);
  }
  if (datos->empty()) return e_->despues([listo = std::move(listo)]() mutable { std::move(listo)(ErrorAsio(), 0); });
  e_->avanzar([ssl = e_->ssl, datos](size_t& n) { return SSL_write_ex(ssl, datos->data(), datos->size(), &n); }, true,
              std::move(listo));
}

void FlujoTls::cerrar_escritura() { e_->abajo.cerrar_escritura(); }
void FlujoTls::cancelar() { e_->abajo.cancelar(); }
void FlujoTls::cerrar() { e_->abajo.cerrar(); }

}  // namespace keldo_red::tls
