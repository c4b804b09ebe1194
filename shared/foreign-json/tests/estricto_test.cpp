/*
 * Checks that the strict reader agrees with nlohmann's own parse on valid text and refuses
 * repeated names, broken text and runaway nesting.
 */
#include "foreign_json/estricto.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace foreign_json {
namespace {

TEST(LeerEstricto, ReadsWhatNlohmannReadsAndRefusesRepeatedKeys) {
  // Names repeat here only across different objects ("a" inside "b", "k" in two siblings), which
  // must stay legal.
  auto bien = leer_estricto(R"({"a":[1,-2,3.5,"x",null,true],"b":{"a":{}},"c":[{"k":1},{"k":2}]})");
  ASSERT_TRUE(bien) << bien.error();
  EXPECT_EQ(*bien, nlohmann::json::parse(R"({"a":[1,-2,3.5,"x",null,true],"b":{"a":{}},"c":[{"k":1},{"k":2}]})"));

  struct Caso {
    std::string_view texto, error;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {R"({"path":[0],"path":[1]})", "duplicate key \"path\""},
           {R"([{"a":{"b":1,"b":2}}])", "duplicate key \"b\""},
           {R"({"a":1,)", "json: "},
           {"", "json: "},
       }) {
    auto r = leer_estricto(c.texto);
    ASSERT_FALSE(r) << c.texto;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.texto << " -> " << r.error();
  }
  // The brackets balance, so only the depth limit can refuse this text.
  EXPECT_FALSE(leer_estricto(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace foreign_json
