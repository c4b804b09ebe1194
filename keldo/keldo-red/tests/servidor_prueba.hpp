// An in-process server on 127.0.0.1 with a trivial handler, and a raw blocking client.
//
// Test handler targets: "/hola" answers "hola {state number}"; "/eco" reads the whole body and
// answers its size; "/lento" streams 200 chunks of 1 KiB, one every 50 ms; "/sucio" sets a
// header value carrying CR LF; "/trozos" streams three chunks of unknown total length;
// "/quien" answers the peer's address; "/mejora" answers 101 and then echoes what it reads;
// "/estado/N" answers status N; "/tarde" answers from the pool after 2 ms; "/grande" answers
// 8 MiB of a repeated pattern in one piece; "/dormido" answers from the pool after 2 s;
// "/pausa" streams 5 bytes 1.8 s after its head, then 5 more 1.8 s later; "/abandono" watches,
// from the pool, for its client to go (`abandono`).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "http/flujo.hpp"
#include "keldo_red/piscina.hpp"
#include "keldo_red/servidor.hpp"

namespace prueba {

using namespace keldo_red;

// Pulls a body to its end from a thread that may block.
using cuerpo::Espera;

inline base::Resultado<std::string, std::error_code> leer_todo(cuerpo::Cuerpo& c) {
  Espera e;
  std::string s;
  for (;;) {
    auto p = c.sondear(e);
    switch (p.clase) {
      case cuerpo::Paso::Clase::pendiente: e.esperar(); break;
      case cuerpo::Paso::Clase::datos: s.append(reinterpret_cast<const char*>(p.datos.data()), p.datos.size()); break;
      case cuerpo::Paso::Clase::cola: break;
      case cuerpo::Paso::Clase::fin: return s;
      case cuerpo::Paso::Clase::fallo: return base::fallo(p.error);
    }
  }
}

// Yields `n` chunks of `tam` bytes, one every `paso`, woken by a thread of its own.
class Goteo final : public cuerpo::Fuente {
 public:
  Goteo(int n, size_t tam, std::chrono::milliseconds paso) : n_(n), trozo_(tam, 'x'), paso_(paso) {}
  ~Goteo() override {
    if (hilo_.joinable()) hilo_.join();
  }
  cuerpo::Paso sondear(cuerpo::Despertador& d) override {
    if (n_ == 0) return cuerpo::Paso::fin();
    if (!listo_) {
      // Polled again before its wake-up: still pending, without holding up the sender.
      if (!hilo_.joinable()) {
        hilo_ = std::thread([this, &d] {
          std::this_thread::sleep_for(paso_);
          listo_ = true;
          d.despertar();
        });
      }
      return cuerpo::Paso::pendiente();
    }
    hilo_.join();
    listo_ = false;
    --n_;
    return cuerpo::Paso::de_datos(base::VistaBytes(trozo_.data(), trozo_.size()));
  }
  bool terminado() const override { return n_ == 0; }
  cuerpo::Medida medida() const override { return {}; }

