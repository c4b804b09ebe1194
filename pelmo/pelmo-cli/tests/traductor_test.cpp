// `pelmo panel --translator`: the kind and model split at the first colon, the refusals, the
// factory's errors, and the label of a built translator.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "pelmo_cli/arranque.hpp"
#include "pelmo_cli/traductor.hpp"

namespace pelmo {
namespace {

TEST(Traductor, RefusesWhatCannotTranslateBeforeThePanel) {
  ::setenv("LANGUAGE", "en_US", 1);
  struct Caso {
    std::string translator;
    std::string error;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"openai:gpt", "--translator: I do not know “openai”"},
           {"Mock", "--translator mock: the echo copies, it does not translate; it is not offered as a translation"},
           {"ollama", "--translator: config incompleta: Ollama exige `model` explícito (p.ej. \"llama3.1\", "
                      "\"qwen2.5\") — sin default seguro"},
       }) {
    const Final f = principal({"pelmo", "panel", "--users", "u", "--tree", "t", "--listen", "127.0.0.1:0", "--translator",
                               c.translator});
    EXPECT_EQ(f.estado, 1) << c.translator;
    EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
  }
  // A translator that builds lets the verb go on, here to a listen address that cannot be bound.
  const Final f = principal({"pelmo", "panel", "--users", "u", "--tree", "t", "--listen", "127.0.0.1:sin-puerto",
                             "--translator", "ollama:llama3.1"});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.error.find("--translator"), std::string::npos) << f.error;
  EXPECT_NE(f.error.find("127.0.0.1:sin-puerto: "), std::string::npos) << f.error;
  ::unsetenv("LANGUAGE");
}

TEST(Traductor, LabelsTheBuiltClient) {
  auto o = traductor::preparar("ollama:qwen2.5:7b");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->etiqueta, "ollama/qwen2.5:7b");
  auto c = traductor::preparar("Claude-Code");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->etiqueta, "claude-cli/claude-cli");
}

}  // namespace
}  // namespace pelmo
