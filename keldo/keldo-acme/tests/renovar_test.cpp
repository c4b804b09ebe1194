// The renewal task's plan, backoff, sleep and account file.
#include "keldo_acme/renovar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/archivo.hpp"
#include "base/prueba.hpp"
#include "par_prueba.hpp"

namespace keldo_acme::renovar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using keldo_core::modelo::Config;
using keldo_core::modelo::Sitio;
using keldo_core::modelo::TlsSitio;

Sitio sitio(std::vector<std::string> nombres, TlsSitio::Tipo tipo = TlsSitio::Tipo::Auto) {
  Sitio s;
  s.names = std::move(nombres);
  s.tls.tipo = tipo;
  return s;
}

TEST(Planear, NamesToOrderAndWildcards) {
  const auto ahora = std::chrono::system_clock::now();
  const auto ventana = ahora + std::chrono::hours(24 * 30);
  Config c;
  c.sites = {
      sitio({"LocalHost", "a.localhost", "b.test", "*", "127.0.0.1", "::1", "2001:db8::7", "Uno.Example.com"}),
      sitio({"archivo.example.com"}, TlsSitio::Tipo::Files),
      sitio({"interno.example.com"}, TlsSitio::Tipo::Internal),
      sitio({"apagado.example.com"}, TlsSitio::Tipo::Off),
      sitio({"*.Example.com", "uno.example.com", "lejos.example.com", "justo.example.com", "antes.example.com",
             "sin-fecha.example.com", "*.example.com", "1.2.3"}),
  };
  const std::map<std::string, std::optional<keldo_red::tls::Instante>> vencen = {
      {"lejos.example.com", ventana + 1s},  // beyond the window: kept
      {"justo.example.com", ventana},       // exactly at it: renewed
      {"antes.example.com", ahora - 1s},
      {"sin-fecha.example.com", std::nullopt},  // unreadable notAfter counts as missing
  };
  const Plan p = planear(
      c,
      [&](std::string_view n) -> std::optional<keldo_red::tls::Instante> {
        auto v = vencen.find(std::string(n));
        return v == vencen.end() ? std::nullopt : v->second;
      },
      ahora, 30);
  EXPECT_EQ(p.obtener, (std::vector<std::string>{"1.2.3", "antes.example.com", "justo.example.com",
                                                 "sin-fecha.example.com", "uno.example.com"}));
  EXPECT_EQ(p.comodines, (std::vector<std::string>{"*.example.com", "*.example.com"}));
}

struct Renovacion : ::testing::Test {
  Renovador renovador(std::string directorio, std::optional<base::Bytes> raiz = std::nullopt) {
    auto cs = keldo_red::tls::Certificados::abrir(carpeta / "tls");
    EXPECT_TRUE(cs);
    auto h = http(std::move(raiz), Limites{500ms, 1000ms, 1 << 20});
    EXPECT_TRUE(h);
    return Renovador({.directorio = std::move(directorio),
                      .state_dir = carpeta.ruta(),
                      .comun = keldo_red::estado::Comun::nuevo(1),
                      .certificados = *cs,
                      .http = *h,
                      .reloj = [this] { return reloj; },
                      .pausa = 1ms});
  }
  base::prueba::CarpetaTemporal carpeta;
  std::chrono::steady_clock::time_point reloj{};
};

// Port 1 on loopback refuses at once: the directory is unreachable.
constexpr const char* kInalcanzable = "https://127.0.0.1:1/directory";

