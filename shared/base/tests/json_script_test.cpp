#include "base/json_script.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

// "</" alone is not enough: "<!--<script>" inside a script element swallows the rest of the page.
TEST(JsonEnScript, EveryLessThanIsEscaped) {
  EXPECT_EQ(json_en_script(R"({"a":"</script><!--x","b":1})"), R"({"a":"\u003c/script>\u003c!--x","b":1})");
  EXPECT_EQ(json_en_script(R"("x<!--<script>")"), R"("x\u003c!--\u003cscript>")");
  EXPECT_EQ(json_en_script("sin menor"), "sin menor");
}

}  // namespace
}  // namespace base
