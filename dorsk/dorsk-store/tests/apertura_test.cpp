// Opening after crashes and damage: what survives, what is cut, and the six counters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "ayuda.hpp"

namespace dorsk_store::paquetes {
namespace {

using base::prueba::CarpetaTemporal;
using namespace prueba;

// Tests fill this by position, so {1, 3, 30, 0, 0, 0} means one pack, three rows and 30 bytes cut;
// reordering the fields would silently change what they check.
struct Cuentas {
  std::uint64_t abiertos, filas, cortados, rehechos, saltos, releidos;
};

void esperar(const Informe& i, Cuentas c) {
  EXPECT_EQ(i.paquetes_abiertos, c.abiertos);
  EXPECT_EQ(i.filas, c.filas);
  EXPECT_EQ(i.cortados, c.cortados);
  EXPECT_EQ(i.rehechos, c.rehechos);
  EXPECT_EQ(i.saltos, c.saltos);
  EXPECT_EQ(i.releidos, c.releidos);
}

// A store with records 0..n-1 (incompressible, 100 bytes each), flushed or not.
void llenar(const std::filesystem::path& dir, int n, bool bajar = true, Opciones o = {}) {
  auto p = abrir(dir, std::move(o));
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(p->escribir(clave(i), ruido(100, i)).ok());
  }
  if (bajar) {
    ASSERT_TRUE(p->bajar_a_disco().ok());
  }
}

// Compares every record with the bytes that llenar wrote for the same index, so a row pointing at
// the wrong place fails too.
void todos_se_leen(Paquetes& p, int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(leer(p, clave(i)), ruido(100, i)) << i;
  }
}

constexpr std::uint64_t kRegistro = 144;  // 44 + 100

TEST(Apertura, ANewDirectoryBecomesAnEmptyStore) {
  CarpetaTemporal t;
  auto p = abrir(t / "a/b");
  esperar(p->informe(), {1, 0, 0, 0, 0, 0});
  EXPECT_EQ(std::filesystem::file_size(t / "a/b/00000000.pack"), 0u);
  // The first opening creates only the pack; the journal appears on the second opening below.
  EXPECT_FALSE(std::filesystem::exists(t / "a/b/00000000.diario"));
  p.reset();
  // An existing empty pack without a journal gets an empty one.
  p = abrir(t / "a/b");
  EXPECT_EQ(std::filesystem::file_size(t / "a/b/00000000.diario"), 0u);
}

TEST(Apertura, ATornTailIsCutAndACleanJournalKept) {
  CarpetaTemporal t;
  llenar(t.ruta(), 3);
  const std::string pack = base::prueba::leer_todo(t / "00000000.pack");
  const auto antes = std::filesystem::last_write_time(t / "00000000.diario");
  // Appends the first 30 bytes of a real record, fewer than its 44 bytes of overhead, as a write
  // cut short would leave.
  base::prueba::escribir(t / "00000000.pack", pack + pack.substr(0, 30));
  auto p = abrir(t.ruta());
  esperar(p->informe(), {1, 3, 30, 0, 0, 0});
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.pack"), 3 * kRegistro);
  // An unchanged modification time shows that the journal was kept and not rewritten with equal
  // contents.
  EXPECT_EQ(std::filesystem::last_write_time(t / "00000000.diario"), antes);
  todos_se_leen(*p, 3);
  // Writing goes on where the valid data ends.
  ASSERT_TRUE(p->escribir(clave(3), ruido(100, 3)).ok());
  todos_se_leen(*p, 4);
}

TEST(Apertura, GarbageBetweenRecordsIsSteppedOver) {
  CarpetaTemporal t;
  llenar(t.ruta(), 2);
  const std::string pack = base::prueba::leer_todo(t / "00000000.pack");
  // Puts 100 bytes that are no record between two good ones. The second must still be found, so
  // this counts as one skip and not as a cut tail.
  base::prueba::escribir(t / "00000000.pack", pack.substr(0, kRegistro) + std::string(100, 'g') + pack.substr(kRegistro));
  // Without the journal, opening has to scan the pack from its start: 144 + 100 + 144 = 388 bytes
  // reread.
  std::filesystem::remove(t / "00000000.diario");
  auto p = abrir(t.ruta());
  esperar(p->informe(), {1, 2, 0, 0, 1, 2 * kRegistro + 100});
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 2 * 48u);
  todos_se_leen(*p, 2);
}

