/*
 * Tests the parser from the outside: correr runs analizar on one shared definition, and each test
 * looks at the matches or at the ErrorUso that comes back. Requests for help and version also
 * arrive as errors, told apart by kind, exit status and output stream. Some tests compare the
 * printed text exactly, so changes to wording, order or spacing in the help and error output show
 * up here.
 */
#include "foreign_cli/analizar.hpp"

#include <gtest/gtest.h>

#include "foreign_cli/ayuda.hpp"

namespace foreign_cli {
namespace {

// A small program with the shapes both real command lines use.
Comando definicion() {
  Comando raiz("prog");
  raiz.con_version("0.1.0").con_acerca("A test program").con_subcomando_requerido();
  // An optional positional, an option with a default and a plain flag: the expected help and usage
  // texts further down are built from this command.
  raiz.sub(Comando("build")
               .con_acerca("Builds the site.")
               .arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).defecto(".").con_ayuda("The site folder"))
               .arg(Arg::opcion("out").con_tipo(Tipo::Ruta).defecto("public").con_ayuda("Where it goes"))
               .arg(Arg::bandera("drafts").con_ayuda("Include drafts")));
  // The conflict is declared on "store" alone. "note" has an empty default, and "immutable" may be
  // repeated and has no default at all.
  raiz.sub(Comando("publish")
               .arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).defecto("."))
               .arg(Arg::opcion("tree").obligatorio())
               .arg(Arg::opcion("key").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::opcion("store").con_tipo(Tipo::Ruta).en_conflicto_con("control"))
               .arg(Arg::opcion("control").con_tipo(Tipo::Ruta))
               .arg(Arg::opcion("note").defecto(""))
               .arg(Arg::opcion("immutable").repetible()));
  // "wait_ms" is typed as --wait-ms, and "chrome" is accepted only together with --render.
  raiz.sub(Comando("absorb")
               .alias_oculto("absorb-wordpress")
               .arg(Arg::posicional("url").obligatorio())
               .arg(Arg::opcion("wait_ms").con_tipo(Tipo::U64).defecto("200"))
               .arg(Arg::bandera("render"))
               .arg(Arg::opcion("chrome").con_tipo(Tipo::Ruta).requiere_a("render")));
  // Two levels deep, so the usage path has to grow to "prog user add".
  raiz.sub(Comando("user").con_subcomando_requerido().sub(
      Comando("add").arg(Arg::opcion("role").obligatorio().valores_posibles({"author", "editor", "admin"}))));
  // de_todos makes --control usable after the subcommand as well as before it.
  raiz.sub(Comando("ctl")
               .con_subcomando_requerido()
               .arg(Arg::opcion("control").con_tipo(Tipo::Ruta).defecto("/run/c.sock").de_todos())
               .sub(Comando("status"))
               .sub(Comando("reload")));
  // The id "headers" differs from the long name "header": the command line takes --header or -H,
  // while the tests look the values up as "headers".
  raiz.sub(Comando("explain")
               .arg(Arg::posicional("url").obligatorio())
               .arg(Arg::opcion("headers").con_corto('H').con_largo("header").repetible())
               .arg(Arg::opcion("n").con_corto('n').con_tipo(Tipo::Tamano).defecto("20"))
               .arg(Arg::opcion("target").con_tipo(Tipo::DireccionSocket)));
  // "dir" is required without --check and forbidden with it, so exactly one of the two must be
  // given.
  raiz.sub(Comando("restore")
               .arg(Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).obligatorio().obligatorio_salvo("check")
                        .en_conflicto_con("check"))
               .arg(Arg::bandera("check")));
  // Adds the "help" commands and the -h and -V flags that the help tests rely on, so it comes
  // after the last sub call.
  construir(raiz);
  return raiz;
}

base::Resultado<Coincidencias, ErrorUso> correr(std::vector<std::string> args) {
  // Built on the first call and shared by later ones, so tests must not depend on changing it.
  static const Comando def = definicion();
  // The parser expects the program path as the first element, as in argv.
  args.insert(args.begin(), "/usr/bin/prog");
  return analizar(def, args);
}

TEST(Analizar, FillsDefaultsAndReadsEveryForm) {
  auto r = correr({"build", "--out=dist", "--drafts"});
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(*r->subcomando(), "build");
  // "dir" was not typed: valor still gives its default ".", while presente reports false because
  // it tells what the user wrote.
  const Coincidencias& b = *r->sub();
  EXPECT_EQ(b.valor("dir"), ".");
  EXPECT_EQ(b.valor("out"), "dist");
  EXPECT_TRUE(b.bandera("drafts"));
  EXPECT_FALSE(b.presente("dir"));

  // Covers a short name with its value apart (-H) and attached (-n5). Both spellings of the header
  // option feed one list, in the order typed.
  auto e = correr({"explain", "http://x/", "-H", "A: 1", "--header", "B: 2", "-n5", "--target", "[::1]:80"});
  ASSERT_TRUE(e) << e.error().texto;
  EXPECT_EQ(e->sub()->valores("headers"), (std::vector<std::string>{"A: 1", "B: 2"}));
  EXPECT_EQ(e->sub()->numero("n"), 5u);

  // An empty value is accepted for "note", while the table of errors below has --out "" refused,
  // as that option has the type Ruta.
  auto p = correr({"publish", "--tree", "t", "--key", "k", "--note", ""});
  ASSERT_TRUE(p) << p.error().texto;
  EXPECT_EQ(p->sub()->valor("note"), "");
  EXPECT_TRUE(p->sub()->valores("immutable").empty());

  // The alias is reported under the real name, so callers need to handle only "absorb".
  auto alias = correr({"absorb-wordpress", "https://a"});
  ASSERT_TRUE(alias);
  EXPECT_EQ(*alias->subcomando(), "absorb");
}

