// The error texts, the HTTP reply decision and the strict JSON reader the provider clients share,
// the reader also over random and mutated bodies.
#include <random>

#include <gtest/gtest.h>

#include "fabel_llm_core/json.hpp"
#include "fabel_llm_core/respuesta_http.hpp"

namespace fabel_llm_core {
namespace {

using json::Regla;

// Missing credential, network and backend errors append their own text after a colon; the other
// three have fixed wording and get an empty text here.
TEST(ChatError, DisplaysItsTexts) {
  EXPECT_EQ(mensaje({ChatError::MissingCredential, "ANTHROPIC_API_KEY"}), "falta credencial del backend: ANTHROPIC_API_KEY");
  EXPECT_EQ(mensaje({ChatError::InvalidCredential, ""}), "credencial inválida");
  EXPECT_EQ(mensaje({ChatError::RateLimited, ""}), "rate limited por el backend");
  EXPECT_EQ(mensaje({ChatError::Network, "x"}), "error de red: x");
  EXPECT_EQ(mensaje({ChatError::Backend, "y"}), "error del backend: y");
  EXPECT_EQ(mensaje({ChatError::Cancelled, ""}), "cancelado");
}

TEST(Decidir, ByStatus) {
  // Each reader accepts exactly one body, "ok" here and "sobre" below, so the expected results
  // show which of the two decidir consulted.
  const LeerRespuesta leer = [](std::string_view b) -> base::Resultado<ChatResponse, std::string> {
    if (b == "ok") return ChatResponse{.text = "bien"};
    return base::fallo(std::string("ilegible"));
  };
  const LeerDetalle detalle = [](std::string_view b) -> std::optional<std::string> {
    if (b == "sobre") return "Overloaded";
    return std::nullopt;
  };
  EXPECT_EQ(decidir(200, "ok", leer, detalle)->text, "bien");
  EXPECT_EQ(decidir(204, "x", leer, detalle).error(), (ChatError{ChatError::Backend, "parseo response: ilegible"}));
  // This body would read fine, so the error shows that the status wins over it.
  EXPECT_EQ(decidir(401, "ok", leer, detalle).error().variante, ChatError::InvalidCredential);
  EXPECT_EQ(decidir(403, "sobre", leer, detalle).error().variante, ChatError::InvalidCredential);
  EXPECT_EQ(decidir(429, "sobre", leer, detalle).error().variante, ChatError::RateLimited);
  EXPECT_EQ(decidir(529, "sobre", leer, detalle).error().texto, "HTTP 529 <unknown status code>: Overloaded");
  // 0xC3 opens a two-byte sequence that is never finished, and comes back as EF BF BD, the
  // replacement character U+FFFD.
  EXPECT_EQ(decidir(503, "caído\xc3", leer, detalle).error().texto, "HTTP 503 Service Unavailable: caído\xef\xbf\xbd");
  // An empty body leaves nothing after the colon, but the separator stays.
  EXPECT_EQ(decidir(302, "", leer, detalle).error().texto, "HTTP 302 Found: ");
  EXPECT_EQ(linea_de_estado(418), "418 I'm a teapot");
  EXPECT_EQ(linea_de_estado(999), "999 <unknown status code>");
}

TEST(Decidir, HeaderValuesRefuseControlBytes) {
  // Tab and bytes from 0x80 up pass, even 0xFF, which cannot occur in UTF-8: the check concerns
  // control bytes only.
  EXPECT_TRUE(valor_de_cabecera_valido("x-api-key: sk\t\xc3\xb1\xff"));
  // The NUL case needs its explicit length; built from the bare literal, the view would stop at
  // the NUL and hold just "a", which is valid.
  for (std::string_view mal : std::initializer_list<std::string_view>{"a\n", "a\r", std::string_view("a\0", 2), "a\x1f", "a\x7f"})
    EXPECT_FALSE(valor_de_cabecera_valido(mal)) << mal;
}

// Each row is parsed by json::leer and then read member by member through a Lector under one fixed
// set of rules, so the expected flag is about the document's shape, not its syntax.
TEST(Json, ReadsStrictly) {
  struct Caso {
    std::string_view cuerpo;
    bool ok;
  };
  // The first row holds 4294967295, that is 2^32 - 1, the largest count that fits in 32 bits; the
  // next value up is refused two rows later.
  for (const Caso& c : std::initializer_list<Caso>{
           {R"({"t":"a","n":4294967295,"o":{"x":1},"a":[]})", true},
           {R"({"t":"a","t":"b"})", false},               // a listed member twice
           {R"({"t":"a","n":4294967296})", false},         // past 32 bits
           {R"({"t":"a","n":-1})", false},
           {R"({"t":"a","n":1.0})", false},
           {R"({"t":7})", false},
           {R"({"t":"a","o":null,"a":null})", false},     // "a" must not be null
           {R"({"t":"a","o":null})", true},               // optional: null is absent
           {R"({"n":1})", false},                         // "t" is required
           {R"({"t":"a","otro":1,"otro":2})", true},      // unlisted members are ignored, twice too
       }) {
    auto doc = json::leer(c.cuerpo);
    // ASSERT rather than EXPECT, because *doc is read just below.
    ASSERT_TRUE(doc.ok()) << c.cuerpo;
    // One Lector per row: it is asked for its verdict once, after all the reads, so a shared one
    // would carry a failure into later rows.
    json::Lector l;
    if (l.objeto(*doc, "raíz")) {
      (void)l.texto(*doc, "t", Regla::Requerido);
      (void)l.cuenta(*doc, "n", Regla::Opcional);
      (void)l.hijo(*doc, "o", Regla::Opcional);
      (void)l.arreglo(*doc, "a", Regla::VacioSiFalta);
    }
    EXPECT_EQ(l.ok(), c.ok) << c.cuerpo << " " << l.error;
  }
  // These three are refused by json::leer itself: text after the value, a byte that is not UTF-8
  // inside a string, and 300 nested arrays, which are balanced but too deep.
  EXPECT_FALSE(json::leer("{} x").ok());
  EXPECT_FALSE(json::leer("\"\xff\"").ok());
  EXPECT_FALSE(json::leer(std::string(300, '[') + std::string(300, ']')).ok());
}

// Random bytes and one-byte mutations of a real reply: the reader gives a value or an error,
// never a crash (run under ASan/UBSan in the sanitizer build).
TEST(Json, SurvivesRandomAndMutatedBodies) {
  const std::string base =
      R"({"content":[{"type":"text","text":"Hola"}],"usage":{"input_tokens":12,"output_tokens":3},"x":[1,2.5,null,true]})";
  // The fixed seed gives the same bodies on every run, so a failure can be reproduced.
  std::mt19937 azar(20261214);
  const std::string alfabeto = "{}[]\",:0123456789.-eE truefalsn\\u\xc3\xb1\x00\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string b = base;
    // Even rounds replace the body with 0 to 63 random characters; odd ones keep its length and
    // overwrite one to three positions, which may coincide.
    if (i % 2 == 0) {
      b.resize(azar() % 64);
      for (char& c : b) c = alfabeto[azar() % alfabeto.size()];
    } else {
      for (int k = 0, n = 1 + azar() % 3; k < n; ++k) b[azar() % b.size()] = alfabeto[azar() % alfabeto.size()];
    }
    auto doc = json::leer(b);
    // A refused body is a fine outcome. One that parses goes on through the Lector with no
    // expectation on its values: getting through the loop is the test.
    if (!doc) continue;
    json::Lector l;
    if (l.objeto(*doc, "raíz"))
      if (const auto* c = l.arreglo(*doc, "content", Regla::Requerido))
        for (const auto& e : *c) (void)l.texto(e, "text", Regla::Requerido);
  }
}

}  // namespace
}  // namespace fabel_llm_core
