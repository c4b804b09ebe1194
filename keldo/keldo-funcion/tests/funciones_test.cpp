// The runtime through `Funciones::correr`, with modules written in WebAssembly text: the host
// functions case by case (casos.wat), the failures a call can end in, stores on disk, secrets,
// outbound requests to a local server, embeddings from a stand-in daemon, and the engine
// against wabt's own `wasm-interp`.
#include "keldo_funcion/funciones.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_funcion/red_http.hpp"
#include "keldo_funcion/sentido_verbo.hpp"
#include "pares.hpp"

namespace {

namespace fs = std::filesystem;
using namespace keldo_funcion;
using keldo_core::funcion::PedidoFuncion;
using keldo_core::funcion::RespuestaFuncion;
using keldo_core::modelo::Capacidades;

std::string texto(const RespuestaFuncion& r) { return std::string(base::como_texto(r.cuerpo)); }

// The i32 results a casos.wat reply carries.
std::vector<int32_t> enteros(const RespuestaFuncion& r) {
  std::vector<int32_t> v(r.cuerpo.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), r.cuerpo.data(), v.size() * 4);
  return v;
}

std::string item(std::string_view bytes) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(bytes.size() & 0xff);
  s[1] = static_cast<char>(bytes.size() >> 8);
  return s.append(bytes);
}

std::string pedido_red(std::string metodo, std::string url) {
  base::binario::Escritor e;
  e.texto(metodo);
  e.texto(url);
  e.cuenta(1);
  e.texto("x-prueba");
  e.texto("1");
  e.bytes(base::vista("cuerpo"));
  return std::string(base::como_texto(e.datos()));
}

class Funcion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(carpeta_);
    for (const auto& e : fs::directory_iterator(MODULOS_DIR)) fs::copy_file(e.path(), carpeta_ / e.path().filename());
  }

  // A tree "sitio" published with /a/b.txt in a real tree store.
  std::shared_ptr<keldo_arbol::almacen::Almacen> arboles() {
    namespace m = keldo_arbol::manifiesto;
    auto almacen = *keldo_arbol::almacen::Almacen::abrir(tmp_ / "arboles");
    m::Semilla semilla;
    semilla.fill(7);
    almacen->autorizar({{"sitio", {base::hex(m::clave_publica(semilla))}}});
    m::Manifiesto man;
    man.arbol = "sitio";
    man.entradas["/a/b.txt"] = {*almacen->poner(base::vista("contenido")), 9, "text/plain", {}};
    EXPECT_TRUE(almacen->publicar("sitio", m::firmar(man, semilla)).ok());
    return almacen;
  }

  // Every grant, for casos.wat, which imports every host function.
  Capacidades todo() {
    Capacidades c;
    c.almacen = c.reloj = c.secretos = c.embeber = true;
    c.red = {"127.0.0.1:1"};
    c.arbol = "sitio";
    if (!fs::exists(carpeta_ / "casos.secrets")) {
      base::prueba::escribir(carpeta_ / "casos.secrets", "A = b = c\nB=\n# C = x\n");
      fs::permissions(carpeta_ / "casos.secrets", fs::perms::owner_read | fs::perms::owner_write);
    }
    return c;
  }

  static Capacidades con_almacen() {
    Capacidades c;
    c.almacen = true;
    return c;
  }

  std::shared_ptr<Funciones> funciones(std::chrono::milliseconds plazo = std::chrono::seconds(10)) {
    return Funciones::con_sentido(carpeta_, arboles(), *RedHttp::nueva(plazo),
                                  SentidoVerbo::nuevo((tmp_ / "verbo.sock").string(), plazo));
  }

  static PedidoFuncion pedido(char caso, const std::vector<std::string>& items = {}) {
    PedidoFuncion p;
    p.metodo = std::string(1, caso);
    p.host = "h";
    p.ruta = "/";
    p.cabeceras = {{"accept", "*/*"}};
    for (const auto& i : items) p.cuerpo.insert(p.cuerpo.end(), i.begin(), i.end());
    return p;
  }

  base::prueba::CarpetaTemporal tmp_;
  fs::path carpeta_ = tmp_ / "funciones";
};