TEST(Analizar, GlobalOptionBeforeOrAfterTheSubcommand) {
  // Both orders must leave the value in the matches of "ctl", the command that declares the
  // option.
  for (auto args : {std::vector<std::string>{"ctl", "--control", "/x", "status"},
                    std::vector<std::string>{"ctl", "status", "--control", "/x"}}) {
    auto r = correr(args);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->sub()->valor("control"), "/x");
    EXPECT_EQ(*r->sub()->subcomando(), "status");
  }
  // The default has to be found in the same place when the option is not typed.
  auto r = correr({"ctl", "reload"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sub()->valor("control"), "/run/c.sock");
}

TEST(Analizar, UsageErrorsCarryKindAndContext) {
  using K = TipoContexto;
  // Each row names one context entry to check. The expected item is either a string or a list of
  // strings, so a row must use the form that the error carries.
  struct Caso {
    std::vector<std::string> args;
    TipoError tipo;
    K clave;
    ItemContexto esperado;
  };
  // Two pairs are easy to confuse. "--wait-ms x1" is a value that fails the number check
  // (ValorRechazado), while "--wait-ms -1" ends as ValorInvalido, since the word after the space
  // starts with a dash. "publish" alone lists both missing options in declared order. In the last
  // row the usage line has --role but no "[OPTIONS]", because "add" has no optional option besides
  // the generated help.
  const std::vector<Caso> casos = {
      {{"build", "--outt", "x"}, TipoError::ArgumentoInesperado, K::ArgumentoSugerido, std::vector<std::string>{"--out"}},
      {{"biuld"}, TipoError::SubcomandoInvalido, K::SubcomandoSugerido, std::vector<std::string>{"build"}},
      {{"user", "add", "--role", "root"}, TipoError::ValorInvalido, K::ValoresValidos,
       std::vector<std::string>{"author", "editor", "admin"}},
      {{"absorb", "u", "--wait-ms", "x1"}, TipoError::ValorRechazado, K::ArgumentoInvalido, std::string("--wait-ms <WAIT_MS>")},
      {{"absorb", "u", "--wait-ms", "-1"}, TipoError::ValorInvalido, K::ArgumentoInvalido, std::string("--wait-ms <WAIT_MS>")},
      {{"publish", "--tree", "t", "--key", "k", "--store", "s", "--control", "c"}, TipoError::Conflicto,
       K::ArgumentoPrevio, std::vector<std::string>{"--store <STORE>"}},
      {{"build", "--out", "a", "--out", "b"}, TipoError::Conflicto, K::ArgumentoPrevio,
       std::vector<std::string>{"--out <OUT>"}},
      {{"publish"}, TipoError::FaltaRequerido, K::ArgumentoInvalido,
       std::vector<std::string>{"--tree <TREE>", "--key <KEY>"}},
      {{"absorb", "u", "--chrome", "/c"}, TipoError::FaltaRequerido, K::ArgumentoInvalido, std::vector<std::string>{"--render"}},
      {{"restore", "f"}, TipoError::FaltaRequerido, K::ArgumentoInvalido, std::vector<std::string>{"<DIR>"}},
      {{"restore", "f", "d", "--check"}, TipoError::Conflicto, K::ArgumentoInvalido, std::string("--check")},
      {{"ctl", "--control", "/x"}, TipoError::FaltaSubcomando, K::SubcomandoInvalido, std::string("prog ctl")},
      {{"build", "--drafts=yes"}, TipoError::DemasiadosValores, K::ValorInvalido, std::string("yes")},
      {{"build", "a", "b"}, TipoError::ArgumentoInesperado, K::ArgumentoInvalido, std::string("b")},
      {{"build", "--out", ""}, TipoError::ValorInvalido, K::ArgumentoInvalido, std::string("--out <OUT>")},
      {{"explain", "u", "--target", "localhost:80"}, TipoError::ValorRechazado, K::ValorInvalido, std::string("localhost:80")},
      {{"explain", "u", "-x"}, TipoError::ArgumentoInesperado, K::ArgumentoInvalido, std::string("-x")},
      {{"user", "add", "--role", "\xff"}, TipoError::Utf8Invalido, K::Uso, std::string("Usage: prog user add --role <ROLE>")},
  };
  for (const Caso& c : casos) {
    auto r = correr(c.args);
    // Labels a failure with the first two words of the row. Rows such as "biuld" have just one,
    // hence the size check; an empty row would break front().
    std::string nombre = c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "");
    ASSERT_FALSE(r) << nombre;
    EXPECT_EQ(r.error().tipo, c.tipo) << nombre << "\n" << r.error().texto;
    const ItemContexto* item = r.error().item(c.clave);
    // Stops the test before the pointer is read if the error lacks the entry.
    ASSERT_NE(item, nullptr) << nombre << "\n" << r.error().texto;
    EXPECT_EQ(*item, c.esperado) << nombre << "\n" << r.error().texto;
    EXPECT_EQ(r.error().estado_salida(), 2);
  }
}

