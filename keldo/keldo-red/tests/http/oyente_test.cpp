#include "http/oyente.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keldo_red::escucha {
namespace {

TEST(Comparte, ALoopWellAheadOfTheLeastHeldOneLetsTheOthersAcceptFirst) {
  struct Caso {
    std::vector<uint32_t> vivas;
    bool cede;  // loop 0
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {{0}, false},             // alone: it always accepts
           {{3, 0}, true},           // more than two ahead
           {{2, 0}, false},          // within the room either way
           {{0, 3}, false},          // behind
           {{40, 38, 20}, true},     // ahead of the least-held one only
           {{40, 38, 39}, false},
       }) {
    Comparte comparte(std::vector<boost::asio::io_context*>(c.vivas.size(), nullptr));
    for (std::size_t i = 0; i < c.vivas.size(); ++i) comparte.vivas(i)->store(c.vivas[i]);
    EXPECT_EQ(comparte.ceder(0), c.cede) << ::testing::PrintToString(c.vivas);
  }
}

TEST(Comparte, AConnectionsCountOutlivesTheServersShare) {
  auto comparte = std::make_shared<Comparte>(std::vector<boost::asio::io_context*>(2, nullptr));
  auto vivas = comparte->vivas(1);
  vivas->fetch_add(1);
  EXPECT_FALSE(comparte->ceder(1));
  comparte.reset();
  EXPECT_EQ(vivas->fetch_sub(1), 1u);  // still there to give back
}

}  // namespace
}  // namespace keldo_red::escucha
