// The daemon client against the stand-in daemon (a Python program speaking the real frames),
// started per case and ended by its PID.
#include "lokia_verbo_daemon/cliente.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/binario.hpp"
#include "base/prueba.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lokia_verbo_daemon;
using client::DaemonClient;
using client::Reloj;

const fs::path kFalso = fs::path(FIXTURES_DIR) / "verbo_falso.py";

class Falso {
 public:
  // `uid`: the user the daemon runs as (root only), to play a stranger on the shared path.
  Falso(const fs::path& socket, const std::string& modo, const fs::path& registro, uid_t uid = ::geteuid()) {
    // The child's standard output becomes this pipe, which is how the parent learns that the
    // daemon has started.
    int tubo[2];
    EXPECT_EQ(::pipe(tubo), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(tubo[1], STDOUT_FILENO);
      // The group changes first: once the user is no longer root, setgid would be refused. The
      // exit codes 126 and 127 set this failure apart from a failed exec.
      if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      ::execl("/usr/bin/python3", "python3", kFalso.c_str(), socket.c_str(), "--modo", modo.c_str(), "--registro",
              registro.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(tubo[1]);
    char b[6] = {};
    // Blocks until the daemon prints its five bytes. The parent has closed its own write end, so a
    // child that dies early gives end of file and a failed check, not a hang.
    EXPECT_EQ(::read(tubo[0], b, 5), 5) << "the stand-in daemon did not start";
    ::close(tubo[0]);
  }
  // Waiting after the kill makes sure the process is gone before the next daemon starts, which
  // matters where a test uses the same socket path again.
  ~Falso() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The client takes a point in time, not a duration, so this has to be computed anew for each call.
Reloj::time_point en(int segundos) { return Reloj::now() + std::chrono::seconds(segundos); }

std::string texto_de(const lokia_verbo_core::EmbedError& e) { return lokia_verbo_core::mostrar(e); }

TEST(Wire, BytesOfRequestsAndReplies) {
  // Tag 2, length 2, then "h" and "i".
  EXPECT_EQ(wire::escribir({wire::Request::Tag::Embed, {"hi"}}), (base::Bytes{0x02, 0x02, 0x68, 0x69}));
  EXPECT_EQ(wire::escribir({wire::Request::Tag::Model, {}}), (base::Bytes{0x00}));
  EXPECT_EQ(wire::escribir({wire::Request::Tag::EmbedBatch, {}}), (base::Bytes{0x03, 0x00}));
  // Tag 0, a name of length 1 ("m"), dimension 3, and a last 0 for the absent digest.
  auto r = wire::leer(base::Bytes{0x00, 0x01, 0x6D, 0x03, 0x00});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<lokia_verbo_core::ModelId>(r->valor), (lokia_verbo_core::ModelId{"m", 3, std::nullopt}));
  // No bytes means no tag, and 5 is one past the last reply tag.
  EXPECT_FALSE(wire::leer(base::Bytes{}));
  EXPECT_FALSE(wire::leer(base::Bytes{0x05}));
}

TEST(Errores, DisplayTexts) {
  using lokia_verbo_core::EmbedError;
  std::array<uint8_t, 32> d{};
  // Only the first two of the 32 digest bytes appear in the text, as "1a2b".
  d[0] = 0x1a;
  d[1] = 0x2b;
  EXPECT_EQ(lokia_verbo_core::mostrar(lokia_verbo_core::ModelId{"mini", 384, d}), "mini(384d·b3:1a2b)");
  EXPECT_EQ(texto_de(EmbedError::modelos({"a", 2, std::nullopt}, {"b", 3, std::nullopt})),
            "modelos incompatibles: a(2d) vs b(3d)");
  EXPECT_EQ(texto_de(EmbedError::dimension(8, 7)), "dimensión inválida: esperaba 8, vino 7");
  EXPECT_EQ(texto_de(EmbedError::backend("x")), "backend de embeddings: x");
}

TEST(DaemonClient, ExchangesWithTheDaemon) {
  base::prueba::CarpetaTemporal t;
  Falso daemon(t / "v.sock", "bien", t / "registro");
  auto c = DaemonClient::connect((t / "v.sock").string(), en(10));
  ASSERT_TRUE(c) << texto_de(c.error());
  EXPECT_EQ(c->model_id(), (lokia_verbo_core::ModelId{"mini", 8, std::nullopt}));
  auto uno = c->embed("hola mundo");
  ASSERT_TRUE(uno);
  EXPECT_EQ(uno->values.size(), 8u);
  auto varios = c->embed_batch({"a", "b c", "a"});
  ASSERT_TRUE(varios);
  ASSERT_EQ(varios->size(), 3u);
  // Equal texts must give equal vectors, each at the position of its own text.
  EXPECT_EQ((*varios)[0], (*varios)[2]);
  EXPECT_TRUE(c->embed_batch({}));
  // One line for each request, its tag and its number of texts: the model, one text, three texts
  // (the repeated "a" is sent twice), and the empty batch, which is sent too.
  EXPECT_EQ(base::prueba::leer_todo(t / "registro"), "0 0\n2 1\n3 3\n3 0\n");
}

TEST(DaemonClient, FailuresAndTheirTexts) {
  struct Caso {
    std::string modo;
    std::string esperado;  // the display text, or its beginning when it ends in "…"
  };
  const std::string reintento = "backend de embeddings: el daemon verbo no respondió tras un reintento (¿caído?)";
  // Only "cierra" is transient and uses up both attempts; the others fail on the first, with their
  // own text.
  for (const Caso& c : std::vector<Caso>{
           {"cierra", reintento},
           {"grande", "backend de embeddings: lectura del daemon verbo: frame demasiado grande"},
           {"cero", "backend de embeddings: lectura del daemon verbo: …"},
           {"error", "backend de embeddings: sin memoria"},
           {"tag1", "backend de embeddings: respuesta del daemon verbo inesperada"},
       }) {
    base::prueba::CarpetaTemporal t;
    Falso daemon(t / "v.sock", c.modo, t / "registro");
    auto r = DaemonClient::connect((t / "v.sock").string(), en(10));
    ASSERT_FALSE(r) << c.modo;
    const std::string texto = texto_de(r.error());
    // "…" takes three bytes in UTF-8, hence the 3 cut off below.
    if (c.esperado.ends_with("…"))
      EXPECT_TRUE(texto.starts_with(c.esperado.substr(0, c.esperado.size() - 3))) << c.modo << ": " << texto;
    else
      EXPECT_EQ(texto, c.esperado) << c.modo;
  }
}

TEST(DaemonClient, RetriesOnceAfter100Ms) {
  base::prueba::CarpetaTemporal t;
  // Nobody listening: two attempts, 100 ms apart.
  const auto antes = Reloj::now();
  // The missing file fails at once with ENOENT, so the time measured below comes from the pause
  // between the attempts.
  auto nadie = DaemonClient::connect((t / "nadie.sock").string(), en(10));
  ASSERT_FALSE(nadie);
  EXPECT_EQ(texto_de(nadie.error()), "backend de embeddings: el daemon verbo no respondió tras un reintento (¿caído?)");
  EXPECT_GE(Reloj::now() - antes, std::chrono::milliseconds(100));
  // Closed at once, or halfway through the reply, the first time; answered the second.
  for (const char* modo : {"uno", "mitad"}) {
    // Passes only if the second attempt uses a new connection and keeps nothing of the half-read
    // reply.
    Falso daemon(t / "v.sock", modo, t / "registro");
    EXPECT_TRUE(DaemonClient::connect((t / "v.sock").string(), en(10))) << modo;
  }
}

// Checks nothing about the results: `leer` just has to return, with a value or an error, for
// whatever bytes come. The fixed seed makes a failing round repeatable.
TEST(Wire, RepliesSurviveRandomAndMutatedBytes) {
  base::binario::Escritor e;
  // A batch of two vectors, so that mutations also reach the loop over the elements and the count.
  e.variante(3);
  e.cuenta(2);
  lokia_verbo_core::EmbeddingVector v;
  v.model.name = "m";
  v.model.dimension = 2;
  v.values = {1, 2};
  for (int i = 0; i < 2; ++i) lokia_verbo_core::escribir(e, v);
  const base::Bytes valida = std::move(e).datos();
  std::mt19937 azar(5);
  for (int i = 0; i < 20000; ++i) {
    base::Bytes b = valida;
    if (i % 2) {
      // Odd rounds: 0 to 63 bytes of pure noise.
      b.resize(azar() % 64);
      for (auto& x : b) x = static_cast<uint8_t>(azar());
    } else {
      // Even rounds: one to three bytes overwritten, then a cut anywhere from nothing to the full
      // length. The cut comes last because picking a byte needs a buffer that is not empty.
      for (int m = 1 + static_cast<int>(azar() % 3); m > 0; --m) b[azar() % b.size()] = static_cast<uint8_t>(azar());
      b.resize(azar() % (b.size() + 1));
    }
    (void)wire::leer(b);
  }
}

TEST(DaemonClient, PermissionFailsAtOnceAndSilenceEndsAtTheLimit) {
  base::prueba::CarpetaTemporal t;
  Falso mudo(t / "mudo.sock", "mudo", t / "registro");
  // The daemon never answers, so the wait for the length prefix uses up the 300 ms. Running out of
  // time is not transient, so its own text arrives and not the one about the retry.
  auto r = DaemonClient::connect((t / "mudo.sock").string(), Reloj::now() + std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(texto_de(r.error()), "backend de embeddings: lectura del daemon verbo: no contestó a tiempo");
  if (::geteuid() != 0) {  // root passes every permission check
    Falso cerrado(t / "v.sock", "bien", t / "registro");
    // Connecting needs write permission on the socket file. The resulting EACCES is not transient,
    // so the message names the connection; only its beginning is compared, as the rest is the
    // system's error text.
    fs::permissions(t / "v.sock", fs::perms::none);
    auto p = DaemonClient::connect((t / "v.sock").string(), en(10));
    ASSERT_FALSE(p);
    EXPECT_TRUE(texto_de(p.error()).starts_with("backend de embeddings: conexión al daemon verbo: ")) << texto_de(p.error());
  }
}

TEST(DaemonClient, FrameSizeLimit) {
  base::prueba::CarpetaTemporal t;
  Falso daemon(t / "v.sock", "bien", t / "registro");
  auto c = DaemonClient::connect((t / "v.sock").string(), en(10));
  ASSERT_TRUE(c);
  // Tag, a 4-byte varint length, then the text: exactly the limit, then one byte more.
  const std::string justo(8388608 - 1 - 4, 'a');
  EXPECT_TRUE(c->embed(justo)) << "a request of exactly the limit is sent";
  auto mas = c->embed(justo + "a");
  ASSERT_FALSE(mas);
  EXPECT_EQ(texto_de(mas.error()), "backend de embeddings: envío al daemon verbo: frame demasiado grande");
  // The model request made by `connect` and the text that fitted.
  EXPECT_EQ(base::prueba::leer_todo(t / "registro"), "0 0\n2 1\n") << "the refused request was not written";
}

// On the shared /tmp fallback the daemon must be us or root: a stranger who bound the name first
// would read every text and choose every vector.
TEST(DaemonClient, AStrangerOnTheSharedPathIsRefused) {
  if (::geteuid() != 0) return;  // only root can start a daemon as another user
  base::prueba::CarpetaTemporal t;
  fs::permissions(t.ruta(), fs::perms::all);  // the stranger writes its log here
  // The "/tmp/verbo-" beginning is what makes the client check the peer's user; the process id
  // keeps parallel runs apart.
  const std::string socket = "/tmp/verbo-prueba-" + std::to_string(::getpid()) + ".sock";
  {
    Falso extrano(socket, "bien", t / "registro", 65534);
    auto r = DaemonClient::connect(socket, en(10));
    ASSERT_FALSE(r);
    EXPECT_TRUE(texto_de(r.error()).starts_with("backend de embeddings: conexión al daemon verbo: ")) << texto_de(r.error());
    // The peer is checked before the first send, so not even the model request gets logged.
    EXPECT_EQ(base::prueba::leer_todo(t / "registro"), "") << "nothing was sent to the stranger";
  }
  {
    // The same path works once the daemon runs as the current user, so the refusal above was due
    // to the user alone.
    Falso propio(socket, "bien", t / "registro");
    EXPECT_TRUE(DaemonClient::connect(socket, en(10)));
  }
  // The socket lies outside the temporary folder, so it has to be removed by hand.
  fs::remove(socket);
}

}  // namespace
