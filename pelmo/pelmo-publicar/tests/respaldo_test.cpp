// Making and restoring backups: what goes in and in which order, the store's chain, the
// reduction of function stores, and every refusal of a restore, which writes nothing.
#include "pelmo_publicar/respaldo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_core/funcion.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmo_publicar::respaldo;
using base::Bytes;
using T = Falla::Tipo;
using keldo_arbol::manifiesto::Hash;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The host carries capitals, a port and a path, so the tests can tell a normalised host from a
// copied one.
void sitio(const base::prueba::CarpetaTemporal& tmp, const fs::path& rel = "sitio") {
  tmp.escribir(rel / "pelmo.toml", "name = \"S\"\nurl = \"https://Sitio.Example:8443/x/\"\n[[languages]]\ncode = \"es\"\n");
}

// A store whose tree "t" has three publications; the second and third share a blob.
std::vector<Hash> tres_publicaciones(const fs::path& dir) {
  auto almacen = *keldo_arbol::almacen::Almacen::abrir(dir);
  // A fixed seed gives the same key on every run. Its public half is authorised for "t" before the
  // loop, because each manifest below is signed with this seed.
  keldo_arbol::manifiesto::Semilla semilla;
  semilla.fill(3);
  almacen->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
  std::vector<Hash> hechos;
  for (std::string_view contenido : {"uno", "dos", "dos"}) {
    keldo_arbol::manifiesto::Manifiesto m;
    m.arbol = "t";
    // The first manifest has no base; each later one names the hash of the publication before it,
    // which makes the three a single chain.
    if (!hechos.empty()) m.base = hechos.back();
    m.entradas["/i"] = {*almacen->poner(base::vista(contenido)), contenido.size(), "text/plain", {}};
    // The count so far is "0", "1" or "2", so each publication brings a blob of its own. With
    // "uno" and the shared "dos" that makes five blobs for six entries. The size is written as 1,
    // which holds while the count has one digit.
    m.entradas["/n"] = {*almacen->poner(base::vista(std::to_string(hechos.size()))), 1, "text/plain", {}};
    auto r = almacen->publicar("t", keldo_arbol::manifiesto::firmar(m, semilla));
    EXPECT_TRUE(r);
    hechos.push_back(*r);
  }
  return hechos;  // oldest first
}

// The site folder alone, and one more piece set by `con`.
template <class F>
Piezas piezas(const fs::path& source, F con) {
  Piezas p;
  p.source = source;
  // Runs after the source is set, so `con` sees a complete base case and touches just the optional
  // piece it is about.
  con(p);
  return p;
}
Piezas piezas(const fs::path& source) {
  return piezas(source, [](Piezas&) {});
}

// Keeps the order of the records in the backup; the checks on the store's sequence depend on it.
std::vector<std::string> rutas_de(const std::vector<Pieza>& piezas, std::string_view rol) {
  std::vector<std::string> r;
  for (const Pieza& p : piezas)
    if (p.rol == rol) r.push_back(p.ruta);
  return r;
}

std::vector<fs::path> contenido(const fs::path& carpeta) {
  std::vector<fs::path> r;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) r.push_back(fs::relative(e.path(), carpeta));
  // Directory iteration has no fixed order, so the list is sorted before anyone compares it.
  std::sort(r.begin(), r.end());
  return r;
}

