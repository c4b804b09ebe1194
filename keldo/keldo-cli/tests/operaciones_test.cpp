// `ban-list` and the binary access-log commands.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "base/prueba.hpp"
#include "keldo_cli/baneos.hpp"
#include "keldo_cli/registro.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo {
namespace {

namespace acceso = keldo_red::acceso;
namespace prueba = base::prueba;

TEST(ListaANft, KeepsBansInForceAsLoadableCommands) {
  const std::string t = "inet keldo_input";
  // The three commands expected for one ban. nft refuses to delete an element that is not there,
  // so the first add makes sure it is; adding one that exists does not renew its timeout, so it is
  // deleted and added again with the time left.
  auto pares = [&](std::string_view set, std::string_view ip, std::string_view s) {
    const std::string e = t + " " + std::string(set) + " { " + std::string(ip);
    return "add element " + e + " }\ndelete element " + e + " }\nadd element " + e + " timeout " + std::string(s) + "s }\n";
  };
  struct Caso { std::string_view texto; std::string salida; };
  // The clock is fixed at 1000, and the time left is the expiry minus that: 1600 gives 600s, while
  // 900 is past and drops out. Words after the time are ignored, and a plus sign, a carriage
  // return or a Unicode space (E2 80 83) is accepted. IPv6 addresses come out in their short form.
  // A line with brackets, a port, a number too large for 64 bits or no address is left out without
  // an error.
  for (const Caso& c : std::initializer_list<Caso>{
           {"192.0.2.7 1600\n2001:db8::1 900\n", pares("ban4", "192.0.2.7", "600")},
           {"192.0.2.7 1600 extra words", pares("ban4", "192.0.2.7", "600")},
           {"192.0.2.7\t+1001\r\n", pares("ban4", "192.0.2.7", "1")},
           {"2001:0DB8:0000::0001 2000", pares("ban6", "2001:db8::1", "1000")},
           {"192.0.2.7 1000\n192.0.2.8 -1600\n192.0.2.9\n", ""},  // ends now, signed, no time
           {"\xE2\x80\x83" "192.0.2.7\xE2\x80\x83" "1500", pares("ban4", "192.0.2.7", "500")},
           {"[::1] 2000\n192.0.2.1:80 2000\n10.0.0.1 99999999999999999999\nx 2000\n", ""},
           {"", ""}}) {
    EXPECT_EQ(lista_a_nft(c.texto, t, 1000), c.salida) << c.texto;
  }
}

TEST(ListaANft, RandomBytesNeverBreakIt) {
  std::mt19937 azar(7);
  for (int i = 0; i < 2000; ++i) {
    std::string texto(azar() % 64, '\0');
    // The literal has 27 bytes, and the modulus leaves out its closing NUL. They are the
    // characters of valid lines plus C2, A0 and FF, which make both a Unicode space and broken
    // UTF-8, so some lines come close to being accepted.
    for (char& b : texto) b = "0123456789.:abcdef \t\n\r+-\xC2\xA0\xFF"[azar() % 27];
    std::istringstream salida(lista_a_nft(texto, "inet t", 5));
    for (std::string linea; std::getline(salida, linea);) {
      // The prefix ends at "ban" to cover ban4 and ban6. No output at all is a pass too.
      EXPECT_TRUE(linea.starts_with("add element inet t ban") || linea.starts_with("delete element inet t ban")) << linea;
      EXPECT_TRUE(linea.ends_with(" }")) << linea;
    }
  }
}

TEST(ListaANft, NftLoadsItTwice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  prueba::CarpetaTemporal tmp;
  // With the clock at 3999999000 the bans have 1000 s left, and the repeated address has 1001 on
  // its last line.
  const std::string bans = "192.0.2.7 4000000000\n2001:db8::1 4000000000\n192.0.2.7 4000000001\n";
  tmp.escribir("carga.nft", lista_a_nft(bans, "inet keldo_input", 3999999000));
  tmp.escribir("tabla.nft",
               "table inet keldo_input {\n"
               "  set ban4 { type ipv4_addr; flags timeout; }\n"
               "  set ban6 { type ipv6_addr; flags timeout; }\n}\n");
  // All steps share one shell because the network namespace, and the tables in it, last only as
  // long as its processes. The second load finds the elements already there, which is what the
  // add, delete, add order is for. && stops at the first failure, so the exit code covers every
  // step.
  const auto r = prueba::ejecutar("unshare -n sh -c 'nft -f " + (tmp / "tabla.nft").string() + " && nft -c -f " +
                                  (tmp / "carga.nft").string() + " && nft -f " + (tmp / "carga.nft").string() +
                                  " && nft -f " + (tmp / "carga.nft").string() +
                                  " && nft -j list set inet keldo_input ban4 && nft -j list set inet keldo_input ban6' 2>&1");
  ASSERT_EQ(r.codigo, 0) << r.salida;
  EXPECT_NE(r.salida.find("\"192.0.2.7\""), std::string::npos) << r.salida;
  EXPECT_NE(r.salida.find("\"2001:db8::1\""), std::string::npos) << r.salida;
  EXPECT_NE(r.salida.find("\"timeout\": 1001"), std::string::npos) << r.salida;  // the last line wins
}

TEST(BanList, PrintsTheFileAsItIsOrFailsWithItsPath) {
  prueba::CarpetaTemporal tmp;
  // There is no final newline, and the listing must not add one.
  const auto ruta = tmp.escribir("bans", "192.0.2.7 1600");
  std::ostringstream out;
  ASSERT_TRUE(listar_baneos({ruta, false, "inet t"}, out));
  EXPECT_EQ(out.str(), "192.0.2.7 1600");
  std::ostringstream nada;
  // Here the real clock is used, and second 1600 is in 1970.
  ASSERT_TRUE(listar_baneos({ruta, true, "inet t"}, nada));  // long expired
  EXPECT_EQ(nada.str(), "");
  const auto r = listar_baneos({tmp / "falta", false, "inet t"}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (tmp / "falta").string() + ": No such file or directory");
  // Text that is not UTF-8 is refused even when the file is just printed.
  const auto no_utf8 = tmp.escribir("malo", "\xFF 1600");
  EXPECT_FALSE(listar_baneos({no_utf8, false, "inet t"}, out));
}

TEST(BanList, ReadsOnlyARegularFileNeverADeviceOrAFifo) {
  prueba::CarpetaTemporal tmp;
  // Reading this to its end would never finish, and opening a FIFO without a writer normally
  // blocks. Both have to be refused by their type, in either output format.
  std::filesystem::create_symlink("/dev/zero", tmp / "cero");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);  // nobody writes it: no wait
  for (const auto& ruta : {tmp / "cero", tmp / "fifo"}) {
    for (bool nft : {false, true}) {
      std::ostringstream out;
      const auto r = listar_baneos({ruta, nft, "inet t"}, out);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ruta.string() + ": Invalid argument");
      EXPECT_EQ(out.str(), "");
    }
  }
  // A sparse file past the bound is refused by its size, not read.
  const auto grande = tmp.escribir("grande", "");
  // One byte over 256 MiB. The file is sparse, so it takes almost no disk.
  std::filesystem::resize_file(grande, (std::uintmax_t{256} << 20) + 1);
  std::ostringstream nada;
  const auto r = listar_baneos({grande, false, "inet t"}, nada);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), grande.string() + ": File too large");
  std::filesystem::create_symlink(tmp.escribir("bans", "192.0.2.7 1600"), tmp / "enlace");
  std::ostringstream out;
  ASSERT_TRUE(listar_baneos({tmp / "enlace", false, "inet t"}, out));  // a link to a file is followed
  EXPECT_EQ(out.str(), "192.0.2.7 1600");
}

