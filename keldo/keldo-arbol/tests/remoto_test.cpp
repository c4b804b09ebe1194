// The publishing client against a small control-socket server in a thread: a real store
// behind the protocol's requests, or canned replies where a fault has to be shown.
#include "keldo_arbol/remoto.hpp"

#include <nlohmann/json.hpp>

#include "comun.hpp"
#include "servidor_control.hpp"

namespace prueba {
namespace {

using json = nlohmann::json;
using control_prueba::Atender;
using control_prueba::con_almacen;
using control_prueba::Servidor;
using manifiesto::Hash;
paquete::Paquete paquete_de(std::initializer_list<std::pair<std::string, std::string>> archivos) {
  auto p = paquete::Paquete::nuevo("t", {}, tipos());
  // `ASSERT_*` returns void and cannot be used in a function that returns a value. A refused file
  // is therefore reported and the loop goes on with the rest.
  for (const auto& [ruta, texto] : archivos)
    EXPECT_TRUE(p.agregar(ruta, paquete::Fuente::bytes(base::Bytes(texto.begin(), texto.end()))));
  return p;
}

// Each test gets its own store and socket path but starts its servers itself, because one
// `Servidor` answers a single connection.
struct Remoto : ::testing::Test {
  Tienda tienda;
  Carpeta dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path socket = dir.ruta() / "control.sock";
};

TEST_F(Remoto, PublicaLoQueFaltaYLuegoNoCambiaNada) {
  std::string grande(4000, 'a');
  auto p = paquete_de({{"/index.html", "<p>hola</p>"}, {"/a.css", grande}, {"/b.png", "png"}});
  paquete::Publicado primero;
  {
    // The block makes this server finish before another one is bound to the same path further
    // down.
    Servidor s(socket, con_almacen(*tienda.almacen));
    auto r = remoto::publicar(socket, p, semilla(1), "uno");
    ASSERT_TRUE(r) << r.error();
    primero = *r;
    // The css gets two variants: five blobs in all, each sent once, in one "missing" question.
    EXPECT_EQ(s.tipos(),
              (std::vector<std::string>{"current", "missing", "blob", "blob", "blob", "blob", "blob", "publish"}));
    // The question carries one hash per blob in the package, variants included, and not one per
    // file.
    EXPECT_EQ(s.pedidos[1]["hashes"].size(), p.blobs.size());
  }
  auto* nuevo = std::get_if<paquete::Nuevo>(&primero);
  ASSERT_NE(nuevo, nullptr);
  EXPECT_EQ(nuevo->blobs, p.blobs.size());
  auto v = tienda.almacen->vigente("t");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->hash, nuevo->hash);
  // The store answered that nothing is current, so the client built a manifest without a base.
  EXPECT_FALSE(v->manifiesto->base);
  EXPECT_EQ(v->manifiesto->nota, "uno");

  // Same content, other note and another key: nothing signed, nothing sent.
  Servidor s(socket, con_almacen(*tienda.almacen));
  // The client fetches the current manifest and compares content only. The note and the key do not
  // count as a change, and the hash it returns is that of the publication already in place.
  auto r = remoto::publicar(socket, p, semilla(9), "otra nota");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<paquete::SinCambios>(*r));
  EXPECT_EQ(std::get<paquete::SinCambios>(*r).hash, nuevo->hash);
  EXPECT_EQ(s.tipos(), (std::vector<std::string>{"current", "manifest"}));
}

TEST_F(Remoto, UnCambioSeConstruyeSobreLaPublicacionVigenteYSoloSubeLoNuevo) {
  Hash base;
  {
    Servidor s(socket, con_almacen(*tienda.almacen));
    base = std::get<paquete::Nuevo>(*remoto::publicar(socket, paquete_de({{"/a", "1"}, {"/b", "2"}}), semilla(1), ""))
               .hash;
  }
  Servidor s(socket, con_almacen(*tienda.almacen));
  auto r = remoto::publicar(socket, paquete_de({{"/a", "1"}, {"/b", "3"}}), semilla(1), "");
  ASSERT_TRUE(r) << r.error();
  // `blobs` counts what was uploaded, not what the package holds: "1" is already in the store from
  // the first publication, so only "3" travels.
  EXPECT_EQ(std::get<paquete::Nuevo>(*r).blobs, 1u);
  // The client took the base from the reply to "current". The store would have refused the
  // manifest with any other.
  EXPECT_EQ(tienda.almacen->vigente("t")->manifiesto->base, base);
}

