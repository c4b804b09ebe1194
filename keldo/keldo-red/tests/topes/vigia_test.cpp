/*
 * Tests the wrapper that watches a request body for size and slowness, by polling it over a
 * scripted source. `Guion` plays fixed chunks and optional trailers, then ends or stays pending,
 * while `Vigilado` passes the steps on or turns them into an error whose reason `corte_en`
 * recovers. The timing tests use the real clock, so their lower bounds allow 10 ms of tolerance.
 */
#include "keldo_red/vigia.hpp"

#include <gtest/gtest.h>

#include "servidor_prueba.hpp"

namespace keldo_red::vigia {
namespace {

using std::chrono::milliseconds;

// A body that yields the given chunks, then trailers when asked, then waits forever.
class Guion final : public cuerpo::Fuente {
 public:
  // `cola` adds one set of trailers after the chunks; `acaba` chooses between ending and staying
  // pending for good.
  Guion(std::vector<std::string> trozos, bool cola, bool acaba) : trozos_(std::move(trozos)), cola_(cola), acaba_(acaba) {}
  cuerpo::Paso sondear(cuerpo::Despertador&) override {
    if (i_ < trozos_.size()) {
      const auto& t = trozos_[i_++];
      // The view points into `trozos_`, which is not changed after construction, so it holds while
      // this source lives.
      return cuerpo::Paso::de_datos(base::VistaBytes(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
    }
    if (cola_) {
      cola_ = false;
      return cuerpo::Paso::de_cola({{"x-fin", "1"}});
    }
    // The waker is ignored, so a reader waiting on a pending step can only be woken by the
    // wrapper.
    return acaba_ ? cuerpo::Paso::fin() : cuerpo::Paso::pendiente();
  }
  bool terminado() const override { return false; }
  cuerpo::Medida medida() const override { return {}; }

 private:
  std::vector<std::string> trozos_;
  size_t i_ = 0;
  bool cola_, acaba_;
};

Reglas reglas(uint64_t ritmo, uint64_t tope, milliseconds gracia) { return Reglas{ritmo, tope, gracia}; }

TEST(Vigilado, TheCapLetsExactlyItsBytesThroughAndCutsTheChunkThatCrossesIt) {
  struct Caso {
    std::vector<std::string> trozos;
    uint64_t tope;
    std::string llega;
    std::optional<Corte> corte;
  };
  // The cap is inclusive: 3 + 2 = 5 bytes pass. In the second case 3 + 3 = 6 exceeds 5, and the
  // crossing chunk is dropped whole instead of being trimmed to the two bytes that would fit.
  const std::vector<Caso> casos = {
      {{"abc", "de"}, 5, "abcde", std::nullopt},
      {{"abc", "def"}, 5, "abc", Corte::Grande},
      {{"abcdef"}, 5, "", Corte::Grande},
  };
  for (const auto& c : casos) {
    // Rate 0 turns the slowness check off, so the 1 ms grace cannot disturb the size cases.
    cuerpo::Cuerpo v = cuerpo::hacer<Vigilado>(cuerpo::hacer<Guion>(c.trozos, true, true), reglas(0, c.tope, milliseconds(1)));
    ::prueba::Espera e;
    std::string llega;
    std::optional<Corte> corte;
    int colas = 0;
    for (;;) {
      auto p = v.sondear(e);
      if (p.clase == cuerpo::Paso::Clase::datos) llega.append(reinterpret_cast<const char*>(p.datos.data()), p.datos.size());
      if (p.clase == cuerpo::Paso::Clase::cola) ++colas;
      if (p.clase == cuerpo::Paso::Clase::fallo) corte = corte_en(p.error);
      if (p.clase == cuerpo::Paso::Clase::fin || p.clase == cuerpo::Paso::Clase::fallo) break;
    }
    EXPECT_EQ(llega, c.llega);
    EXPECT_EQ(corte, c.corte);
    // A cut body ends in the error, so its trailers are never reached.
    EXPECT_EQ(colas, c.corte ? 0 : 1);  // trailers pass and are not counted
  }
}

TEST(Vigilado, ASilentBodyIsCutForSlownessAfterTheGraceAndAWaitingReaderIsWoken) {
  cuerpo::Cuerpo v = cuerpo::hacer<Vigilado>(cuerpo::hacer<Guion>(std::vector<std::string>{}, false, false),
                                             reglas(500, 100, milliseconds(300)));
  const auto t0 = std::chrono::steady_clock::now();
  // Nothing ever arrives, so this blocking read returns only if the wrapper's own deadline wakes
  // it.
  auto r = ::prueba::leer_todo(v);
  const auto t = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(corte_en(r.error()), Corte::Lento);
  EXPECT_EQ(r.error().message(), "el cuerpo llega más lento que el ritmo mínimo");
  EXPECT_GE(t, milliseconds(290));
  EXPECT_LT(t, milliseconds(2000));
}

TEST(Vigilado, BytesReceivedBuyTimeAtTheMinimumRate) {
  // 1000 bytes at 10 000 B/s buy 100 ms on top of the 200 ms grace.
  cuerpo::Cuerpo v = cuerpo::hacer<Vigilado>(cuerpo::hacer<Guion>(std::vector<std::string>{std::string(1000, 'a')}, false, false),
                                             reglas(10000, 1 << 20, milliseconds(200)));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ::prueba::leer_todo(v);
  EXPECT_EQ(corte_en(r.error()), Corte::Lento);
  // Without credit for the 1000 bytes the cut would come at about 200 ms, below this bound.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(290));
}

TEST(Vigilado, WithoutARateABodyMayTakeAnyTime) {
  cuerpo::Cuerpo v = cuerpo::hacer<Vigilado>(cuerpo::hacer<Guion>(std::vector<std::string>{}, false, false),
                                             reglas(0, 100, milliseconds(1)));
  ::prueba::Espera e;
  // Twenty times the grace goes by, yet the body below is only pending and not cut.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(v.sondear(e).clase, cuerpo::Paso::Clase::pendiente);
}

TEST(Vigilado, TheEndCallbackRunsAtTheEndAndAReplacedOneSeesFalse) {
  Vigilado v(cuerpo::hacer<Guion>(std::vector<std::string>{"a"}, false, true), reglas(0, 10, milliseconds(1)));
  std::vector<int> visto;
  // Registering the second callback runs this one at once with false, giving 0. The second sees
  // the real end and gives 11, and the third, registered after the end, runs immediately with true
  // and gives 21.
  v.al_terminar([&](bool ok) { visto.push_back(ok ? 1 : 0); });
  v.al_terminar([&](bool ok) { visto.push_back(ok ? 11 : 10); });
  ::prueba::Espera e;
  while (v.sondear(e).clase != cuerpo::Paso::Clase::fin) {
  }
  v.al_terminar([&](bool ok) { visto.push_back(ok ? 21 : 20); });
  EXPECT_EQ(visto, (std::vector<int>{0, 11, 21}));
}

TEST(Vigilado, ConnectionDeadlineErrorIsATimeOut) {
  EXPECT_EQ(vencida().message(), "conexión inactiva");
  EXPECT_EQ(vencida(), std::errc::timed_out);
  // An expired connection is not one of the body cuts, so the two can be told apart by the error.
  EXPECT_FALSE(corte_en(vencida()));
  // A timeout of 0 still yields a grace of one second.
  EXPECT_EQ(Reglas::de(keldo_core::modelo::Limites{.body_timeout = 0}).gracia, std::chrono::seconds(1));
}

}  // namespace
}  // namespace keldo_red::vigia
