// Two publishers on the same base, again and again: exactly one wins each round, the other
// is refused for its base, and the chain holds every winner. Requests served meanwhile see
// whole publications.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "comun.hpp"

namespace {

using namespace keldo_arbol::almacen;
using keldo_arbol::manifiesto::firmar;
using keldo_arbol::manifiesto::Hash;
using prueba::semilla;

constexpr int kRondas = 50;

enum Resultado : char { Gano = 'g', PerdioPorBase = 'b', OtraCosa = 'x' };

// Builds this publisher's manifest on the current publication (its blobs stored first).
keldo_arbol::manifiesto::Firmado preparar(Almacen& almacen, int ronda, int quien) {
  std::string contenido = "ronda " + std::to_string(ronda) + " de " + std::to_string(quien);
  keldo_arbol::manifiesto::Manifiesto m;
  m.arbol = "t";
  if (auto v = almacen.vigente("t")) m.base = v->hash;
  // Many blobs widen the window between reading the base and writing the pointer.
  for (int i = 0; i < 20; ++i) {
    std::string c = contenido + " archivo " + std::to_string(i);
    m.entradas["/" + std::to_string(i)] = {*almacen.poner(base::vista(c)), c.size(), "text/plain", {}};
  }
  return firmar(m, semilla(1));
}

Resultado publicar(Almacen& almacen, const keldo_arbol::manifiesto::Firmado& f) {
  auto r = almacen.publicar("t", f);
  if (r) return Gano;
  return r.error().es<rechazo::Base>() ? PerdioPorBase : OtraCosa;
}

void comprobar_cadena(Almacen& almacen, const std::set<Hash>& ganadores) {
  auto cadena = almacen.historia("t");
  EXPECT_EQ(cadena.size(), static_cast<std::size_t>(kRondas));
  std::set<Hash> en_cadena;
  for (const Publicacion& p : cadena) en_cadena.insert(p.hash);
  EXPECT_EQ(en_cadena, ganadores);
}

TEST(Concurrencia, TwoThreadsOnOneBase) {
  prueba::Tienda t;
  // The second thread uses its own instance, as a second server would.
  auto otra = *Almacen::abrir(t.dir.ruta());
  otra->autorizar({{"t", {prueba::clave_hex(1)}}});
  Almacen* almacenes[2] = {t.almacen.get(), otra.get()};

  std::barrier sincronia(2);
  Resultado resultados[kRondas][2];
  Hash publicados[kRondas][2];
  auto publicador = [&](int quien) {
    for (int ronda = 0; ronda < kRondas; ++ronda) {
      auto f = preparar(*almacenes[quien], ronda, quien);
      publicados[ronda][quien] = f.hash();
      sincronia.arrive_and_wait();  // both built on the same base
      resultados[ronda][quien] = publicar(*almacenes[quien], f);
      sincronia.arrive_and_wait();
    }
  };
  std::thread a(publicador, 0), b(publicador, 1);
  a.join();
  b.join();

  std::set<Hash> ganadores;
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    std::multiset<char> r{resultados[ronda][0], resultados[ronda][1]};
    EXPECT_EQ(r, (std::multiset<char>{Gano, PerdioPorBase})) << "ronda " << ronda;
    for (int quien : {0, 1}) {
      if (resultados[ronda][quien] == Gano) ganadores.insert(publicados[ronda][quien]);
    }
  }
  comprobar_cadena(*t.almacen, ganadores);
}

// One child process publishing on command; it opens its own store after the fork.
struct Hijo {
  pid_t pid = -1;
  int ordenes = -1;
  int respuestas = -1;
};