TEST_F(Funcion, AlmacenLeeEscribeYCompara) {
  auto f = funciones();
  auto hecho = f->correr("casos", todo(), pedido('k'));
  ASSERT_EQ(hecho.respuesta.estado, 200) << texto(hecho.respuesta);
  // Absent; set; capacity 0 tells the length and writes nothing; capacity 10 writes; create
  // when absent is expected, refused when present; an expected value on a missing key; a
  // matching one; 1024-byte key taken, 1025 refused; a negative pointer.
  EXPECT_EQ(enteros(hecho.respuesta), (std::vector<int32_t>{-1, 0, 10, 0, 10, '9', 0, 1, 1, 0, 0, -1, -1}));
  auto disco = keldo_core::funcion::decodificar_almacen(*base::leer_archivo(carpeta_ / "casos.kv"));
  ASSERT_TRUE(disco);
  EXPECT_EQ(disco->size(), 3u);
  EXPECT_EQ(disco->at(base::Bytes{'n', 'u', 'e', 'v', 'a'}), (base::Bytes{'y'}));
  EXPECT_EQ(disco->at(base::Bytes(1024, 0)), (base::Bytes{'x'}));
}

TEST_F(Funcion, Argon2idAzarRelojYMemoria) {
  auto f = funciones();
  auto h = f->correr("casos", todo(), pedido('h'));
  auto v = enteros(h.respuesta);
  ASSERT_EQ(v.size(), 5u) << texto(h.respuesta);
  // A 7-byte salt is refused and not counted; two hashes, then -2.
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], -2);
  auto argon2 = base::prueba::ejecutar("printf clave | argon2 saltsalt -id -t 2 -k 19456 -p 1 -l 32 -r");
  ASSERT_EQ(argon2.codigo, 0);
  uint32_t bits = static_cast<uint32_t>(v[2]);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, bits >> 24);
  EXPECT_EQ(argon2.salida.substr(0, 8), hex);

  EXPECT_EQ(enteros(f->correr("casos", todo(), pedido('z')).respuesta), (std::vector<int32_t>{-1, 0, 0, -1, -1}));
  const int64_t ahora = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  auto t = enteros(f->correr("casos", todo(), pedido('t')).respuesta);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(static_cast<double>(static_cast<uint32_t>(t[0])), static_cast<double>(ahora & 0xffffffff), 5);
  // Past 32 MiB the grow fails inside the module, which goes on and grows by one page.
  EXPECT_EQ(enteros(f->correr("casos", todo(), pedido('m')).respuesta), (std::vector<int32_t>{-1, 2}));
}

TEST_F(Funcion, RegistroDeLaLlamada) {
  auto f = funciones();
  std::string larga;
  for (int i = 0; i < 600; ++i) larga += "é";
  std::vector<std::string> items{item(larga), item("\xff")};
  for (int i = 0; i < 68; ++i) items.push_back(item("x"));
  auto hecho = f->correr("casos", todo(), pedido('l', items));
  ASSERT_EQ(hecho.registro.size(), 64u);
  EXPECT_EQ(hecho.registro[0].size(), 1024u);  // 512 characters of two bytes
  EXPECT_EQ(hecho.registro[1], "\uFFFD");
}

