// The pieces under the proposal decision, alone: which paths may be written, which requests a
// title takes up, the gist, carrying a proposal's change onto a folder that moved on, applying
// files all or nothing and never through a link (a full disk stood in for by a file-size
// limit), removing files whose space comes back later, and the agents file as python's tomllib
// reads it.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>

#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "pelmo_panel/propuestas.hpp"
#include "pelmo_panel/usuarios.hpp"
#include "propuestas/aplicar.hpp"
#include "propuestas/fusion.hpp"
#include "propuestas/retiro.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

TEST(AyudasDePropuesta, UnsafePathsAndRequestCodes) {
  for (const auto& [ruta, mala] : std::vector<std::pair<std::string_view, bool>>{
           {"content/post.md", false}, {"./a/./b", false}, {"a", false}, {"a//b", true}, {"/a", true},
           {"a/", true}, {"", true}, {"..", true}, {"a/../b", true}, {"a/..", true}, {"...", false}})
    EXPECT_EQ(propuestas::ruta_insegura(ruta), mala) << ruta;
  EXPECT_EQ(propuestas::referencia_de("[0a1b2c3d] Fix the footer"), "0a1b2c3d");
  EXPECT_EQ(propuestas::referencia_de("[] x"), "");
  EXPECT_EQ(propuestas::referencia_de("Fix [0a1b2c3d]"), std::nullopt);
  EXPECT_EQ(propuestas::referencia_de("[0a1b2c3d Fix"), std::nullopt);
  for (const auto& [codigo, vale] : std::vector<std::pair<std::string_view, bool>>{
           {"0a1b2c3d", true}, {"0A1B2C3D", false}, {"", false}, {"0a1b2c3", false}, {"0a1b2c3d4", false}, {"0a1b2c3g", false}})
    EXPECT_EQ(propuestas::codigo_de_pedido(codigo), vale) << codigo;
}

TEST(AyudasDePropuesta, TheGist) {
  using dorsk_store::diff_arbol::TipoCambio;
  Pedido p;
  p.idioma = "en-US";
  dorsk_vista::rango::ResumenRango tres;
  tres.cambios.resize(3);
  tres.semver = dorsk_vista::rango::Semver::Minor;
  const dorsk_vista::rango::ResumenRango cero;
  const std::vector<dorsk_store::diff_arbol::CambioArbol> dos_y_uno = {
      {"a", TipoCambio::Agregado}, {"b", TipoCambio::Borrado}, {"c", TipoCambio::Agregado}};
  EXPECT_EQ(propuestas::frase_de(p, dos_y_uno, std::nullopt), "2 new file(s) · 1 deleted");
  EXPECT_EQ(propuestas::frase_de(p, {{"x", TipoCambio::Modificado}}, tres),
            "1 changed · 3 code definition(s), semver minor");
  EXPECT_EQ(propuestas::frase_de(p, {}, std::nullopt), "No file changes.");
  EXPECT_EQ(propuestas::frase_de(p, {}, cero), "No file changes.");
  EXPECT_EQ(propuestas::frase_de(p, {}, tres), "3 code definition(s), semver minor");
}

std::string leer(const fs::path& p) { return base::prueba::leer_todo(p); }

// Every entry below `dir` with its content ("->target" for links), to compare whole folders.
std::map<std::string, std::string> foto(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) m[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) m[rel] = leer(it->path());
    else m[rel + "/"] = "";
  }
  return m;
}

aprobacion::Plan plan(std::vector<std::pair<std::string, std::string>> escribir, std::vector<std::string> borrar) {
  aprobacion::Plan p;
  for (auto& [r, c] : escribir) p.escribir.push_back({r, base::Bytes(c.begin(), c.end())});
  p.borrar = std::move(borrar);
  return p;
}

// A site folder in `tmp` holding `archivos`, and beside it a folder "fuera" with a file
// "secreto" that two links of the site lead to: "enlace" (the folder) and "al-secreto" (the file).
fs::path sitio_con_enlaces(const base::prueba::CarpetaTemporal& tmp,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> archivos) {
  const fs::path sitio = tmp / "site";
  for (const auto& [ruta, contenido] : archivos) tmp.escribir(fs::path("site") / ruta, contenido);
  tmp.escribir("fuera/secreto", "s");
  fs::create_directory_symlink(tmp / "fuera", sitio / "enlace");
  fs::create_symlink(tmp / "fuera/secreto", sitio / "al-secreto");
  return sitio;
}