 private:
  int n_;
  base::Bytes trozo_;
  std::chrono::milliseconds paso_;
  std::atomic<bool> listo_{false};
  std::thread hilo_;
};

// Writes back what an upgraded connection sent past its head, then everything it reads.
struct Eco : std::enable_shared_from_this<Eco> {
  std::unique_ptr<escucha::Flujo> f;
  base::Bytes buf;
  void escribir() {
    escucha::Buferes b;
    b.b[b.n++] = boost::asio::buffer(buf);
    f->escribir(b, [yo = shared_from_this()](escucha::ErrorAsio e, size_t) {
      if (!e) yo->leer();
    });
  }
  void leer() {
    buf.resize(4096);
    f->leer(boost::asio::buffer(buf), [yo = shared_from_this()](escucha::ErrorAsio e, size_t n) {
      yo->buf.resize(n);
      if (!e && n > 0) yo->escribir();
    });
  }
};
inline void eco(std::unique_ptr<escucha::Io> io, base::Bytes resto) {
  auto e = std::make_shared<Eco>();
  e->f.reset(static_cast<escucha::Flujo*>(io.release()));
  e->buf = std::move(resto);
  if (e->buf.empty())
    e->leer();
  else
    e->escribir();
}

// What "/abandono" saw of `cliente_se_fue`: at its start, and whether it turned true within 10 s.
struct Abandono {
  std::atomic<bool> al_empezar{false}, visto{false}, listo{false};
};
inline Abandono abandono;

// The test handler, in place of the request handler.
inline void trivial(servir::Solicitud&& p, std::shared_ptr<const servir::Conexion> c,
                    std::shared_ptr<const estado::Estado> e, servir::Listo r) {
  servir::Respuesta res;
  res.cabeceras.anadir("Content-Type", "text/plain");
  if (p.destino == "/eco") {
    e->comun->piscina->enviar([p = std::make_shared<servir::Solicitud>(std::move(p)), r]() mutable {
      auto todo = leer_todo(p->cuerpo);
      servir::Respuesta res;
      res.estado = todo ? 200 : 413;
      res.cuerpo = cuerpo::texto(todo ? std::to_string(todo->size()) : "corte");
      r(std::move(res));
    });
    return;
  }
  if (p.destino == "/tarde") {
    e->comun->piscina->enviar([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      servir::Respuesta res;
      res.cuerpo = cuerpo::texto("tarde");
      r(std::move(res));
    });
    return;
  }
  if (p.destino == "/dormido") {
    e->comun->piscina->enviar([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      servir::Respuesta res;
      res.cuerpo = cuerpo::texto("despierto");
      r(std::move(res));
    });
    return;
  }
  if (p.destino == "/abandono") {
    e->comun->piscina->enviar([se_fue = std::move(p.cliente_se_fue), r] {
      abandono.al_empezar = se_fue && se_fue();
      for (int i = 0; i < 1000 && se_fue && !abandono.visto; ++i) {
        abandono.visto = se_fue();
        if (!abandono.visto) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      abandono.listo = true;
      servir::Respuesta res;
      res.cuerpo = cuerpo::texto("tarde");
      r(std::move(res));
    });
    return;
  }
  if (p.destino == "/pausa") {
    res.cuerpo = cuerpo::hacer<Goteo>(2, 5, std::chrono::milliseconds(1800));
  } else if (p.destino == "/lento") {
    res.cuerpo = cuerpo::hacer<Goteo>(200, 1024, std::chrono::milliseconds(50));
  } else if (p.destino == "/trozos") {
    res.cuerpo = cuerpo::hacer<Goteo>(3, 5, std::chrono::milliseconds(1));
  } else if (p.destino == "/grande") {
    std::string grande(8 << 20, 'g');
    for (size_t i = 0; i < grande.size(); i += 4093) grande[i] = static_cast<char>('a' + i % 26);
    res.cuerpo = cuerpo::texto(std::move(grande));
  } else if (p.destino == "/quien") {
    res.cuerpo = cuerpo::texto(c->remoto.ip.texto());
  } else if (p.destino == "/cabeza") {
    std::string t = p.objetivo + "|" + p.autoridad.value_or("-") + "\n";
    for (const auto& [nombre, valor] : p.cabeceras.pares()) t += nombre + ": " + valor + "\n";
    res.cuerpo = cuerpo::texto(std::move(t));
  } else if (p.destino == "/mejora") {
    res.estado = 101;
    res.cabeceras.anadir("Connection", "Upgrade");
    res.cabeceras.anadir("Upgrade", "eco");
    res.al_mejorar = [](std::unique_ptr<escucha::Io> io, base::Bytes resto) { eco(std::move(io), std::move(resto)); };
  } else if (p.destino.starts_with("/estado/")) {
    res.estado = static_cast<unsigned>(std::stoul(p.destino.substr(8)));
  } else if (p.destino == "/sucio") {
    res.cabeceras.anadir("X-Sucia", "a\r\nX-Inyectada: 1");
    res.cabeceras.anadir("X-Limpia", "b");
    res.cuerpo = cuerpo::texto("ok");
  } else {
    res.cuerpo = cuerpo::texto("hola " + std::to_string(e->version));
  }
  r(std::move(res));
}

inline keldo_core::modelo::Config configuracion(const std::function<void(keldo_core::modelo::Limites&)>& ajustar = {}) {
  keldo_core::modelo::Config c;
  c.listen.push_back({"127.0.0.1:0", false, false, false});
  if (ajustar) ajustar(c.limits);
  return c;
}

inline base::Resultado<std::shared_ptr<Servidor>, Errores> arrancar_con(const keldo_core::modelo::Config& c,
                                                                       std::shared_ptr<estado::Comun> comun = nullptr) {
  if (!comun) comun = estado::Comun::nuevo(2);
  return Servidor::arrancar(c, std::move(comun), std::nullopt, Ajustes{2, trivial});
}

inline std::shared_ptr<Servidor> arrancar(const keldo_core::modelo::Config& c,
                                          std::shared_ptr<estado::Comun> comun = nullptr) {
  auto s = arrancar_con(c, std::move(comun));
  if (!s) {
    for (const auto& e : s.error()) ADD_FAILURE() << e;
    return nullptr;
  }
  return *s;
}

// A blocking TCP client for what curl cannot show: idle sockets, exact timing, one connection
// across a reload.
class Cliente {
 public:
  explicit Cliente(uint16_t puerto) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(puerto);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectado_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Cliente() {
    if (fd_ >= 0) ::close(fd_);
  }
  Cliente(const Cliente&) = delete;
  bool conectado() const { return conectado_; }
  int fd() const { return fd_; }

  void enviar(std::string_view s) { (void)!::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

  // Everything until the peer closes, or until `espera` passes with nothing new.
  std::string hasta_cierre(std::chrono::milliseconds espera) {
    timeval tv{static_cast<time_t>(espera.count() / 1000), static_cast<suseconds_t>(espera.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string s;
    char b[4096];
    for (;;) {
      const auto n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) {
        cerrado_ = n == 0 || errno == ECONNRESET;
        return s;
      }
      s.append(b, static_cast<size_t>(n));
    }
  }
  bool cerrado() const { return cerrado_; }

  // One response with a Content-Length body.
  std::string respuesta() {
    std::string s;
    char b[4096];
    for (;;) {
      const auto fin = s.find("\r\n\r\n");
      if (fin != std::string::npos) {
        const auto cl = s.find("Content-Length: ");
        const size_t largo = cl == std::string::npos ? 0 : std::stoul(s.substr(cl + 16, 20));
        if (s.size() >= fin + 4 + largo) {
          auto r = s.substr(0, fin + 4 + largo);
          resto_ = s.substr(fin + 4 + largo);
          return r;
        }
      }
      const auto n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return s;
      s.append(b, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool conectado_ = false;
  bool cerrado_ = false;
  std::string resto_;
};

// What a shell command printed, standard error included.
inline std::string correr(const std::string& orden) { return ::base::prueba::ejecutar(orden + " 2>&1").salida; }

}  // namespace prueba
