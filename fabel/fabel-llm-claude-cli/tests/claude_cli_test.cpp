// The command-line backend: its prompt, argument vector and image files, and whole calls
// against stand-in `claude` scripts (JSON result, stream lines, failures, limits, drops).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "fabel_llm_claude_cli/claude_cli.hpp"

namespace fabel_llm_claude_cli {
namespace {

using fabel_llm_core::ChatError;
using fabel_llm_core::ChatRequest;
using fabel_llm_core::ChatRole;

// Written out again instead of shared with the client, so that a change to its list or order shows
// up as a failing test.
const std::vector<std::string> kTodas = {"Task", "Bash", "BashOutput", "KillShell", "Glob",
                                         "Grep", "Read", "Edit", "Write", "NotebookEdit",
                                         "WebFetch", "WebSearch", "TodoWrite", "SlashCommand", "Skill"};

ChatRequest uno(std::string texto, std::optional<std::string> system = std::nullopt) {
  return {.messages = {{ChatRole::User, std::move(texto), {}}}, .system = std::move(system)};
}

// Runs one call to its end on a loop of its own, as `stream` when `d` is given and as `complete`
// otherwise. The coroutine captures locals by reference, which holds because `run` returns only
// once it has finished.
fabel_llm_core::ChatResult llamar(const ClaudeCliClient& c, const ChatRequest& p, const fabel_llm_core::OnDelta* d = nullptr) {
  boost::asio::io_context io;
  // Remains the result if the coroutine ends in an exception, since `detached` discards it; a test
  // then sees "sin correr" instead of a reply.
  fabel_llm_core::ChatResult r = base::fallo(ChatError{ChatError::Cancelled, "sin correr"});
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        if (d != nullptr)
          r = co_await c.stream(p, *d);
        else
          r = co_await c.complete(p);
      },
      boost::asio::detached);
  io.run();
  return r;
}

// A `claude` stand-in: a shell script in a temporary folder.
class Guion {
 public:
  // The script lies in its own folder and finds it again with `dirname "$0"`, so the files it
  // writes there can be read back through `operator/`.
  explicit Guion(const std::string& cuerpo) {
    ruta_ = carpeta_.escribir("claude", "#!/bin/sh\n" + cuerpo + "\n").string();
    ::chmod(ruta_.c_str(), 0755);
  }
  ClaudeCliClient cliente() const {
    ClaudeCliClient c;
    // A full path on the public field: PATH is not searched, and CLAUDE_CLI_BIN in the environment
    // has no effect.
    c.programa = ruta_;
    return c;
  }
  std::filesystem::path operator/(const char* n) const { return carpeta_ / n; }

 private:
  base::prueba::CarpetaTemporal carpeta_;
  std::string ruta_;
};

// Signal 0 sends nothing and only asks whether the pid exists. A dead child that nobody has reaped
// still exists, so `false` shows that it was reaped as well as killed.
bool vivo(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ClaudeCli, BuildsTheArgumentVector) {
  ClaudeCliClient c;
  // Set by hand because the constructor reads the environment, which may differ between machines.
  c.programa = "claude";
  auto p = c.preparar_prompt(uno("hola", "sé breve"));
  auto cmd = c.armar_cmd(uno("hola", "sé breve"), p, {"--output-format", "json"});
  std::vector<std::string> esperado = {"-p", "hola", "--output-format", "json", "--system-prompt", "sé breve",
                                       "--strict-mcp-config", "--disallowedTools"};
  esperado.insert(esperado.end(), kTodas.begin(), kTodas.end());
  EXPECT_EQ(cmd.argumentos, esperado);
  EXPECT_EQ(cmd.directorio, std::filesystem::temp_directory_path());

  // A blank system prompt is left out; a blank model changes nothing; a model is passed.
  EXPECT_EQ(c.with_model("  ").model_id(), "claude-cli");
  auto m = c.with_model("opus");
  EXPECT_EQ(m.model_id(), "claude-cli:opus");
  // The system prompt of one space and a newline is blank, so no "--system-prompt" is expected,
  // and "--model" comes between the output format and the fixed flags.
  auto cmd2 = m.armar_cmd(uno("x", " \n"), m.preparar_prompt(uno("x")), {"--output-format", "json"});
  std::vector<std::string> esperado2 = {"-p", "x", "--output-format", "json", "--model", "opus", "--strict-mcp-config",
                                        "--disallowedTools"};
  esperado2.insert(esperado2.end(), kTodas.begin(), kTodas.end());
  EXPECT_EQ(cmd2.argumentos, esperado2);
}

