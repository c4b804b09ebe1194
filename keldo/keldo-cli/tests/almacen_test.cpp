// The control socket's requests on a tree store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "control/pedido.hpp"
#include "keldo_cli/control.hpp"
#include "servido_prueba.hpp"

namespace keldo::control {
namespace {

using keldo_arbol::manifiesto::Hash;
using nlohmann::json;
namespace manifiesto = keldo_arbol::manifiesto;

// The same seed gives the same key pair on each call, so the key authorised in SetUp matches the
// signatures made later.
manifiesto::Semilla semilla() {
  manifiesto::Semilla s;
  s.fill(7);
  return s;
}

class Almacen : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta_.escribir("keldo.conf", R"((sites: [(names: ["a.test"], routes: [(actions: [Respond(status: 204)])])]))");
    control_ = prueba::control_de(carpeta_ / "keldo.conf");
    control_->almacen = *keldo_arbol::almacen::Almacen::abrir(carpeta_ / "store");
    // Only tree "t" is declared, with this one key; PublishRefusals relies on "otro" being absent
    // here.
    control_->almacen->autorizar({{"t", {base::hex(manifiesto::clave_publica(semilla()))}}});
  }
  json pedir(const json& p) { return control_->atender_pedido(p); }

  // Sends the blob and the signed manifest of a one-file tree built on the current publication.
  json publicar(const std::string& contenido, const std::string& nota) {
    // The blob goes first because the manifest entry below needs the hash the store answers with.
    auto blob = pedir({{"do", "blob"}, {"data", base::base64(base::vista(contenido))}});
    manifiesto::Manifiesto m;
    m.arbol = "t";
    m.nota = nota;
    m.tiempo = 1700000000;
    // On a first publication "current" is null and the base stays unset; afterwards it names the
    // publication being replaced. `auto` copies the value out of the temporary reply, where a
    // reference would dangle.
    if (auto actual = pedir({{"do", "current"}, {"tree", "t"}})["current"]; actual.is_string())
      m.base = Hash::desde_hex(actual.get<std::string>());
    m.entradas["/i"] = {*Hash::desde_hex(blob["hash"].get<std::string>()), contenido.size(), "text/plain", {}};
    auto firmado = manifiesto::firmar(m, semilla());
    return pedir({{"do", "publish"}, {"tree", "t"}, {"signed", base::base64(firmado.bytes())}});
  }

  base::prueba::CarpetaTemporal carpeta_;
  std::shared_ptr<Control> control_;
};

TEST_F(Almacen, BlobsInAndOut) {
  const std::string abc = Hash::de(base::vista(std::string("abc"))).hex();
  EXPECT_EQ(pedir({{"do", "blob"}, {"data", "YWJj"}}), json({{"hash", abc}}));
  // "YWJj" is already a whole group of four, so the extra "=" is wrong padding.
  EXPECT_TRUE(pedir({{"do", "blob"}, {"data", "YWJj="}})["error"].get<std::string>().starts_with("base64: "));

  EXPECT_EQ(pedir({{"do", "read"}, {"hash", "abc"}}), json({{"error", "hash: 64 hexadecimales"}}));
  std::string mayusculas = abc;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(c));
  // Surrounding spaces and upper case are accepted in a hash: it still finds the blob stored under
  // the lower-case form.
  EXPECT_EQ(pedir({{"do", "read"}, {"hash", "  " + mayusculas + " "}}), json({{"data", "YWJj"}}));
  const std::string ausente(64, 'e');
  EXPECT_TRUE(pedir({{"do", "read"}, {"hash", ausente}})["error"].get<std::string>().starts_with(ausente + ": "));

  // "nada" and 5 are not hashes and are dropped without an error, and abc is stored. The absent
  // hash was asked for twice and is answered twice: the list is not deduplicated.
  EXPECT_EQ(pedir({{"do", "missing"}, {"hashes", json::array({"nada", 5, abc, ausente, ausente})}}),
            json({{"missing", {ausente, ausente}}}));
}

// Long texts in a request line take the reader's short way; what it reads is the same as
// nlohmann's own reading, escapes, keys and other members included.
TEST_F(Almacen, ALongLineReadsAsNlohmannReadsIt) {
  // 307200 bytes become 409600 base64 characters with no padding. A changed letter every 997 bytes
  // keeps the text from being uniform, so a piece lost or moved would show in the comparison.
  std::string grande(300 << 10, 'x');
  for (std::size_t i = 0; i < grande.size(); i += 997) grande[i] = 'a' + static_cast<char>(i % 26);
  const std::string datos = base::base64(base::vista(grande));
  // The variants put the long text beside a number, before an escaped quote and backslash, as a
  // key, inside an array and next to an escaped NUL. The fourth is written by hand because dump()
  // puts no spaces around the punctuation.
  for (const std::string& linea : {
           json({{"do", "blob"}, {"data", datos}}).dump(),
           json({{"data", datos}, {"do", "blob"}, {"n", 1}}).dump(),
           json({{"do", "blob"}, {"data", datos}, {"otra", datos + "\"\\"}, {datos, "clave larga"}}).dump(),
           R"({"do" : "blob" , "data" :  ")" + datos + R"("  , "lista": [")" + datos + R"(", "b"]})",
           json({{"do", "blob"}, {"data", datos}, {"nulo", std::string(1, '\0')}}).dump(),
       }) {
    auto leido = leer_pedido(linea);
    ASSERT_TRUE(leido) << leido.error();
    EXPECT_EQ(*leido, json::parse(linea)) << linea.substr(0, 40);
  }
  // The first line has a raw control byte inside the string, which JSON forbids; the second ends
  // before the closing quote. Both must fail as JSON errors even though the long text before the
  // fault is fine.
  for (const std::string& mala : {R"({"do":"blob","data":")" + datos + "\x01\"}", R"({"do":"blob","data":")" + datos}) {
    auto leido = leer_pedido(mala);
    ASSERT_FALSE(leido);
    EXPECT_TRUE(leido.error().starts_with("json: ")) << leido.error();
  }
  // The same long blob through the whole path, from the line to the store: the hash must be that
  // of the decoded bytes.
  EXPECT_EQ(control_->atender_linea(json({{"do", "blob"}, {"data", datos}}).dump())["hash"],
            Hash::de(base::vista(grande)).hex());
}

