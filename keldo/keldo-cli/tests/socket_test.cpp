#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/prueba.hpp"
#include "keldo_cli/control.hpp"
#include "servido_prueba.hpp"

namespace keldo::control {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kConfigSocket =
    R"((listen: [(address: "127.0.0.1:8080")], sites: [(names: ["a.test"], routes: [(actions: [Respond(status: 204)])])]))";

// A raw connection, for what the client never sends.
base::Descriptor conectar_crudo(const fs::path& ruta) {
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  std::strncpy(d.sun_path, ruta.c_str(), sizeof(d.sun_path) - 1);
  base::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0) << std::strerror(errno);
  return fd;
}

// Everything the server sends until it closes.
std::string leer_hasta_el_fin(int fd) {
  std::string todo;
  char b[4096];
  for (ssize_t n; (n = ::read(fd, b, sizeof(b))) > 0;) todo.append(b, static_cast<size_t>(n));
  return todo;
}

class Socket : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta_.escribir("keldo.conf", kConfigSocket);
    control_ = prueba::control_de(carpeta_ / "keldo.conf");
  }
  base::Resultado<std::unique_ptr<Escucha>, std::string> abrir(std::size_t cap = kLineaMaxima) {
    return escuchar(socket_, control_, cap);
  }

  base::prueba::CarpetaTemporal carpeta_;
  fs::path socket_ = carpeta_ / "run/keldo/control.sock";
  std::shared_ptr<Control> control_;
};

TEST_F(Socket, ClientAndServerTalkLineByLine) {
  auto escucha = abrir();
  ASSERT_TRUE(escucha) << escucha.error();
  auto cliente = Cliente::conectar(socket_);
  ASSERT_TRUE(cliente) << cliente.error();
  auto estado = cliente->pedir({{"do", "status"}});
  ASSERT_TRUE(estado) << estado.error();
  EXPECT_EQ((*estado)["version"], 1);
  // One client carries several requests, and an error reply is a value like any other.
  auto recarga = cliente->pedir({{"do", "reload"}});
  ASSERT_TRUE(recarga);
  EXPECT_EQ(recarga->dump(), R"({"ok":true,"version":2})");
  auto desconocido = cliente->pedir(json::array());
  ASSERT_TRUE(desconocido);
  EXPECT_EQ((*desconocido)["error"], "pedido desconocido «»");
}

TEST_F(Socket, PipelinedRequestsHalfClosedClientsAndBadBytes) {
  auto escucha = abrir();
  ASSERT_TRUE(escucha) << escucha.error();
  {
    // Two requests in one write, the second ended by CR LF, then the sending side shut: both
    // replies come, in order, and the server ends the connection quietly.
    auto fd = conectar_crudo(socket_);
    ASSERT_TRUE(base::escribir_todo(fd.get(), "{\"do\":\"nada\"}\n\n{\"do\":\"status\"}\r\n"));
    ::shutdown(fd.get(), SHUT_WR);
    std::string todo = leer_hasta_el_fin(fd.get());
    auto primera = todo.find('\n'), segunda = todo.find('\n', primera + 1);
    ASSERT_NE(segunda, std::string::npos) << todo;
    EXPECT_EQ(todo.substr(0, primera), R"({"error":"pedido desconocido «nada»"})");
    EXPECT_TRUE(
        json::parse(todo.substr(primera + 1, segunda - primera - 1))["error"].get<std::string>().starts_with("json: "));
    EXPECT_EQ(json::parse(todo.substr(segunda + 1))["version"], 1);
  }
  {
    // Bytes that are not UTF-8 end the connection without a reply.
    auto fd = conectar_crudo(socket_);
    ASSERT_TRUE(base::escribir_todo(fd.get(), "{\"do\":\"\xff\"}\n{\"do\":\"status\"}\n"));
    EXPECT_EQ(leer_hasta_el_fin(fd.get()), "");
  }
}

TEST_F(Socket, ALineLongerThanTheCapIsRefusedAndEndsTheConnection) {
  auto escucha = abrir(1024);
  ASSERT_TRUE(escucha) << escucha.error();
  auto fd = conectar_crudo(socket_);
  std::string grande = R"({"do":"blob","data":")" + std::string(1023, 'A') + "\"}\n";
  base::escribir_todo(fd.get(), grande);
  std::string todo = leer_hasta_el_fin(fd.get());
  EXPECT_EQ(todo, R"({"error":"pedido demasiado largo: más de 1024 bytes en una línea"})"
                  "\n");
  // A line just under the cap is served.
  auto cliente = Cliente::conectar(socket_);
  auto r = cliente->pedir({{"do", "blob"}, {"data", std::string(1000, 'A')}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["error"], kSinAlmacen);
}

