/*
 * Pins the text an outcome is written as, then checks that a request neither server can answer is
 * still counted and compared.
 */
#include "keldo_cli/diff.hpp"

#include <gtest/gtest.h>

namespace keldo::diff {
namespace {

TEST(DiffEscrito, WritesOutcomesWithTheirEscapes) {
  // The length 20 is given because a NUL sits in the middle and would end a plain literal there.
  // U+0085 (C2 85) is escaped as a control character, while ñ (C3 B1) passes through.
  EXPECT_EQ(escrito(Resultado(base::fallo(std::string("a\"b\\c\td\re\nf\0g\x01h\xC2\x85i\xC3\xB1", 20)))),
            "Err(\"a\\\"b\\\\c\\td\\re\\nf\\0g\\u{1}h\\u{85}i\xC3\xB1\")");
  EXPECT_EQ(escrito(Visto{404, {}, "0123456789abcdef"}),
            "Ok(Visto { codigo: 404, cabeceras: [], hash: \"0123456789abcdef\" })");
  EXPECT_EQ(escrito(Visto{301, {{"cache-control", "no-store"}, {"location", "/x\""}}, "00"}),
            "Ok(Visto { codigo: 301, cabeceras: [(\"cache-control\", \"no-store\"), (\"location\", \"/x\\\"\")], "
            "hash: \"00\" })");
}

TEST(Diff, AnUnreachableServerIsAnOutcomeNotAFailure) {
  const Informe i = diferenciar("h.example 127.0.0.1 - - [13/Dec/2026:10:00:00 +0000] \"GET /a?b HTTP/1.1\" 200 1 \"-\" \"-\"\n",
                                "127.0.0.1:1", "127.0.0.1:1", "http", 10, std::nullopt, std::chrono::seconds(2));
  EXPECT_EQ(i.pedidos, 1u);
  EXPECT_EQ(i.iguales, 1u);  // the same error text on both sides
}

}  // namespace
}  // namespace keldo::diff