TEST_F(Almacen, PublishCurrentManifestHistoryRollback) {
  // A declared tree with no publications answers null or an empty list, not an error.
  EXPECT_EQ(pedir({{"do", "current"}, {"tree", "t"}}), json({{"current", nullptr}}));
  EXPECT_EQ(pedir({{"do", "manifest"}, {"tree", "t"}}), json({{"manifest", nullptr}}));
  EXPECT_EQ(pedir({{"do", "history"}, {"tree", "t"}}), json({{"history", json::array()}}));

  json primera = publicar("uno", "primera");
  ASSERT_TRUE(primera.contains("hash")) << primera;
  // publicar asks for the current hash, so this one is based on the first, which gives the history
  // and the rollback below two steps to walk.
  json segunda = publicar("dos", "segunda");
  ASSERT_TRUE(segunda.contains("hash")) << segunda;
  EXPECT_EQ(pedir({{"do", "current"}, {"tree", "t"}})["current"], segunda["hash"]);

  auto por_arbol = pedir({{"do", "manifest"}, {"tree", "t"}})["manifest"];
  auto por_hash = pedir({{"do", "manifest"}, {"hash", segunda["hash"]}})["manifest"];
  ASSERT_TRUE(por_hash.is_string());
  EXPECT_EQ(por_arbol, por_hash);
  // A publication's hash is taken over its signed bytes, so a client can check what it received by
  // hashing it.
  EXPECT_EQ(Hash::de(*base::desde_base64(por_hash.get<std::string>())).hex(), segunda["hash"]);
  // A text hash wins over the tree even when it is malformed: the answer is null, with no fall
  // back to the tree's manifest.
  EXPECT_EQ(pedir({{"do", "manifest"}, {"hash", "no"}, {"tree", "t"}})["manifest"], nullptr);
  EXPECT_EQ(pedir({{"do", "manifest"}, {"hash", 1}, {"tree", "t"}})["manifest"], por_arbol);  // by tree

  json historia = pedir({{"do", "history"}, {"tree", "t"}})["history"];
  // Newest first: index 0 is the second publication.
  ASSERT_EQ(historia.size(), 2u);
  EXPECT_EQ(historia[0]["hash"], segunda["hash"]);
  EXPECT_EQ(historia[0]["note"], "segunda");
  EXPECT_EQ(historia[0]["entries"], 1);
  EXPECT_EQ(historia[0]["created"], 1700000000);
  EXPECT_EQ(historia[0]["key"], base::hex(manifiesto::clave_publica(semilla())));

  EXPECT_EQ(pedir({{"do", "status"}})["trees"],
            json::parse(R"([{"current":)" + segunda["hash"].dump() + R"(,"tree":"t"}])"));

  // Rollback answers with the hash that is current afterwards. The history then starts from that
  // one, so the second publication no longer appears in it.
  EXPECT_EQ(pedir({{"do", "rollback"}, {"tree", "t"}}), json({{"hash", primera["hash"]}}));
  historia = pedir({{"do", "history"}, {"tree", "t"}})["history"];
  ASSERT_EQ(historia.size(), 1u);
  EXPECT_EQ(historia[0]["hash"], primera["hash"]);
  // The first publication has no base to return to, so a second rollback is refused.
  EXPECT_EQ(pedir({{"do", "rollback"}, {"tree", "t"}}),
            json({{"error", "es la primera publicación: no hay anterior"}}));
}

TEST_F(Almacen, PublishRefusals) {
  EXPECT_EQ(pedir({{"do", "publish"}, {"tree", "t"}, {"signed", "!!"}}), json({{"error", "signed: base64"}}));
  // "YWJj" is valid base64 for "abc", so it passes the decoding and fails later, as a signed
  // manifest that can't be read.
  EXPECT_EQ(pedir({{"do", "publish"}, {"tree", "t"}, {"signed", "YWJj"}}), json({{"error", "signed: ilegible"}}));
  // A tree the configuration does not declare: the store's own refusal text.
  manifiesto::Manifiesto m;
  // The manifest has no entries and a real signature, so the undeclared tree is what gets it
  // refused.
  m.arbol = "otro";
  auto r =
      pedir({{"do", "publish"}, {"tree", "otro"}, {"signed", base::base64(manifiesto::firmar(m, semilla()).bytes())}});
  EXPECT_EQ(r, json({{"error", "el árbol «otro» no está declarado en la config"}}));
}

}  // namespace
}  // namespace keldo::control