// Makes a site with every optional piece, backs it up, reads the records back to check order,
// modes and counts, then restores into a new folder and compares the files one by one.
TEST(Respaldar, TodasLasPiezasEnOrden) {
  base::prueba::CarpetaTemporal tmp;
  sitio(tmp);
  tmp.escribir("sitio/content/post/a.md", "+++\n+++\n");
  tmp.escribir("panel/users.toml", "u");
  tmp.escribir("panel/keys/ana.key", "k");
  tmp.escribir("panel/orders-state.json", "{}");
  tmp.escribir("historia/objetos/1", "h");
  tmp.escribir("semilla", "00");
  keldo_core::funcion::Almacen kv{{b("n"), b("3")}};
  tmp.escribir("forms.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(kv)));
  tmp.escribir("checkout.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(kv)));
  const auto publicaciones = tres_publicaciones(tmp / "store");
  // 0604 differs from the usual 0644 and 0600, so finding it again after the restore shows that
  // the mode travelled in the record and was not a default.
  fs::permissions(tmp / "panel/users.toml", fs::perms(0604));

  const Piezas p = piezas(tmp / "sitio", [&](Piezas& p) {
    // Only users.toml is named here. The keys folder and orders-state.json that lie beside it must
    // come along, as the expected roles below include both.
    p.users = tmp / "panel/users.toml";
    p.store = std::pair{tmp / "store", std::string("t")};
    p.forms = tmp / "forms.kv";
    p.orders = tmp / "checkout.kv";
    p.history = tmp / "historia";
    p.key = tmp / "semilla";
  });
  auto informe = respaldar(p, tmp / "todo.bak");
  ASSERT_TRUE(informe) << informe.error().ruta << informe.error().error;
  EXPECT_EQ(informe->meta.host, "sitio.example");
  EXPECT_EQ(informe->meta.arbol, "t");
  EXPECT_EQ(informe->meta.vigente, publicaciones.back().hex());
  // The temporary name swaps the extension for ".tmp-" and the process id. After a successful run
  // the file must be gone under that name.
  EXPECT_EQ(::access((tmp / ("todo.tmp-" + std::to_string(::getpid()))).c_str(), F_OK), -1);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "todo.bak").c_str(), &st), 0);
  // The backup contains account keys and the site key, so group and others get no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto leido = leer_respaldo(tmp / "todo.bak");
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->first.raiz, informe->raiz);
  // Collapses runs of the same role into one entry. A role that came back after another would
  // appear twice, so the comparison checks that records are grouped as well as ordered.
  std::vector<std::string> roles;
  for (const Pieza& pieza : leido->second)
    if (roles.empty() || roles.back() != pieza.rol) roles.push_back(pieza.rol);
  EXPECT_EQ(roles, (std::vector<std::string>{"meta", "source", "users", "keys", "orders-state", "store", "forms",
                                             "orders", "history", "site-key"}));
  // Manifests oldest first, each blob once in hash order, then the pointer.
  const auto store = rutas_de(leido->second, "store");
  // Blobs "uno", "dos" (shared by two publications) and "0", "1", "2".
  ASSERT_EQ(store.size(), 3u + 5u + 1u);
  // Indexes 0 to 2 are the manifests, 3 to 7 the blobs and 8 the pointer. The size assertion above
  // must stop the test first, or these reads could run past the end.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store[i], "manifiestos/" + publicaciones[i].hex());
  EXPECT_TRUE(std::is_sorted(store.begin() + 3, store.begin() + 8));
  EXPECT_EQ(store[8], "sitios/t");
  EXPECT_EQ(leido->second.back().datos, b("00"));
  EXPECT_EQ(leido->second.back().modo, 0600u);
  for (const Pieza& pieza : leido->second)
    if (pieza.rol == "users") {
      EXPECT_EQ(pieza.modo, 0604u);
    }
  // Three manifests, five blobs and one pointer: 3 + 5 + 1 = 9.
  EXPECT_EQ(informe->piezas.at("store").registros, 9u);

  // Restored: every piece where the panel looks for it, with its mode.
  auto r = restaurar(tmp / "todo.bak", tmp / "vuelta");
  ASSERT_TRUE(r) << r.error().ruta << r.error().error;
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/users.toml"), "u");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/keys/ana.key"), "k");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/orders-state.json"), "{}");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/history/objetos/1"), "h");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/site.key"), "00");
  // The pointer file holds the hash of the newest publication in hex, the same value the meta
  // reports as current.
  EXPECT_EQ(base::prueba::leer_todo(tmp / "vuelta/store/sitios/t"), publicaciones.back().hex());
  EXPECT_TRUE(fs::exists(tmp / "vuelta/functions/forms.kv"));
  EXPECT_TRUE(fs::exists(tmp / "vuelta/functions/checkout.kv"));
  ASSERT_EQ(::stat((tmp / "vuelta/users.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_EQ(::stat((tmp / "vuelta/site.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r->users, tmp / "vuelta/users.toml");
  EXPECT_EQ(r->key, tmp / "vuelta/site.key");
  // The restored store is a store: its tree's chain is whole.
  auto vuelta = *keldo_arbol::almacen::Almacen::abrir(tmp / "vuelta/store");
  EXPECT_EQ(vuelta->historia("t").size(), 3u);
  // Nothing but the target was left beside it.
  EXPECT_EQ(fs::exists(tmp / "vuelta"), true);
  for (const auto& e : fs::directory_iterator(tmp.ruta()))
    EXPECT_EQ(e.path().filename().string().find(".restaurando"), std::string::npos) << e.path();
}

// Each case spoils a single piece and leaves the site folder sound, except the first, whose site
// folder is absent. All of them write to the same name, where an earlier backup already stands.
TEST(Respaldar, LoQueFaltaYLoQueFalla) {
  base::prueba::CarpetaTemporal tmp;
  sitio(tmp);
  tres_publicaciones(tmp / "store");
  // The same name the writer derives for "b.bak". It can be predicted because the writer runs
  // inside this process and so has the same process id.
  const std::string temporal = "b.tmp-" + std::to_string(::getpid());
  tmp.escribir("b.bak", "anterior");
  tmp.escribir("malo.kv", "\x05");
  struct Caso {
    const char* que;
    Piezas piezas;
    T tipo;
  };
  const std::vector<Caso> casos = {
      {"no site", piezas(tmp / "nada"), T::NoSeLee},
      {"unpublished tree", piezas(tmp / "sitio", [&](Piezas& p) { p.store = std::pair{tmp / "store", std::string("otro")}; }),
       T::ArbolVacio},
      {"missing users", piezas(tmp / "sitio", [&](Piezas& p) { p.users = tmp / "no/users.toml"; }), T::NoSeLee},
      {"missing forms", piezas(tmp / "sitio", [&](Piezas& p) { p.forms = tmp / "no.kv"; }), T::NoSeLee},
      {"not a store", piezas(tmp / "sitio", [&](Piezas& p) { p.orders = tmp / "malo.kv"; }), T::KvIlegible},
      {"missing history", piezas(tmp / "sitio", [&](Piezas& p) { p.history = tmp / "no-historia"; }), T::NoSeLee},
      {"missing key", piezas(tmp / "sitio", [&](Piezas& p) { p.key = tmp / "no.key"; }), T::NoSeLee},
  };
  for (const Caso& c : casos) {
    auto r = respaldar(c.piezas, tmp / "b.bak");
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error().tipo, c.tipo) << c.que;
    // The earlier backup stays, and no temporary file is left.
    EXPECT_EQ(base::prueba::leer_todo(tmp / "b.bak"), "anterior") << c.que;
    EXPECT_FALSE(fs::exists(tmp / temporal)) << c.que;
  }
  // Index 4 is the "not a store" row, so a row added above it shifts this check. The error must
  // name the store that could not be decoded, not the backup being written.
  EXPECT_EQ(respaldar(casos[4].piezas, tmp / "b.bak").error().ruta,
            (tmp / "malo.kv").string());
  // A link planted at the temporary name is replaced, never written through.
  tmp.escribir("victima", "v");
  // The link points at a file with known content. If the writer opened the temporary name through
  // it, "victima" would no longer read "v".
  fs::create_symlink(tmp / "victima", tmp / temporal);
  ASSERT_TRUE(respaldar(piezas(tmp / "sitio"), tmp / "b.bak"));
  EXPECT_EQ(base::prueba::leer_todo(tmp / "victima"), "v");
  // Without the tree, the store is not asked for and the meta names no tree.
  auto sin = verificar(tmp / "b.bak");
  ASSERT_TRUE(sin);
  EXPECT_FALSE(sin->meta.arbol);
  // The meta record is not counted among the pieces, so a backup of the site folder alone reports
  // one role.
  EXPECT_EQ(sin->piezas.size(), 1u);
  // The single record is pelmo.toml, the one file `sitio` writes.
  EXPECT_EQ(sin->piezas.at("source").registros, 1u);
}