TEST_F(Funcion, SecretosYArbol) {
  auto f = funciones();
  EXPECT_EQ(enteros(f->correr("casos", todo(), pedido('s', {item("A"), item("B"), item("C"), item("\xff")})).respuesta),
            (std::vector<int32_t>{5, 0, -1, -1}));
  EXPECT_EQ(enteros(f->correr("casos", todo(),
                              pedido('a', {item("/a/b.txt"), item("/a/../b.txt"), item("../x"), item("a/b.txt"),
                                           item("/a//./b.txt"), item("/nada"), item("")}))
                        .respuesta),
            (std::vector<int32_t>{9, -1, -1, -1, -1, -1, -1}));

  // Readable by the group: refused, whatever the module. 0400 is taken.
  fs::permissions(carpeta_ / "casos.secrets", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(texto(f->correr("casos", todo(), pedido('s')).respuesta),
            "500 casos.secrets lo pueden leer otros (modo 640): chmod 600\n");
  fs::permissions(carpeta_ / "casos.secrets", fs::perms::owner_read);
  EXPECT_EQ(f->correr("casos", todo(), pedido('s')).respuesta.estado, 200);
  fs::remove(carpeta_ / "casos.secrets");
  Capacidades c = todo();
  fs::remove(carpeta_ / "casos.secrets");
  EXPECT_EQ(texto(f->correr("casos", c, pedido('s')).respuesta),
            "500 la capacidad secrets pide casos.secrets: No such file or directory\n");
}

TEST_F(Funcion, PedidosALaRed) {
  pares::ServidorHttp servidor("HTTP/1.1 302 Found\r\nLocation: /otra\r\nX-Raro: \x01\r\nContent-Length: 2\r\n\r\nok");
  const std::string destino = "127.0.0.1:" + std::to_string(servidor.puerto());
  const std::string url = "http://" + destino + "/a";
  auto f = funciones();
  Capacidades c = todo();
  c.red = {"LOCALHOST:" + std::to_string(servidor.puerto()), destino};
  std::vector<std::string> items{item(pedido_red("GET", url)), item(pedido_red("GET", "http://otro:80/")),
                                 item("\x05"), item(pedido_red("G T", url))};
  for (int i = 0; i < 4; ++i) items.push_back(item(pedido_red("POST", url)));
  auto hecho = f->correr("casos", c, pedido('p', items));
  const auto v = enteros(hecho.respuesta);
  keldo_core::funcion::RespuestaRed esperada{302, {{"location", "/otra"}, {"content-length", "2"}}, {'o', 'k'}};
  const int32_t largo = static_cast<int32_t>(keldo_core::funcion::escribir_respuesta(esperada).size());
  // Sent; undeclared (not counted); unreadable; a method with a blank is sent nowhere but
  // counts; two more; the fifth refused; the pending reply stays.
  EXPECT_EQ(v, (std::vector<int32_t>{largo, -2, -1, -3, largo, largo, -4, -4, largo}));
  EXPECT_EQ(hecho.registro,
            (std::vector<std::string>{"net: GET " + destino + " → 302", "net: otro:80 no está declarado",
                                      "net: G T " + destino + ": método «G T»", "net: POST " + destino + " → 302",
                                      "net: POST " + destino + " → 302", "net: más de 4 pedidos en una llamada",
                                      "net: más de 4 pedidos en una llamada"}));
  EXPECT_NE(servidor.ultimo().find("User-Agent: keldo-funcion\r\n"), std::string::npos) << servidor.ultimo();
  EXPECT_NE(servidor.ultimo().find("x-prueba: 1\r\n"), std::string::npos);

  // The capitalised entry matches the lower-case target of a localhost URL.
  auto local = f->correr("casos", c, pedido('p', {item(pedido_red("GET", "http://localhost:" +
                                                                            std::to_string(servidor.puerto())))}));
  EXPECT_EQ(enteros(local.respuesta)[0], largo) << (local.registro.empty() ? "" : local.registro[0]);
}

TEST_F(Funcion, RespuestasGrandesYMudas) {
  const std::string cuerpo(1048576, 'a');
  pares::ServidorHttp justo("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + cuerpo);
  pares::ServidorHttp de_mas("HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + cuerpo + "a");
  pares::ServidorHttp mudo("");
  auto red = *RedHttp::nueva(std::chrono::milliseconds(300));
  auto url = [](const pares::ServidorHttp& s) { return "http://127.0.0.1:" + std::to_string(s.puerto()) + "/"; };
  auto destino = [](const pares::ServidorHttp& s) { return "127.0.0.1:" + std::to_string(s.puerto()); };
  auto r = red->pedir({"GET", url(justo), {}, {}}, destino(justo));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cuerpo.size(), 1048576u);
  EXPECT_EQ(red->pedir({"GET", url(de_mas), {}, {}}, destino(de_mas)).error().texto,
            "la respuesta pasa de 1048576 bytes");
  EXPECT_EQ(red->pedir({"GET", url(mudo), {}, {}}, destino(mudo)).error().texto, "no contestó en 300 ms");
  // A URL whose parse leads elsewhere than the checked target is not sent.
  auto ajeno = red->pedir({"GET", "http://127.0.0.1:1\\@otro/", {}, {}}, "127.0.0.1:1");
  ASSERT_FALSE(ajeno);
  EXPECT_TRUE(ajeno.error().ajeno) << ajeno.error().texto;
}

// A header name or value holding CR, LF or NUL would end its line early: what follows would
// reach the granted host as further fields or a second request. Nothing is sent.
TEST_F(Funcion, CabecerasConCortesNoSalen) {
  pares::ServidorHttp servidor("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string destino = "127.0.0.1:" + std::to_string(servidor.puerto());
  auto red = *RedHttp::nueva(std::chrono::seconds(5));
  for (const auto& [nombre, valor] : std::vector<std::pair<std::string, std::string>>{
           {"x-a", "1\r\nX-Inyectada: si"},
           {"x-a", "1\nGET /otra HTTP/1.1"},
           {"x-a", std::string("1\0z", 3)},
           {"x-a\r\nx-b", "1"},
           {"x a", "1"},
       }) {
    auto r = red->pedir({"GET", "http://" + destino + "/", {{nombre, valor}}, {}}, destino);
    ASSERT_FALSE(r) << valor;
    EXPECT_EQ(r.error().texto, "la cabecera n.º 1 lleva un nombre o un valor que no se envía (CR, LF o NUL)");
  }
  EXPECT_EQ(servidor.ultimo(), "");
  EXPECT_TRUE(red->pedir({"GET", "http://" + destino + "/", {{"x-a", "1\tdos"}}, {}}, destino));
}

// Framing a module chose would let one call put several requests on the target (a body read
// as requests after Content-Length: 0) or reach another site there (Host): the client's own
// fields go out instead, and the body is one request's body.
TEST_F(Funcion, CamposDeMarcoDelModuloNoSalen) {
  pares::ServidorHttp servidor("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string destino = "127.0.0.1:" + std::to_string(servidor.puerto());
  auto red = *RedHttp::nueva(std::chrono::seconds(5));
  const std::string cuerpo = "GET /segundo HTTP/1.1\r\nHost: x\r\n\r\n";
  const keldo_core::funcion::Cabeceras del_modulo = {
      {"Content-Length", "0"}, {"transfer-encoding", "chunked"}, {"Connection", "Upgrade"}, {"Upgrade", "h2c"},
      {"TE", "trailers"},      {"Trailer", "X-Fin"},             {"Host", "otro.example"},  {"x-propia", "si"}};
  ASSERT_TRUE(red->pedir({"POST", "http://" + destino + "/", del_modulo, base::Bytes(cuerpo.begin(), cuerpo.end())},
                         destino));
  std::string cabeza = servidor.ultimo().substr(0, servidor.ultimo().find("\r\n\r\n") + 2);
  for (char& c : cabeza) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view campo : {"\r\ntransfer-encoding:", "\r\nconnection:", "\r\nupgrade:", "\r\nte:",
                                 "\r\ntrailer:", "otro.example"})
    EXPECT_EQ(cabeza.find(campo), std::string::npos) << campo << " en " << cabeza;
  EXPECT_NE(cabeza.find("\r\ncontent-length: " + std::to_string(cuerpo.size()) + "\r\n"), std::string::npos) << cabeza;
  EXPECT_NE(cabeza.find("\r\nhost: " + destino + "\r\n"), std::string::npos) << cabeza;
  EXPECT_NE(cabeza.find("\r\nx-propia: si\r\n"), std::string::npos) << cabeza;
}

TEST_F(Funcion, Embeddings) {
  pares::DaemonFalso daemon(tmp_ / "verbo.sock");
  auto f = funciones();
  auto hecho = f->correr("casos", todo(), pedido('e', {item("hola"), item(std::string(2001, 'a'))}));
  base::binario::Escritor e;
  lokia_verbo_core::escribir(e, pares::DaemonFalso::vector());
  EXPECT_EQ(enteros(hecho.respuesta), (std::vector<int32_t>{static_cast<int32_t>(e.datos().size()), -1}));
  EXPECT_EQ(daemon.pedidos(), 2);  // the model, then the one text; the long text asks nothing
}

TEST_F(Funcion, EmbeddingsDeUnDaemonMudoOAusente) {
  auto f = funciones(std::chrono::milliseconds(300));
  auto ausente = f->correr("casos", todo(), pedido('e', {item("hola")}));
  EXPECT_EQ(enteros(ausente.respuesta), std::vector<int32_t>{-2});
  EXPECT_EQ(ausente.registro,
            std::vector<std::string>{"embed: backend de embeddings: el daemon verbo no respondió tras un reintento (¿caído?)"});
  pares::DaemonFalso mudo(tmp_ / "verbo.sock", true);
  const auto antes = std::chrono::steady_clock::now();
  auto hecho = f->correr("casos", todo(), pedido('e', {item("hola")}));
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(2));
  EXPECT_EQ(enteros(hecho.respuesta), std::vector<int32_t>{-2});
  ASSERT_EQ(hecho.registro.size(), 1u);
  EXPECT_TRUE(hecho.registro[0].starts_with("embed: ")) << hecho.registro[0];
}

TEST_F(Funcion, Fallas) {
  auto f = funciones();
  base::prueba::escribir(carpeta_ / "roto.wasm", "\0asm basura");
  const Capacidades nada;
  Capacidades almacen;
  almacen.almacen = true;
  const struct {
    std::string modulo;
    Capacidades capacidades;
    char caso;
    uint16_t estado;
    std::string cuerpo;  // whole, or its beginning when it ends in "…"
  } casos[] = {
      {"a.b", nada, 'G', 500, "500 nombre de módulo «a.b»\n"},
      {"../x", nada, 'G', 500, "500 nombre de módulo «../x»\n"},
      {"", nada, 'G', 500, "500 nombre de módulo «»\n"},
      // Failure texts reach clients: the file's name, never the folder's path.
      {"nada", nada, 'G', 500, "500 nada.wasm: No such file or directory\n"},
      {"roto", nada, 'G', 500, "500 roto: …"},
      {"casos", nada, 'k', 500, "500 el módulo no instancia: …"},
      {"sin_exportes", nada, 'G', 500, "500 el módulo no exporta memory, keldo_alloc y keldo_atender\n"},
      {"varios", almacen, 'L', 503, "503 la función se quedó sin combustible\n"},
      {"varios", almacen, 'F', 500, "500 la respuesta apunta afuera de la memoria\n"},
      {"varios", almacen, 'A', 42, "+0 0\n"},
      {"varios", almacen, 'M', 200, "-1 1\n"},
      {"hola", nada, 'G', 200, "hola\n"},
  };
  for (const auto& c : casos) {
    auto r = f->correr(c.modulo, c.capacidades, pedido(c.caso)).respuesta;
    EXPECT_EQ(r.estado, c.estado) << c.modulo << " " << c.caso;
    if (c.cuerpo.ends_with("…"))
      EXPECT_TRUE(texto(r).starts_with(c.cuerpo.substr(0, c.cuerpo.size() - 3))) << texto(r);
    else
      EXPECT_EQ(texto(r), c.cuerpo) << c.modulo << " " << c.caso;
  }
  // The key written before the endless loop is on disk.
  auto disco = keldo_core::funcion::decodificar_almacen(*base::leer_archivo(carpeta_ / "varios.kv"));
  ASSERT_TRUE(disco);
  EXPECT_EQ(disco->at(base::Bytes{'a', 'n', 't', 'e', 's'}), (base::Bytes{'1'}));

  Capacidades otra;
  otra.red = {"h:80"};
  EXPECT_EQ(texto(Funciones::con_sentido(carpeta_, nullptr, nullptr, nullptr)->correr("hola", otra, pedido('G')).respuesta),
            "500 la capacidad net pide la red de las funciones, y este keldo no la tiene\n");
}

TEST_F(Funcion, UnModuloReemplazadoSirveLaLlamadaSiguiente) {
  auto f = funciones();
  fs::copy_file(carpeta_ / "hola.wasm", carpeta_ / "m.wasm");
  EXPECT_EQ(texto(f->correr("m", {}, pedido('G')).respuesta), "hola\n");
  fs::copy_file(carpeta_ / "sin_exportes.wasm", carpeta_ / "m.wasm", fs::copy_options::overwrite_existing);
  fs::last_write_time(carpeta_ / "m.wasm", fs::last_write_time(carpeta_ / "m.wasm") + std::chrono::seconds(1));
  EXPECT_EQ(f->correr("m", {}, pedido('G')).respuesta.estado, 500);
}

TEST_F(Funcion, UnAlmacenIlegibleNoSeBorra) {
  auto f = funciones();
  Capacidades c;
  c.almacen = true;
  base::prueba::escribir(carpeta_ / "varios.kv", "\x05\x01");
  const std::string kv = (carpeta_ / "varios.kv").string();
  for (int i = 0; i < 2; ++i) {
    auto r = f->correr("varios", c, pedido('L')).respuesta;
    EXPECT_EQ(r.estado, 500);
    EXPECT_TRUE(texto(r).starts_with("500 el almacén varios.kv no se puede leer: ")) << texto(r);
  }
  EXPECT_EQ(base::prueba::leer_todo(kv), "\x05\x01");
  // Mended, it is read at the next call; a call that writes nothing leaves the file as it is.
  base::prueba::escribir(kv, std::string("\x01\x01k\x01v", 5));
  EXPECT_EQ(f->correr("varios", c, pedido('G')).respuesta.estado, 200);
  EXPECT_EQ(base::prueba::leer_todo(kv), std::string("\x01\x01k\x01v", 5));
  EXPECT_EQ(f->correr("varios", c, pedido('L')).respuesta.estado, 503);
  auto disco = keldo_core::funcion::decodificar_almacen(*base::leer_archivo(kv));
  ASSERT_TRUE(disco);
  EXPECT_EQ(disco->size(), 2u);
}

TEST_F(Funcion, LlamadasALaParMantienenUnContadorExacto) {
  auto f = funciones();
  const Capacidades c = todo();
  constexpr int kHilos = 6, kVueltas = 30;
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&] {
      for (int i = 0; i < kVueltas; ++i) EXPECT_EQ(f->correr("casos", c, pedido('c')).respuesta.estado, 200);
    });
  for (auto& h : hilos) h.join();
  auto disco = keldo_core::funcion::decodificar_almacen(*base::leer_archivo(carpeta_ / "casos.kv"));
  ASSERT_TRUE(disco);
  const base::Bytes valor = disco->at(base::Bytes{'c', 'l', 'a', 'v', 'e'});
  ASSERT_EQ(valor.size(), 4u);
  uint32_t n;
  std::memcpy(&n, valor.data(), 4);
  EXPECT_EQ(n, static_cast<uint32_t>(kHilos * kVueltas));
}

}  // namespace

