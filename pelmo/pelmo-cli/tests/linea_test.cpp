// Usage errors end to end: argv in, exact localized block and exit status out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/arranque.hpp"
#include "pelmo_cli/linea.hpp"

namespace pelmo {
namespace {

// Runs the whole program in-process through principal and looks at its exit status and both
// outputs. The language comes from LANGUAGE, set anew before each run and cleared after each test.
class Arranque : public ::testing::Test {
 protected:
  static Final correr_en(const char* locale, std::vector<std::string> args) {
    ::setenv("LANGUAGE", locale, 1);
    // A full path is passed on purpose: usage lines must still say plain pelmo.
    args.insert(args.begin(), "/usr/local/bin/pelmo");
    return principal(args);
  }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
};

TEST_F(Arranque, UsageErrorsInEnglish) {
  struct Caso { std::vector<std::string> args; std::string error; };
  // Starts with a newline, which makes the blank line after each usage line.
  const std::string mas = "\nFor more information, try '--help'.\n";
  // Each case pins a full message, blank lines included. The long number has 20 digits and exceeds
  // 18446744073709551615, the largest 64-bit value, so it is reported as too large rather than as
  // not a number. In the conflict, --control is named first although --store was given first.
  // Missing arguments are listed together in one message.
  for (const Caso& c : std::vector<Caso>{
           {{"build", "--outt"},
            "error: unexpected argument '--outt'\n\n"
            "  tip: a similar argument exists: '--out'\n\n"
            "Usage: pelmo build [OPTIONS] [DIR]\n" + mas},
           {{"biuld"},
            "error: there is no command 'biuld'\n\n"
            "  tip: a similar command exists: 'build'\n\n"
            "Usage: pelmo <COMMAND>\n" + mas},
           {{"absorb", "u", "d", "--wait-ms", "x"},
            "error: the value 'x' is not valid for '--wait-ms <WAIT_MS>': it is not a whole number\n\n"
            "Usage: pelmo absorb [OPTIONS] <URL> <DIR>\n" + mas},
           {{"absorb", "u", "d", "--wait-ms", "99999999999999999999"},
            "error: the value '99999999999999999999' is not valid for '--wait-ms <WAIT_MS>': the number is too large\n\n"
            "Usage: pelmo absorb [OPTIONS] <URL> <DIR>\n" + mas},
           {{"user", "add", "ana", "--users", "u", "--role", "root"},
            "error: the value 'root' is not valid for '--role <ROLE>'\n"
            "  [possible values: author, editor, admin]\n\n"
            "Usage: pelmo user add --role <ROLE> --users <USERS> <NAME>\n" + mas},
           {{"publish", "--tree", "t", "--key", "k", "--store", "s", "--control", "c"},
            "error: the argument '--control <CONTROL>' cannot be used together with '--store <STORE>'\n\n"
            "Usage: pelmo publish [OPTIONS] --tree <TREE> --key <KEY> [DIR]\n" + mas},
           {{"build", "--out", "a", "--out", "b"},
            "error: the argument '--out <OUT>' was given more than once\n\n"
            "Usage: pelmo build [OPTIONS] [DIR]\n" + mas},
           {{"publish"},
            "error: these required arguments were not given:\n  --tree <TREE>\n  --key <KEY>\n\n"
            "Usage: pelmo publish [OPTIONS] --tree <TREE> --key <KEY> [DIR]\n" + mas}}) {
    Final f = correr_en("en_US", c.args);
    // Usage errors exit with 2 and leave standard output empty, so a script reading it never gets
    // an error as data.
    EXPECT_EQ(f.estado, 2) << c.args[0];
    EXPECT_EQ(f.salida, "");
    EXPECT_EQ(f.error, c.error) << c.args[0];
  }
}

TEST_F(Arranque, UsageErrorsFollowTheLocale) {
  Final f = correr_en("es_PE", {"build", "--outt"});
  EXPECT_EQ(f.estado, 2);
  // The expected start is built from the message catalog, so rewording the Spanish text does not
  // break the test. What is checked is that es_PE selects those messages and that the argument is
  // filled in.
  std::string esperado = lokia_localize::t_en("es-PE", "pelmo-line-error") + ": " +
                         lokia_localize::t_args_en("es-PE", "pelmo-line-unknown-arg", {{"arg", "--outt"}}) + "\n";
  // Compares just the first line; the closing hint is then searched for anywhere in the text.
  EXPECT_EQ(f.error.substr(0, esperado.size()), esperado);
  EXPECT_NE(f.error.find(lokia_localize::t_en("es-PE", "pelmo-line-more")), std::string::npos);
}

TEST_F(Arranque, HelpVersionAndMissingVerb) {
  Final v = correr_en("en_US", {"--version"});
  EXPECT_EQ(v.estado, 0);
  // The version is written out here, so it has to change along with the program's.
  EXPECT_EQ(v.salida, "pelmo 0.1.0\n");

  // Help that was asked for is a success: status 0, on standard output. The column widths and the
  // defaults in brackets are part of the expected text.
  Final h = correr_en("en_US", {"build", "-h"});
  EXPECT_EQ(h.estado, 0);
  EXPECT_EQ(h.salida,
            "Projects the site into a directory.\n\n"
            "Usage: pelmo build [OPTIONS] [DIR]\n\n"
            "Arguments:\n"
            "  [DIR]  The site folder [default: .]\n\n"
            "Options:\n"
            "      --out <OUT>  Where the projected site is written [default: public]\n"
            "      --drafts     Include drafts (preview)\n"
            "  -h, --help       Print help\n");
  // The help command and the -h and --help options must give the same text, for nested commands
  // too.
  EXPECT_EQ(correr_en("en_US", {"help", "build"}).salida, h.salida);
  EXPECT_EQ(correr_en("en_US", {"help", "user", "add"}).salida, correr_en("en_US", {"user", "add", "--help"}).salida);

  // An unfinished command is an error, unlike requested help: no verb at all, or a group such as
  // user or import without its own verb, exits with 2 and puts the usage on standard error.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"user"}, std::vector<std::string>{"import"}}) {
    Final f = correr_en("en_US", args);
    EXPECT_EQ(f.estado, 2);
    EXPECT_EQ(f.salida, "");
    EXPECT_NE(f.error.find("Usage: pelmo"), std::string::npos) << f.error;
  }
}

// The parser's tips arrive as English sentences and are recognized by their wording. The first two
// come out reworded, with the quoted parts carried over; a text that matches no known form passes
// through unchanged, as the last case shows.
TEST(Sugerencia, RewritesTheParsersTips) {
  EXPECT_EQ(linea::sugerencia("to pass '-1' as a value, use '-- -1'", "en-US"), "to pass '-1' as a value, write '-- -1'");
  EXPECT_EQ(linea::sugerencia("subcommand 'build' exists; to use it, remove the '--' before it", "en-US"),
            "the command 'build' exists: to use it, remove the '--' before it");
  EXPECT_EQ(linea::sugerencia("'pelmo build --out' exists", "en-US"), "'pelmo build --out' exists");
  EXPECT_EQ(linea::sugerencia("something else", "en-US"), "something else");
}

}  // namespace
}  // namespace pelmo
