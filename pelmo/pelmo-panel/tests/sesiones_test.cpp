// The throttle and the session table on a clock the test moves, and a session checked against
// the users file as it changes under it.
#include "pelmo_panel/sesiones.hpp"

#include <gtest/gtest.h>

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
    RelojFalso r;
    Tope t(r.reloj());
    for (int i = 0; i < c.fallos; ++i) t.fallo("ana", "192.0.2.1");
    r.avanzar(c.pasado);
    EXPECT_EQ(t.espera("ana", "192.0.2.1"), c.espera) << c.fallos << " " << c.pasado.count();
    // The same waits for the name from elsewhere, and for the address under any name.
    EXPECT_EQ(t.espera("ana", "198.51.100.9"), c.espera);
    EXPECT_EQ(t.espera("otro", "192.0.2.1"), c.espera);
  }
}

TEST(Tope, KeysAreCountedApartAndASuccessClearsOnlyItsOwn) {
  RelojFalso r;
  Tope t(r.reloj());
  t.fallo("a", "X");
  t.fallo("b", "X");
  t.fallo("b", "X");
  EXPECT_EQ(t.espera("c", "X"), 1u);    // the address counts 3
  EXPECT_EQ(t.espera("b", "Y"), 0u);    // b counts 2
  EXPECT_EQ(t.espera("Ana", "Y"), 0u);  // names keep their case
  t.exito("a", "X");
  EXPECT_EQ(t.espera("c", "X"), 0u);
  t.fallo("b", "Z");
  EXPECT_EQ(t.espera("b", "W"), 1u);  // b's count stayed: a's success was not b's
}

TEST(Tope, AFullTableLetsItsOldestKeyGoFirst) {
  RelojFalso r;
  Tope t(r.reloj(), 4);
  for (int i = 0; i < 3; ++i) t.fallo("viejo", "X");
  r.avanzar(1ms);
  t.fallo("n1", "Y");  // 4 keys: u:viejo, ip:X, u:n1, ip:Y
  EXPECT_EQ(t.claves(), 4u);
  t.fallo("n2", "Y");  // u:n2 takes the place of the oldest, u:viejo
  EXPECT_EQ(t.claves(), 4u);
  EXPECT_EQ(t.espera("viejo", "Q"), 0u);
  EXPECT_EQ(t.espera("x", "Y"), 0u);   // ip:Y counts 2, kept
  t.fallo("n3", "Y");                  // ip:X goes now
  EXPECT_EQ(t.espera("x", "Y"), 1u);   // ip:Y counts 3: recent keys keep their counts
  EXPECT_EQ(t.espera("x", "X"), 0u);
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
