/*
 * Checks that a Resultado holds either a value or an error, including when both have the same
 * type, when the value can only be moved, and when there is no value at all.
 */
#include "base/resultado.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace base {
namespace {

enum class E { Uno, Dos };

Resultado<int, E> dividir(int a, int b) {
  // fallo marks the error side, while a plain return value becomes a success.
  if (b == 0) return fallo(E::Dos);
  return a / b;
}

TEST(Resultado, HoldsAValueOrAnError) {
  auto r = dividir(6, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 2);
  auto f = dividir(1, 0);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), E::Dos);
  EXPECT_EQ(f.valor_o(-1), -1);
}

TEST(Resultado, SameTypeForValueAndErrorStaysUnambiguous) {
  Resultado<std::string, std::string> ok = std::string("valor");
  Resultado<std::string, std::string> mal = fallo(std::string("error"));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(mal);
  EXPECT_EQ(mal.error(), "error");
}

TEST(Resultado, MovesOutMoveOnlyValues) {
  Resultado<std::unique_ptr<int>, E> r = std::make_unique<int>(4);
  // The value is taken from an rvalue so that the unique_ptr can be moved out.
  std::unique_ptr<int> p = std::move(r).valor();
  EXPECT_EQ(*p, 4);
  // A default-built void result is a success.
  Resultado<void, E> v;
  EXPECT_TRUE(v);
  Resultado<void, E> w = fallo(E::Uno);
  EXPECT_EQ(w.error(), E::Uno);
}

}  // namespace
}  // namespace base