namespace {

// The same programs through wabt's own interpreter and through the metered runtime.
TEST_F(Funcion, ProgramasComoLosCorreWasmInterp) {
  auto interp = base::prueba::ejecutar("wasm-interp '" + std::string(MODULOS_DIR) + "/programas.wasm' --run-all-exports");
  ASSERT_EQ(interp.codigo, 0);
  auto f = funciones();
  int vistos = 0;
  std::istringstream lineas(interp.salida);
  for (std::string linea; std::getline(lineas, linea);) {
    if (!linea.starts_with("p")) continue;
    ++vistos;
    const char n = linea[1];
    const std::string resultado = linea.substr(linea.find("=> ") + 3);
    auto r = f->correr("programas", {}, pedido(n)).respuesta;
    if (resultado.starts_with("i64:")) {
      ASSERT_EQ(r.cuerpo.size(), 8u) << linea << ": " << texto(r);
      int64_t v;
      std::memcpy(&v, r.cuerpo.data(), 8);
      EXPECT_EQ(std::to_string(v), resultado.substr(4)) << linea;
    } else {
      EXPECT_EQ(texto(r), "500 la función falló: " + resultado.substr(7) + "\n") << linea;
    }
  }
  EXPECT_EQ(vistos, 8);
}

}  // namespace

