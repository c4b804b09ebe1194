// The tree commands against local stores: seeds, keys, the printed lines and the refusals.
#include "keldo_cli/arboles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "historia.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;

// 64 hex digits, so 32 bytes. The lower case matters, because base::hex(*s) is compared with this
// text as it stands.
const std::string kSemillaHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Runs a command against a fresh stream and pairs its result with what it printed. The call has to
// finish before out.str() is read, hence the separate variable for the result.
template <class F>
std::pair<base::Resultado<void, std::string>, std::string> correr(F&& f) {
  std::ostringstream out;
  auto r = f(out);
  return {std::move(r), out.str()};
}

// The three good texts must decode to the same seed: bare, with a final newline, and upper case
// between blanks and a CRLF. A bad length or a missing file is an error, while a mode open to the
// group is no more than a warning.
TEST(LeerSemilla, AcceptsBlanksAndEitherCaseAndNamesWhatIsWrong) {
  CarpetaTemporal tmp;
  std::string mayusculas = kSemillaHex;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(c));
  for (const std::string& texto : {kSemillaHex, kSemillaHex + "\n", "  " + mayusculas + "\r\n"}) {
    const fs::path p = tmp.escribir("s", texto);
    // The mode a new file gets depends on the umask, so 0600 is set by hand; otherwise the check
    // for no warnings could fail on some machines.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    std::ostringstream avisos;
    auto s = leer_semilla(p, avisos);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(base::hex(*s), kSemillaHex);
    EXPECT_EQ(avisos.str(), "") << "0600 is quiet";
  }
  // 62 digits make 31 bytes, one short of a seed.
  const fs::path corta = tmp.escribir("corta", kSemillaHex.substr(0, 62));
  // The short file keeps whatever mode it was created with, so a possible warning about it goes
  // into this stream and is not checked.
  std::ostringstream callado;
  EXPECT_EQ(leer_semilla(corta, callado).error(), corta.string() + ": no es una semilla de 32 bytes en hex");
  EXPECT_EQ(leer_semilla(tmp / "nada").error(), (tmp / "nada").string() + ": No such file or directory");

  const fs::path abierta = tmp.escribir("abierta", kSemillaHex);
  // Owner read and write plus group read is 0640, the number the warning has to quote.
  fs::permissions(abierta, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::ostringstream avisos;
  EXPECT_TRUE(leer_semilla(abierta, avisos)) << "still read";
  EXPECT_NE(avisos.str().find("tiene permisos 0640"), std::string::npos) << avisos.str();
}

// The hash is cut to 16 characters and the count is right-aligned in five columns after a
// two-space gap: 7 gets four blanks of padding, null gets one, and 123456 overflows the column
// without being cut. A missing number prints as null, and a hash or note that is not a string
// prints as nothing. A history that is not an array gives no lines, but an element that is not an
// object still gets one.
TEST(LineasHistoria, FormatsEachMemberAsTheServerSentIt) {
  const std::string h64(64, 'a');
  struct Caso {
    nlohmann::json historia;
    std::string lineas;
  };
  const std::vector<Caso> casos = {
      {nlohmann::json::array(), ""},
      {nlohmann::json::object({{"history", 1}}), ""},
      {{{{"created", 1700000000}, {"entries", 7}, {"hash", h64}, {"note", "primera"}}},
       "aaaaaaaaaaaaaaaa  1700000000      7 entradas  primera\n"},
      {{{{"created", 5}, {"entries", 123456}, {"hash", "corto"}, {"note", 3}}}, "corto  5  123456 entradas  \n"},
      {{{{"hash", 9}}}, "  null   null entradas  \n"},
      {{"no es objeto", {{"entries", 10}, {"hash", h64}}},
       "  null   null entradas  \naaaaaaaaaaaaaaaa  null     10 entradas  \n"},
  };
  for (const Caso& c : casos) EXPECT_EQ(lineas_historia(c.historia), c.lineas) << c.historia.dump();
}