TEST_F(Remoto, UnArchivoGrandeViajaSinCargarseYLlegaEntero) {
  std::string contenido;
  // The bytes run from 0 to 250 and repeat every 251. A piece that is lost, repeated or out of
  // place shifts the pattern and shows up in the final comparison.
  for (int i = 0; i < 300000; ++i) contenido += static_cast<char>(i * 7 % 251);  // not a multiple of a piece
  escribir(dir.ruta() / "media.bin", contenido);
  auto p = paquete::Paquete::nuevo("t", {}, tipos());
  // The package gets a path instead of the bytes, which is the case under test: the contents have
  // to be read from the file when they are sent.
  ASSERT_TRUE(p.agregar("/media.bin", paquete::Fuente::archivo(dir.ruta() / "media.bin")));
  Servidor s(socket, con_almacen(*tienda.almacen));
  auto r = remoto::publicar(socket, p, semilla(1), "");
  ASSERT_TRUE(r) << r.error();
  auto blob = tienda.almacen->leer_blob(p.entradas.at("/media.bin").hash);
  ASSERT_TRUE(blob);
  EXPECT_EQ(std::string(blob->begin(), blob->end()), contenido);
}

// Replies that the client must turn into the right failure, one exchange at a time.
TEST_F(Remoto, FallasDelServidor) {
  auto p = paquete_de({{"/a", "1"}});
  std::string h = p.entradas.at("/a").hash.hex();
  std::string H = h;
  // Only the letters change, so `H` is the same hash value in another spelling.
  for (char& c : H) c = static_cast<char>(std::toupper(c));
  struct Caso {
    const char* nombre;
    Atender atender;
    std::string esperado;
  };
  // Builds a server from a table of request name to reply, where an empty reply closes the
  // connection. Each table must cover every request the client will reach: `at` throws on an
  // unknown one, and an exception leaving the server thread ends the program.
  auto segun = [](std::map<std::string, std::optional<json>> respuestas) -> Atender {
    return [respuestas](const json& p) { return respuestas.at(p.value("do", "")); };
  };
  // Each row answers well up to one step and fails there. A string under "error" is passed on as
  // it is, and a null one becomes "?". The hash in a blob reply must match letter for letter, so
  // capitals are refused. A publish reply with neither hash nor error is shown whole as the
  // message.
  std::vector<Caso> casos = {
      {"error nulo", segun({{"current", json{{"error", nullptr}}}}), "?"},
      {"error de current", segun({{"current", json{{"error", "sin almacén"}}}}), "sin almacén"},
      {"error de missing", segun({{"current", json{{"current", nullptr}}}, {"missing", json{{"error", "x"}}}}), "x"},
      {"cierra tras missing", segun({{"current", json{{"current", nullptr}}}, {"missing", std::nullopt}}),
       "el servidor cerró"},
      {"hash en mayúsculas",
       segun(
           {{"current", json{{"current", nullptr}}}, {"missing", json{{"missing", {h}}}}, {"blob", json{{"hash", H}}}}),
       "el servidor no guardó " + h + ": {\"hash\":\"" + H + "\"}"},
      {"publish sin hash ni error",
       segun({{"current", json{{"current", nullptr}}},
              {"missing", json{{"missing", json::array()}}},
              {"publish", json{{"ok", 1}}}}),
       R"({"ok":1})"},
      {"rechazo del almacén",
       segun({{"current", json{{"current", nullptr}}},
              {"missing", json{{"missing", json::array()}}},
              {"publish", json{{"error", "la clave no puede publicar"}}}}),
       "la clave no puede publicar"},
      {"pide lo que no tiene",
       segun({{"current", json{{"current", nullptr}}}, {"missing", json{{"missing", {std::string(64, 'e')}}}}}),
       "el servidor pidió " + std::string(64, 'e') + ", que no está en el paquete"},
  };
  for (auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new server for each row, since the previous one served its only connection. The package is
    // shared, so a failed publication must leave it fit for reuse.
    Servidor s(socket, caso.atender);
    auto r = remoto::publicar(socket, p, semilla(1), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), caso.esperado);
  }
}

TEST_F(Remoto, ElementosQueNoSonHashSeSaltanYUnCurrentInvalidoEsSinBase) {
  auto p = paquete_de({{"/a", "1"}});
  std::string h = p.entradas.at("/a").hash.hex();
  Servidor s(socket, [&](const json& q) -> std::optional<json> {
    std::string t = q.value("do", "");
    // One digit short of a hash. The client takes it as no current publication, and the signed
    // manifest checked below has no base.
    if (t == "current") return json{{"current", std::string(63, 'a')}};
    // The number and the 63-digit text are skipped. The third element is accepted once its spaces
    // are trimmed, so exactly one blob is sent.
    if (t == "missing") return json{{"missing", {5, std::string(63, 'a'), " " + h + " "}}};
    if (t == "blob") return json{{"hash", h}};
    return json{{"hash", std::string(64, 'b')}};
  });
  auto r = remoto::publicar(socket, p, semilla(1), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<paquete::Nuevo>(*r).blobs, 1u);
  EXPECT_EQ(s.tipos(), (std::vector<std::string>{"current", "missing", "blob", "publish"}));
  // Request 3 is the "publish" one. It is decoded from base64 to look at the manifest that was
  // really signed, not just at the client's result.
  auto firmado = manifiesto::Firmado::deserialize(*base::desde_base64(s.pedidos[3]["signed"].get<std::string>()));
  ASSERT_TRUE(firmado);
  EXPECT_FALSE(manifiesto::Manifiesto::deserialize(firmado->manifiesto)->base);
  // The request line is the compact object with its members in name order.
  EXPECT_EQ(s.pedidos[3].begin().key(), "do");
}