TEST(Aprobacion, WritesChangesAndRemovesBeneathTheFolderOnly) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path sitio = sitio_con_enlaces(tmp, {{"a.md", "1"}, {"borra.md", "x"}});
  auto hecho = aprobacion::aplicar(
      sitio, plan({{"a.md", "2"}, {"nuevo/hondo/n.md", "n"}, {"enlace/secreto", "pisado"}, {"al-secreto", "pisado"},
                   {"enlace/nuevo/x", "x"}},
                  {"borra.md", "ya-no-esta.md", "enlace/secreto"}));
  ASSERT_TRUE(hecho) << hecho.error();
  EXPECT_EQ(hecho->saltados, (std::vector<std::string>{"enlace/secreto", "al-secreto", "enlace/nuevo/x", "enlace/secreto"}));
  EXPECT_EQ(foto(sitio), (std::map<std::string, std::string>{{"a.md", "2"},
                                                             {"nuevo/", ""},
                                                             {"nuevo/hondo/", ""},
                                                             {"nuevo/hondo/n.md", "n"},
                                                             {"enlace", "->" + (tmp / "fuera").string()},
                                                             {"al-secreto", "->" + (tmp / "fuera/secreto").string()}}));
  EXPECT_EQ(foto(tmp / "fuera"), (std::map<std::string, std::string>{{"secreto", "s"}}));
}