TEST(Keygen, WritesSixtyFourDigitsOnlyOnceWithModeSixHundred) {
  CarpetaTemporal tmp;
  // With an empty umask, the 0600 checked below has to come from crear_clave itself. The old mask
  // is put back before the first ASSERT, which could leave the test early and leak the change into
  // later tests.
  const mode_t antes = ::umask(0);
  auto [r, out] = correr([&](std::ostream& o) { return crear_clave(Keygen{tmp / "k"}, o); });
  ::umask(antes);
  ASSERT_TRUE(r) << r.error();
  const std::string semilla = base::prueba::leer_todo(tmp / "k");
  // Exactly 64 characters, so the file has no final newline.
  ASSERT_EQ(semilla.size(), 64u);
  struct ::stat st {};
  ::stat((tmp / "k").c_str(), &st);
  // st_mode also carries the file type; the mask keeps the permission bits and the three special
  // ones.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto s = leer_semilla(tmp / "k");
  ASSERT_TRUE(s);
  // The public key is derived again from the file just written, which ties the printed key to the
  // stored seed.
  const std::string clave = base::hex(keldo_arbol::manifiesto::clave_publica(*s));
  EXPECT_EQ(out, "clave pública: " + clave + "\nponela en la config del servidor: trees: { \"<árbol>\": [\"" + clave +
                     "\"] }\n");

  // A second run on the same path refuses, prints nothing and leaves the first seed as it was.
  auto [otra, nada] = correr([&](std::ostream& o) { return crear_clave(Keygen{tmp / "k"}, o); });
  EXPECT_EQ(otra.error(), (tmp / "k").string() + " ya existe: no lo piso");
  EXPECT_EQ(nada, "");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "k"), semilla);

  // A dangling link passes the first look but is never written through.
  fs::create_symlink(tmp / "destino", tmp / "enlace");
  auto [enlace, _] = correr([&](std::ostream& o) { return crear_clave(Keygen{tmp / "enlace"}, o); });
  EXPECT_FALSE(enlace);
  EXPECT_FALSE(fs::exists(tmp / "destino"));
}

// Each test gets its own folder with a key, a one-page site and a store path S that does not exist
// until something is published there.
class Comandos : public ::testing::Test {
 protected:
  void SetUp() override {
    clave = tmp.escribir("clave", kSemillaHex);
    fs::permissions(clave, fs::perms::owner_read | fs::perms::owner_write);
    tmp.escribir("sitio/index.html", "<p>hola</p>");
  }
  // Returns a fresh value each time, so a test can change one field without touching the next
  // publication. The fields are filled by position and must follow the order of Publish.
  Publish publish() const {
    Publish p{tmp / "sitio", "blog", clave, {tmp / "S", std::nullopt}, "", {}, false};
    return p;
  }
  std::pair<base::Resultado<void, std::string>, std::string> publicar(Publish p) {
    return correr([&](std::ostream& o) { return publicar_dir(p, o); });
  }
  Destino en_s() const { return {tmp / "S", std::nullopt}; }

  CarpetaTemporal tmp;
  fs::path clave;
};

