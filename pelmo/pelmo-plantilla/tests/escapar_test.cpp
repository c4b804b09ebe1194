/*
 * Checks the HTML and the script escaper, both of which append to a string they are given. Two
 * tables fix known pairs of input and output. The last test then compares the escaping of whole
 * strings with a result put together from one-byte calls.
 */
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
    // The prefix shows that escapar appends and leaves what was there alone.
    std::string salida = "pre:";
    escapar(c.entrada, salida);
    EXPECT_EQ(salida, "pre:" + std::string(c.salida)) << c.entrada;
  }
}

TEST(Escapar, Js) {
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the length of a literal: without it `"\0"` would end at its null and
  // become an empty view.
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

// Plain text is skipped a word at a time: a byte to change must be found wherever it
// stands in a word and across word boundaries.
TEST(Escapar, EveryByteAtEveryPosition) {
  // Builds the expected text from one-byte inputs, where position cannot matter. A slash depends
  // on the byte before it, so `</` is handled by hand: escapar_js would leave a lone `/` as it is.
  auto uno_a_uno = [](std::string_view t, bool js) {
    std::string s;
    for (std::size_t i = 0; i < t.size(); ++i) {
      std::string_view b = t.substr(i, 1);
      if (js) {
        if (b == "/" && i > 0 && t[i - 1] == '<') {
          s += "\\/";
        } else {
          escapar_js(b, s);
        }
      } else {
        escapar(b, s);
      }
    }
    return s;
  };
  // An int, since an 8-bit counter could never reach 256.
  for (int b = 0; b < 256; ++b) {
    for (std::size_t posicion = 0; posicion < 19; ++posicion) {
      // Nineteen bytes span two eight-byte words and leave a tail of three.
      std::string texto(19, 'a');
      texto[posicion] = static_cast<char>(b);
      // The `<` makes two neighbouring bytes need care in HTML, and brings out the `</` rule when
      // the byte is a slash.
      if (posicion > 0) texto[posicion - 1] = '<';
      for (bool js : {false, true}) {
        std::string salida;
        (js ? escapar_js : escapar)(texto, salida);
        EXPECT_EQ(salida, uno_a_uno(texto, js)) << "byte " << b << " at " << posicion;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo_plantilla
