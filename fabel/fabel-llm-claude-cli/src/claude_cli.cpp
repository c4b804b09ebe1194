/*
 * Turns a chat request into a prompt and a command line, runs the program through `Hijo` and reads
 * what it prints. `complete` collects both outputs whole and parses one JSON document; `stream`
 * parses line by line into a `Flujo` while standard error is drained beside it. In both,
 * `preparar_prompt` comes before `armar_cmd`, and the `Prompt` has to live until the child is
 * done, because dropping it deletes the image files. Failed starts, expired limits, bad exits and
 * errors reported by the program all come back as a `ChatError`.
 */
#include "fabel_llm_claude_cli/claude_cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "fabel_llm_core/entorno.hpp"
#include "hijo.hpp"

namespace fabel_llm_claude_cli {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using fabel_llm_core::ChatError;
using fabel_llm_core::ChatResult;
using nlohmann::json;

namespace {

// Shared by all clients of the process and atomic, so calls running at once still get different
// numbers for their image file names.
std::atomic<std::uint64_t> LLAMADA{0};

// Each name becomes one argument after "--disallowedTools". The tests hold their own copy and
// compare the order too, so a change here needs the same change there.
constexpr std::string_view kHerramientas[] = {"Task", "Bash", "BashOutput", "KillShell", "Glob",
                                              "Grep", "Read", "Edit", "Write", "NotebookEdit",
                                              "WebFetch", "WebSearch", "TodoWrite", "SlashCommand", "Skill"};

// Any other type, known or not, is named png. Only the file name depends on this; the bytes are
// not compared with the type.
std::string_view extension(std::string_view media_type) {
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/webp") return "webp";
  return "png";
}

// Writes a new file only: O_EXCL and O_NOFOLLOW, inside the call's own 0700 folder.
bool escribir_nuevo(const std::filesystem::path& ruta, const base::Bytes& datos) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t hecho = 0;
  // `write` may take fewer bytes than asked, so the loop goes on from `hecho`. An interrupted call
  // is tried again; any other error, or zero bytes, ends the loop short.
  while (hecho < datos.size()) {
    const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hecho += static_cast<std::size_t>(n);
  }
  const bool ok = hecho == datos.size() && ::close(fd) == 0;
  if (!ok) ::unlink(ruta.c_str());
  return ok;
}

// Reads a token count without failing: a missing member, a non-integer or a negative number gives
// 0. A larger value keeps its low 32 bits, so 4294967297, which is 2^32 + 1, gives 1.
std::uint32_t cuenta_laxa(const json& uso, const char* nombre) {
  if (!uso.is_object()) return 0;
  auto it = uso.find(nombre);
  if (it == uso.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  const auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

// No "usage" member gives an empty result, while one that is not an object gives a record of four
// zeros.
std::optional<fabel_llm_core::TokenUsage> uso_de(const json& doc) {
  auto it = doc.find("usage");
  if (it == doc.end()) return std::nullopt;
  return fabel_llm_core::TokenUsage{cuenta_laxa(*it, "input_tokens"), cuenta_laxa(*it, "output_tokens"),
                                    cuenta_laxa(*it, "cache_read_input_tokens"),
                                    cuenta_laxa(*it, "cache_creation_input_tokens")};
}

// An absent member and one of another type look the same to the caller, so `"result": 7` is
// handled like no result at all.
std::optional<std::string> texto_de(const json& doc, const char* nombre) {
  auto it = doc.find(nombre);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON `true` counts; the string "true" and the number 1 do not.
bool es_verdadero(const json& doc, const char* nombre) {
  auto it = doc.find(nombre);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

// Turns the parser's exceptions into an empty result, because a line that is not JSON is an
// ordinary event for `stream`. `error` is written only on failure.
std::optional<json> leer_json(std::string_view texto, std::string* error = nullptr) {
  try {
    return json::parse(texto);
  } catch (const json::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

std::string recortado(std::string_view bytes) {
  return std::string(base::recortar_espacios(base::utf8_reparado(bytes)));
}

// Counts code points: a UTF-8 continuation byte has the form 10xxxxxx and adds nothing. "añ" is
// the three bytes 61 C3 B1 and gives 2.
std::size_t caracteres(std::string_view t) {
  std::size_t n = 0;
  for (char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

ChatError fallo_al_lanzar(const std::string& programa, int error) {
  if (error == ENOENT)
    return {ChatError::MissingCredential,
            "no encontré el binario «" + programa + "» — instala Claude Code y `claude login`"};
  return {ChatError::Backend, "no pude ejecutar «" + programa + "»: " + std::strerror(error)};
}

// A limit in seconds as a timer's duration; nothing when too far to represent.
std::optional<std::chrono::seconds> plazo(const std::optional<std::uint64_t>& segundos) {
  // One hundred years of 365 days, 3153600000 seconds, well inside the roughly 292 years that a
  // signed 64-bit count of nanoseconds can hold. A longer limit is treated as no limit, whereas 0
  // is a real limit that expires at once.
  constexpr std::uint64_t kMaximo = 100ull * 365 * 24 * 3600;
  if (!segundos || *segundos > kMaximo) return std::nullopt;
  return std::chrono::seconds(*segundos);
}

// `estado` is the raw status from waitpid, not an exit code; `salio_bien` decodes it.
struct Salidas {
  std::string salida, errores;
  int estado = 0;
};

// Both outputs to their ends (read together, so neither pipe can fill up), then the exit.
asio::awaitable<base::Resultado<Salidas, std::string>> recoger(Hijo& h) {
  // `leer_todo` returns its failures as values instead of throwing, so a failure on one side does
  // not make `&&` cancel the other.
  auto [out, err] = co_await (leer_todo(h.salida) && leer_todo(h.errores));
  if (!out) co_return base::fallo(std::move(out).error());
  if (!err) co_return base::fallo(std::move(err).error());
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  auto estado = co_await h.esperar();
  if (!estado) co_return base::fallo(estado.error().message());
  co_return Salidas{std::move(*out), std::move(*err), *estado};
}

// WEXITSTATUS means something only after a normal exit, hence the order. A child ended by a signal
// counts as failed.
bool salio_bien(int estado) { return WIFEXITED(estado) && WEXITSTATUS(estado) == 0; }

// What `stream` remembers from the lines.
struct Flujo {
  // All pieces joined. It stands in for the reply when no final text came, and gives the character
  // count in the time limit's message.
  std::string acumulado;
  // From the latest "result" line; empty when that line never came or its text is not a string.
  std::optional<std::string> final_;
  // Once set it is not cleared by later lines, and `stream` then fails whatever the exit status.
  std::optional<std::string> error;
  std::optional<fabel_llm_core::TokenUsage> uso;
};

// Takes one line into `f`. Blank lines, broken JSON, values that are not objects and unknown types
// are skipped without a trace, so stray output between the events does not end the stream.
void linea_de_flujo(std::string_view linea, Flujo& f, const fabel_llm_core::OnDelta& on_delta) {
  linea = base::recortar_espacios(linea);
  if (linea.empty()) return;
  auto doc = leer_json(linea);
  if (!doc || !doc->is_object()) return;
  // An empty optional is unequal to every literal, so a line without a "type" falls through both
  // branches.
  const auto tipo = texto_de(*doc, "type");
  if (tipo == "stream_event") {
    auto ev = doc->find("event");
    if (ev == doc->end() || !ev->is_object() || texto_de(*ev, "type") != "content_block_delta") return;
    auto delta = ev->find("delta");
    if (delta == ev->end() || !delta->is_object()) return;
    if (auto t = texto_de(*delta, "text")) {
      f.acumulado += *t;
      on_delta(*t);
    }
  } else if (tipo == "result") {
    if (es_verdadero(*doc, "is_error")) f.error = texto_de(*doc, "result").value_or("error de claude");
    // Filled on an error line as well, so `stream` has to look at `error` before it uses this.
    f.final_ = texto_de(*doc, "result");
    f.uso = uso_de(*doc);
  }
}

// Standard output line by line until it ends, a read fails or a line passes the cap.
asio::awaitable<void> leer_lineas(Hijo& h, Flujo& f, const fabel_llm_core::OnDelta& on_delta) {
  std::string bufer;
  // The cap limits how far `bufer` may grow. A line that reaches it without a newline ends the
  // read with an error, not with a partial line.
  auto dinamico = asio::dynamic_buffer(bufer, kTopeLectura);
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(h.salida, dinamico, '\n', asio::as_tuple(asio::use_awaitable));
    // Reading stops here without a report of its own; `stream` decides from the lines taken so far
    // and the exit status.
    if (ec && ec != asio::error::eof) break;
    if (ec == asio::error::eof) {
      // What is left at the end is a last line without its newline, and it still counts. An empty
      // rest is skipped by `linea_de_flujo`.
      linea_de_flujo(bufer, f, on_delta);
      break;
    }
    // The read may go past the newline: with "a\nb" in the buffer `n` is 2 and "b" stays for the
    // next round. `consume` has to follow the call, because the line is a view into `bufer`.
    linea_de_flujo(std::string_view(bufer).substr(0, n), f, on_delta);
    dinamico.consume(n);
  }
  // Nothing more is read: a child still writing gets a broken pipe instead of blocking.
  boost::system::error_code ignorado;
  h.salida.close(ignorado);
}

// Standard error, drained while standard output is read; kept up to the cap.
asio::awaitable<std::string> drenar(Hijo& h) {
  std::string todo;
  char trozo[16384];
  for (;;) {
    auto [ec, n] = co_await h.errores.async_read_some(asio::buffer(trozo), asio::as_tuple(asio::use_awaitable));
    // End and failure are not told apart: this text only serves to explain a failed exit, so
    // whatever was kept is enough.
    if (ec) co_return todo;
    // A chunk that would cross the cap is thrown away but reading continues, so the child does not
    // block on a full error pipe.
    if (todo.size() + n <= kTopeLectura) todo.append(trozo, n);
  }
}

}  // namespace

Adjuntos::~Adjuntos() {
  // Empty when no folder was made or when a move took it over. The error code form of `remove_all`
  // keeps a failed removal from throwing out of a destructor.
  if (carpeta.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(carpeta, ec);
}

// `exchange` leaves the source's path definitely empty. A plain move promises only some valid
// state, and the old object's destructor could then delete the folder the new one owns.
Adjuntos::Adjuntos(Adjuntos&& otro) noexcept
    : carpeta(std::exchange(otro.carpeta, {})), archivos(std::move(otro.archivos)) {}

ClaudeCliClient::ClaudeCliClient() : programa(fabel_llm_core::variable("CLAUDE_CLI_BIN").value_or("claude")) {}

// Returns a changed copy and leaves this client alone. The model is kept exactly as given,
// including any spaces around it.
ClaudeCliClient ClaudeCliClient::with_model(std::string_view m) const {
  ClaudeCliClient c = *this;
  if (base::solo_espacios(m)) return c;
  c.identificador = "claude-cli:" + std::string(m);
  c.modelo = std::string(m);
  return c;
}

// A single message goes as its bare text whatever its role, while two or more become a labelled
// transcript ending in an open "Asistente:" for the program to continue. Images are best effort:
// one that does not decode or cannot be written is left out and the call goes on. File names keep
// the original message and image positions, so their numbers may have gaps.
Prompt ClaudeCliClient::preparar_prompt(const fabel_llm_core::ChatRequest& pedido) const {
  Prompt p;
  const auto& ms = pedido.messages;
  if (ms.size() == 1) {
    p.texto = ms[0].text;
  } else if (ms.size() > 1) {
    for (const auto& m : ms)
      p.texto += (m.role == fabel_llm_core::ChatRole::User ? "Usuario: " : "Asistente: ") + m.text + "\n\n";
    p.texto += "Asistente:";
  }
  const std::uint64_t llamada = LLAMADA.fetch_add(1);
  const auto pid = ::getpid();
  std::string lineas;
  for (std::size_t i = 0; i < ms.size(); ++i)
    for (std::size_t j = 0; j < ms[i].images.size(); ++j) {
      p.con_imagenes = true;
      const auto& im = ms[i].images[j];
      auto datos = base::desde_base64(im.data_base64);
      if (!datos) continue;
      // The folder is made for the first image that decodes. `mkdtemp` replaces the X's in place,
      // hence the mutable string, and `carpeta` is set only after it succeeds, so the destructor
      // deletes only a folder made here. After a failure the next image tries again.
      if (p.adjuntos.carpeta.empty()) {
        std::string plantilla = (std::filesystem::temp_directory_path() / "zamri-claude-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) continue;  // mkdtemp makes it 0700
        p.adjuntos.carpeta = plantilla;
      }
      const auto ruta = p.adjuntos.carpeta / ("zamri-claude-img-" + std::to_string(pid) + "-" + std::to_string(llamada) +
                                              "-" + std::to_string(i) + "-" + std::to_string(j) + "." +
                                              std::string(extension(im.media_type)));
      if (!escribir_nuevo(ruta, *datos)) continue;
      p.adjuntos.archivos.push_back(ruta);
      lineas += (lineas.empty() ? "- " : "\n- ") + ruta.string();
    }
  // The list names only files that were really written, and goes before the whole text, transcript
  // labels included.
  if (!p.adjuntos.archivos.empty())
    p.texto = "Imágenes adjuntas (abrilas con tu herramienta Read):\n" + lineas + "\n\n" + p.texto;
  return p;
}

Comando ClaudeCliClient::armar_cmd(const fabel_llm_core::ChatRequest& pedido, const Prompt& prompt,
                                   const std::vector<std::string>& formato) const {
  Comando c{.programa = programa, .argumentos = {"-p", prompt.texto}, .directorio = std::filesystem::temp_directory_path()};
  c.argumentos.insert(c.argumentos.end(), formato.begin(), formato.end());
  if (modelo) c.argumentos.insert(c.argumentos.end(), {"--model", *modelo});
  if (pedido.system && !base::solo_espacios(*pedido.system))
    c.argumentos.insert(c.argumentos.end(), {"--system-prompt", *pedido.system});
  c.argumentos.push_back("--strict-mcp-config");
  // Goes last, because the tool names follow it as separate arguments up to the end of the
  // command.
  c.argumentos.push_back("--disallowedTools");
  for (std::string_view h : kHerramientas)
    if (!(prompt.con_imagenes && h == "Read")) c.argumentos.emplace_back(h);
  return c;
}

// Only text that is not JSON or a result marked as an error fails. Valid JSON of another kind,
// such as `[]`, gives an empty reply without usage, and an object without a string "result" gives
// empty text. The stop reason is fixed, not read.
ChatResult leer_resultado(std::string_view salida) {
  std::string error;
  auto doc = leer_json(salida, &error);
  if (!doc) return base::fallo(ChatError{ChatError::Backend, "salida de claude no es JSON: " + error});
  if (!doc->is_object()) return fabel_llm_core::ChatResponse{.stop_reason = "end_turn"};
  if (es_verdadero(*doc, "is_error"))
    return base::fallo(ChatError{ChatError::Backend, texto_de(*doc, "result").value_or("error de claude")});
  return fabel_llm_core::ChatResponse{texto_de(*doc, "result").value_or(""), "end_turn", uso_de(*doc)};
}

fabel_llm_core::Pendiente ClaudeCliClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  // Declared before `hijo` and so destroyed after it: on every way out, the child is killed or
  // reaped before its image files disappear.
  const Prompt prompt = preparar_prompt(pedido);
  const Comando cmd = armar_cmd(pedido, prompt, {"--output-format", "json"});
  const auto ex = co_await asio::this_coro::executor;
  auto hijo = Hijo::lanzar(cmd, ex);
  if (!hijo) co_return base::fallo(fallo_al_lanzar(programa, hijo.error()));
  Hijo& h = **hijo;

  // Only a starting value; each path below replaces it or returns.
  base::Resultado<Salidas, std::string> r = base::fallo(std::string());
  if (const auto limite = plazo(pedido.timeout_secs)) {
    asio::steady_timer reloj(ex, *limite);
    // The side that ends first wins and the other is cancelled; index 1 is the clock. Returning
    // then destroys `hijo`, which kills the process group.
    auto gana = co_await (recoger(h) || reloj.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (gana.index() == 1)
      co_return base::fallo(ChatError{ChatError::Network, "«" + programa + "» no contestó en los " +
                                                              std::to_string(*pedido.timeout_secs) +
                                                              " s que pidió quien llamó"});
    r = std::move(std::get<0>(gana));
  } else {
    r = co_await recoger(h);
  }
  if (!r) co_return base::fallo(ChatError{ChatError::Backend, "no pude ejecutar «" + programa + "»: " + r.error()});
  if (!salio_bien(r->estado)) {
    // Standard output serves as the reason only when standard error is blank. If both are, the
    // message ends after its colon.
    std::string detalle = recortado(r->errores);
    if (detalle.empty()) detalle = recortado(r->salida);
    co_return base::fallo(ChatError{ChatError::Backend, "claude salió con error: " + detalle});
  }
  co_return leer_resultado(r->salida);
}

fabel_llm_core::Pendiente ClaudeCliClient::stream(const fabel_llm_core::ChatRequest& pedido,
                                                  const fabel_llm_core::OnDelta& on_delta) const {
  const Prompt prompt = preparar_prompt(pedido);
  const Comando cmd =
      armar_cmd(pedido, prompt, {"--output-format", "stream-json", "--verbose", "--include-partial-messages"});
  const auto ex = co_await asio::this_coro::executor;
  auto hijo = Hijo::lanzar(cmd, ex);
  if (!hijo) co_return base::fallo(fallo_al_lanzar(programa, hijo.error()));
  Hijo& h = **hijo;

  Flujo f;
  bool vencido = false;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
  // variable that outlives the wait below.
  auto con_plazo = [&]() -> asio::awaitable<void> {
    const auto limite = plazo(pedido.timeout_secs);
    if (!limite) co_return co_await leer_lineas(h, f, on_delta);
    asio::steady_timer reloj(ex, *limite);
    auto gana = co_await (leer_lineas(h, f, on_delta) || reloj.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (gana.index() == 1) {
      vencido = true;
      // Killing has to happen here, not on return: `drenar` on the other side of `&&` ends only
      // when the error pipe does, so the expired call would otherwise go on waiting for the child.
      h.matar();
    }
  };
  const std::string errores = co_await (con_plazo() && drenar(h));
  // Has to return before `esperar`: `matar` has already reaped the child, and a second waitpid
  // would find none.
  if (vencido)
    co_return base::fallo(ChatError{ChatError::Network, "«" + programa + "» no terminó en los " +
                                                            std::to_string(*pedido.timeout_secs) +
                                                            " s que pidió quien llamó (alcanzó a emitir " +
                                                            std::to_string(caracteres(f.acumulado)) + " caracteres)"});
  auto estado = co_await h.esperar();
  if (!estado) co_return base::fallo(ChatError{ChatError::Backend, "claude no terminó bien: " + estado.error().message()});
  // A final text outweighs a bad exit: pieces "ho", "l", "a", then the result "hola" and exit 2
  // still succeed. Without a final text only a clean exit does, and the joined pieces become the
  // reply.
  if (!f.error && (salio_bien(*estado) || f.final_))
    co_return fabel_llm_core::ChatResponse{f.final_.value_or(f.acumulado), "end_turn", f.uso};
  if (f.error) co_return base::fallo(ChatError{ChatError::Backend, *f.error});
  // Text that is not valid UTF-8 is left out whole here, so the message then carries no detail.
  const std::string err = base::utf8_valido(errores) ? errores : std::string();
  co_return base::fallo(ChatError{ChatError::Backend, "claude salió con error: " + std::string(base::recortar_espacios(err))});
}

}  // namespace fabel_llm_claude_cli