TEST_F(Remoto, SinServidorNombraLaRuta) {
  auto r = remoto::publicar(socket, paquete_de({}), semilla(1), "");
  ASSERT_FALSE(r);
  // The text between the path and the hint comes from the system, so only both ends are compared.
  EXPECT_TRUE(r.error().starts_with(socket.string() + ": ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (¿está corriendo `keldo serve`?)")) << r.error();
}

TEST_F(Remoto, ErrorDeUnaRespuesta) {
  EXPECT_EQ(remoto::error(json{{"error", "x"}}), "x");
  // An "error" member that is not text still counts as a failure and must not pass for a good
  // reply.
  EXPECT_EQ(remoto::error(json{{"error", 3}}), "?");
  EXPECT_EQ(remoto::error(json{{"ok", true}}), std::nullopt);
  // Only an object can carry an error. An array that contains the word is not one.
  EXPECT_EQ(remoto::error(json::array({"error"})), std::nullopt);
}

TEST_F(Remoto, LeerRutasComprueba) {
  Hash h;
  {
    Servidor s(socket, con_almacen(*tienda.almacen));
    h = std::get<paquete::Nuevo>(*remoto::publicar(socket, paquete_de({{"/a", "1"}, {"/b", "2"}}), semilla(1), ""))
            .hash;
  }
  auto bytes = tienda.almacen->vigente("t")->manifiesto->bytes();
  // Makes a server that sends the real manifest and the given bytes for any blob. `blob_b` is
  // captured by copy because the parameter is gone by the time the returned handler runs, while
  // `bytes` lives until the test ends.
  auto por_hash = [&](std::string blob_b) -> Atender {
    return [&, blob_b](const json& q) -> std::optional<json> {
      if (q.value("do", "") == "manifest") return json{{"manifest", base::base64(bytes)}};
      return json{{"data", base::base64(base::vista(blob_b))}};
    };
  };
  {
    Servidor s(socket, por_hash("2"));
    // The filter picks one of the two files, so after the manifest there is a single "read".
    auto r = remoto::leer_rutas(socket, h, [](std::string_view r) { return r == "/b"; });
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->archivos.size(), 1u);
    EXPECT_EQ(r->archivos[0].first, "/b");
    EXPECT_EQ(s.tipos(), (std::vector<std::string>{"manifest", "read"}));
  }
  {
    // This is valid base64 of the wrong bytes. The client has to hash what it received and compare
    // it with the manifest's entry, and the error names both path and blob.
    Servidor s(socket, por_hash("roto"));
    auto r = remoto::leer_rutas(socket, h, [](std::string_view r) { return r == "/b"; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "/b: el blob " + tienda.almacen->vigente("t")->manifiesto->entradas.at("/b").hash.hex() + " llegó roto");
  }
  {
    Servidor s(socket, por_hash("2"));
    // The server sends a good manifest, but not the one asked for. The client hashes the bytes it
    // gets instead of relying on the server's choice.
    Hash otro = Hash::de(base::vista(std::string("x")));
    auto r = remoto::leer_rutas(socket, otro, [](std::string_view) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el manifiesto que vino no es " + otro.hex());
  }
  {
    Servidor s(socket, [&](const json& q) -> std::optional<json> {
      if (q.value("do", "") == "manifest") return json{{"manifest", base::base64(bytes)}};
      // Text that does not decode is reported as a reply without data, which is a different
      // failure from bytes with the wrong hash.
      return json{{"data", "no es base64!"}};
    });
    auto r = remoto::leer_rutas(socket, h, [](std::string_view r) { return r == "/a"; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "/a: respuesta sin datos");
  }
  {
    Servidor s(socket, por_hash("2"));
    // Choosing no path is not an error: the manifest is still fetched, and no blob is read.
    auto r = remoto::leer_rutas(socket, h, [](std::string_view) { return false; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->archivos.empty());
    EXPECT_EQ(s.tipos(), (std::vector<std::string>{"manifest"}));
  }
}

}  // namespace
}  // namespace prueba