// A binary log written by the server's own frame builder, two frames.
class Registro : public ::testing::Test {
 protected:
  // The reports are compared as English text, hence the language. The four requests below are
  // repeated in each frame, which makes 8 records; the totals in the tests follow from them.
  void SetUp() override {
    ::setenv("LANGUAGE", "en-US", 1);
    struct Pedido { const char* uri; std::uint16_t estado; const char* agente; double segundos; std::uint64_t tamano; };
    // The set covers two queries on one path, a request without an agent, one robot, and terminal
    // escape sequences in a path and an agent.
    const Pedido pedidos[] = {
        {"/a?x=1", 200, "Mozilla/5.0 (X11) Firefox/120.0", 0.001, 500000},
        {"/a?y=2", 404, "Googlebot/2.1 (+http://www.google.com/bot.html)", 0.003, 500000},
        {"/a", 200, nullptr, 0.002, 100000},
        {"/b\x1B[2J", 200, "evil\x1B]0;x\x07", 0.004, 0},
    };
    base::Bytes bytes;
    for (int tramo = 0; tramo < 2; ++tramo) {
      keldo_red::tramos::Armador armador(acceso::Privacidad::Full);
      for (const Pedido& p : pedidos) {
        acceso::Linea l;
        l.metodo = "GET";
        l.proto = "HTTP/1.1";
        l.sitio = "s";
        l.host = "example.com";
        l.uri = p.uri;
        l.terminal = "static";
        // The second frame is one second later than the first, which gives the report its time
        // range.
        l.ts = 1700000000.0 + tramo;
        if (p.agente) l.agente = p.agente;
        l.duracion = p.segundos;
        l.tamano = p.tamano;
        l.estado = p.estado;
        l.remoto = {*acceso::Ip::leer("192.0.2.1"), 5000};
        l.cliente = l.remoto.ip;
        armador.agregar(l);
      }
      auto cerrado = armador.cerrar();
      // A fatal failure in SetUp keeps the test body from running on a log that was not written.
      ASSERT_TRUE(cerrado);
      bytes.insert(bytes.end(), cerrado->begin(), cerrado->end());
    }
    // The size is passed along because the frames are binary and can hold NUL bytes.
    log_ = tmp_.escribir("access.bin", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  prueba::CarpetaTemporal tmp_;
  std::filesystem::path log_;
};

TEST_F(Registro, StatsSummariseEveryRecord) {
  std::ostringstream out;
  ASSERT_TRUE(registro::estadisticas(log_, out));
  // U+FFFD in UTF-8, which the reports show in place of a control character.
  const std::string r = "\xEF\xBF\xBD";
  // Each frame serves 500000 + 500000 + 100000 + 0 bytes, so two make 2.2 MB. Googlebot sent 2 of
  // the 8 requests, 25 %. The sorted durations are 1, 1, 2, 2, 3, 3, 4, 4 ms, so p50 is 2 and p99
  // is 4. Paths are counted without their query, which brings /a to 6. Requests without an agent
  // are missing from the last table, where equal counts are in byte order.
  EXPECT_EQ(out.str(),
            "8 requests between 2023-11-14T22-13-20 and 2023-11-14T22-13-21 (UTC)\n"
            "2.2 MB served\n"
            "25.0 % of the requests came from a program that declares itself a robot\n"
            "Duration: p50 2.00 ms · p99 4.00 ms\n"
            "\nBy status\n  200  6\n  404  2\n"
            "\nBy response\n         8  static\n"
            "\nMost requested sites\n         8  example.com\n"
            "\nMost requested paths\n         6  /a\n         2  /b" + r + "[2J\n"
            "\nPrograms that ask the most\n"
            "         2  Googlebot/2.1 (+http://www.google.com/bot.html)\n"
            "         2  Mozilla/5.0 (X11) Firefox/120.0\n"
            "         2  evil" + r + "]0;x" + r + "\n");
}

TEST_F(Registro, TailKeepsTheLastLinesAndShowsControlsAsReplacements) {
  std::ostringstream dos;
  // The last two records of the second frame, oldest first. A missing agent is shown as "-".
  ASSERT_TRUE(registro::cola(log_, 2, dos));
  EXPECT_EQ(dos.str(),
            "2023-11-14T22-13-21 192.0.2.1 200 GET example.com /a 2.0ms -\n"
            "2023-11-14T22-13-21 192.0.2.1 200 GET example.com /b\xEF\xBF\xBD[2J 4.0ms evil\xEF\xBF\xBD]0;x\xEF\xBF\xBD\n");
  // Zero means the whole log. So does any number above the 8 records, up to the largest 64-bit
  // value, which must not overflow on the way.
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{100}, ~std::uint64_t{0}}) {
    std::ostringstream todas;
    ASSERT_TRUE(registro::cola(log_, n, todas));
    const std::string texto = todas.str();
    EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 8) << n;
  }
}