TEST(ClaudeCli, WritesTheTranscript) {
  ClaudeCliClient c;
  ChatRequest dos{.messages = {{ChatRole::User, "a", {}}, {ChatRole::Assistant, "b", {}}}};
  EXPECT_EQ(c.preparar_prompt(dos).texto, "Usuario: a\n\nAsistente: b\n\nAsistente:");
  // The role is the assistant's on purpose: a lone message gets no label and no closing
  // "Asistente:", whoever wrote it.
  ChatRequest solo{.messages = {{ChatRole::Assistant, "b", {}}}};
  EXPECT_EQ(c.preparar_prompt(solo).texto, "b");
  EXPECT_EQ(c.preparar_prompt(ChatRequest{}).texto, "");
}

TEST(ClaudeCli, ImagesGoInAPrivateFolderRemovedAfterwards) {
  ClaudeCliClient c;
  // The first image decodes to "hola" and the second does not decode, so one file is expected. Its
  // name ends in 0-0, the positions of the message and of the image within it.
  ChatRequest p{.messages = {{ChatRole::User, "mira", {{"image/png", "aG9sYQ=="}, {"image/webp", "no es base64"}}}}};
  std::filesystem::path carpeta, archivo;
  {
    // The enclosing block ends the prompt's life, so the check after it sees the disk once the
    // destructor has run.
    auto prompt = c.preparar_prompt(p);
    ASSERT_EQ(prompt.adjuntos.archivos.size(), 1u);
    archivo = prompt.adjuntos.archivos[0];
    carpeta = prompt.adjuntos.carpeta;
    EXPECT_TRUE(std::regex_match(archivo.filename().string(),
                                 std::regex("zamri-claude-img-" + std::to_string(::getpid()) + "-[0-9]+-0-0\\.png")));
    struct stat st{};
    ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
    // The mask removes the file type bits that `stat` puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(base::prueba::leer_todo(archivo), "hola");
    EXPECT_EQ(prompt.texto, "Imágenes adjuntas (abrilas con tu herramienta Read):\n- " + archivo.string() + "\n\nmira");
    auto cmd = c.armar_cmd(p, prompt, {});
    EXPECT_EQ(std::count(cmd.argumentos.begin(), cmd.argumentos.end(), "Read"), 0);
    // 18 in all: "-p" and the text, the two fixed flags, and the 15 tools without "Read".
    EXPECT_EQ(cmd.argumentos.size(), 2u + 2u + 14u);
  }
  EXPECT_FALSE(std::filesystem::exists(carpeta));

  // An image that does not decode gives no file and no header, yet "Read" stays allowed.
  ChatRequest mala{.messages = {{ChatRole::User, "x", {{"image/png", "%%%"}}}}};
  auto prompt = c.preparar_prompt(mala);
  EXPECT_TRUE(prompt.adjuntos.archivos.empty());
  EXPECT_EQ(prompt.texto, "x");
  auto cmd = c.armar_cmd(mala, prompt, {});
  EXPECT_EQ(std::count(cmd.argumentos.begin(), cmd.argumentos.end(), "Read"), 0);
}