// The steps build on each other: the hashes cut from the publish lines are what the history, the
// rollback and the collection are checked against.
TEST_F(Comandos, PublishTwiceThenHistoryRollbackAndGc) {
  // Both destinations given: the store wins and the socket is never tried.
  Publish p = publish();
  p.destino.control = tmp / "no-hay-socket";
  auto [r1, l1] = publicar(p);
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(l1.starts_with("publicado blog ")) << l1;
  // "publicado blog " is 15 characters long, so the 64 digits of the hash start at index 15.
  const std::string primera = l1.substr(15, 64);
  EXPECT_EQ(l1, "publicado blog " + primera + " (1 entradas, 1 blobs nuevos)\n");
  // Same files and same note: the tree stays on the first hash, and that is reported as success.
  auto [r2, l2] = publicar(p);
  ASSERT_TRUE(r2);
  EXPECT_EQ(l2, "sin cambios: blog sigue en " + primera + "\n");

  tmp.escribir("sitio/b.txt", "b");
  p.note = "dos";
  auto [r3, l3] = publicar(p);
  ASSERT_TRUE(r3);
  const std::string segunda = l3.substr(15, 64);

  auto [h, lineas] = correr([&](std::ostream& o) { return listar_historia(History{"blog", en_s()}, o); });
  ASSERT_TRUE(h);
  std::istringstream filas(lineas);
  std::string fila;
  std::vector<std::string> todas;
  while (std::getline(filas, fila)) todas.push_back(fila);
  // Two publications and one unchanged attempt leave two rows, newest first.
  ASSERT_EQ(todas.size(), 2u);
  EXPECT_TRUE(todas[0].starts_with(segunda.substr(0, 16) + "  ")) << todas[0];
  EXPECT_TRUE(todas[0].ends_with("      2 entradas  dos")) << todas[0];
  EXPECT_TRUE(todas[1].ends_with("      1 entradas  ")) << todas[1];

  // Going back lands on the first publication, so a second rollback has nowhere to go and must
  // fail.
  auto [v, vuelta] = correr([&](std::ostream& o) { return volver_atras(Rollback{"blog", en_s()}, o); });
  ASSERT_TRUE(v);
  EXPECT_EQ(vuelta, "blog vuelve a " + primera + "\n");
  auto [otra, _] = correr([&](std::ostream& o) { return volver_atras(Rollback{"blog", en_s()}, o); });
  EXPECT_EQ(otra.error(), "es la primera publicación: no hay anterior");

  // Two manifests exist and one is kept, so one goes.
  auto [g, recogido] = correr([&](std::ostream& o) { return recoger(Gc{tmp / "S", 1}, o); });
  ASSERT_TRUE(g);
  EXPECT_EQ(recogido, "borrados 1 manifiestos y 0 blobs\n");  // blobs younger than an hour stay
  // Collecting in a folder that holds no store yet prints zeros.
  auto [vacio, cero] = correr([&](std::ostream& o) { return recoger(Gc{tmp / "nuevo", 10}, o); });
  EXPECT_EQ(cero, "borrados 0 manifiestos y 0 blobs\n");
  // A tree that was never published has an empty history, which is not an error.
  auto [nunca, sin_lineas] = correr([&](std::ostream& o) { return listar_historia(History{"otro", en_s()}, o); });
  EXPECT_TRUE(nunca);
  EXPECT_EQ(sin_lineas, "");
}

