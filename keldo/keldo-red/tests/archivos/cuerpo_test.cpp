/*
 * Drives response bodies the way a sender does, and checks their chunks, sizes, errors and the
 * moment their files are closed. Receptor polls a body, sleeps while it is pending and is woken
 * through the Despertador it passes in. Bodies held in memory come first, then file bodies, whose
 * shared cases run once for each Modo, and last a wrapper that counts what passes through it.
 * Closing is checked by descriptor number, so those tests note the number before handing the
 * descriptor over.
 */
#include "keldo_red/cuerpo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "archivos/archivo_cuerpo.hpp"
#include "carpeta_temporal.hpp"
#include "keldo_red/piscina.hpp"

namespace keldo_red::cuerpo {
namespace {

// A sender for tests: polls until the end, sleeping while the body is pending.
class Receptor final : public Despertador {
 public:
  void despertar() noexcept override { espera_.despertar(); }

  // Returns the first step that is not pending. A wake carries no data, it only means that polling
  // again is worthwhile, so an early one costs just another round. The loop relies on `espera_`
  // remembering a wake that arrives between sondear and esperar; if it were lost, this would sleep
  // forever.
  Paso siguiente(Cuerpo& c) {
    for (;;) {
      Paso p = c.sondear(*this);
      if (p.clase != Paso::Clase::pendiente) return p;
      espera_.esperar();
    }
  }

  struct Todo {
    std::string bytes;
    std::vector<size_t> trozos;
    std::optional<std::error_code> error;
  };
  // Drains a body and checks the contract shared by all of them: no empty chunk, at most one
  // error, and an end that is repeated when polled again. An error does not stop the loop, because
  // the end must still follow it. The bytes are copied before the next poll, so nothing here
  // depends on how long a chunk's view stays valid.
  Todo todo(Cuerpo& c) {
    Todo t;
    for (;;) {
      Paso p = siguiente(c);
      if (p.clase == Paso::Clase::datos) {
        EXPECT_FALSE(p.datos.empty());
        t.trozos.push_back(p.datos.size());
        t.bytes += base::como_texto(p.datos);
      } else if (p.clase == Paso::Clase::fallo) {
        EXPECT_FALSE(t.error) << "a second error";
        t.error = p.error;
      } else if (p.clase == Paso::Clase::fin) {
        break;
      }
    }
    EXPECT_TRUE(c.terminado());
    EXPECT_EQ(siguiente(c).clase, Paso::Clase::fin) << "polled after its end";
    return t;
  }