TEST_F(Renovacion, AFailingNameBacksOffDoublingToADay) {
  Renovador r = renovador(kInalcanzable);
  Config c;
  c.sites = {sitio({"uno.example.com", "*.example.com"})};
  EXPECT_EQ(r.sueno(), 43200s);
  std::vector<int64_t> demoras;
  for (int i = 0; i < 7; ++i) {
    const Pasada p = r.pasada(c);
    EXPECT_TRUE(p.nuevos.empty());
    // A failure before any order is one message, after the wildcard line of every pass.
    ASSERT_EQ(p.mensajes.size(), 2u);
    EXPECT_EQ(p.mensajes[0], "*.example.com: un comodín pide DNS-01, que keldo no habla todavía");
    EXPECT_TRUE(p.mensajes[1].starts_with(std::string("directorio ") + kInalcanzable + ": ")) << p.mensajes[1];
    const auto& a = r.atrasos().at("uno.example.com");
    demoras.push_back(a.demora.count());
    EXPECT_EQ(r.sueno(), std::min(a.demora, std::chrono::seconds(43200)));  // the sleep is capped at 12 h
    // Not yet due: the pass plans it but makes no request.
    reloj += a.demora - 1s;
    const Pasada nada = r.pasada(c);
    EXPECT_EQ(nada.mensajes,
              std::vector<std::string>{"*.example.com: un comodín pide DNS-01, que keldo no habla todavía"});
    EXPECT_EQ(r.sueno(), 60s);  // one second left, held at the floor
    reloj += 1s;
  }
  EXPECT_EQ(demoras, (std::vector<int64_t>{3600, 7200, 14400, 28800, 57600, 86400, 86400}));
  // The key was made once and kept across the failing passes.
  EXPECT_TRUE(fs::exists(carpeta / "acme/cuenta.pk8"));
}

TEST_F(Renovacion, AReloadRetriesNamesHeldOnlyByAFailureBeforeAnyOrder) {
  // The scripted authority refuses every order in mode "invalida"; once it is gone, the
  // directory itself fails.
  base::prueba::CarpetaTemporal suya;
  prueba::Par autoridad({"/usr/bin/python3", std::string(FIXTURES_DIR) + "/autoridad.py", suya.ruta().string()});
  auto puerto = autoridad.linea();
  ASSERT_TRUE(puerto && puerto->starts_with("puerto ")) << puerto.value_or("(nada)");
  auto raiz = base::leer_archivo(suya / "raiz.pem");
  ASSERT_TRUE(raiz);
  const std::string directorio = "https://127.0.0.1:" + puerto->substr(7) + "/invalida/directorio";
  Renovador r = renovador(directorio, *raiz);
  Config c;
  c.sites = {sitio({"propio.example.com"})};
  Pasada p = r.pasada(c);
  ASSERT_EQ(p.mensajes.size(), 1u);
  EXPECT_TRUE(p.mensajes[0].starts_with("propio.example.com: ")) << p.mensajes[0];
  autoridad.matar();
  c.sites.push_back(sitio({"general.example.com"}));
  for (int vez = 0; vez < 2; ++vez) {
    // Each reload makes the directory failure due again and reported again; the name whose own
    // order failed stays held.
    p = r.pasada(c);
    ASSERT_EQ(p.mensajes.size(), 1u);
    EXPECT_TRUE(p.mensajes[0].starts_with("directorio " + directorio + ": ")) << p.mensajes[0];
    EXPECT_EQ(r.atrasos().size(), 2u);
    EXPECT_TRUE(r.atrasos().at("general.example.com").general);
    EXPECT_TRUE(r.pasada(c).mensajes.empty());  // held until the hour passes
    r.recargada();
    ASSERT_EQ(r.atrasos().size(), 1u);
    EXPECT_EQ(r.atrasos().at("propio.example.com").demora, 3600s);
  }
  // Past its hour the name with its own failure is due with the other; failing before any
  // order does not make it forgettable.
  reloj += 3600s;
  p = r.pasada(c);
  ASSERT_EQ(p.mensajes.size(), 1u);
  r.recargada();
  EXPECT_EQ(r.atrasos().size(), 1u);
  EXPECT_EQ(r.atrasos().at("propio.example.com").demora, 7200s);
}