TEST(ClaudeCli, CompleteReadsTheJsonResult) {
  struct Caso {
    std::string guion;
    // With a text the call has to succeed and `uso` is compared too; without one only `error`
    // counts.
    std::optional<std::string> texto;  // else the error below
    ChatError error;
    std::optional<fabel_llm_core::TokenUsage> uso = std::nullopt;
  };
  // The first case covers the lenient counts: -1 becomes 0, 4294967297 wraps to 1 and the missing
  // fourth count is 0. The empty object succeeds with empty text and no usage. Of the failing
  // scripts, one writes only to standard output, one to both outputs, where standard error wins,
  // and the last dies by a signal without a word, leaving nothing after the colon.
  const std::vector<Caso> casos = {
      {R"(echo '{"result":"hola","usage":{"input_tokens":3,"output_tokens":-1,"cache_read_input_tokens":4294967297}}')",
       "hola", {}, fabel_llm_core::TokenUsage{3, 0, 1, 0}},
      {"echo '{}'", "", {}},
      {R"(echo '{"is_error":true,"result":"sin saldo"}')", std::nullopt, {ChatError::Backend, "sin saldo"}},
      {R"(echo '{"is_error":true}')", std::nullopt, {ChatError::Backend, "error de claude"}},
      {"printf '  boom \\n'; exit 3", std::nullopt, {ChatError::Backend, "claude salió con error: boom"}},
      {"echo salida; echo ' fallo ' >&2; exit 1", std::nullopt, {ChatError::Backend, "claude salió con error: fallo"}},
      {"kill -9 $$", std::nullopt, {ChatError::Backend, "claude salió con error: "}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.guion);
    Guion g(caso.guion);
    auto r = llamar(g.cliente(), uno("hola"));
    if (caso.texto) {
      ASSERT_TRUE(r.ok()) << fabel_llm_core::mensaje(r.error());
      EXPECT_EQ(r->text, *caso.texto);
      EXPECT_EQ(r->stop_reason, "end_turn");
      EXPECT_EQ(r->usage, caso.uso);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), caso.error);
    }
  }
  Guion no_json("echo 'no json'");
  auto r = llamar(no_json.cliente(), uno("hola"));
  ASSERT_FALSE(r.ok());
  // `rfind` from position 0 tests for a prefix. The rest of the message is the JSON library's own
  // wording and is left open.
  EXPECT_EQ(r.error().texto.rfind("salida de claude no es JSON: ", 0), 0u) << r.error().texto;
}

TEST(ClaudeCli, PassesItsArgumentsToTheProgram) {
  // The script prints each argument on a line of its own, so the line break inside the prompt
  // shows up as two lines while it is still one argument. It also records its working folder, to
  // show that the child was started in the temporary one.
  Guion g("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; pwd > \"$(dirname \"$0\")/pwd\"; echo '{\"result\":\"ok\"}'");
  ASSERT_TRUE(llamar(g.cliente(), uno("hola\nmundo")).ok());
  const std::string args = base::prueba::leer_todo(g / "args");
  EXPECT_EQ(args.rfind("-p\nhola\nmundo\n--output-format\njson\n--strict-mcp-config\n--disallowedTools\nTask\n", 0), 0u) << args;
  EXPECT_EQ(base::prueba::leer_todo(g / "pwd"), std::filesystem::temp_directory_path().string() + "\n");
}

TEST(ClaudeCli, AMissingProgramAsksForTheInstall) {
  ClaudeCliClient c;
  // A bare name is looked up in PATH and not found, and both kinds of call have to report that in
  // the same way.
  c.programa = "no-existe-claude-de-prueba";
  const ChatError esperado{ChatError::MissingCredential,
                           "no encontré el binario «no-existe-claude-de-prueba» — instala Claude Code y `claude login`"};
  auto r = llamar(c, uno("hola"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), esperado);
  const fabel_llm_core::OnDelta nada = [](std::string_view) {};
  auto s = llamar(c, uno("hola"), &nada);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), esperado);
}