 private:
  Espera espera_;
};

// F_GETFD fails when the number is not open. The answer holds only until the number is given out
// again, and the system hands out the lowest free one, so open nothing between the expected close
// and this check.
bool abierto(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Lleno, OneChunkOrNone) {
  Receptor r;
  Cuerpo vacio_lleno = lleno(base::Bytes{});
  EXPECT_EQ(vacio_lleno.medida(), (Medida{0, 0}));
  EXPECT_TRUE(vacio_lleno.terminado());
  EXPECT_TRUE(r.todo(vacio_lleno).trozos.empty());

  Cuerpo tres = lleno(base::Bytes{1, 2, 3});
  // A body held in memory knows its length in advance, so both fields of Medida carry it.
  EXPECT_EQ(tres.medida(), (Medida{3, 3}));
  EXPECT_FALSE(tres.terminado());
  EXPECT_EQ(r.todo(tres).trozos, std::vector<size_t>{3});

  auto compartido = std::make_shared<const base::Bytes>(base::Bytes(70000, 7));
  const uint8_t* datos = compartido->data();
  Cuerpo c = lleno(compartido);
  // Drops the test's own reference, so from here the body's share is what keeps the bytes alive.
  compartido.reset();
  Paso p = r.siguiente(c);
  EXPECT_EQ(p.datos.data(), datos) << "a shared buffer is not copied";
  EXPECT_EQ(p.datos.size(), 70000u);
  EXPECT_EQ(r.siguiente(c).clase, Paso::Clase::fin);

  Cuerpo t = texto("hola ñandú");
  EXPECT_EQ(r.todo(t).bytes, "hola ñandú");

  // A text moved in, long or short enough to live inside the string itself.
  std::string pagina(5000, 'x');
  // 5000 characters do not fit inside the string object, so they are on the heap and a move keeps
  // their address, which is compared below. A short text such as "hola" may change address when
  // moved, so only its content is checked.
  const char* letras = pagina.data();
  Cuerpo movido = lleno(std::move(pagina));
  EXPECT_EQ(movido.medida(), (Medida{5000, 5000}));
  Paso q = r.siguiente(movido);
  EXPECT_EQ(static_cast<const void*>(q.datos.data()), static_cast<const void*>(letras)) << "a moved text is not copied";
  EXPECT_EQ(q.datos.size(), 5000u);
  EXPECT_EQ(r.siguiente(movido).clase, Paso::Clase::fin);
  Cuerpo corto = lleno(std::string("hola"));
  EXPECT_EQ(r.todo(corto).bytes, "hola");
  EXPECT_TRUE(lleno(std::string()).terminado());
}

TEST(Vacio, FinishedBeforeItIsPolled) {
  Cuerpo c = vacio();
  EXPECT_TRUE(c.terminado());
  EXPECT_EQ(c.medida(), (Medida{0, 0}));
  Receptor r;
  EXPECT_EQ(r.siguiente(c).clase, Paso::Clase::fin);
}

// Every file case runs with each read strategy.
enum class Modo { en_el_sondeo, en_la_piscina, cache_primero };

// Gives each file test the same 300000 bytes of repeating alphabet. 26 does not divide 65536 (the
// remainder is 16), so a chunk read 64 KiB off its place shows the wrong letters instead of
// passing unnoticed.
class ArchivoTest : public ::testing::TestWithParam<Modo> {
 protected:
  ArchivoTest() {
    contenido_.resize(300000);
    for (size_t i = 0; i < contenido_.size(); ++i) contenido_[i] = static_cast<char>('a' + i % 26);
    ruta_ = tmp_.escribir("datos.bin", contenido_);
  }

  base::Descriptor abrir() { return base::Descriptor(::open(ruta_.c_str(), O_RDONLY | O_CLOEXEC)); }
  base::Resultado<Cuerpo, std::error_code> abrir_cuerpo(base::Descriptor fd, uint64_t inicio, uint64_t cuenta,
                                                       Piscina* piscina) {
    // A null pool makes the body read inside sondear. The other two modes keep the pool and differ
    // in the last argument, which is true only for cache_primero.
    if (GetParam() == Modo::en_el_sondeo) piscina = nullptr;
    return archivo_en(std::make_shared<const base::Descriptor>(std::move(fd)), inicio, cuenta, piscina, GetParam() == Modo::cache_primero);
  }