TEST_F(Registro, ExportGivesTheServersJsonLinesExactly) {
  std::ostringstream out;
  ASSERT_TRUE(registro::exportar(log_, out));
  const std::string s = out.str();
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 8);
  // The export keeps the control character as a JSON escape, where the reports replace it.
  EXPECT_NE(s.find("\"uri\":\"/b\\u001b[2J\""), std::string::npos) << s;
  // The first line goes through jq to show that another program can parse it. The shell quoting
  // holds because the record has no single quote.
  const auto jq = prueba::ejecutar("printf '%s' '" + s.substr(0, s.find('\n')) + "' | jq -r .status");
  EXPECT_EQ(jq.salida, "200\n");
}

TEST_F(Registro, EmptyDamagedAndMissingLogs) {
  const auto vacio = tmp_.escribir("vacio.bin", "");
  std::ostringstream out;
  ASSERT_TRUE(registro::estadisticas(vacio, out));
  EXPECT_EQ(out.str(), "The log has no requests.\n");
  // A last frame cut short is where the log ends.
  std::string entero = prueba::leer_todo(log_);
  // Without its last 3 bytes the second frame is incomplete, so the 4 records of the first remain
  // and the call succeeds.
  const auto cortado = tmp_.escribir("cortado.bin", entero.substr(0, entero.size() - 3));
  std::ostringstream cuatro;
  ASSERT_TRUE(registro::cola(cortado, 0, cuatro));
  const std::string texto = cuatro.str();
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 4);
  // Unknown bytes where a frame should start are an error, unlike a frame cut short, and nothing
  // is printed.
  const auto malo = tmp_.escribir("malo.bin", "NOPE" + entero);
  std::ostringstream nada;
  EXPECT_FALSE(registro::cola(malo, 0, nada));
  EXPECT_EQ(nada.str(), "");
  const auto falta = registro::exportar(tmp_ / "falta.bin", nada);
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(), (tmp_ / "falta.bin").string() + ": No such file or directory");
}