Hijo lanzar(const std::filesystem::path& raiz, int quien) {
  int a_hijo[2], a_padre[2];
  if (::pipe(a_hijo) != 0 || ::pipe(a_padre) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(a_hijo[1]);
    ::close(a_padre[0]);
    auto almacen = *Almacen::abrir(raiz);
    almacen->autorizar({{"t", {prueba::clave_hex(1)}}});
    char orden;
    for (int ronda = 0; ronda < kRondas; ++ronda) {
      auto f = preparar(*almacen, ronda, quien);
      std::string hash = f.hash().hex();
      if (::write(a_padre[1], hash.data(), 64) != 64) ::_exit(2);  // ready, on the base
      if (::read(a_hijo[0], &orden, 1) != 1) ::_exit(2);           // go
      char r = publicar(*almacen, f);
      if (::write(a_padre[1], &r, 1) != 1) ::_exit(2);
      if (::read(a_hijo[0], &orden, 1) != 1) ::_exit(2);  // next round
    }
    ::_exit(0);
  }
  ::close(a_hijo[0]);
  ::close(a_padre[1]);
  return {pid, a_hijo[1], a_padre[0]};
}

bool leer_todo(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, buf, n);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

TEST(Concurrencia, TwoProcessesOnOneBase) {
  prueba::Tienda t;
  Hijo hijos[2] = {lanzar(t.dir.ruta(), 0), lanzar(t.dir.ruta(), 1)};
  ASSERT_GT(hijos[0].pid, 0);
  ASSERT_GT(hijos[1].pid, 0);

  std::set<Hash> ganadores;
  for (int ronda = 0; ronda < kRondas; ++ronda) {
    std::string hashes[2];
    for (int quien : {0, 1}) {
      char buf[64];
      ASSERT_TRUE(leer_todo(hijos[quien].respuestas, buf, 64));
      hashes[quien].assign(buf, 64);
    }
    for (const Hijo& h : hijos) ASSERT_EQ(::write(h.ordenes, "p", 1), 1);
    std::multiset<char> r;
    for (int quien : {0, 1}) {
      char c;
      ASSERT_TRUE(leer_todo(hijos[quien].respuestas, &c, 1));
      r.insert(c);
      if (c == Gano) ganadores.insert(*Hash::desde_hex(hashes[quien]));
    }
    EXPECT_EQ(r, (std::multiset<char>{Gano, PerdioPorBase})) << "ronda " << ronda;
    for (const Hijo& h : hijos) ASSERT_EQ(::write(h.ordenes, "n", 1), 1);
  }
  for (const Hijo& h : hijos) {
    int estado = 0;
    ::waitpid(h.pid, &estado, 0);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    ::close(h.ordenes);
    ::close(h.respuestas);
  }
  comprobar_cadena(*t.almacen, ganadores);
}


// Requests on several threads while the tree is published again and again: each sees one
// whole publication, and the file it gets holds that publication's bytes.
TEST(Concurrencia, RequestsDuringPublications) {
  prueba::Tienda t;
  constexpr int kPublicaciones = 20;
  auto contenido = [](int n) { return "versión " + std::to_string(n); };
  t.publicar(contenido(0));
  std::atomic<bool> fin = false;
  std::atomic<int> malas = 0;
  std::vector<std::thread> lectores;
  for (int hilo = 0; hilo < 3; ++hilo) {
    lectores.emplace_back([&] {
      for (int vez = 0; vez < 2000 && !fin; ++vez) {
        auto fijo = t.almacen->fijar("t");
        auto p = fijo ? fijo->pieza("/i") : std::nullopt;
        if (!p || !p->abierto || fijo->existe("/i") != keldo_red::disco::Tipo::Archivo) {
          ++malas;
          continue;
        }
        std::string bytes(64, '\0');
        const ssize_t n = ::pread(p->abierto->fd->get(), bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (p->etag != "\"" + Hash::de(base::vista(bytes)).hex().substr(0, 32) + "\"") ++malas;
      }
    });
  }
  for (int n = 1; n <= kPublicaciones; ++n) t.publicar(contenido(n));
  fin = true;
  for (std::thread& l : lectores) l.join();
  EXPECT_EQ(malas, 0);
  EXPECT_EQ(t.almacen->pieza("t", "/i")->etag,
            "\"" + Hash::de(base::vista(contenido(kPublicaciones))).hex().substr(0, 32) + "\"");
}

}  // namespace