TEST_F(Renovacion, NothingDueTouchesNeitherNetworkNorAccount) {
  Renovador r = renovador(kInalcanzable);
  Config c;
  c.sites = {sitio({"localhost", "x.test"}), sitio({"uno.example.com"}, TlsSitio::Tipo::Internal)};
  const Pasada p = r.pasada(c);
  EXPECT_TRUE(p.nuevos.empty() && p.mensajes.empty());
  EXPECT_FALSE(fs::exists(carpeta / "acme"));
  EXPECT_EQ(r.sueno(), 43200s);
}

TEST_F(Renovacion, TheTaskEndsWithItsOwnerEvenMidWait) {
  keldo_red::Aviso aviso;
  std::atomic<int> pasadas = 0;
  Config c;
  c.sites = {sitio({"uno.example.com"})};
  const auto antes = std::chrono::steady_clock::now();
  {
    ::testing::internal::CaptureStderr();
    Tarea t(
        renovador(kInalcanzable),
        [&] {
          ++pasadas;
          return c;
        },
        aviso, std::stop_source());
    for (int i = 0; i < 500 && pasadas < 1; ++i) std::this_thread::sleep_for(10ms);
    aviso.avisar();  // a reload: a second pass at once
    for (int i = 0; i < 500 && pasadas < 2; ++i) std::this_thread::sleep_for(10ms);
    // A third reload starts a third pass only once the second has said what it had to say (a
    // pass cut by the task's end says nothing).
    aviso.avisar();
    for (int i = 0; i < 500 && pasadas < 3; ++i) std::this_thread::sleep_for(10ms);
  }  // now waiting an hour for the backoff: dropping the task must not
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pasadas, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);
  // The reload made the name due again: the second pass tried and said so too.
  std::size_t dichos = 0;
  for (auto i = err.find("keldo: acme: directorio https://127.0.0.1:1/directory: "); i != std::string::npos;
       i = err.find("keldo: acme: directorio https://127.0.0.1:1/directory: ", i + 1))
    ++dichos;
  EXPECT_GE(dichos, 2u) << err;
  EXPECT_NE(err.find("keldo: acme: la config se recargó: se mira si falta algún certificado\n"), std::string::npos);
}

TEST(Esperar, ASignalGivenBeforeTheWaitEndsItAtOnce) {
  keldo_red::Aviso aviso;
  EXPECT_FALSE(esperar(10ms, aviso));
  aviso.avisar();
  aviso.avisar();  // remembered once
  EXPECT_TRUE(esperar(10s, aviso));
  EXPECT_FALSE(esperar(10ms, aviso));
}

TEST(CuentaEn, MakesTheKeyOnceAndKeepsWhatItCannotRead) {
  base::prueba::CarpetaTemporal t;
  auto primera = cuenta_en(t.ruta());
  ASSERT_TRUE(primera) << primera.error();
  struct stat st {};
  ASSERT_EQ(::stat((t / "acme/cuenta.pk8").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto segunda = cuenta_en(t.ruta());
  ASSERT_TRUE(segunda);
  EXPECT_EQ(segunda->huella(), primera->huella());

  // A key on another curve, or noise: reported, never replaced.
  auto e = base::prueba::ejecutar("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -outform DER -out " +
                                  (t / "p384").string() + " 2>&1");
  ASSERT_EQ(e.codigo, 0) << e.salida;
  for (const std::string& contenido : {base::prueba::leer_todo(t / "p384"), std::string("ruido")}) {
    base::prueba::escribir(t / "acme/cuenta.pk8", contenido);
    auto r = cuenta_en(t.ruta());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("clave de cuenta: ")) << r.error();
    EXPECT_EQ(base::prueba::leer_todo(t / "acme/cuenta.pk8"), contenido);
  }
  // Any read failure but a missing file is reported too, and nothing is written.
  fs::remove(t / "acme/cuenta.pk8");
  fs::create_directory(t / "acme/cuenta.pk8");
  auto r = cuenta_en(t.ruta());
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(t / "acme/cuenta.pk8"));
  EXPECT_TRUE(fs::is_empty(t / "acme/cuenta.pk8"));
}

}  // namespace
}  // namespace keldo_acme::renovar
