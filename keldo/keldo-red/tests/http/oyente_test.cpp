#include "http/oyente.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keldo_red::escucha {
namespace {

TEST(Comparte, ALoopWellAheadOfTheLeastHeldOneHandsItsConnectionsToThatOne) {
  struct Caso {
    std::vector<uint32_t> vivas;
    std::size_t destino;  // of what loop 0 accepts
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {{0}, 0},           // alone: it keeps them
           {{3, 0}, 1},        // more than two ahead
           {{2, 0}, 0},        // within the room either way
           {{0, 3}, 0},        // behind
           {{40, 38, 20}, 2},  // to the least-held one, not the first one behind
           {{40, 30, 20}, 2},
           {{40, 38, 39}, 0},
       }) {
    Comparte comparte(std::vector<boost::asio::io_context*>(c.vivas.size(), nullptr));
    for (std::size_t i = 0; i < c.vivas.size(); ++i) comparte.vivas(i)->store(c.vivas[i]);
    EXPECT_EQ(comparte.destino(0), c.destino) << ::testing::PrintToString(c.vivas);
  }
}

TEST(Comparte, UnspreadAConnectionStaysOnTheLoopThatAcceptedIt) {
  Comparte comparte(std::vector<boost::asio::io_context*>(2, nullptr));
  comparte.vivas(0)->store(40);
  comparte.repartir = false;
  EXPECT_EQ(comparte.destino(0), 0u);
}

TEST(Comparte, AConnectionsCountOutlivesTheServersShare) {
  auto comparte = std::make_shared<Comparte>(std::vector<boost::asio::io_context*>(2, nullptr));
  auto vivas = comparte->vivas(1);
  vivas->fetch_add(1);
  EXPECT_EQ(comparte->destino(1), 1u);
  comparte.reset();
  EXPECT_EQ(vivas->fetch_sub(1), 1u);  // still there to give back
}

}  // namespace
}  // namespace keldo_red::escucha