namespace {

// A disk that takes no more bytes (the file size limit stands in for it): the call answers
// 500, the old store stays whole, and the next call that can write saves what was pending.
TEST_F(Funcion, UnDiscoLlenoGuardaElAlmacenViejo) {
  const std::string viejo("\x01\x01k\x01v", 5);
  base::prueba::escribir(carpeta_ / "casos.kv", viejo);
  auto f = funciones();
  auto hecho = base::prueba::con_archivos_de_hasta(64, [&] { return f->correr("casos", todo(), pedido('k')); });
  EXPECT_EQ(texto(hecho.respuesta), "500 no se pudo guardar el almacén de la función\n");
  ASSERT_FALSE(hecho.registro.empty());
  EXPECT_TRUE(hecho.registro.back().starts_with("no se pudo guardar el almacén: ")) << hecho.registro.back();
  EXPECT_EQ(base::prueba::leer_todo(carpeta_ / "casos.kv"), viejo);

  EXPECT_EQ(f->correr("casos", todo(), pedido('t')).respuesta.estado, 200);
  auto disco = keldo_core::funcion::decodificar_almacen(*base::leer_archivo(carpeta_ / "casos.kv"));
  ASSERT_TRUE(disco);
  EXPECT_EQ(disco->size(), 4u);
}

}  // namespace

