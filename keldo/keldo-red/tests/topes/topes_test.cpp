/*
 * Checks the per-address limits (connection slots, token buckets, strikes, bans and the ban list
 * file) against a clock that moves only when a test advances it. The fixture gives each test a new
 * `Topes` on its own clock, so refills and expiries can be tested to the exact second without
 * sleeping. One test shares a single `Topes` among eight threads while the clock stands still,
 * which is what makes its totals exact. The last test covers the text form and the order of
 * addresses, on which the ban list file depends.
 */
#include "keldo_red/topes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "carpeta_temporal.hpp"

namespace keldo_red::topes {
namespace {

using namespace std::chrono_literals;

// Both clocks derive from one counter, so time measured for bans and the Unix seconds written to
// the list advance in step.
class RelojFalso final : public Reloj {
 public:
  std::chrono::steady_clock::time_point monotono() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  std::chrono::system_clock::time_point pared() const override {
    // The cast is needed because the system clock's own unit may be coarser than nanoseconds.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns_.load()));
  }
  void avanzar(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // Starts at 1000 s, so the wall clock first reads 1800000000 + 1000 = 1800001000. It is atomic
  // because the threaded test reads it from eight threads.
  std::atomic<int64_t> ns_{1'000'000'000'000};
};

// Reports bad text as a test failure and goes on with a default address, since a fatal assertion
// cannot be used in a function that returns a value.
Ip ip(std::string_view texto) {
  auto r = Ip::leer(texto);
  EXPECT_TRUE(r) << texto;
  return r.value_or(Ip{});
}

class TopesTest : public ::testing::Test {
 protected:
  // Must stay declared before `topes_`, whose initializer uses it.
  std::shared_ptr<RelojFalso> reloj_ = std::make_shared<RelojFalso>();
  std::shared_ptr<Topes> topes_ = Topes::nuevo(reloj_);
  const Ip a_ = ip("192.0.2.1");
  const Ip b_ = ip("2001:db8::1");
  static constexpr uint64_t kAhora = 1'800'001'000;  // the fake wall clock, in Unix seconds
};

TEST_F(TopesTest, ConnectionsPerAddress) {
  {
    // The slot lives as long as the returned guard; a guard that is not kept, as in the checks
    // below, gives its slot back at the end of its statement.
    auto primera = Topes::conectar(topes_, a_, 1);
    ASSERT_TRUE(primera);
    EXPECT_FALSE(Topes::conectar(topes_, a_, 1)) << "a second one at max 1";
    EXPECT_TRUE(Topes::conectar(topes_, b_, 1)) << "other addresses are apart";
    // The emptied `primera` is also destroyed at the end of the block, and must not give the slot
    // back a second time.
    auto movida = std::move(*primera);  // moving the guard keeps the one slot
    EXPECT_FALSE(Topes::conectar(topes_, a_, 1));
  }
  EXPECT_TRUE(Topes::conectar(topes_, a_, 1)) << "the slot came back";

  // Keeps every guard alive, so that a thousand connections are open at once.
  std::vector<Conexion> muchas;
  for (int i = 0; i < 1000; ++i) {
    auto c = Topes::conectar(topes_, a_, 0);
    ASSERT_TRUE(c) << "max 0 admits everything";
    muchas.push_back(std::move(*c));
  }
}

TEST_F(TopesTest, TokenBucket) {
  // Rate 0 means no limit and takes no token: the next two requests still find the full burst of 2
  // × 1.
  EXPECT_TRUE(topes_->pedido(a_, 0));
  EXPECT_TRUE(topes_->pedido(a_, 1));
  EXPECT_TRUE(topes_->pedido(a_, 1));
  EXPECT_FALSE(topes_->pedido(a_, 1)) << "burst of twice the rate";
  reloj_->avanzar(500ms);
  EXPECT_FALSE(topes_->pedido(a_, 1)) << "half a token";
  reloj_->avanzar(500ms);
  // The refusal at 500 ms left the half token in place, so the second half completes it here.
  EXPECT_TRUE(topes_->pedido(a_, 1)) << "refusals cost nothing: one whole token after 1 s";
  EXPECT_FALSE(topes_->pedido(a_, 1));

  // A lower rate after a reload caps the tokens saved under the higher one.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(topes_->pedido(b_, 10));
  reloj_->avanzar(10s);
  int pasan = 0;
  while (topes_->pedido(b_, 2)) ++pasan;
  // The bucket was emptied at rate 10, and 10 s would refill 20 tokens even at rate 2, but the cap
  // of 2 × 2 leaves 4.
  EXPECT_EQ(pasan, 4);
}

TEST_F(TopesTest, StrikesBanAndBansExpire) {
  const auto dura = duracion_de_castigo(600);
  EXPECT_FALSE(topes_->choque(a_, 3, dura));
  EXPECT_FALSE(topes_->choque(a_, 3, dura));
  EXPECT_FALSE(topes_->castigada(a_));
  EXPECT_TRUE(topes_->choque(a_, 3, dura)) << "the third strike bans";
  EXPECT_TRUE(topes_->castigada(a_));
  // Only the strike that starts a ban returns true, so callers can act on it exactly once per ban.
  EXPECT_FALSE(topes_->choque(a_, 3, dura)) << "no strikes during a ban";
  reloj_->avanzar(599s);
  EXPECT_TRUE(topes_->castigada(a_));
  reloj_->avanzar(1s);
  EXPECT_FALSE(topes_->castigada(a_)) << "free at the exact end";
  EXPECT_TRUE(topes_->lista().empty());
  // The strikes made during the ban were not kept: a fresh window starts.
  EXPECT_FALSE(topes_->choque(a_, 3, dura));
  EXPECT_FALSE(topes_->choque(a_, 3, dura));
  EXPECT_TRUE(topes_->choque(a_, 3, dura));
}

TEST_F(TopesTest, StrikeWindowIsSixtySeconds) {
  EXPECT_FALSE(topes_->choque(a_, 3, 10s));
  EXPECT_FALSE(topes_->choque(a_, 3, 10s));
  reloj_->avanzar(61s);
  EXPECT_FALSE(topes_->choque(a_, 3, 10s)) << "the window started again";
  EXPECT_FALSE(topes_->choque(a_, 3, 10s));
  // The window restarted at 61 s with two strikes so far; this puts the third exactly 60 s after
  // its start, still inside, so it bans.
  reloj_->avanzar(60s);
  EXPECT_TRUE(topes_->choque(a_, 3, 10s)) << "exactly 60 s is still the same window";

  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(topes_->choque(b_, 0, 10s)) << "ban_after 0 never bans";
  EXPECT_FALSE(topes_->castigada(b_));
}

// Old strike windows are swept only while the table is over 100000 addresses; a swept address
// starts counting again.
TEST(Topes, StrikeSweepOnlyAboveTheThreshold) {
  // `otras` counts the addresses besides the tested one, and `castigada` tells whether that one's
  // third strike should ban.
  struct Caso {
    int otras;
    bool castigada;
  };
  // With the tested address the table holds 100000 entries, not over the threshold, or 100001,
  // which is over it.
  for (const Caso c : {Caso{99999, true}, Caso{100000, false}}) {
    auto reloj = std::make_shared<RelojFalso>();
    auto topes = Topes::nuevo(reloj);
    const Ip x = ip("192.0.2.200");
    EXPECT_FALSE(topes->choque(x, 3, 10s));
    EXPECT_FALSE(topes->choque(x, 3, 10s));
    Ip otra = ip("2001:db8::");
    for (int i = 0; i < c.otras; ++i) {
      // Spreads the counter over three bytes, so that each round strikes a different address.
      otra.octetos[12] = static_cast<uint8_t>(i >> 16);
      otra.octetos[13] = static_cast<uint8_t>(i >> 8);
      otra.octetos[14] = static_cast<uint8_t>(i);
      ASSERT_FALSE(topes->choque(otra, 3, 10s));
    }
    // At exactly 60 s the third strike would still count, as the first case shows. The second case
    // gives false only because the sweep already drops windows of this age.
    reloj->avanzar(60s);  // a whole window old, but not past it
    EXPECT_EQ(topes->choque(x, 3, 10s), c.castigada) << c.otras;
  }
}

TEST_F(TopesTest, BanLengthBounds) {
  EXPECT_EQ(duracion_de_castigo(0), 0s);
  EXPECT_EQ(duracion_de_castigo(600), 600s);
  // The cap keeps the end of a ban representable: a signed 64-bit count of nanoseconds spans about
  // 292 years.
  EXPECT_EQ(duracion_de_castigo(UINT64_MAX), std::chrono::years(100));

  EXPECT_TRUE(topes_->choque(a_, 1, duracion_de_castigo(0)));
  EXPECT_EQ(topes_->lista(), (std::vector<Castigo>{{a_, kAhora + 1}})) << "ban_secs 0 bans for 1 s";
  reloj_->avanzar(1s);
  EXPECT_FALSE(topes_->castigada(a_));

  EXPECT_TRUE(topes_->choque(b_, 1, duracion_de_castigo(UINT64_MAX)));
  EXPECT_TRUE(topes_->castigada(b_));
}

TEST_F(TopesTest, BanListFile) {
  CarpetaTemporal tmp;
  const auto ruta = tmp.ruta() / "bans";
  // These bans all end at 1800001000 + 100 = 1800001100. The later one starts at 1800001010 and
  // ends 5 s after, at 1800001015.
  for (const char* t : {"2001:db8::2", "10.0.0.2", "2001:db8::1", "9.255.255.255", "::ffff:1.2.3.4", "10.0.0.10"})
    ASSERT_TRUE(topes_->choque(ip(t), 1, 100s));
  reloj_->avanzar(10s);
  ASSERT_TRUE(topes_->choque(ip("0:0:1::"), 1, 5s));
  ASSERT_TRUE(topes_->escribir_lista(ruta).ok());
  EXPECT_EQ(leer_todo(ruta),
            "9.255.255.255 1800001100\n"
            "10.0.0.2 1800001100\n"
            "10.0.0.10 1800001100\n"
            "::ffff:1.2.3.4 1800001100\n"
            "0:0:1:: 1800001015\n"
            "2001:db8::1 1800001100\n"
            "2001:db8::2 1800001100\n");

  // After every ban expired, a new one replaces the whole file, leaving nothing else behind.
  reloj_->avanzar(200s);
  // The clock now stands 210 s past its start, so this ban ends at 1800001210 + 100 = 1800001310.
  ASSERT_TRUE(topes_->choque(a_, 1, 100s));
  ASSERT_TRUE(topes_->escribir_lista(ruta).ok());
  EXPECT_EQ(leer_todo(ruta), "192.0.2.1 1800001310\n");
  std::vector<std::string> nombres;
  for (const auto& e : std::filesystem::directory_iterator(tmp.ruta())) nombres.push_back(e.path().filename());
  EXPECT_EQ(nombres, std::vector<std::string>{"bans"});

  reloj_->avanzar(100s);
  ASSERT_TRUE(topes_->escribir_lista(ruta).ok());
  EXPECT_EQ(leer_todo(ruta), "") << "no bans give an empty file";
}

TEST_F(TopesTest, BanListWriteFailureKeepsTheBan) {
  CarpetaTemporal tmp;
  ASSERT_TRUE(topes_->choque(a_, 1, 100s));
  // The parent directory is missing and is not created; the ban held in memory does not depend on
  // the file.
  EXPECT_FALSE(topes_->escribir_lista(tmp.ruta() / "missing" / "bans").ok());
  EXPECT_TRUE(topes_->castigada(a_));
}

TEST_F(TopesTest, CountsExactlyUnderEightThreads) {
  CarpetaTemporal tmp;
  std::atomic<int> admitidas{0}, pasan{0}, castigos{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 8; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 2000; ++i) {
        const Ip propia = ip("198.51.100." + std::to_string(h));
        const Ip comun = ip("203.0.113.7");
        // The guard is scoped to this block, so a slot is held only while the private address
        // makes its request.
        if (auto c = Topes::conectar(topes_, comun, 4)) {
          ++admitidas;
          topes_->pedido(propia, 1000000);
        }
        if (topes_->pedido(comun, 100)) ++pasan;
        // The 500th strike bans; with the clock still the ban never ends, so the thread's other
        // 1500 strikes return false.
        if (topes_->choque(propia, 500, 60s)) {
          ++castigos;
          EXPECT_TRUE(topes_->escribir_lista(tmp.ruta() / "bans").ok());
        }
        // The result is dropped: this and the listing below only add readers that compete with the
        // writers.
        topes_->castigada(comun);
        if (i % 100 == 0) topes_->lista();
      }
    });
  }
  for (auto& t : hilos) t.join();
  // 16000 requests share one bucket of 2 × 100 tokens, and none is refilled because no time
  // passes.
  EXPECT_EQ(pasan.load(), 200) << "the shared bucket's burst, no more, no fewer";
  EXPECT_EQ(castigos.load(), 8) << "each thread's address banned exactly once";
  EXPECT_EQ(topes_->lista().size(), 8u);
  EXPECT_GT(admitidas.load(), 0);
  // Every slot came back: the next four are admitted, the fifth refused.
  std::vector<Conexion> c;
  for (int i = 0; i < 4; ++i) c.push_back(std::move(*Topes::conectar(topes_, ip("203.0.113.7"), 4)));
  EXPECT_FALSE(Topes::conectar(topes_, ip("203.0.113.7"), 4));
  int lineas = 0;
  for (char ch : leer_todo(tmp.ruta() / "bans")) lineas += ch == '\n';
  // How many bans the last written file holds depends on how the threads interleave, so only its
  // bounds are fixed.
  EXPECT_GE(lineas, 1);
  EXPECT_LE(lineas, 8);
}

TEST(Ip, TextForms) {
  // Each text must come back unchanged. The longest run of zero groups is shortened, as in
  // 1:0:0:2::3, where the run of three wins over the run of two, and a single zero group stays
  // written as 0. Only mapped addresses end in dotted form.
  for (std::string_view t : {"192.0.2.1", "0.0.0.0", "::", "::1", "2001:db8::1", "2001:db8:0:1:1:1:1:1",
                             "2001:0:0:1::1", "::ffff:1.2.3.4", "fe80::", "::102:304", "::ffff:0:102:304",
                             "1::", "1:0:0:2::3", "1::2:0:0:3", "1:2:3:4:5:6:7:8", "1:0:2:3:4:5:6:7", "0:0:1::"}) {
    EXPECT_EQ(ip(t).texto(), t);
  }
  EXPECT_EQ(ip("2001:DB8:0:0:0:0:0:1").texto(), "2001:db8::1");
  EXPECT_FALSE(Ip::leer("192.0.2"));
  EXPECT_FALSE(Ip::leer("[::1]"));
  // The highest IPv4 address sorts before the lowest IPv6 one.
  EXPECT_LT(ip("255.255.255.255"), ip("::"));
}

}  // namespace
}  // namespace keldo_red::topes