  CarpetaTemporal tmp_;
  std::string contenido_;
  std::filesystem::path ruta_;
  Piscina piscina_{2};
  Receptor r_;
};

TEST_P(ArchivoTest, RangesComeInChunksOfAtMost64KiB) {
  struct Caso {
    uint64_t inicio, cuenta;
    std::vector<size_t> trozos;
  };
  // For 200000 bytes the chunks are 65536 - 1024 = 64512, then twice 65536, which leaves 4416. A
  // count of exactly 65536 fits in one chunk and gives up no room.
  for (const Caso& c : std::initializer_list<Caso>{
           // The first of several chunks leaves 1 KiB for the answer's head.
           {0, 200000, {64512, 65536, 65536, 4416}},
           {0, 300000, {64512, 65536, 65536, 65536, 38880}},
           {1000, 65536, {65536}},
           {299990, 100, {10}},  // the file is shorter than the count
           {12345, 1, {1}},
           {0, 0, {}},
           {400000, 10, {}},  // past the end: ends at once
       }) {
    base::Descriptor fd = abrir();
    const int numero = fd.get();
    auto cuerpo = abrir_cuerpo(std::move(fd), c.inicio, c.cuenta, &piscina_);
    ASSERT_TRUE(cuerpo.ok());
    EXPECT_FALSE(cuerpo->medida().exacto) << "the caller sets the length";
    const Receptor::Todo t = r_.todo(*cuerpo);
    EXPECT_EQ(t.trozos, c.trozos) << c.inicio << "+" << c.cuenta;
    EXPECT_FALSE(t.error);
    // substr throws when it starts past the end, so the start 400000 is brought back to 300000,
    // which gives the empty text expected.
    const size_t desde = std::min<size_t>(c.inicio, contenido_.size());
    EXPECT_EQ(t.bytes, contenido_.substr(desde, c.cuenta));
    // The body is still alive here, so it is reaching the end that closed the file, not the
    // destructor.
    EXPECT_FALSE(abierto(numero)) << "the file stays open after the end";
  }
}

TEST_P(ArchivoTest, DoneOnceItsRangesLastByteIsTaken) {
  // A sender may end the stream with the last bytes instead of polling for the end.
  for (const auto& [inicio, cuenta] : {std::pair<uint64_t, uint64_t>{0, 200000}, {1000, 100}}) {
    auto cuerpo = abrir_cuerpo(abrir(), inicio, cuenta, &piscina_);
    ASSERT_TRUE(cuerpo.ok());
    uint64_t leidos = 0;
    for (Paso p = r_.siguiente(*cuerpo); p.clase == Paso::Clase::datos; p = r_.siguiente(*cuerpo)) {
      leidos += p.datos.size();
      // With 200000 this is false at 64512, 130048 and 195584, and true only at 200000.
      EXPECT_EQ(cuerpo->terminado(), leidos == cuenta) << inicio << "+" << cuenta << " at " << leidos;
    }
    EXPECT_EQ(leidos, cuenta);
  }
  // Taken as a range by the sender itself.
  auto rango = abrir_cuerpo(abrir(), 5, 3000, &piscina_);
  ASSERT_TRUE(rango.ok());
  ASSERT_TRUE(rango->tramo_archivo());
  // Bytes the sender moved without sondear are reported here; the body counts them against its
  // 3000 and is done at the last one, without a poll.
  rango->tomado(2999);
  EXPECT_FALSE(rango->terminado());
  rango->tomado(1);
  EXPECT_TRUE(rango->terminado());
  EXPECT_EQ(r_.siguiente(*rango).clase, Paso::Clase::fin);
  // A file shorter than the count is done only at the read that finds its end.
  auto corto = abrir_cuerpo(abrir(), 299990, 100, &piscina_);
  ASSERT_TRUE(corto.ok());
  EXPECT_EQ(r_.siguiente(*corto).clase, Paso::Clase::datos);
  EXPECT_FALSE(corto->terminado());
  EXPECT_EQ(r_.siguiente(*corto).clase, Paso::Clase::fin);
  EXPECT_TRUE(corto->terminado());
}

TEST_P(ArchivoTest, AReadErrorIsYieldedOnceAndClosesTheFile) {
  // A directory can be opened for reading, but reading it fails, which gives a dependable read
  // error after the body has been made.
  base::Descriptor carpeta(::open(tmp_.ruta().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int numero = carpeta.get();
  auto cuerpo = abrir_cuerpo(std::move(carpeta), 0, 100, &piscina_);
  ASSERT_TRUE(cuerpo.ok());
  const Receptor::Todo t = r_.todo(*cuerpo);
  ASSERT_TRUE(t.error);
  EXPECT_EQ(*t.error, std::errc::is_a_directory);
  EXPECT_FALSE(abierto(numero));
}

TEST_P(ArchivoTest, DroppedBodiesCloseTheirFile) {
  for (bool leyendo : {false, true}) {
    // A pool of its own, so that it can be destroyed before the check. A read in flight may still
    // hold the file after the body is gone, and looking earlier would race with it.
    auto propia = std::make_unique<Piscina>(1);
    base::Descriptor fd = abrir();
    const int numero = fd.get();
    {
      auto cuerpo = abrir_cuerpo(std::move(fd), 0, 300000, propia.get());
      ASSERT_TRUE(cuerpo.ok());
      if (leyendo) cuerpo->sondear(r_);  // on the pool: dropped with its read in flight
    }
    propia.reset();  // waits for a read left behind
    EXPECT_FALSE(abierto(numero)) << leyendo;
  }
}

std::string nombre_de_modo(const ::testing::TestParamInfo<Modo>& i) {
  // Indexed by the value of Modo, so the order must follow the enum, and a new mode needs a name
  // here and a value in the instantiation below. GoogleTest does not take names with spaces or
  // dashes.
  constexpr const char* kNombres[] = {"EnElSondeo", "EnLaPiscina", "CachePrimero"};
  return kNombres[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Modos, ArchivoTest,
                         ::testing::Values(Modo::en_el_sondeo, Modo::en_la_piscina, Modo::cache_primero),
                         nombre_de_modo);

TEST(Archivo, UnpositionableFileFailsAndIsClosed) {
  int tubo[2];
  ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
  base::Descriptor escritura(tubo[1]);
  auto cuerpo = archivo(base::Descriptor(tubo[0]), 10, 10, nullptr);
  ASSERT_FALSE(cuerpo.ok());
  EXPECT_EQ(cuerpo.error(), std::errc::invalid_seek);
  // No body was made, yet the descriptor handed over must be closed all the same. The plain int in
  // `tubo` still holds its number for the check.
  EXPECT_FALSE(abierto(tubo[0]));

  // Offset 0 needs no seek, so a pipe streams.
  ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
  base::Descriptor lectura(tubo[0]);
  ASSERT_EQ(::write(tubo[1], "abc", 3), 3);
  ::close(tubo[1]);
  Receptor r;
  auto del_tubo = archivo(std::move(lectura), 0, 10, nullptr);
  ASSERT_TRUE(del_tubo.ok());
  // pread cannot read a pipe; the point is that the body was made and fails cleanly.
  EXPECT_EQ(r.todo(*del_tubo).error, std::make_error_code(std::errc::invalid_seek));
}

// A wrapper in the shape every later one takes: counts data bytes and reports once, at the
// end, on an error, or when dropped first.
class Contador final : public Envoltorio {
 public:
  Contador(Cuerpo dentro, std::function<void(uint64_t)> al_fin)
      : Envoltorio(std::move(dentro)), al_fin_(std::move(al_fin)) {}
  ~Contador() override { informar(); }
  Paso sondear(Despertador& d) override {
    // Pending steps pass through uncounted, and the step is returned unchanged, so the wrapper
    // cannot be noticed from outside.
    Paso p = dentro_.sondear(d);
    if (p.clase == Paso::Clase::datos) total_ += p.datos.size();
    if (p.clase == Paso::Clase::fin || p.clase == Paso::Clase::fallo) informar();
    return p;
  }

 private:
  void informar() {
    // Empties `al_fin_` before calling it, so a second poll at the end, or the destructor after
    // it, finds nothing left to report.
    if (al_fin_) std::exchange(al_fin_, nullptr)(total_);
  }
  std::function<void(uint64_t)> al_fin_;
  uint64_t total_ = 0;
};

TEST(Envoltorio, WrappersComposeOverAnyBody) {
  CarpetaTemporal tmp;
  const auto ruta = tmp.escribir("f", std::string(150000, 'z'));
  Piscina piscina(1);
  std::vector<uint64_t> informes;
  auto anotar = [&](uint64_t n) { informes.push_back(n); };

  auto del_archivo = archivo(base::Descriptor(::open(ruta.c_str(), O_RDONLY)), 100, 140000, &piscina);
  ASSERT_TRUE(del_archivo.ok());
  // The outer counter polls the inner one, which polls the file, so both see the same 140000 bytes
  // and each reports once.
  Cuerpo doble = hacer<Contador>(hacer<Contador>(std::move(*del_archivo), anotar), anotar);
  Receptor r;
  EXPECT_EQ(r.todo(doble).bytes.size(), 140000u);
  EXPECT_EQ(informes, (std::vector<uint64_t>{140000, 140000}));

  // `doble` lives on to the end of the test, but it has already reported, so its destructor adds
  // nothing to the list.
  informes.clear();
  {
    Cuerpo c = hacer<Contador>(lleno(base::Bytes(10, 1)), anotar);
    EXPECT_EQ(c.medida(), (Medida{10, 10})) << "the size passes through";
  }
  // The body was never polled, so the destructor reports 0 although its size was 10.
  EXPECT_EQ(informes, std::vector<uint64_t>{0}) << "dropped unread";
}

}  // namespace
}  // namespace keldo_red::cuerpo