TEST(Respaldar, TemporalDelNombre) {
  base::prueba::CarpetaTemporal tmp;
  sitio(tmp);
  const std::string pid = std::to_string(::getpid());
  // Names are checked through the file the writer leaves behind on a link it cannot follow.
  for (const auto& [nombre, temporal] : std::vector<std::pair<std::string, std::string>>{
           {"site.bak", "site.tmp-" + pid}, {"site", "site.tmp-" + pid}, {".bak", ".bak.tmp-" + pid}}) {
    fs::create_directory(tmp / temporal);  // a folder there makes creating the file fail
    auto r = respaldar(piezas(tmp / "sitio"), tmp / nombre);
    ASSERT_FALSE(r) << nombre;
    EXPECT_EQ(r.error().tipo, T::NoSeEscribe);
    // The error carries the temporary path rather than the requested one, which is how the derived
    // name becomes visible. ".bak" has no extension in the filesystem library's sense, so the
    // suffix is added to the whole name.
    EXPECT_EQ(r.error().ruta, (tmp / temporal).string());
    // The first two names lead to the same temporary path, so the folder is removed before the
    // next round.
    fs::remove(tmp / temporal);
  }
}

// Encodes one mixed store, filters it per host, and compares the decoded result with the entries
// that should remain.
TEST(FiltrarKv, SoloLoDelSitio) {
  const auto kv = [](std::initializer_list<std::pair<std::string, std::string>> e) {
    keldo_core::funcion::Almacen a;
    for (const auto& [k, v] : e) a[b(k)] = b(v);
    return a;
  };
  // For "sitio.example", registro/1 stays because hosts compare without regard to case, and
  // registro/3 and registro/4 stay because they name no host as a string. registro/2 belongs to
  // another host, registro/7 merely begins with the right one, and registro/5 and registro/6 are
  // not JSON objects, so these four go. "otra" fits no known kind of key and goes whatever the
  // host.
  const auto entrada = kv({{"n", "19"},
                           {"registro/1", R"({"sitio":"SITIO.example","x":1})"},
                           {"registro/2", R"({"sitio":"otro.example"})"},
                           {"registro/3", R"({"x":1})"},
                           {"registro/4", R"({"sitio":7})"},
                           {"registro/5", R"([1,2])"},
                           {"registro/6", "no es json"},
                           {"registro/7", R"({"sitio":"sitio.example.evil"})"},
                           {"orden/a", R"({"sitio":"sitio.example","numero":"17"})"},
                           {"orden/b", R"({"sitio":"otro.example","numero":"18"})"},
                           {"orden/c", R"({"sitio":"sitio.example","numero":19})"},
                           {"numero/17", "a"},
                           {"numero/18", "b"},
                           {"pago/17", "p"},
                           {"pago/18", "q"},
                           {"paypal/X1", "17"},
                           {"paypal/X2", "18"},
                           {"otra", "z"}});
  struct Caso {
    std::string host;
    keldo_core::funcion::Almacen esperado;
  };
  // Orders decide what follows them. orden/a is kept and its number is the string "17", so
  // numero/17, pago/17 and paypal/X1, whose value is 17, stay too. orden/b is dropped for
  // "sitio.example" and takes everything tied to 18 with it. orden/c gives its number as a JSON
  // number; the order itself still stays.
  const Caso casos[] = {
      {"sitio.example", kv({{"n", "19"},
                            {"registro/1", R"({"sitio":"SITIO.example","x":1})"},
                            {"registro/3", R"({"x":1})"},
                            {"registro/4", R"({"sitio":7})"},
                            {"orden/a", R"({"sitio":"sitio.example","numero":"17"})"},
                            {"orden/c", R"({"sitio":"sitio.example","numero":19})"},
                            {"numero/17", "a"},
                            {"pago/17", "p"},
                            {"paypal/X1", "17"}})},
      // With no host every object record stays; arrays and non-JSON still go.
      {"", kv({{"n", "19"},
               {"registro/1", R"({"sitio":"SITIO.example","x":1})"},
               {"registro/2", R"({"sitio":"otro.example"})"},
               {"registro/3", R"({"x":1})"},
               {"registro/4", R"({"sitio":7})"},
               {"registro/7", R"({"sitio":"sitio.example.evil"})"},
               {"orden/a", R"({"sitio":"sitio.example","numero":"17"})"},
               {"orden/b", R"({"sitio":"otro.example","numero":"18"})"},
               {"orden/c", R"({"sitio":"sitio.example","numero":19})"},
               {"numero/17", "a"},
               {"numero/18", "b"},
               {"pago/17", "p"},
               {"pago/18", "q"},
               {"paypal/X1", "17"},
               {"paypal/X2", "18"}})},
  };
  const Bytes bytes = *keldo_core::funcion::codificar_almacen(entrada);
  for (const Caso& c : casos) {
    auto r = filtrar_kv(bytes, c.host);
    ASSERT_TRUE(r) << c.host;
    // The filter must return a valid encoded store, so its output goes through the ordinary
    // decoder before the comparison.
    auto decodificado = keldo_core::funcion::decodificar_almacen(*r);
    ASSERT_TRUE(decodificado);
    EXPECT_EQ(*decodificado, c.esperado) << c.host;
  }
  // Input that does not decode is an error, not an empty store.
  EXPECT_FALSE(filtrar_kv(b("\x03\x01"), "x"));
  // Random bytes: an answer either way, never a crash.
  std::mt19937 azar(11);
  for (int i = 0; i < 300; ++i) {
    Bytes r(azar() % 64);
    for (auto& x : r) x = static_cast<std::uint8_t>(azar());
    if (i % 2 == 0 && !r.empty()) r[0] = 1 + azar() % 3;
    (void)filtrar_kv(r, "h");
  }
}