// Silent clients (and one that stops halfway through a line) are closed after the idle limit
// and give way to a newcomer past the cap; clients that spoke keep their places, and a
// newcomer past a cap of those gets an error line: none can hold a descriptor for good.
TEST_F(Socket, SilentClientsAreClosedAndGiveWayAndConnectionsPastTheCapRefused) {
  auto escucha = escuchar(socket_, control_, kLineaMaxima, std::chrono::milliseconds(300), 4);
  ASSERT_TRUE(escucha) << escucha.error();
  std::vector<base::Descriptor> callados;
  for (int i = 0; i < 4; ++i) callados.push_back(conectar_crudo(socket_));
  ASSERT_TRUE(base::escribir_todo(callados.back().get(), "{\"do\":\"sta"));
  const auto inicio = std::chrono::steady_clock::now();
  {
    auto quinta = Cliente::conectar(socket_);
    ASSERT_TRUE(quinta) << quinta.error();
    auto estado = quinta->pedir({{"do", "status"}});
    ASSERT_TRUE(estado) << estado.error();
    EXPECT_EQ((*estado)["version"], 1) << "served in a silent client's place";
  }
  for (auto& fd : callados) EXPECT_EQ(leer_hasta_el_fin(fd.get()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));

  // Four clients that spoke hold the cap: the next is refused. A client that talks is served
  // past the idle limit.
  std::vector<Cliente> hablaron;
  for (int i = 0; i < 4; ++i) {
    auto c = Cliente::conectar(socket_);
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->pedir({{"do", "status"}}));
    hablaron.push_back(std::move(*c));
  }
  auto quinta = conectar_crudo(socket_);
  EXPECT_EQ(leer_hasta_el_fin(quinta.get()),
            "{\"error\":\"demasiadas conexiones al socket de control (más de 4)\"}\n");
  for (int i = 0; i < 3; ++i) {
    auto estado = hablaron[0].pedir({{"do", "status"}});
    ASSERT_TRUE(estado) << estado.error();
    EXPECT_EQ((*estado)["version"], 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// With the default idle limit of a minute, a client that never sends a whole line goes in seconds.
TEST_F(Socket, AClientWithoutAWholeLineGoesInSeconds) {
  auto escucha = abrir();
  ASSERT_TRUE(escucha) << escucha.error();
  auto callado = conectar_crudo(socket_);
  ASSERT_TRUE(base::escribir_todo(callado.get(), "{\"do\""));
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(leer_hasta_el_fin(callado.get()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(30));
}

TEST_F(Socket, TheSocketFileItsFolderAndWhatWasThereBefore) {
  {
    auto escucha = abrir();
    ASSERT_TRUE(escucha) << escucha.error();
    struct ::stat st {};
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(socket_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0027, 0u) << std::oct << st.st_mode;  // nothing for others, no group writes

    // A second server on the same path takes the stale socket's place; dropping the first
    // then leaves the second's file alone.
    auto segunda = abrir();
    ASSERT_TRUE(segunda) << segunda.error();
    escucha->reset();
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket_)));
    EXPECT_TRUE(Cliente::conectar(socket_));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));  // removed on the way out

  // Anything but a socket at the path is left alone, and the server does not start.
  carpeta_.escribir("run/keldo/control.sock", "importante");
  auto r = abrir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "socket de control " + socket_.string() + ": ya existe y no es un socket");
  EXPECT_EQ(base::prueba::leer_todo(socket_), "importante");
  fs::remove(socket_);
  fs::create_symlink(carpeta_ / "keldo.conf", socket_);
  EXPECT_FALSE(abrir());
  EXPECT_TRUE(fs::is_symlink(socket_));

  auto larga = escuchar(carpeta_ / std::string(120, 'x'), control_);
  ASSERT_FALSE(larga);
  EXPECT_TRUE(larga.error().ends_with(": File name too long")) << larga.error();
}

TEST(Cliente, FailuresNameWhatWentWrong) {
  base::prueba::CarpetaTemporal carpeta;
  auto nadie = Cliente::conectar(carpeta / "no.sock");
  ASSERT_FALSE(nadie);
  EXPECT_EQ(nadie.error(),
            (carpeta / "no.sock").string() + ": No such file or directory (¿está corriendo `keldo serve`?)");

  // A server of our own that answers with what the table says, then closes.
  struct Caso {
    std::string respuesta;
    std::string error;
  };
  const Caso casos[] = {{"", "el servidor cerró"},
                        {"{\"a\":1", "el servidor cerró"},
                        {"hola\n", "[json.exception.parse_error.101]"},
                        {"\"\xff\"\n", "la respuesta no es UTF-8 válido"}};
  for (const auto& c : casos) {
    fs::path ruta = carpeta / "falso.sock";
    fs::remove(ruta);
    base::Descriptor oyente(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::strncpy(d.sun_path, ruta.c_str(), sizeof(d.sun_path) - 1);
    ASSERT_EQ(::bind(oyente.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0);
    ASSERT_EQ(::listen(oyente.get(), 1), 0);
    std::thread servidor([&] {
      base::Descriptor conexion(::accept(oyente.get(), nullptr, nullptr));
      char b[256];
      (void)::read(conexion.get(), b, sizeof(b));
      base::escribir_todo(conexion.get(), c.respuesta);
    });
    auto cliente = Cliente::conectar(ruta);
    ASSERT_TRUE(cliente);
    auto r = cliente->pedir({{"do", "status"}});
    servidor.join();
    ASSERT_FALSE(r) << c.respuesta;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

}  // namespace
}  // namespace keldo::control