TEST(Analizar, NumberCausesAreTyped) {
  struct Caso { const char* valor; CausaNumero causa; };
  // 18446744073709551616 is 2^64, one more than the largest 64-bit unsigned value. The minus in
  // "-1" counts as an invalid digit, not as a sign.
  for (Caso c : {Caso{"", CausaNumero::Vacio}, Caso{"1x", CausaNumero::DigitoInvalido},
                 Caso{"-1", CausaNumero::DigitoInvalido}, Caso{"18446744073709551616", CausaNumero::DemasiadoGrande}}) {
    // The "=" form ties the text to the option, so "" and "-1" reach the number check instead of
    // being turned down earlier as a missing value.
    auto r = correr({"absorb", "u", std::string("--wait-ms=") + c.valor});
    ASSERT_FALSE(r) << c.valor;
    ASSERT_TRUE(r.error().causa) << c.valor;
    EXPECT_EQ(r.error().causa->numero, c.causa) << c.valor;
  }
  // Zero is a valid number and must not be mistaken for an absent one.
  auto cero = correr({"absorb", "u", "--wait-ms", "0"});
  ASSERT_TRUE(cero);
  EXPECT_EQ(cero->sub()->numero("wait_ms"), 0u);
}

TEST(Analizar, EnglishErrorBlock) {
  // The whole block is compared, blank lines and final newline included. The usage line is that of
  // "build", the command being read when the error arose, not that of the root.
  auto r = correr({"build", "--outt"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "error: unexpected argument '--outt' found\n"
            "\n"
            "  tip: a similar argument exists: '--out'\n"
            "\n"
            "Usage: prog build [OPTIONS] [DIR]\n"
            "\n"
            "For more information, try '--help'.\n");
  // With no similar option the word may be a value meant for DIR.
  auto suelto = correr({"build", "--zzzz"});
  ASSERT_FALSE(suelto);
  // Only the tip is looked for, so this check does not depend on the rest of the message.
  EXPECT_NE(suelto.error().texto.find("  tip: to pass '--zzzz' as a value, use '-- --zzzz'\n"), std::string::npos)
      << suelto.error().texto;
}

TEST(Analizar, HelpVersionAndMissingSubcommand) {
  // A version request ends parsing as a failure, yet it goes to standard output.
  auto v = correr({"-V"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().tipo, TipoError::VersionPedida);
  EXPECT_EQ(v.error().texto, "prog 0.1.0\n");
  EXPECT_TRUE(v.error().a_salida_estandar());

  auto h = correr({"build", "-h"});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().tipo, TipoError::AyudaPedida);
  // Options keep their declared order with the generated -h last. There is no -V, since only the
  // root command gets it. The two sections are padded separately: "[DIR]" is alone in its own, so
  // two blanks follow it.
  EXPECT_EQ(h.error().texto,
            "Builds the site.\n"
            "\n"
            "Usage: prog build [OPTIONS] [DIR]\n"
            "\n"
            "Arguments:\n"
            "  [DIR]  The site folder [default: .]\n"
            "\n"
            "Options:\n"
            "      --out <OUT>  Where it goes [default: public]\n"
            "      --drafts     Include drafts\n"
            "  -h, --help       Print help\n");
  // "help build" must give the same text as "build -h", usage path included, without "help" in it.
  auto viaHelp = correr({"help", "build"});
  ASSERT_FALSE(viaHelp);
  EXPECT_EQ(viaHelp.error().texto, h.error().texto);

  // With no arguments at all, or just "user", the kind is AyudaPorFaltaSubcomando. It differs from
  // requested help in its status 2 and in staying off standard output. "ctl --control /x" in the
  // table above gives FaltaSubcomando instead.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"user"}}) {
    auto r = correr(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, TipoError::AyudaPorFaltaSubcomando);
    EXPECT_EQ(r.error().estado_salida(), 2);
    EXPECT_FALSE(r.error().a_salida_estandar());
  }
  auto raiz = correr({"--help"});
  // The root has only generated flags, so its usage shows no "[OPTIONS]", and "build" leads the
  // list as the first command declared.
  EXPECT_NE(raiz.error().texto.find("Usage: prog <COMMAND>\n\nCommands:\n  build"), std::string::npos) << raiz.error().texto;
  // Hidden aliases work when typed but must not appear in the help.
  EXPECT_EQ(raiz.error().texto.find("absorb-wordpress"), std::string::npos);
}

}  // namespace
}  // namespace foreign_cli
