// Batched UDP of the HTTP/3 endpoint over real loopback sockets: runs cut into datagrams with
// GSO and without, the fallback when the kernel refuses GSO, and a batch read that keeps each
// peer's datagrams with its own source address.
#include "quic/lotes.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <map>

#include "base/bytes.hpp"
#include "base/descriptor.hpp"

namespace {

using keldo_red::quic::Dir;
using keldo_red::quic::Envio;
using keldo_red::quic::Recepcion;

// A UDP socket bound to 127.0.0.1 on a port the system picks.
struct Socket {
  base::Descriptor fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  Dir dir;
  Socket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    dir.largo = sizeof dir.sa;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&dir.sa), &dir.largo), 0);
  }
};

// What arrives within a generous wait, each datagram with its source, until `cuantos` came.
std::vector<std::pair<Dir, base::Bytes>> recibir(const Socket& s, Recepcion& r, size_t cuantos) {
  std::vector<std::pair<Dir, base::Bytes>> todo;
  pollfd p{s.fd.get(), POLLIN, 0};
  while (todo.size() < cuantos && ::poll(&p, 1, 5000) == 1) {
    const size_t n = r.leer(s.fd.get());
    for (size_t i = 0; i < n; ++i) {
      const auto d = r.datagrama(i);
      todo.emplace_back(r.origen(i), base::Bytes(d.begin(), d.end()));
    }
  }
  return todo;
}

// Packets of `segmento` bytes (the last `ultimo`), each filled with its own number.
base::Bytes corrida(size_t paquetes, size_t segmento, size_t ultimo) {
  base::Bytes b;
  for (size_t i = 0; i < paquetes; ++i) b.insert(b.end(), i + 1 == paquetes ? ultimo : segmento, uint8_t(i));
  return b;
}

TEST(LotesUdp, RunsArriveCutIntoTheirDatagramsWhateverTheSendPath) {
  enum class Caso { con_gso, sin_gso, gso_rechazado };
  for (Caso caso : {Caso::con_gso, Caso::sin_gso, Caso::gso_rechazado}) {
    SCOPED_TRACE(static_cast<int>(caso));
    Socket emisor, receptor;
    if (caso == Caso::gso_rechazado) {
      // Without UDP checksums the kernel refuses every GSO message (EINVAL).
      const int uno = 1;
      ASSERT_EQ(::setsockopt(emisor.fd.get(), SOL_SOCKET, SO_NO_CHECK, &uno, sizeof uno), 0);
    }
    Envio envio(emisor.fd.get(), caso == Caso::sin_gso ? Envio::Gso::nunca : Envio::Gso::si_hay);
    Recepcion recepcion(8);
    // More packets than one GSO message or one sendmmsg takes, and a lone datagram.
    struct Corrida {
      size_t paquetes, segmento, ultimo;
    };
    size_t total = 0;
    std::vector<base::Bytes> esperados;
    for (const Corrida& c : {Corrida{5, 1200, 300}, Corrida{70, 100, 100}, Corrida{1, 1452, 1452}}) {
      const base::Bytes b = corrida(c.paquetes, c.segmento, c.ultimo);
      envio.enviar(receptor.dir, b, c.segmento);
      for (size_t i = 0; i < b.size(); i += c.segmento)
        esperados.emplace_back(b.begin() + i, b.begin() + std::min(b.size(), i + c.segmento));
      total += c.paquetes;
    }
    const auto llegados = recibir(receptor, recepcion, total);
    ASSERT_EQ(llegados.size(), esperados.size());
    for (size_t i = 0; i < llegados.size(); ++i) {
      EXPECT_TRUE(llegados[i].first == emisor.dir) << i;
      EXPECT_EQ(llegados[i].second, esperados[i]) << i;
    }
    if (caso != Caso::con_gso) {
      EXPECT_FALSE(envio.con_gso());
    }
  }
}

TEST(LotesUdp, ABatchReadKeepsEachPeersDatagramsWithItsAddress) {
  Socket receptor;
  std::vector<Socket> pares(3);
  for (int vuelta = 0; vuelta < 2; ++vuelta)
    for (size_t i = 0; i < pares.size(); ++i) {
      const base::Bytes d(100 + 10 * i + vuelta, uint8_t('a' + i));
      ASSERT_EQ(::sendto(pares[i].fd.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&receptor.dir.sa),
                         receptor.dir.largo),
                static_cast<ssize_t>(d.size()));
    }
  Recepcion recepcion(4);  // fewer slots than datagrams: two reads
  const auto llegados = recibir(receptor, recepcion, 6);
  ASSERT_EQ(llegados.size(), 6u);
  std::map<size_t, std::vector<size_t>> por_par;
  for (const auto& [de, d] : llegados) {
    size_t i = 0;
    while (i < pares.size() && !(pares[i].dir == de)) ++i;
    ASSERT_LT(i, pares.size());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front(), uint8_t('a' + i));
    por_par[i].push_back(d.size());
  }
  for (size_t i = 0; i < pares.size(); ++i) EXPECT_EQ(por_par[i], (std::vector<size_t>{100 + 10 * i, 101 + 10 * i}));
}

}  // namespace
