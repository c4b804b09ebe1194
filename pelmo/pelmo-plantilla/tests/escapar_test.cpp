#include "pelmo_plantilla/escapar.hpp"

#include <gtest/gtest.h>

namespace pelmo_plantilla {
namespace {

struct Caso {
  std::string_view entrada;
  std::string_view salida;
};

TEST(Escapar, Html) {
  for (const Caso& c : std::initializer_list<Caso>{
           {"", ""},
           {"plain", "plain"},
           {"\"&'<>", "&quot;&amp;&#39;&lt;&gt;"},
           {"a<b>c", "a&lt;b&gt;c"},
           {"&amp;", "&amp;amp;"},
           {"\xc3\xb1 \xe2\x80\xa8 / \\ \n", "\xc3\xb1 \xe2\x80\xa8 / \\ \n"},
       }) {
    std::string salida = "pre:";
    escapar(c.entrada, salida);
    EXPECT_EQ(salida, "pre:" + std::string(c.salida)) << c.entrada;
  }
}

TEST(Escapar, Js) {
  using namespace std::string_view_literals;
  for (const Caso& c : std::initializer_list<Caso>{
           {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
           {"\"\\", "\\\"\\\\"},
           {"\v", "\\u000b"},
           {"\x01\x1f\x7f"sv, "\\u0001\\u001f\x7f"},
           {"\0"sv, "\\u0000"},
           {"</script>", "<\\/script>"},
           {"a/b </ <a/ <</", "a/b <\\/ <a/ <<\\/"},  // only a slash right after `<`
           {"/", "/"},
           {"'<>& \xe2\x80\xa8\xe2\x80\xa9", "'<>& \xe2\x80\xa8\xe2\x80\xa9"},
       }) {
    std::string salida;
    escapar_js(c.entrada, salida);
    EXPECT_EQ(salida, c.salida) << c.entrada;
  }
}

}  // namespace
}  // namespace pelmo_plantilla
