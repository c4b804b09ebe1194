#include "base/copia_de_hilo.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CopiaDeHilo, CopiesOnOneThreadShareOneReferenceToTheObject) {
  auto global = std::make_shared<int>(7);
  std::vector<std::shared_ptr<int>> copias;
  for (int i = 0; i < 3; ++i) copias.push_back(base::copia_de_hilo(global));
  EXPECT_EQ(global.use_count(), 2);  // itself and this thread's box
  for (const auto& c : copias) EXPECT_EQ(c.get(), global.get());

  // Another thread counts in a box of its own.
  std::shared_ptr<int> ajena;
  std::thread([&] { ajena = base::copia_de_hilo(global); }).join();
  EXPECT_EQ(global.use_count(), 3);

  // Copies keep the object once everyone else has let it go.
  int* objeto = global.get();
  global.reset();
  ajena.reset();
  EXPECT_EQ(*copias.front(), 7);
  EXPECT_EQ(copias.back().get(), objeto);
}

TEST(CopiaDeHilo, ABoxGoesWithItsLastCopyAndANewObjectGetsItsOwn) {
  auto primero = std::make_shared<int>(1);
  base::copia_de_hilo(primero).reset();
  EXPECT_EQ(primero.use_count(), 1);  // no box outlives its copies
  auto copia = base::copia_de_hilo(primero);

  auto segundo = std::make_shared<int>(2);
  auto otra = base::copia_de_hilo(segundo);
  EXPECT_EQ(*otra, 2);
  EXPECT_EQ(*copia, 1);
  EXPECT_EQ(segundo.use_count(), 2);
  EXPECT_EQ(base::copia_de_hilo(std::shared_ptr<int>()), nullptr);
}

}  // namespace
