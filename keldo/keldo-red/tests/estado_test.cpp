/*
 * Builds server states from configuration texts and checks what comes out: either a usable state
 * or a list of messages. A text is parsed into a Config, then Estado::nuevo combines it with a
 * version, a shared Comun and, on a reload, the previous state. The egress tests also write small
 * network and user files to a temporary folder, because building the state reads them and merges
 * their lines into the configured clients.
 */
#include "keldo_red/estado.hpp"

#include <gtest/gtest.h>

#include "carpeta_temporal.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_core/validar.hpp"

namespace keldo_red::estado {
namespace {

using keldo_core::modelo::Config;

// On a parse error the test is marked as failed but goes on with an empty Config; error() is read
// only in that case.
Config leer(std::string_view texto) {
  auto c = keldo_core::notacion::leer_config(texto);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : mensaje(c.error()));
  return c.ok() ? *c : Config{};
}

// Builds a first state, with no previous one, and returns its messages. An empty list means the
// configuration was accepted.
std::vector<std::string> fallos(const Config& c) {
  auto e = Estado::nuevo(c, 1, Comun::nuevo(1), nullptr);
  return e ? std::vector<std::string>{} : e.error();
}

TEST(Estado, AConfigurationWithProblemsYieldsValidationsMessagesInOrder) {
  const Config c = leer(R"((sites: [(names: ["a"], log: Some("nada"), routes: [(actions: [Tree(tree: "t")])])]))");
  auto esperado = keldo_core::validar::validar(c);
  ASSERT_FALSE(esperado);
  std::vector<std::string> textos;
  for (const auto& e : esperado.error()) textos.push_back(keldo_core::validar::mensaje(e));
  // The text has two faults, a log and a tree that are not defined. With fewer than two messages
  // the comparison of order would prove nothing.
  ASSERT_GE(textos.size(), 2u);
  EXPECT_EQ(fallos(c), textos);
}

TEST(Estado, InFlightLimitAndSharedPart) {
  auto comun = Comun::nuevo(1);
  // A limit of 0 means no limit, shown by the state having no permit counter at all.
  Config c = leer("(limits: (max_inflight: 0))");
  auto sin = Estado::nuevo(c, 1, comun, nullptr);
  ASSERT_TRUE(sin);
  EXPECT_FALSE(sin->permisos);
  c.limits.max_inflight = 2;
  auto con = Estado::nuevo(c, 7, comun, &*sin);
  ASSERT_TRUE(con);
  EXPECT_EQ(con->version, 7u);
  EXPECT_EQ(con->comun, sin->comun);  // the same object across a reload
  // Both permits of the limit of 2 are held at once, so the third request is refused until `a`
  // gives its permit back.
  auto a = con->permisos->tomar(), b = con->permisos->tomar();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(con->permisos->tomar());
  a.reset();
  EXPECT_TRUE(con->permisos->tomar());
}

TEST(Estado, AcmeAnswersAreKeptUntilRemoved) {
  auto comun = Comun::nuevo(1);
  comun->fichas_acme.poner("tok", "tok.huella");
  EXPECT_EQ(comun->fichas_acme.buscar("tok"), "tok.huella");
  comun->fichas_acme.quitar("tok");
  EXPECT_FALSE(comun->fichas_acme.buscar("tok"));
  // Separately created shared parts have different keys, so what one signs does not hold under
  // another. This is why a reload must pass the same object on.
  EXPECT_NE(Comun::nuevo(1)->llave.bytes, comun->llave.bytes);
}

class Salida : public ::testing::Test {
 protected:
  // `extra` is placed after the client list inside the egress block, so it must begin with a
  // comma. The log named "sal" is defined so that tests can refer to it.
  Config con(std::string_view clientes, std::string_view extra = "") {
    return leer("(logs: [(name: \"sal\", file: \"" + (tmp.ruta() / "sal.log").string() + "\")], egress: Some((clients: [" +
                std::string(clientes) + "]" + std::string(extra) + ")))");
  }
  CarpetaTemporal tmp;
};

TEST_F(Salida, NetworksFilesAddTheirNetworksAfterTheConfiguredOnes) {
  // Covers a trailing comment, a CRLF ending, a blank line and a bare address, which becomes a /32
  // network.
  const auto redes = tmp.escribir("redes", "10.0.0.0/8   # oficina\r\n\n# comentario\n192.168.1.7\n");
  const auto solo = tmp.escribir("solo", "# nada\n\n");
  const Config c = con("(name: \"a\", networks: [\"172.16.0.0/12\"], networks_file: Some(\"" + redes.string() +
                       "\")), (name: \"b\", networks_file: Some(\"" + solo.string() +
                       "\")), (name: \"c\", networks: [\"127.0.0.1\"], networks_file: Some(\"" + solo.string() + "\"))");
  auto e = Estado::nuevo(c, 1, Comun::nuevo(1), nullptr);
  ASSERT_TRUE(e) << e.error()[0];
  const auto& clientes = e->config.egress->clients;
  ASSERT_EQ(clientes.size(), 2u);  // "b" names no network at all: left out
  EXPECT_EQ(clientes[0].name, "a");
  std::vector<std::string> textos;
  for (const auto& r : clientes[0].networks) textos.push_back(r.texto());
  EXPECT_EQ(textos, (std::vector<std::string>{"172.16.0.0/12", "10.0.0.0/8", "192.168.1.7/32"}));
  // "c" reads the same empty file as "b" but has a network of its own, so it stays.
  EXPECT_EQ(clientes[1].name, "c");
}

TEST_F(Salida, EachProblemIsOneMessage) {
  const auto mala = tmp.escribir("mala", "10.0.0.1\n# x\n\n10.0.0.0/33 # largo\n");
  EXPECT_EQ(fallos(con("(name: \"a\", networks_file: Some(\"" + mala.string() + "\"))")),
            std::vector<std::string>{"egress: " + mala.string() + ":4: «10.0.0.0/33» no es una red"});
  const std::string falta = (tmp.ruta() / "falta").string();
  EXPECT_EQ(fallos(con("(name: \"a\", networks_file: Some(\"" + falta + "\"))")),
            std::vector<std::string>{"egress: " + falta + ": No such file or directory"});
  const auto usuarios = tmp.escribir("usuarios", "# usuarios\n\nana:$2y$05$hash\nsin-dos-puntos\n");
  EXPECT_EQ(fallos(con("(name: \"a\", networks: [\"10.0.0.0/8\"])", ", users_file: Some(\"" + usuarios.string() + "\")")),
            std::vector<std::string>{"egress: " + usuarios.string() + ":4: falta el «:» entre usuario y hash"});
  EXPECT_EQ(fallos(con("(name: \"a\", networks: [\"10.0.0.0/8\"])", ", log: Some(\"otro\")")),
            std::vector<std::string>{"egress: log «otro» no está en logs"});
}

TEST_F(Salida, UsersBecomeClientsAfterTheConfiguredOnes) {
  // The spaces around the entry must be trimmed, or they would end up in the name and the hash.
  // The commented user adds no client.
  const auto usuarios = tmp.escribir("usuarios", "  ana:$2y$05$abc  \n# beto:x\n");
  auto e = Estado::nuevo(con("(name: \"a\", networks: [\"10.0.0.0/8\"])", ", users_file: Some(\"" + usuarios.string() + "\"), log: Some(\"sal\")"),
                         1, Comun::nuevo(1), nullptr);
  ASSERT_TRUE(e) << e.error()[0];
  const auto& clientes = e->config.egress->clients;
  ASSERT_EQ(clientes.size(), 2u);
  EXPECT_EQ(clientes[1].name, "ana");
  // A client from the users file is kept without networks, since its user identifies it, whereas a
  // configured client with neither is left out.
  EXPECT_TRUE(clientes[1].networks.empty());
  EXPECT_EQ(clientes[1].user, (std::pair<std::string, std::string>{"ana", "$2y$05$abc"}));
}

}  // namespace
}  // namespace keldo_red::estado