TEST(Segura, RutasQueSalen) {
  // A "." or an empty component is accepted inside a path, but not as its start. A ".." component
  // is refused anywhere, even in "a/../b", which would stay inside; "a/..b" passes because "..b"
  // is an ordinary name. The NUL case needs the explicit length 3, or the string would end at "a".
  const std::pair<std::string, bool> casos[] = {
      {"a/b", true},     {"a/./b", true},  {"a//b", true},   {".oculto", true}, {"a/..b", true},
      {"", false},       {"../x", false},  {"/etc/x", false}, {"./x", false},    {".", false},
      {"a\\b", false},   {"a/../b", false}, {"a/..", false},  {"..", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& [ruta, sana] : casos) {
    auto r = segura(ruta);
    EXPECT_EQ(r.ok(), sana) << ruta;
    if (!r) {
      EXPECT_EQ(r.error().tipo, T::RutaInsegura);
    }
  }
}

// Hand-made backups: each one must be refused before the target is touched.
class Restaurar : public ::testing::Test {
 protected:
  // Writes the meta record first, then the given records in order, all with mode 0644. The writer
  // accepts unsound paths and repeated names, which is what lets these tests put the burden on the
  // restore. Every call truncates the same file, so a path returned earlier then refers to the
  // newest content.
  fs::path hacer(std::vector<std::tuple<std::string, std::string, std::string>> registros, Meta meta = {}) {
    const fs::path f = tmp_ / "hecho.bak";
    base::Descriptor fd(::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    auto e = Escritor::empezar(std::move(fd), f, meta);
    EXPECT_TRUE(e->registro("meta", "", 0644, meta.bytes()));
    for (const auto& [rol, ruta, datos] : registros) EXPECT_TRUE(e->registro(rol, ruta, 0644, base::vista(datos)));
    EXPECT_TRUE(e->terminar());
    return f;
  }
  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(Restaurar, RechazosQueNoEscribenNada) {
  // The true hash of "hola". It lets the manifest row carry a name that fits its content, so the
  // refusal there cannot come from a hash mismatch, while the blob row named with 64 times "a"
  // fails on exactly that.
  const std::string hola_hex = base::hex(base::blake3::hash(base::vista("hola")));
  struct Caso {
    std::string rol, ruta, datos;
    T tipo;
    // The expected beginning of the path in the error.
    std::string nombrado;
  };
  const std::vector<Caso> casos = {
      {"source", "../x", "", T::RutaInsegura, "../x"},
      {"source", "/etc/x", "", T::RutaInsegura, "/etc/x"},
      {"source", "./x", "", T::RutaInsegura, "./x"},
      {"keys", "a\\b", "", T::RutaInsegura, "a\\b"},
      {"history", std::string("a\0b", 3), "", T::RutaInsegura, "a"},
      {"source", "", "", T::RutaInsegura, ""},
      {"themes", "a", "", T::RutaInsegura, "themes"},
      {"store", "blobs/aa/" + std::string(64, 'a'), "hola", T::AlmacenInfiel, "blobs/aa/" + std::string(64, 'a')},
      {"store", "manifiestos/" + hola_hex, "hola", T::AlmacenInfiel, "manifiestos/" + hola_hex},
      {"store", "sitios/otro", "x", T::AlmacenInfiel, "sitios/otro"},
      {"store", "otra/cosa", "x", T::AlmacenInfiel, "otra/cosa"},
  };
  Meta meta;
  // Makes "t" the backup's tree: the pointer "sitios/otro" is then foreign and refused, while
  // "sitios/t" is accepted further down.
  meta.arbol = "t";
  for (const Caso& c : casos) {
    // A sound record first: the refusal must come before it is written.
    const fs::path f = hacer({{"source", "bien", "ok"}, {c.rol, c.ruta, c.datos}}, meta);
    auto r = restaurar(f, tmp_ / "destino");
    ASSERT_FALSE(r) << c.ruta;
    EXPECT_EQ(r.error().tipo, c.tipo) << c.ruta;
    // Compared as a prefix, so the NUL case needs to match just up to "a". For the row with an
    // empty path this holds for whatever the error says, and the type is the real check.
    EXPECT_EQ(r.error().ruta.substr(0, c.nombrado.size()), c.nombrado) << c.ruta;
    // All cases share one folder, and after each refusal it may contain the backup alone: no
    // target and no work folder.
    EXPECT_EQ(contenido(tmp_.ruta()), (std::vector<fs::path>{"hecho.bak"})) << c.ruta;
  }
  // Accepted: a blob under a prefix that is not its own, a path with "." and "//" inside.
  const fs::path f = hacer({{"store", "blobs/zz/" + hola_hex, "hola"}, {"store", "sitios/t", "x"},
                            {"source", "a/./b", "1"}, {"source", "a//c", "2"}},
                           meta);
  auto r = restaurar(f, tmp_ / "destino");
  ASSERT_TRUE(r);
  EXPECT_EQ(base::prueba::leer_todo(tmp_ / "destino/store/blobs/zz" / hola_hex), "hola");
  EXPECT_EQ(base::prueba::leer_todo(tmp_ / "destino/source/a/b"), "1");
  EXPECT_EQ(base::prueba::leer_todo(tmp_ / "destino/source/a/c"), "2");
  // The backup has no users record, so the result leaves that path unset instead of naming a file
  // that was not written.
  EXPECT_FALSE(r->users);
  EXPECT_FALSE(fs::exists(tmp_ / "destino/users.toml"));
}

TEST_F(Restaurar, DestinoOcupado) {
  // Two records with the same path are legal in a backup; the different contents show which one
  // ends up on disk.
  const fs::path f = hacer({{"source", "a", "1"}, {"source", "a", "2"}});
  // One hidden file is enough for a folder to count as occupied.
  tmp_.escribir("oculto/.x", "");
  tmp_.escribir("archivo", "");
  for (const char* destino : {"oculto", "archivo"}) {
    auto r = restaurar(f, tmp_ / destino);
    ASSERT_FALSE(r) << destino;
    EXPECT_EQ(r.error().tipo, T::DestinoOcupado) << destino;
  }
  // A damaged backup is reported as damaged whatever the target.
  std::string roto = base::prueba::leer_todo(f);
  // Flipping one bit always changes the byte, so the file differs from a sound backup in a single
  // place, 40 bytes before its end.
  roto[roto.size() - 40] ^= 1;
  tmp_.escribir("roto.bak", roto);
  // The target "oculto" is occupied as well, so any other error type shows that the backup is
  // checked before the target is.
  EXPECT_NE(restaurar(tmp_ / "roto.bak", tmp_ / "oculto").error().tipo, T::DestinoOcupado);
  // An empty folder takes the restore, keeps its mode; the later of two records wins.
  fs::create_directory(tmp_ / "vacia");
  fs::permissions(tmp_ / "vacia", fs::perms(0750));
  ASSERT_TRUE(restaurar(f, tmp_ / "vacia"));
  EXPECT_EQ(base::prueba::leer_todo(tmp_ / "vacia/source/a"), "2");
  EXPECT_EQ(fs::status(tmp_ / "vacia").permissions() & fs::perms::all, fs::perms(0750));
  // Missing ancestors are made.
  ASSERT_TRUE(restaurar(f, tmp_ / "x/y/z"));
  EXPECT_EQ(base::prueba::leer_todo(tmp_ / "x/y/z/source/a"), "2");
}

// A restore killed halfway (kill -9) leaves its work folder; the next restore or backup removes
// such folders once their lock is free and they have rested a minute, and only those.
TEST_F(Restaurar, WorkFoldersOfADeadRestoreAreRemoved) {
  const auto viejo = [&](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  };
  const auto trabajo = [&](const std::string& nombre, bool envejecer) {
    tmp_.escribir(nombre + "/source/a", "medio restaurado");
    // Ageing comes after the write, since creating an entry inside the folder renews its
    // modification time. Two minutes is past the one minute of rest that the cleanup demands.
    if (envejecer) viejo(tmp_ / nombre);
    return tmp_ / nombre;
  };
  const fs::path muerto = trabajo(".destino.restaurando-AbC123", true);
  const fs::path vivo = trabajo(".otro.restaurando-Zz9999", true);
  // A flock belongs to the open file description, so this one conflicts with a lock tried through
  // another open of the folder, even in the same process. The descriptor has to stay open until
  // the last check on `vivo`.
  base::Descriptor cerrojo(::open(vivo.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(cerrojo.get(), LOCK_EX), 0);  // its restore is still running
  // Its name and place qualify and nobody holds its lock; just its age protects it.
  const fs::path reciente = trabajo(".nuevo.restaurando-Qq1111", false);
  // Old and unlocked, but without the leading dot the name is not that of a work folder.
  const fs::path ajeno = trabajo("sin-punto.restaurando-AAAAAA", true);
  // The name fits, but it lies one level down and not beside the target. The link made next has a
  // fitting name beside the target and leads here, so following it would destroy this folder's
  // content.
  const fs::path lejos = trabajo("lejos/.x.restaurando-BBBBBB", true);
  fs::create_directory_symlink(lejos, tmp_ / ".enlace.restaurando-CCCCCC");

  const fs::path f = hacer({{"source", "a", "1"}});
  ASSERT_TRUE(restaurar(f, tmp_ / "destino"));
  EXPECT_FALSE(fs::exists(muerto));
  for (const fs::path& queda : {vivo, reciente, ajeno, lejos}) EXPECT_TRUE(fs::exists(queda / "source/a")) << queda;
  EXPECT_TRUE(fs::is_symlink(tmp_ / ".enlace.restaurando-CCCCCC"));

  // A backup of the restored site looks beside the folder that holds it.
  const fs::path otro_muerto = trabajo(".destino2.restaurando-DdD444", true);
  (void)respaldar(piezas(tmp_ / "destino/source"), tmp_ / "lejos/copia.bak");
  EXPECT_FALSE(fs::exists(otro_muerto));
  EXPECT_TRUE(fs::exists(vivo));
}

}  // namespace