namespace {

// Fuel bounds time: work that one instruction or one host call starts (bulk fills and copies,
// a function's locals, the bytes a host call moves) pays for its size, so a loop of each runs
// dry in about the time its fuel buys, not in minutes. bench/funcion_bench.cpp has the figures.
TEST_F(Funcion, ElCombustibleAcotaElTiempo) {
  auto f = funciones();
  const Capacidades almacen = con_almacen();
  struct Caso {
    std::string modulo;
    char caso;
    Capacidades capacidades;
  };
  for (const Caso& c : std::initializer_list<Caso>{
      {"pesado", 'R', {}},        // 32 MiB memory fills and copies
      {"pesado", 'T', {}},        // million-element table fills
      {"hostil", 'V', almacen},   // calls of a function with 50,000 locals
      {"hostil", 'K', almacen},   // the length of a 1 MiB value (capacity 0)
      {"hostil", 'C', almacen},   // the 1 MiB value copied out
      {"hostil", 'E', almacen},   // the 1 MiB value written
      {"hostil", 'Z', almacen},   // the 1 MiB value compared and set
      {"hostil", 'W', almacen},   // 1 MiB logged
     }) {
    const auto antes = std::chrono::steady_clock::now();
    const auto r = f->correr(c.modulo, c.capacidades, pedido(c.caso)).respuesta;
    EXPECT_EQ(texto(r), "503 la función se quedó sin combustible\n") << c.modulo << " " << c.caso;
    EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(10)) << c.modulo << " " << c.caso;
  }
}