// The refusals come in order: config without a store, origin that does not exist, origin that is
// no store, store without the tree. Along the way a refused run must not create anything at the
// origin. The good replication comes last.
TEST_F(Comandos, ReplicateChecksTheConfigBeforeAnyStore) {
  ASSERT_TRUE(publicar(publish()).first);
  const std::string clave_hex = base::hex(keldo_arbol::manifiesto::clave_publica(*leer_semilla(clave)));
  // Returns the result, the printed lines and the warnings apart, since a run can fail and warn at
  // once.
  auto replicar = [&](const fs::path& config, const fs::path& desde) {
    std::ostringstream avisos;
    auto r = correr([&](std::ostream& o) { return replicar_arbol(Replicate{desde, "blog", config}, o, avisos); });
    return std::tuple(r.first, r.second, avisos.str());
  };

  tmp.escribir("sin-store.conf", "(trees: {\"blog\": [\"" + clave_hex + "\"]})");
  auto [r1, o1, a1] = replicar(tmp / "sin-store.conf", tmp / "vacio");
  EXPECT_EQ(r1.error(), "la config no tiene store: no hay dónde replicar");
  EXPECT_FALSE(fs::exists(tmp / "vacio"));

  // The second tree name is not valid. It costs a warning and does not stop the rest of the config
  // from being used.
  tmp.escribir("nodo2.conf", "(store: Some(\"" + (tmp / "S2").string() + "\"), trees: {\"blog\": [\"" + clave_hex +
                                 "\"], \"../fuera\": [\"" + clave_hex + "\"]})");
  auto [r2, o2, a2] = replicar(tmp / "nodo2.conf", tmp / "vacio");
  EXPECT_EQ(r2.error(), "el almacén de origen " + (tmp / "vacio").string() + " no existe");
  EXPECT_FALSE(fs::exists(tmp / "vacio")) << "a missing origin is not made";
  EXPECT_NE(a2.find("«../fuera», que no es un nombre válido"), std::string::npos) << a2;

  // An origin that is no store, or a store where the tree was never published: each said as it is.
  tmp.escribir("otra/cosa.txt", "x");
  auto [r4, o4, a4] = replicar(tmp / "nodo2.conf", tmp / "otra");
  EXPECT_EQ(r4.error(), (tmp / "otra").string() + " no es un almacén de árboles");
  EXPECT_FALSE(fs::exists(tmp / "otra" / "sitios"));
  // Opening creates an empty store here, which gives an origin that is a real store but lacks the
  // tree.
  ASSERT_TRUE(keldo_arbol::almacen::Almacen::abrir(tmp / "sin-nada"));
  auto [r5, o5, a5] = replicar(tmp / "nodo2.conf", tmp / "sin-nada");
  EXPECT_EQ(r5.error(),
            "el almacén de origen " + (tmp / "sin-nada").string() + " no tiene publicaciones del árbol «blog»");

  auto [r3, o3, a3] = replicar(tmp / "nodo2.conf", tmp / "S");
  ASSERT_TRUE(r3) << r3.error();
  EXPECT_TRUE(o3.starts_with("blog replicado: ")) << o3;
  // "blog replicado: " is 16 characters long, so the hash starts at index 16. The file sitios/blog
  // in the target holds just those 64 digits.
  EXPECT_EQ(base::prueba::leer_todo(tmp / "S2" / "sitios" / "blog"), o3.substr(16, 64));
}

// A tree's name becomes a file name under sitios, so separators, dots alone, the empty name and
// the .tmp ending are refused by publish, history and rollback alike.
TEST_F(Comandos, UnsafeTreeNamesAreRefusedAndNoServerIsNamed) {
  for (const char* nombre : {"../x", ".", "a/b", "", "t.tmp"}) {
    Publish p = publish();
    p.tree = nombre;
    EXPECT_NE(publicar(p).first.error().find("no es un nombre de árbol válido"), std::string::npos) << nombre;
    std::ostringstream o;
    EXPECT_FALSE(listar_historia(History{nombre, en_s()}, o)) << nombre;
    EXPECT_FALSE(volver_atras(Rollback{nombre, en_s()}, o)) << nombre;
  }
  EXPECT_FALSE(fs::exists(tmp / "S" / "sitios" / "t.tmp"));

  // Without a store the commands go to a server's socket; here nothing listens.
  const Destino sin_servidor{std::nullopt, tmp / "sock"};
  // Errors from the socket path begin with the socket's own path, which shows that the command
  // went there and not to a store.
  const std::string nadie = (tmp / "sock").string() + ": ";
  Publish remoto = publish();
  remoto.destino = sin_servidor;
  EXPECT_TRUE(publicar(remoto).first.error().starts_with(nadie));
  std::ostringstream o;
  EXPECT_TRUE(listar_historia(History{"blog", sin_servidor}, o).error().starts_with(nadie));
  EXPECT_TRUE(volver_atras(Rollback{"blog", sin_servidor}, o).error().ends_with("(¿está corriendo `keldo serve`?)"));
}

}  // namespace
}  // namespace keldo
