// The throttle and the session table on a clock the test moves, and a session checked against
// the users file as it changes under it.
#include "pelmo_panel/sesiones.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::auth {
namespace {

using namespace std::chrono_literals;
using Instante = std::chrono::steady_clock::time_point;

struct RelojFalso {
  std::shared_ptr<Instante> ahora = std::make_shared<Instante>(Instante{} + 1000h);
  Reloj reloj() const {
    return [a = ahora] { return *a; };
  }
  void avanzar(std::chrono::steady_clock::duration d) const { *ahora += d; }
};

// `n` failed attempts of `nombre` from `ip`, each once the last penalty is over.
void fallar(Tope& t, const RelojFalso& r, std::string_view nombre, std::string_view ip, int n) {
  for (int i = 0; i < n; ++i) {
    if (i > 0) r.avanzar(256s);
    ASSERT_EQ(t.tomar(nombre, ip).espera, 0u) << i;
  }
}

TEST(Tope, PenaltiesGrowFromTheThirdFailureAndStopAt256s) {
  struct Caso {
    int fallos;
    std::chrono::milliseconds pasado;
    std::uint64_t espera;
  };
  for (const Caso& c : std::initializer_list<Caso>{{2, 0ms, 0},
                                                   {3, 0ms, 1},
                                                   {3, 1ms, 1},
                                                   {3, 999ms, 1},
                                                   {3, 1000ms, 0},
                                                   {4, 0ms, 2},
                                                   {4, 999ms, 2},
                                                   {4, 1001ms, 1},
                                                   {10, 0ms, 128},
                                                   {11, 0ms, 256},
                                                   {20, 0ms, 256},
                                                   {20, 256000ms, 0}}) {
    // The name from the same address, and the address under any name, refuse alike.
    for (const std::string_view nombre : {"ana", "otro"}) {
      RelojFalso r;
      Tope t(r.reloj());
      fallar(t, r, "ana", "192.0.2.1", c.fallos);
      r.avanzar(c.pasado);
      EXPECT_EQ(t.tomar(nombre, "192.0.2.1"), (Tope::Turno{c.espera, {}})) << c.fallos << " " << c.pasado.count();
    }
  }
}

TEST(Tope, TheThrottleCases) {
  using Turno = Tope::Turno;
  struct Caso {
    std::string_view que;
    std::function<void(Tope&, const RelojFalso&)> antes;
    std::string nombre, ip;
    Turno turno;
  };
  const std::string largo(1 << 20, 'n');
  for (const Caso& c : std::vector<Caso>{
           {"a name typed with a capital is another name",
            [](Tope& t, const RelojFalso& r) { fallar(t, r, "ana", "X", 3); }, "Ana", "Y", {0, 0ms}},
           {"a long name counts whole, not by a prefix",
            [&](Tope& t, const RelojFalso& r) { fallar(t, r, largo + "a", "X", 3); }, largo + "b", "Y", {0, 0ms}},
           {"a long name is throttled as a short one",
            [&](Tope& t, const RelojFalso& r) { fallar(t, r, largo, "X", 3); }, largo, "X", {1, 0ms}},
           // Failures from other addresses: a fresh address only waits a little, then is checked.
           {"20 failures from X keep X out",
            [](Tope& t, const RelojFalso& r) { fallar(t, r, "ana", "X", 20); }, "ana", "X", {256, 0ms}},
           {"20 failures from X delay ana from Y at most 2 s",
            [](Tope& t, const RelojFalso& r) { fallar(t, r, "ana", "X", 20); }, "ana", "Y", {0, 2000ms}},
           {"one failure from each of 3 addresses delays ana by 1 s",
            [](Tope& t, const RelojFalso&) {
              for (const char* ip : {"A", "B", "C"}) ASSERT_EQ(t.tomar("ana", ip), (Turno{0, 0ms}));
            },
            "ana", "D", {0, 1000ms}},
           {"guesses spread over 50 addresses: each one delayed",
            [](Tope& t, const RelojFalso& r) {
              for (int i = 0; i < 50; ++i) {
                const auto turno = t.tomar("ana", "ip" + std::to_string(i));
                ASSERT_EQ(turno.espera, 0u);
                if (i >= 5) {
                  ASSERT_EQ(turno.demora, 2000ms) << i;
                }
                r.avanzar(500ms);
              }
            },
            "ana", "otra", {0, 2000ms}},
           {"a failure under one name and two under another make the address count 3",
            [](Tope& t, const RelojFalso& r) {
              fallar(t, r, "a", "X", 1);
              fallar(t, r, "b", "X", 2);
            },
            "c", "X", {1, 0ms}},
           {"a success of a from X clears X, not b's count",
            [](Tope& t, const RelojFalso& r) {
              fallar(t, r, "b", "X", 2);
              fallar(t, r, "b", "Z", 1);
              t.exito("a", "X");
            },
            "b", "Z", {0, 1000ms}},
           {"a success clears the name from anywhere",
            [](Tope& t, const RelojFalso& r) {
              fallar(t, r, "ana", "X", 5);
              t.exito("ana", "Y");
            },
            "ana", "Z", {0, 0ms}},
       }) {
    RelojFalso r;
    Tope t(r.reloj());
    c.antes(t, r);
    EXPECT_EQ(t.tomar(c.nombre, c.ip), c.turno) << c.que;
  }
}

// The attempt is counted before its password is checked: of a burst, only as many pass as
// the penalties allow, never one per waiting request.
TEST(Tope, ABurstGetsOneCheckPerPenalty) {
  struct Caso {
    int fallos;
    std::chrono::milliseconds pasado;
    int pasan;
  };
  for (const Caso& c : std::initializer_list<Caso>{{0, 0ms, 3}, {3, 1000ms, 1}, {11, 256000ms, 1}, {3, 999ms, 0}}) {
    RelojFalso r;
    Tope t(r.reloj());
    fallar(t, r, "ana", "192.0.2.1", c.fallos);
    r.avanzar(c.pasado);
    std::atomic<int> pasan = 0;
    std::vector<std::thread> hilos;
    for (int i = 0; i < 24; ++i)
      hilos.emplace_back([&] {
        if (t.tomar("ana", "192.0.2.1").espera == 0) ++pasan;
      });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(pasan, c.pasan) << c.fallos;
  }
}

TEST(Tope, AFullTableLetsItsOldestKeyGoFirst) {
  RelojFalso r;
  Tope t(r.reloj(), 6);
  fallar(t, r, "viejo", "X", 3);  // viejo from X, X, viejo: each counts 3
  ASSERT_EQ(t.tomar("n1", "Y").espera, 0u);
  EXPECT_EQ(t.claves(), 6u);
  ASSERT_EQ(t.tomar("n2", "Y").espera, 0u);  // 2 new keys: the oldest go, viejo from X and X
  EXPECT_EQ(t.claves(), 6u);
  EXPECT_EQ(t.tomar("viejo", "X"), (Tope::Turno{0, 1000ms}));  // only viejo from anywhere is left
}

class Sesiones_ : public ::testing::Test {
 protected:
  RelojFalso r;
  std::uint64_t pared = 1'000'000;
  Sesiones s{7200s, 604800s, r.reloj(), [this] { return pared; }};
  const Usuario ana{"ana", Rol::Editor, "", std::nullopt};
};

TEST_F(Sesiones_, IdleAndAbsoluteLimits) {
  auto [token, sesion] = s.abrir(ana);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(sesion.csrf.size(), 64u);
  EXPECT_EQ(sesion.creada_ms, 1'000'000u);
  r.avanzar(7200s);  // exactly the limit still passes, and restarts the idle time
  ASSERT_TRUE(s.ver(token));
  r.avanzar(7200s + 1ms);
  EXPECT_FALSE(s.ver(token));
  EXPECT_EQ(s.cuantas_de("ana"), 0u);  // removed when seen

  auto [t2, s2] = s.abrir(ana);
  for (int hora = 0; hora < 24 * 7; ++hora) {
    r.avanzar(1h);
    ASSERT_TRUE(s.ver(t2)) << hora;
  }
  r.avanzar(1ms);
  EXPECT_FALSE(s.ver(t2));  // used every hour, still over at seven days
}

TEST_F(Sesiones_, TokensAreTheirOwnAndClosingWorksByTokenAndByUser) {
  auto [a, sa] = s.abrir(ana);
  auto [b, sb] = s.abrir(ana);
  EXPECT_NE(a, b);
  EXPECT_NE(sa.csrf, sb.csrf);
  for (const std::string& malo : {std::string(64, '0'), std::string("abc"), std::string()}) EXPECT_FALSE(s.ver(malo));
  EXPECT_EQ(s.cuantas_de("ana"), 2u);
  s.cerrar(a);
  EXPECT_FALSE(s.ver(a));
  EXPECT_TRUE(s.ver(b));
  r.avanzar(8000s);  // expired unseen: still counted until closed
  EXPECT_EQ(s.cuantas_de("ana"), 1u);
  s.cerrar_de("ana");
  EXPECT_EQ(s.cuantas_de("ana"), 0u);
}

TEST(Iguales, ComparesWholeTexts) {
  EXPECT_TRUE(iguales("abc", "abc"));
  EXPECT_FALSE(iguales("abc", "abd"));
  EXPECT_FALSE(iguales("abc", "ab"));
  EXPECT_TRUE(iguales("", ""));
  EXPECT_EQ(h("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// The users file under an open session: a role edited, a revocation, the file gone and back.
TEST(SesionVigente, FollowsTheUsersFile) {
  base::prueba::CarpetaTemporal tmp;
  const auto archivo = tmp.ruta() / "users.toml";
  auto escribir = [&](std::string_view rol, std::optional<std::uint64_t> revocado) {
    Usuarios us;
    us.user.push_back(Usuario{"ana", *rol_de(rol), "$argon2id$x", revocado});
    ASSERT_TRUE(us.escribir(archivo));
    // A later modification time for each version, whatever the file system's granularity.
    static auto cuando = std::filesystem::file_time_type::clock::now();
    cuando += 2s;
    std::filesystem::last_write_time(archivo, cuando);
  };
  escribir("editor", std::nullopt);
  auto panel = Panel::nuevo(Config::nueva(tmp.ruta() / "site", archivo, "site"));
  const auto [token, sesion] = panel->sesiones.abrir(Usuario{"ana", Rol::Editor, "", std::nullopt});
  auto vigente = [&]() { return panel->sesion_vigente(token, *panel->sesiones.ver(token)); };

  ASSERT_TRUE(vigente());
  EXPECT_EQ(vigente()->second.rol, Rol::Editor);
  escribir("admin", std::nullopt);
  EXPECT_EQ(vigente()->second.rol, Rol::Admin);

  std::filesystem::rename(archivo, tmp.ruta() / "aparte");
  EXPECT_FALSE(panel->sesion_vigente(token, *panel->sesiones.ver(token)));
  std::filesystem::rename(tmp.ruta() / "aparte", archivo);
  ASSERT_TRUE(vigente());  // the session stayed in the table

  escribir("admin", sesion.creada_ms);  // revoked in the very millisecond: still valid
  ASSERT_TRUE(vigente());
  escribir("admin", sesion.creada_ms + 1);
  EXPECT_FALSE(panel->sesion_vigente(token, *panel->sesiones.ver(token)));
  EXPECT_FALSE(panel->sesiones.ver(token));  // and closed
}

TEST(SesionVigente, AUserRemovedClosesTheSession) {
  base::prueba::CarpetaTemporal tmp;
  const auto archivo = tmp.ruta() / "users.toml";
  ASSERT_TRUE(Usuarios{}.escribir(archivo));
  auto panel = Panel::nuevo(Config::nueva(tmp.ruta(), archivo, "site"));
  const auto [token, sesion] = panel->sesiones.abrir(Usuario{"ana", Rol::Autor, "", std::nullopt});
  EXPECT_FALSE(panel->sesion_vigente(token, sesion));
  EXPECT_EQ(panel->sesiones.cuantas_de("ana"), 0u);
}

}  // namespace
}  // namespace pelmo_panel::auth
