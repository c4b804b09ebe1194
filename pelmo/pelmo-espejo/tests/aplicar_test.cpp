/*
 * Checks how a JSON change list is read and applied to a page, comparing the resulting body or the
 * refusal as plain text. `tras` runs the whole path, from `leer_cambios` through `aplicar` to the
 * cut-out body, and marks each kind of failure with its own prefix. The cases share one constant
 * page and start from it afresh, so they do not depend on their order. Two further tests cover the
 * empty list, pages without a body, and the JSON forms taken and refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"

namespace pelmo_espejo::dom {
namespace {

// The scripts and the blank between paragraphs are there to upset a naive child count: the div is
// [0], the section [1], the style [2], and inside the div the paragraphs are [0,0] to [0,2].
// Expected texts depend on these positions, so a new element here shifts them.
constexpr std::string_view kPagina =
    "<!DOCTYPE html><html><head><title>T</title></head><body><script>s()</script>\n"
    "<div id=a><p id=a0>uno</p> <p id=a1>dos</p><script></script><p id=a2 class=k>tres</p></div>\n"
    "<section id=b><h2 id=b0>t</h2><ul id=b1><li>x</li></ul></section>\n<style>p{}</style></body></html>";

// The body of the page after the changes (given as JSON), or the refusal in en-US.
std::string tras(std::string_view cambios_json) {
  // `json: ` marks a list that could not be read and `! ` a change that was refused, so a case
  // cannot pass by failing at the wrong stage.
  auto cambios = leer_cambios(cambios_json);
  if (!cambios) return "json: " + cambios.error();
  auto r = aplicar(kPagina, *cambios);
  if (!r) return "! " + r.error().en("en-US");
  const std::string& t = *r;
  // The body's start tag shows only when it has attributes.
  const std::size_t b = t.find("<body"), i = t.find('>', b) + 1, f = t.find("</body>");
  // Ends at the first `>`, so cases must not put that character in an attribute of the body.
  const std::string etiqueta = t.substr(b, i - b);
  return (etiqueta == "<body>" ? "" : etiqueta) + t.substr(i, f - i);
}

TEST(Aplicar, ChangesAndRefusals) {
  struct Caso {
    // `esperado` is either the body's markup or `! ` followed by the message.
    std::string_view cambios, esperado;
  };
  // Within one list each change sees the result of the previous one: after deleting [0,0], the
  // same path lands on the paragraph `a1`, which becomes X. Attribute names are matched in lower
  // case, so `Class` replaces `class`; a null value removes an attribute, and removing an absent
  // one is no error. The empty path is the body itself, which takes content and attributes but
  // cannot be deleted.
  for (const Caso& c : std::initializer_list<Caso>{
           // Paths count elements but scripts: index 0 is the div behind a script and white space.
           {R"J([{"path":[0,1],"html":"<b>2</b><script>x()</script><img src=a onerror=x()>"}])J",
            "<script>s()</script>\n<div id=\"a\"><p id=\"a0\">uno</p> <p id=\"a1\"><b>2</b><img src=\"a\"></p>"
            "<script></script><p id=\"a2\" class=\"k\">tres</p></div>\n<section id=\"b\"><h2 id=\"b0\">t</h2><ul id=\"b1\">"
            "<li>x</li></ul></section>\n<style>p{}</style>"},
           // The copy lands at [0, 2]; the next change edits the copy.
           {R"J([{"path":[0,1],"op":"duplicate"},{"path":[0,2],"attrs":[["id","copia"]]}])J",
            "<script>s()</script>\n<div id=\"a\"><p id=\"a0\">uno</p> <p id=\"a1\">dos</p><p id=\"copia\">dos</p>"
            "<script></script><p id=\"a2\" class=\"k\">tres</p></div>\n<section id=\"b\"><h2 id=\"b0\">t</h2><ul id=\"b1\">"
            "<li>x</li></ul></section>\n<style>p{}</style>"},
           // move_down jumps the neighbour alone: the blank and the script stay.
           {R"J([[[0,1],null,[],"move_down"]])J",
            "<script>s()</script>\n<div id=\"a\"><p id=\"a0\">uno</p> <script></script><p id=\"a2\" class=\"k\">tres</p>"
            "<p id=\"a1\">dos</p></div>\n<section id=\"b\"><h2 id=\"b0\">t</h2><ul id=\"b1\"><li>x</li></ul></section>\n"
            "<style>p{}</style>"},
           {R"J([{"path":[0,0],"op":"delete"},{"path":[0,0],"html":"X"},{"path":[1,0],"op":"retag","tag":"h3"}])J",
            "<script>s()</script>\n<div id=\"a\"> <p id=\"a1\">X</p><script></script><p id=\"a2\" class=\"k\">tres</p></div>\n"
            "<section id=\"b\"><h3 id=\"b0\">t</h3><ul id=\"b1\"><li>x</li></ul></section>\n<style>p{}</style>"},
           {R"J([{"path":[0,2],"attrs":[["Class","n"],["id",null],["nada",null],["style","color:red"]]}])J",
            "<script>s()</script>\n<div id=\"a\"><p id=\"a0\">uno</p> <p id=\"a1\">dos</p><script></script>"
            "<p class=\"n\" style=\"color:red\">tres</p></div>\n<section id=\"b\"><h2 id=\"b0\">t</h2><ul id=\"b1\">"
            "<li>x</li></ul></section>\n<style>p{}</style>"},
           {R"J([{"path":[],"html":"<p>solo</p>","attrs":[["class","c"]]}])J", "<body class=\"c\"><p>solo</p>"},
           {R"J([{"path":[0,2],"op":"move_up","html":"ignored"}])J",
            "<script>s()</script>\n<div id=\"a\"><p id=\"a0\">uno</p> <p id=\"a2\" class=\"k\">tres</p><p id=\"a1\">dos</p>"
            "<script></script></div>\n<section id=\"b\"><h2 id=\"b0\">t</h2><ul id=\"b1\"><li>x</li></ul></section>\n"
            "<style>p{}</style>"},
           {R"J([{"path":[0,0],"op":"move_up"}])J", "! there is no sibling on that side"},
           {R"J([{"path":[0,2],"op":"move_down"}])J", "! there is no sibling on that side"},
           {R"J([{"path":[],"op":"delete","html":"x"}])J", "! the whole <body> is not touched"},
           {R"J([{"path":[0,9]}])J", "! the path [0, 9] does not land on any element"},
           {R"J([{"path":[0],"op":"explode"}])J", "! unknown operation: explode"},
           {R"J([{"path":[0],"op":"retag","tag":"p"}])J", "! <div> does not turn into <p>"},
           {R"J([{"path":[1,0],"op":"retag","tag":"H2"}])J", "! <h2> does not turn into <H2>"},
           {R"J([{"path":[1,0],"op":"retag"}])J", "! <h2> does not turn into <>"},
           {R"J([{"path":[0],"attrs":[["data x","1"]]}])J", "! attribute not allowed: data x"},
           {R"J([{"path":[0],"attrs":[["","1"]]}])J", "! attribute not allowed: "},
           {R"J([{"path":[0],"attrs":[["tïtle","1"]]}])J", "! attribute not allowed: tïtle"},
           {R"J([{"path":[0],"attrs":[["onClick","x()"]]}])J", "! attribute not allowed: onClick"},
           {R"J([{"path":[0],"attrs":[["href","javascript:x()"]]}])J", "! attribute not allowed: href"},
           // Safe forms: raw-text elements take no HTML, removed elements no attributes.
           {R"J([{"path":[2],"html":"&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;"}])J",
            "! the content of <style> is not edited as HTML"},
           {R"J([{"path":[2],"attrs":[["title","x"]]}])J", "! attribute not allowed: title"},
           // A failure in the third change of five: only the message.
           {R"J([{"path":[0,0],"html":"1"},{"path":[0,1],"html":"2"},{"path":[7]},{"path":[0],"op":"delete"},{"path":[]}])J",
            "! the path [7] does not land on any element"},
       }) {
    EXPECT_EQ(tras(c.cambios), c.esperado) << c.cambios;
  }
}

TEST(Aplicar, EmptyListAndPagesWithoutBody) {
  // No changes still means a parse and a serialization: the result is compared with the normalized
  // page, since the source has unquoted attributes that come back quoted.
  auto r = aplicar(kPagina, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, dom::serializar(*parsear(kPagina)));
  // A frameset takes the body's place in the tree, so the page is refused even with nothing to
  // change. The id is checked because it does not vary with the language.
  auto sin = aplicar("<frameset><frame></frameset>", {});
  ASSERT_FALSE(sin);
  EXPECT_STREQ(sin.error().id(), "pelmo-esp-no-body");
}

TEST(LeerCambios, ObjectAndArrayFormsAndTheirErrors) {
  // The unknown key `x` is ignored and a null `html` counts as absent. The second entry uses the
  // array form, where position replaces the key: path, then html, and whatever is left out stays
  // empty.
  auto v = leer_cambios(R"J([{"path":[1,2],"html":null,"attrs":[["a",null],["b","c"]],"op":"delete","x":1},[[3],"h"]])J");
  ASSERT_TRUE(v) << v.error();
  // Must stop the test on failure, because the next lines index both entries.
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].path, (std::vector<std::size_t>{1, 2}));
  EXPECT_FALSE((*v)[0].html);
  EXPECT_EQ((*v)[0].attrs.size(), 2u);
  EXPECT_EQ((*v)[0].attrs[0].second, std::nullopt);
  EXPECT_EQ((*v)[0].op, "delete");
  EXPECT_EQ((*v)[1].html, "h");
  EXPECT_TRUE((*v)[1].attrs.empty());

  // In order: a repeated key, no path, a negative and a fractional index, null `attrs` (unlike
  // null `html`), a pair without its value, six array elements, an empty array, an object at the
  // top, a numeric operation and a text cut short.
  for (std::string_view malo : {R"J([{"path":[0],"path":[1]}])J", R"J([{"html":"x"}])J", R"J([{"path":[-1]}])J",
                                R"J([{"path":[1.5]}])J", R"J([{"path":[0],"attrs":null}])J", R"J([{"path":[0],"attrs":[["a"]]}])J",
                                R"J([[[0],null,[],null,null,null]])J", R"J([[]])J", R"J({"path":[0]})J", R"J([{"path":[0],"op":3}])J",
                                R"J([{"path":[0])J"})
    EXPECT_FALSE(leer_cambios(malo)) << malo;
}

}  // namespace
}  // namespace pelmo_espejo::dom