TEST(ClaudeCli, StreamForwardsTheDeltas) {
  // The "%s" is filled in by `regex_replace` in C++. The shell's printf gets the finished line as
  // an argument, not as its format.
  const std::string delta = R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"%s"}}})";
  auto lineas = [&](std::initializer_list<std::string> piezas, const std::string& resultado, const std::string& fin) {
    std::string s;
    for (const auto& p : piezas) s += "printf '%s\\n' '" + std::regex_replace(delta, std::regex("%s"), p) + "'\n";
    // Every script also prints an empty line and one that is not JSON, so each case checks that
    // both are skipped.
    s += "echo; echo 'no json'\n";
    if (!resultado.empty()) s += "printf '%s\\n' '" + resultado + "'\n";
    return s + fin;
  };
  struct Caso {
    std::string guion;
    std::optional<std::string> texto;
    std::string error = {};
  };
  // A "result" of 7 is not a string, so the joined pieces "ho", "l" and "a" give the text. A final
  // text wins over exit 2; with no result line the same exit is an error explained by the trimmed
  // standard error. A result marked as an error fails although the script exits with 0.
  const std::vector<Caso> casos = {
      {lineas({"ho", "l", "a"}, R"({"type":"result","result":"hola"})", ""), "hola"},
      {lineas({"ho", "l", "a"}, R"({"type":"result","result":7})", ""), "hola"},
      {lineas({"ho", "l", "a"}, R"({"type":"result","result":"hola"})", "exit 2"), "hola"},
      {lineas({"ho", "l", "a"}, "", "echo '  se cayó ' >&2; exit 2"), std::nullopt, "claude salió con error: se cayó"},
      {lineas({"ho"}, R"({"type":"result","is_error":true,"result":"límite"})", ""), std::nullopt, "límite"},
      // 10 MiB on standard error while streaming must not stall the call.
      {"head -c 10485760 /dev/zero >&2\n" + lineas({"ho", "l", "a"}, R"({"type":"result","result":"hola"})", ""), "hola"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.guion);
    Guion g(caso.guion);
    std::vector<std::string> piezas;
    // Keeps the pieces apart, so their number and order are checked and not only the text they add
    // up to.
    const fabel_llm_core::OnDelta juntar = [&](std::string_view t) { piezas.emplace_back(t); };
    auto r = llamar(g.cliente(), uno("hola"), &juntar);
    if (caso.texto) {
      ASSERT_TRUE(r.ok()) << fabel_llm_core::mensaje(r.error());
      EXPECT_EQ(r->text, *caso.texto);
      EXPECT_EQ(r->stop_reason, "end_turn");
      EXPECT_EQ(piezas, (std::vector<std::string>{"ho", "l", "a"}));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (ChatError{ChatError::Backend, caso.error}));
    }
  }
}

TEST(ClaudeCli, AStuckChildIsKilledAtTheLimit) {
  // `exec` puts `sleep` in the place of the shell, so the pid written to the file is that of the
  // process that hangs. The one event before it matters only to `stream`; `complete` runs into its
  // limit while still collecting.
  Guion g("echo $$ > \"$(dirname \"$0\")/pid\"; printf '%s\\n' "
          "'{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"añ\"}}}'; "
          "exec sleep 30");
  auto c = g.cliente();
  ChatRequest p = uno("hola");
  p.timeout_secs = 1;
  auto r = llamar(c, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (ChatError{ChatError::Network, "«" + c.programa + "» no contestó en los 1 s que pidió quien llamó"}));
  EXPECT_FALSE(vivo(std::stoi(base::prueba::leer_todo(g / "pid"))));

  const fabel_llm_core::OnDelta nada = [](std::string_view) {};
  auto s = llamar(c, p, &nada);
  ASSERT_FALSE(s.ok());
  // The script sent "añ" before hanging: two characters, though three bytes.
  EXPECT_EQ(s.error(), (ChatError{ChatError::Network, "«" + c.programa +
                                                          "» no terminó en los 1 s que pidió quien llamó (alcanzó a emitir 2 caracteres)"}));
  // The second run wrote its own pid over the first, so this looks at the child of `stream`.
  EXPECT_FALSE(vivo(std::stoi(base::prueba::leer_todo(g / "pid"))));
}

TEST(ClaudeCli, ADroppedCallKillsItsChild) {
  using namespace boost::asio::experimental::awaitable_operators;
  Guion g("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
  auto c = g.cliente();
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Kept in the coroutine's frame because `complete` holds the request by reference while it
        // runs. It sets no limit of its own, so only the drop can end the call early.
        const auto pedido = uno("hola");
        boost::asio::steady_timer reloj(io, std::chrono::milliseconds(500));
        // After half a second, time for the script to write its pid, the timer wins and the call
        // is cancelled. Ending the call destroys its `Hijo`, whose destructor kills the group and
        // reaps the child.
        co_await (c.complete(pedido) || reloj.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
      },
      boost::asio::detached);
  io.run();
  EXPECT_FALSE(vivo(std::stoi(base::prueba::leer_todo(g / "pid"))));
}

}  // namespace
}  // namespace fabel_llm_claude_cli