TEST(Aprobacion, AFailureLeavesTheFolderAsItWas) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path sitio = tmp / "site";
  tmp.escribir("site/a.md", "1");
  tmp.escribir("site/b.md", "b");
  tmp.escribir("site/carpeta/dentro", "d");
  const auto antes = foto(sitio);
  // A target that is a folder: refused before anything is staged.
  auto r = aprobacion::aplicar(sitio, plan({{"a.md", "2"}, {"carpeta", "x"}}, {"b.md"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("carpeta"), std::string::npos) << r.error();
  EXPECT_EQ(foto(sitio), antes);

  // A disk that fills up while staging (a file-size limit stands in for it): nothing changes,
  // not even the new folders, and the same plan succeeds once there is room.
  const auto grande = std::string(64 * 1024, 'g');
  const auto p = plan({{"a.md", "2"}, {"nueva/n.md", "n"}, {"z-grande.bin", grande}}, {"b.md"});
  r = base::prueba::con_archivos_de_hasta(16 * 1024, [&] { return aprobacion::aplicar(sitio, p); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("z-grande.bin"), std::string::npos) << r.error();
  EXPECT_EQ(foto(sitio), antes);
  r = aprobacion::aplicar(sitio, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(leer(sitio / "a.md"), "2");
  EXPECT_EQ(leer(sitio / "z-grande.bin"), grande);
  EXPECT_FALSE(fs::exists(sitio / "b.md"));
}

// A plan large enough to be spread over threads: `n` files in ten folders, every third one
// already in the folder with other content, every seventh one of those removed instead.
struct PlanGrande {
  aprobacion::Plan plan;
  std::map<std::string, std::string> despues;  // the folder once applied
};
PlanGrande plan_grande(const base::prueba::CarpetaTemporal& tmp, int n, std::size_t grande_en = SIZE_MAX) {
  PlanGrande r;
  for (int i = 0; i < n; ++i) {
    const std::string carpeta = "c" + std::to_string(i % 10);
    const std::string ruta = carpeta + "/f" + std::to_string(i) + ".md";
    r.despues[carpeta + "/"] = "";
    if (i % 3 == 0) tmp.escribir(fs::path("site") / ruta, "viejo " + std::to_string(i));
    if (i % 21 == 0) {
      r.plan.borrar.push_back(ruta);
      continue;
    }
    const std::string contenido = r.plan.escribir.size() == grande_en ? std::string(64 * 1024, 'g') : "nuevo " + ruta;
    r.plan.escribir.push_back({ruta, base::Bytes(contenido.begin(), contenido.end())});
    r.despues[ruta] = contenido;
  }
  return r;
}

TEST(Aprobacion, ALargePlanIsAppliedWholeOrNotAtAll) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path sitio = tmp / "site";
  fs::create_directories(sitio);
  // Staging fails for one file in the middle (a file-size limit standing in for a full disk):
  // the folder is as it was, without one staged file left.
  const auto fallida = plan_grande(tmp, 400, 150);
  const auto antes = foto(sitio);
  auto r = base::prueba::con_archivos_de_hasta(16 * 1024, [&] { return aprobacion::aplicar(sitio, fallida.plan); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(fallida.plan.escribir[150].ruta), std::string::npos) << r.error();
  EXPECT_EQ(foto(sitio), antes);

  const auto p = plan_grande(tmp, 400);
  r = aprobacion::aplicar(sitio, p.plan);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(foto(sitio), p.despues);
  // Every write placed once, with the size it was written with.
  std::vector<std::size_t> escrituras;
  for (const auto& puesto : r->puestos) {
    escrituras.push_back(puesto.escritura);
    EXPECT_EQ(puesto.tamano, p.plan.escribir[puesto.escritura].contenido.size());
  }
  std::sort(escrituras.begin(), escrituras.end());
  std::vector<std::size_t> todas(p.plan.escribir.size());
  std::iota(todas.begin(), todas.end(), 0);
  EXPECT_EQ(escrituras, todas);
}

// How many of this process's descriptors lead to something below `dir`.
std::size_t descriptores_bajo(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    if (fs::read_symlink(e.path(), ec).string().starts_with(dir.string() + "/")) ++n;
  return n;
}

TEST(Retiro, NamesGoAtOnceAndTheFilesWithTheRetiro) {
  base::prueba::CarpetaTemporal tmp;
  for (int i = 0; i < 50; ++i) tmp.escribir("d/f" + std::to_string(i), "contenido");
  fs::create_directories(tmp / "d/sub");
  const base::Descriptor d(::open((tmp / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(d.valido());
  {
    aprobacion::Retiro retiro;
    for (int i = 0; i < 50; ++i) {
      const std::string nombre = "f" + std::to_string(i);
      ASSERT_EQ(retiro.quitar(d.get(), nombre.c_str()), 0);
      EXPECT_FALSE(fs::exists(tmp / "d" / nombre));
    }
    EXPECT_EQ(retiro.quitar(d.get(), "f0"), ENOENT);
    EXPECT_EQ(retiro.quitar(d.get(), "sub"), EISDIR);
    EXPECT_TRUE(fs::is_directory(tmp / "d/sub"));
    EXPECT_EQ(descriptores_bajo(tmp / "d"), 50u);  // the removed files, held
  }
  // Their last descriptors are closed by a thread of their own: within a bounded wait.
  for (int i = 0; i < 500 && descriptores_bajo(tmp / "d") > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(descriptores_bajo(tmp / "d"), 0u);
}

std::optional<base::Bytes> b(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return base::Bytes(s->begin(), s->end());
}

// origin → folder now, origin → proposal: the folder's own change always survives.
TEST(Fusion, TheFoldersLaterEditIsNeverUndone) {
  using C = aprobacion::Fusion::Clase;
  struct Caso {
    std::string_view ruta;
    std::optional<std::string_view> origen, actual, propuesta;
    C clase;
    std::string_view contenido = {};
  };
  constexpr auto no = std::nullopt;
  for (const Caso& c : std::initializer_list<Caso>{
           {"a.md", "a\n", "a\n", "b\n", C::Escribir, "b\n"},   // only the proposal changed it
           {"a.md", "a\n", "mio\n", "a\n", C::Queda},             // only the folder did
           {"a.md", "a\n", "b\n", "b\n", C::Queda},               // both alike
           {"a.md", no, no, "n\n", C::Escribir, "n\n"},            // a new file
           {"a.md", "a\n", "a\n", no, C::Borrar},                  // removed, kept as it was here
           {"a.md", "a\n", no, no, C::Queda},                       // removed on both sides
           {"a.md", "1\n2\n3\n", "uno\n2\n3\n", "1\n2\ntres\n", C::Escribir, "uno\n2\ntres\n"},
           {"a.md", "1\n2\n3\n", "1\ndos\n3\n", "1\nDOS\n3\n", C::Choque},  // one line, two ways
           {"a.md", "a\n", "b\n", no, C::Choque},                  // removed there, changed here
           {"a.md", "a\n", no, "b\n", C::Choque},                  // changed there, removed here
           {"a.md", no, "x\n", "y\n", C::Choque},                  // two different new files
           {"f.bin", "\xff" "0", "\xff" "1", "\xff" "2", C::Choque},  // not text
           {"f.bin", "\xff" "0", "\xff" "1", "\xff" "0", C::Queda},
           // Two new functions at one place: lines clash, the structural merge keeps both.
           {"x.md", "fn a() {}\n", "fn a() {}\nfn b() {}\n", "fn a() {}\nfn c() {}\n", C::Choque},
           {"src/x.rs", "fn a() {}\n", "fn a() {}\nfn b() {}\n", "fn a() {}\nfn c() {}\n", C::Escribir,
            "fn a() {}\nfn b() {}\nfn c() {}\n"},
       }) {
    const auto f = aprobacion::fusionar(c.ruta, {b(c.origen), b(c.actual), b(c.propuesta)});
    EXPECT_EQ(f.clase, c.clase) << c.ruta << " " << c.actual.value_or("-") << " " << c.propuesta.value_or("-");
    EXPECT_EQ(std::string(f.contenido.begin(), f.contenido.end()), c.contenido) << c.ruta;
  }
}

TEST(Fusion, ThePlanReadsTheFolderBeneathItAndNamesEveryClash) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path sitio = sitio_con_enlaces(
      tmp, {{"suyo.md", "a\n"}, {"mio.md", "editado\n"}, {"otro.md", "editado\n"}, {"carpeta/x", "x"}});
  const std::vector<std::string> rutas = {"suyo.md", "nuevo/n.md", "al-secreto", "enlace/secreto", "mio.md", "otro.md"};
  auto actuales = aprobacion::leer(sitio, rutas);
  ASSERT_TRUE(actuales) << actuales.error();
  using A = aprobacion::Actual::Clase;
  std::vector<A> clases;
  for (const auto& a : *actuales) clases.push_back(a.clase);
  EXPECT_EQ(clases, (std::vector<A>{A::Archivo, A::Ausente, A::Enlace, A::Enlace, A::Archivo, A::Archivo}));
  EXPECT_EQ((*actuales)[0].contenido, b("a\n"));
  EXPECT_TRUE((*actuales)[2].contenido.empty());
  EXPECT_FALSE(aprobacion::leer(sitio, {"carpeta"}));

  std::vector<aprobacion::Cambio> cambios;
  for (const auto& [ruta, origen, propuesta] : std::vector<std::tuple<std::string, std::string_view, std::string_view>>{
           {"suyo.md", "a\n", "b\n"}, {"nuevo/n.md", "", "n\n"}, {"al-secreto", "s", "t\n"},
           {"enlace/secreto", "s", "t\n"}, {"mio.md", "a\n", "propuesto\n"}, {"otro.md", "a\n", "propuesto\n"}})
    cambios.push_back({ruta, {origen.empty() ? std::nullopt : b(origen), std::nullopt, b(propuesta)}});
  const auto [plan, choques] = aprobacion::planear(cambios, *actuales);
  EXPECT_EQ(choques, (std::vector<std::string>{"mio.md", "otro.md"}));
  std::vector<std::string> escritas;
  for (const auto& e : plan.escribir) escritas.push_back(e.ruta);
  // The links keep the proposal's version, for `aplicar` to pass over.
  EXPECT_EQ(escritas, (std::vector<std::string>{"suyo.md", "nuevo/n.md", "al-secreto", "enlace/secreto"}));
  EXPECT_TRUE(plan.borrar.empty());
}

TEST(Agentes, TheFileAsTomllibReadsItAndDamageIsAnError) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path usuarios = tmp / "users.toml";
  agentes::Agente a;
  a.name = "bot";
  a.did = std::string(64, 'a');
  a.principal = "ana \"la\" \\ jefa\n";
  a.principal_did = std::string(64, 'b');
  a.since_ms = 1;
  a.until_ms = 18446744073709551ull;
  a.signature = std::string(128, 'c');
  auto b = a;
  b.name = "otro";
  b.revoked = true;
  ASSERT_TRUE(usuarios::escribir_agentes(usuarios, {a, b}));
  const auto e = base::prueba::ejecutar(
      "python3 -c 'import tomllib,sys\nfor r in tomllib.load(open(sys.argv[1],\"rb\"))[\"agent\"]: "
      "print(list(r.items()))' " +
      (tmp / "agents.toml").string() + " 2>&1");
  EXPECT_EQ(e.salida,
            "[('name', 'bot'), ('did', '" + a.did + "'), ('principal', 'ana \"la\" \\\\ jefa\\n'), ('principal_did', '" +
                a.principal_did + "'), ('since_ms', 1), ('until_ms', 18446744073709551), ('signature', '" + a.signature +
                "'), ('revoked', False)]\n[('name', 'otro'), ('did', '" + a.did + "'), ('principal', 'ana \"la\" \\\\ "
                "jefa\\n'), ('principal_did', '" + a.principal_did + "'), ('since_ms', 1), ('until_ms', "
                "18446744073709551), ('signature', '" + a.signature + "'), ('revoked', True)]\n");
  const auto leido = agentes::leer(usuarios);
  ASSERT_TRUE(leido);
  ASSERT_EQ(leido->agent.size(), 2u);
  EXPECT_EQ(leido->agent[0].principal, a.principal);
  EXPECT_TRUE(leido->agent[1].revoked);

  EXPECT_TRUE(agentes::leer(tmp / "nada" / "users.toml"));  // no file: no records
  tmp.escribir("agents.toml", "[[agent]]\nname = \"x\"\n");
  EXPECT_FALSE(agentes::leer(usuarios));
  EXPECT_TRUE(usuarios::leer_agentes(usuarios).empty());
  tmp.escribir("agents.toml", "title = 1\n");
  ASSERT_TRUE(agentes::leer(usuarios));
  EXPECT_TRUE(agentes::leer(usuarios)->agent.empty());
}

}  // namespace
}  // namespace pelmo_panel
