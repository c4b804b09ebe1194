// A control-socket server for tests: one connection answered line by line in a thread,
// either by a real store behind the publishing requests or by canned replies.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "keldo_arbol/almacen.hpp"

namespace control_prueba {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace keldo_arbol;

using Atender = std::function<std::optional<json>(const json&)>;  // none closes the connection

// Answers one connection, line by line, and keeps every request it read.
class Servidor {
 public:
  Servidor(const fs::path& ruta, Atender atender) : ruta_(ruta), atender_(std::move(atender)) {
    // `bind` fails if the path already exists, and a socket file outlives the server that made it.
    fs::remove(ruta);
    fd_ = base::Descriptor(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::strcpy(d.sun_path, ruta.c_str());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0);
    EXPECT_EQ(::listen(fd_.get(), 4), 0);
    // The socket is listening before the thread starts, so a client can connect as soon as the
    // constructor returns and waits in the queue until `accept`.
    hilo_ = std::thread([this] { servir(); });
  }
  ~Servidor() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    // Shutting down the listening socket wakes an `accept` that is still waiting. If a client did
    // connect, the join lasts until that connection ends.
    hilo_.join();
  }

  std::vector<std::string> tipos() const {
    std::vector<std::string> t;
    for (const json& p : pedidos) t.push_back(p.value("do", ""));
    return t;
  }
  std::vector<json> pedidos;

 private:
  void servir() {
    base::Descriptor c(::accept(fd_.get(), nullptr, nullptr));
    // Reached when the server is destroyed without any client having connected.
    if (!c.valido()) return;
    std::string pendiente;
    char buf[65536];
    for (;;) {
      // A read may bring part of a line or several lines at once. What is left after a newline
      // stays in `pendiente` and is used before reading again.
      auto fin = pendiente.find('\n');
      if (fin == std::string::npos) {
        ssize_t n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) return;
        pendiente.append(buf, n);
        continue;
      }
      json pedido = json::parse(pendiente.substr(0, fin));
      pendiente.erase(0, fin + 1);
      // Stored before the reply is sent, so a client that has its answer can count on the request
      // being in the list.
      pedidos.push_back(pedido);
      auto respuesta = atender_(pedido);
      // Returning destroys `c`, which closes the connection without a reply.
      if (!respuesta) return;
      // `dump` escapes newlines inside strings, so the one added here is the only one and marks
      // the end of the reply.
      base::escribir_todo(c.get(), respuesta->dump() + "\n");
    }
  }

  fs::path ruta_;
  Atender atender_;
  base::Descriptor fd_;
  std::thread hilo_;
};

// The store's side of the requests a publication makes.
inline Atender con_almacen(almacen::Almacen& a) {
  // The store is held by reference and has to outlive the server that uses this handler.
  return [&a](const json& p) -> std::optional<json> {
    std::string tipo = p.value("do", "");
    std::string arbol = p.value("tree", "");
    if (tipo == "current") {
      auto v = a.vigente(arbol);
      return json{{"current", v ? json(v->hash.hex()) : json(nullptr)}};
    }
    if (tipo == "manifest") {
      auto v = a.vigente(arbol);
      return json{{"manifest", v ? json(base::base64(v->manifiesto->bytes())) : json(nullptr)}};
    }
    if (tipo == "missing") {
      std::vector<manifiesto::Hash> hs;
      for (const json& h : p["hashes"]) hs.push_back(*manifiesto::Hash::desde_hex(h.get<std::string>()));
      // A default `json` is null. Starting from an array makes "nothing missing" travel as an
      // empty list.
      json faltan = json::array();
      for (const auto& h : a.faltan(hs)) faltan.push_back(h.hex());
      return json{{"missing", faltan}};
    }
    if (tipo == "blob") return json{{"hash", a.poner(*base::desde_base64(p["data"].get<std::string>()))->hex()}};
    if (tipo == "publish") {
      auto f = manifiesto::Firmado::deserialize(*base::desde_base64(p["signed"].get<std::string>()));
      auto h = a.publicar(arbol, *f);
      // A refusal goes back as the store's own message, which the client passes on as its error.
      if (!h) return json{{"error", almacen::mensaje(h.error())}};
      return json{{"hash", h->hex()}};
    }
    return json{{"error", "pedido desconocido"}};
  };
}

}  // namespace control_prueba