TEST(Apertura, APartialJournalEntryIsDropped) {
  CarpetaTemporal t;
  llenar(t.ruta(), 3);
  const std::string diario = base::prueba::leer_todo(t / "00000000.diario");
  // A journal row takes 48 bytes, so these 30 are an incomplete fourth row. The pack is intact,
  // hence no bytes cut or reread.
  base::prueba::escribir(t / "00000000.diario", diario + diario.substr(0, 30));
  auto p = abrir(t.ruta());
  esperar(p->informe(), {1, 3, 0, 0, 0, 0});
  EXPECT_EQ(base::prueba::leer_todo(t / "00000000.diario"), diario);
  todos_se_leen(*p, 3);
}

TEST(Apertura, RecordsWrittenAfterTheLastFlushAreFoundByTheScan) {
  CarpetaTemporal t;
  {
    auto p = abrir(t.ruta());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p->escribir(clave(i), ruido(100, i)).ok());
    ASSERT_TRUE(p->bajar_a_disco().ok());
    // These three reach the pack without a flush after them, so the journal covers five records.
    // The next opening rereads only the 3 * 144 = 432 bytes past them and brings the journal to
    // eight rows.
    for (int i = 5; i < 8; ++i) ASSERT_TRUE(p->escribir(clave(i), ruido(100, i)).ok());
  }
  auto p = abrir(t.ruta());
  esperar(p->informe(), {1, 8, 0, 0, 0, 3 * kRegistro});
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 8 * 48u);
  todos_se_leen(*p, 8);
}

TEST(Apertura, MissingOrCorruptSealedIndexesAreRebuilt) {
  CarpetaTemporal t;
  // Seven records make 7 * 144 = 1008 bytes, the first total past the limit of 1000, so 30 records
  // fill four packs and leave two records in a fifth.
  llenar(t.ruta(), 30, true, {.tope_paquete = 1000});
  ASSERT_TRUE(std::filesystem::exists(t / "00000001.idx"));
  std::filesystem::remove(t / "00000000.idx");
  std::string idx = base::prueba::leer_todo(t / "00000001.idx");
  idx[20] ^= 1;  // a key byte: the CRC no longer matches
  base::prueba::escribir(t / "00000001.idx", idx);
  auto p = abrir(t.ruta(), {.tope_paquete = 1000});
  EXPECT_EQ(p->informe().rehechos, 2u);
  // Only the two packs with a bad index are reread, seven records each: 2016 bytes.
  EXPECT_EQ(p->informe().releidos, 2 * 7 * kRegistro);
  EXPECT_EQ(p->informe().filas, 30u);
  todos_se_leen(*p, 30);
}

TEST(Apertura, ManyJournalRowsGetACheckpoint) {
  CarpetaTemporal t;
  llenar(t.ruta(), 40000, false);
  auto p = abrir(t.ruta());
  EXPECT_EQ(p->informe().filas, 40000u);
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 0u);
  // The checkpoint takes 44 bytes a row plus 12 fixed ones, 1,760,012 bytes here, and the journal
  // it replaces is emptied.
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.parcial"), 40000u * 44 + 12);
  p.reset();
  p = abrir(t.ruta());
  // Zero bytes reread shows that this opening took all its rows from the checkpoint.
  esperar(p->informe(), {1, 40000, 0, 0, 0, 0});
  todos_se_leen(*p, 40000);
}

TEST(Apertura, ALostCheckpointIsRecoveredFromThePack) {
  CarpetaTemporal t;
  llenar(t.ruta(), 32770);  // checkpoint at 32768 rows, then an empty journal
  {
    auto p = abrir(t.ruta());
    for (int i = 32770; i < 32780; ++i) ASSERT_TRUE(p->escribir(clave(i), ruido(100, i)).ok());
    ASSERT_TRUE(p->bajar_a_disco().ok());
  }
  // Confirms that the journal describes just the ten newest records, so removing the checkpoint
  // leaves the other 32770 known only to the pack.
  ASSERT_EQ(std::filesystem::file_size(t / "00000000.diario"), 10 * 48u);
  std::filesystem::remove(t / "00000000.parcial");
  auto p = abrir(t.ruta());
  EXPECT_EQ(p->len(), 32780u);
  todos_se_leen(*p, 32780);
}