// Sixteen calls that would each hold a thread for minutes, on a lane of sixteen threads: the
// fuel ends them, and a trivial call behind them is answered.
TEST_F(Funcion, UnaLlamadaTrivialPasaTrasDieciseisHostiles) {
  const Capacidades almacen = con_almacen();
  Carril carril(funciones(), 16);
  std::vector<std::future<RespuestaFuncion>> hostiles;
  for (int i = 0; i < 16; ++i) {
    auto promesa = std::make_shared<std::promise<RespuestaFuncion>>();
    hostiles.push_back(promesa->get_future());
    carril.atender("hostil", almacen, pedido(i % 2 ? 'V' : 'K'),
                   [promesa](RespuestaFuncion r) { promesa->set_value(std::move(r)); });
  }
  auto promesa = std::make_shared<std::promise<RespuestaFuncion>>();
  auto trivial = promesa->get_future();
  carril.atender("hola", {}, pedido('G'), [promesa](RespuestaFuncion r) { promesa->set_value(std::move(r)); });
  // Unmetered, the first of them took two minutes; metered, each takes about a second.
  ASSERT_EQ(trivial.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(texto(trivial.get()), "hola\n");
  for (auto& h : hostiles) {
    ASSERT_EQ(h.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(h.get().estado, 503);
  }
}

// Tables are capped as memories are: a grow past the cap gives -1, a small one still works.
TEST_F(Funcion, UnaTablaNoCreceSinTope) {
  auto r = funciones()->correr("pesado", {}, pedido('G')).respuesta;
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(texto(r), "-1 0\n");
}

// A FIFO planted as a module's store is refused at once instead of blocking every store call.
TEST_F(Funcion, UnAlmacenQueNoEsUnArchivoComunSeRechazaSinEsperar) {
  ASSERT_EQ(::mkfifo((carpeta_ / "varios.kv").c_str(), 0600), 0);
  Capacidades c;
  c.almacen = true;
  const auto antes = std::chrono::steady_clock::now();
  auto r = funciones()->correr("varios", c, pedido('A')).respuesta;
  EXPECT_EQ(texto(r), "500 el almacén varios.kv no es un archivo común\n");
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5));
}

// A stop ends the calls under way at their next charge, and refuses those after it.
TEST_F(Funcion, DetenerCortaLasLlamadasEnCurso) {
  auto f = funciones();
  Capacidades c;
  c.combustible = UINT64_MAX / 2;
  std::vector<std::thread> hilos;
  std::vector<std::string> respuestas(4);
  for (size_t i = 0; i < respuestas.size(); ++i)
    hilos.emplace_back([&, i] { respuestas[i] = texto(f->correr("pesado", c, pedido(i % 2 ? 'R' : 'T')).respuesta); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto antes = std::chrono::steady_clock::now();
  f->detener();
  for (auto& h : hilos) h.join();
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5));
  for (const auto& r : respuestas) EXPECT_EQ(r, "503 keldo se está deteniendo\n");
  EXPECT_EQ(texto(f->correr("hola", {}, pedido('G')).respuesta), "503 keldo se está deteniendo\n");
}

}  // namespace