TEST_F(Registro, MutatedLogsGiveATextOrRecordsNeverACrash) {
  const std::string entero = prueba::leer_todo(log_);
  std::mt19937 azar(11);
  for (int i = 0; i < 300; ++i) {
    std::string mutado = entero;
    // Between 1 and 8 bytes are overwritten, as the bound is drawn again on each pass. The seed is
    // fixed, so a failing round can be repeated.
    for (int k = 0; k < 1 + static_cast<int>(azar() % 8); ++k) mutado[azar() % mutado.size()] = static_cast<char>(azar());
    // About one log in four is also cut at a random length, possibly to nothing.
    if (azar() % 4 == 0) mutado.resize(azar() % mutado.size());
    const auto ruta = tmp_.escribir("mutado.bin", mutado);
    std::ostringstream out;
    (void)registro::estadisticas(ruta, out);
    (void)registro::cola(ruta, 5, out);
    (void)registro::exportar(ruta, out);
  }
  // A first frame whose 32 KiB of run-length blocks would inflate to 1 GiB: whatever follows,
  // each command refuses it at its bound.
  std::string bomba = "KLD2";
  // The explicit lengths keep the NUL bytes in the literals. The payload is the 6 bytes added next
  // plus 8192 blocks of 4, which is 32774, or 0x8006 with its low byte first.
  bomba += std::string("\x06\x80\x00\x00", 4);  // 32774 bytes of payload
  bomba += std::string("\x28\xB5\x2F\xFD\x00\x38", 6);
  // Each block is a 3-byte header and the one byte it repeats 128 KiB times, so 8192 of them
  // unpack to 1 GiB. The final block starts with 03 because the lowest bit marks the last one in
  // zstd.
  for (int i = 0; i < 8192; ++i) bomba += std::string(i == 8191 ? "\x03" : "\x02", 1) + std::string("\x00\x10\x00", 3);
  for (int i = 0; i < 5; ++i) {
    std::string mutado = entero;
    for (int k = 0; k < static_cast<int>(azar() % 8); ++k) mutado[azar() % mutado.size()] = static_cast<char>(azar());
    const auto ruta = tmp_.escribir("inflado.bin", bomba + mutado);
    std::ostringstream out;
    // The three commands run in this order and share `out`, which must still be empty afterwards:
    // the refusal comes before any record is printed.
    for (const auto& r : {registro::estadisticas(ruta, out), registro::cola(ruta, 5, out), registro::exportar(ruta, out)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "zstd: el marco pasa de 128 MiB descomprimido");
    }
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RegistroArriba, CountsDescendingThenKeysInByteOrder) {
  // Three keys tie at 2. "B" (0x42) sorts before "a" (0x61) in byte order, so with room for three
  // rows "b" is the one left out.
  const std::map<std::string, std::uint64_t> tabla{{"b", 2}, {"a", 2}, {"c", 5}, {"B", 2}};
  const auto filas = registro::arriba(tabla, 3);
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(filas[0].first, "c");
  EXPECT_EQ(filas[1].first, "B");
  EXPECT_EQ(filas[2].first, "a");
}

}  // namespace
}  // namespace keldo