// Runs dorsk-dev escribir, kills it with SIGKILL at a random moment and returns the last count
// it reported flushed.
std::uint64_t escribir_y_matar(const std::filesystem::path& dir, std::uint64_t desde, std::mt19937& azar) {
  int tubo[2];
  if (::pipe(tubo) != 0) return desde;
  const std::string bin = std::string(TEST_BIN_DIR) + "/dorsk-dev";
  // The argument strings are built before the fork, so the child only redirects its output and
  // calls exec.
  const std::string d = dir.string(), a = std::to_string(desde), b = std::to_string(desde + 100000);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], STDOUT_FILENO);
    ::close(tubo[0]);
    ::execl(bin.c_str(), bin.c_str(), "paquetes", "escribir", d.c_str(), "--desde", a.c_str(), "--hasta", b.c_str(),
            "--flush-cada", "37", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tubo[1]);
  std::uint64_t ultimo = desde;
  std::string pendiente;
  // Wait for a few flushes (so every round makes progress, however slow the build), then kill at
  // a random moment after.
  const std::size_t lineas = 1 + azar() % 3;
  const auto tope = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto contar = [&] { return std::size_t(std::count(pendiente.begin(), pendiente.end(), '\n')); };
  std::optional<std::chrono::steady_clock::time_point> limite;
  // Until enough lines have arrived the ten-second cap applies; after that, a random deadline less
  // than 30 ms away.
  while (std::chrono::steady_clock::now() < (limite ? *limite : tope)) {
    if (!limite && contar() >= lineas) limite = std::chrono::steady_clock::now() + std::chrono::microseconds(azar() % 30000);
    pollfd pf{tubo[0], POLLIN, 0};
    // The 1 ms timeout lets the loop check its deadline again even when the child prints nothing.
    if (::poll(&pf, 1, 1) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    pendiente.append(buf, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  char buf[4096];
  // Lines written before the kill may still be in the pipe. The parent closed its own write end,
  // so this ends at end of file instead of blocking.
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) pendiente.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  for (std::size_t i = 0; (i = pendiente.find("flushed ", i)) != std::string::npos; ++i) {
    const std::size_t fin = pendiente.find('\n', i);
    // A last line without its newline was cut by the kill, and its number may lack digits, so it
    // is ignored.
    if (fin == std::string::npos) break;
    // Skips the eight characters of "flushed ", so "flushed 74" yields 74. Later lines overwrite
    // earlier ones, and with no complete line the result stays `desde`.
    ultimo = std::stoull(pendiente.substr(i + 8, fin - i - 8));
  }
  return ultimo;
}

TEST(Apertura, SurvivesSigkillAtRandomPoints) {
  CarpetaTemporal t;
  // The fixed seed repeats the same random draws, though where each kill lands still depends on
  // timing.
  std::mt19937 azar(20261214);
  std::uint64_t durable = 0;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int ronda = 0; ronda < 25 && std::chrono::steady_clock::now() < fin; ++ronda) {
    // Each round goes on in the same directory from the last reported count, so damage from one
    // kill is carried into the next opening.
    durable = escribir_y_matar(t.ruta(), durable, azar);
    // Checks only up to the count reported as flushed; records written after that may or may not
    // have survived.
    const auto v = base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/dorsk-dev paquetes verificar " +
                                          t.ruta().string() + " --hasta " + std::to_string(durable));
    ASSERT_EQ(v.codigo, 0) << "ronda " << ronda << ": " << v.salida;
    ASSERT_NE(v.salida.find("ok " + std::to_string(durable)), std::string::npos) << v.salida;
  }
  // Fails if no round ever reported a flush, when the checks above would have had no records to
  // verify.
  EXPECT_GT(durable, 0u);
}

}  // namespace
}  // namespace dorsk_store::paquetes
