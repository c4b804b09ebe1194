// Agents, work requests and proposals through the panel's whole road, over a real history
// folder: delegations as the users page posts them, requests signed by the session's key,
// proposals made with `dorsk-dev` as an agent would, the proposals page, and approvals that
// change the site folder once, all or nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_vista/base.hpp"
#include "pedido_prueba.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/usuarios.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Shared by the three users and, through `pase`, by the key files made with the command-line tool,
// so one pass file opens them all.
constexpr std::string_view kClaveUsuario = "contrasena-larga";
const std::string kDorskDev = std::string(TEST_BIN_DIR) + "/dorsk-dev";

// Each test runs over a real site folder, history folder and users file. entrar logs a user in,
// clave_nueva and proponer act as an agent through the command-line tool, and enviar and ver act
// as a person in the browser. Panel and tool share nothing but the folders on disk.
class Propuestas : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal tmp;
  // Declared after `tmp`, which these paths are built from: members are initialised in order of
  // declaration.
  fs::path sitio = tmp / "site", h = tmp / "history", usuarios = tmp / "users.toml";
  // Users' keys are sealed under their panel password: the same file opens them here.
  std::string pase = tmp.escribir("pase", kClaveUsuario).string();
  std::shared_ptr<Panel> panel;
  // Numbers the copies and branches of proponer, so that two proposals of one test don't share
  // either.
  int ramas = 0;

  // a.md exists to be changed and borra.md to be removed. The history is prepared once the site
  // has its files, and the panel is made last, over folders that are ready.
  void SetUp() override {
    tmp.escribir("site/pelmo.toml", "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n");
    tmp.escribir("site/a.md", "1");
    tmp.escribir("site/borra.md", "x");
    auth::Usuarios us;
    // One user per role: ana delegates and approves, eva approves but does not delegate, and beto
    // may look but not change.
    ASSERT_TRUE(us.poner("ana", auth::Rol::Admin, kClaveUsuario));
    ASSERT_TRUE(us.poner("eva", auth::Rol::Editor, kClaveUsuario));
    ASSERT_TRUE(us.poner("beto", auth::Rol::Autor, kClaveUsuario));
    ASSERT_TRUE(us.escribir(usuarios));
    ASSERT_TRUE(historia::preparar(h, sitio));
    panel = nuevo_panel(true);
  }

  // Without a history folder the requests and proposals pages answer 404 and a delegation can't be
  // signed. The site and the users file are the same in both cases.
  std::shared_ptr<Panel> nuevo_panel(bool con_historia) {
    Config c = Config::nueva(sitio, usuarios, "site");
    if (con_historia) c.repo_historia = h;
    return Panel::nuevo(std::move(c));
  }

  static Respuesta pedir(const std::shared_ptr<Panel>& p, std::string metodo, std::string destino,
                         Cabeceras cabeceras = {}, std::string cuerpo = {}) {
    return prueba::pedir(p, std::move(metodo), std::move(destino), std::move(cabeceras), std::move(cuerpo));
  }

  using Entrada = prueba::Quien;
  // Logs in with the password, which is also what opens the user's signing key. Tests that propose
  // with keys/ana.key or keys/eva.key log that user in first, even when they don't use the
  // returned session.
  Entrada entrar(std::string_view nombre, const std::shared_ptr<Panel>& p = nullptr) {
    return prueba::entrar_con_clave(p ? p : panel, nombre, kClaveUsuario);
  }
  // Puts the session's CSRF token before the fields. `campos` has to be form-encoded already, and
  // an empty one adds no stray "&". The language is fixed because the notices are compared in
  // English.
  Respuesta enviar(const Entrada& e, std::string destino, std::string_view campos = {},
                   const std::shared_ptr<Panel>& p = nullptr) {
    return pedir(p ? p : panel, "POST", std::move(destino),
                 {{"cookie", e.cookie}, {"content-type", "application/x-www-form-urlencoded"}, {"accept-language", "en-US"}},
                 "csrf=" + e.csrf + (campos.empty() ? "" : "&") + std::string(campos));
  }
  // Sends the same cookie and language as enviar, but no token, as it is a plain GET.
  Respuesta ver(const Entrada& e, std::string destino, const std::shared_ptr<Panel>& p = nullptr) {
    return pedir(p ? p : panel, "GET", std::move(destino), {{"cookie", e.cookie}, {"accept-language", "en-US"}});
  }

  // stderr goes to a file, so the returned text holds just the command's output and the file can
  // explain an unexpected exit code. One final line break is removed, because callers use the
  // result directly as a key or an id. The arguments pass through a shell.
  std::string dorsk(const std::string& args, int esperado = 0) {
    auto e = base::prueba::ejecutar(kDorskDev + " " + args + " 2>" + (tmp / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(tmp / "err");
    if (!e.salida.empty() && e.salida.back() == '\n') e.salida.pop_back();
    return e.salida;
  }
  // A new key file sealed under `pase`; its public key in hex.
  std::string clave_nueva(const std::string& nombre) {
    return dorsk("clave nueva " + (tmp / nombre).string() + " --pass-file " + pase);
  }
  // The site folder as it stands with `cambios` (none removes the file), committed on a branch
  // of its own with the key file `clave` and proposed to "principal" under `titulo`. The id.
  std::string proponer(const fs::path& clave, const std::string& titulo,
                       const std::map<std::string, std::optional<std::string>>& cambios) {
    // Works on a copy, so that the proposal does not touch the site folder that the approval is to
    // change.
    const fs::path copia = tmp / ("rama-" + std::to_string(++ramas));
    fs::copy(sitio, copia, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& [ruta, contenido] : cambios) {
      // escribir takes paths relative to the temporary folder, so the path of the copy is made
      // relative to it first.
      if (contenido) tmp.escribir(copia.lexically_relative(tmp.ruta()) / ruta, *contenido);
      else fs::remove(copia / ruta);
    }
    // The first two words printed are the branch and the commit; the proposal below needs the
    // commit. The same key signs both, which is why the tests that want two different keys or a
    // link run these commands themselves.
    std::istringstream linea(dorsk("commit " + h.string() + " " + copia.string() + " -m propuesta --rama bot/" +
                                   std::to_string(ramas) + " --pass-file " + pase + " --clave " + clave.string()));
    std::string rama, commit;
    linea >> rama >> commit;
    // The title stands between single quotes for the shell, so it must not contain one.
    return dorsk("propuesta " + h.string() + " --rama principal --titulo '" + titulo + "' --commit " + commit +
                 " --clave " + clave.string() + " --pass-file " + pase);
  }
  // The proposal's state as `dorsk-dev propuestas --todas` lists it.
  std::string estado(const std::string& id) {
    // A row starts with the id of 64 characters and a tab, so the state begins at position 65 and
    // ends at the next tab. It is cut to 8 characters, enough for "aceptada"; "abierta" and
    // "cerrada" have 7. `id` must be the full one for the position to hold.
    std::istringstream filas(dorsk("propuestas " + h.string() + " --todas"));
    for (std::string f; std::getline(filas, f);)
      if (f.starts_with(id)) return f.substr(65, f.find('\t', 65) - 65).substr(0, 8);
    return "";
  }
  std::string leer(const std::string& ruta) { return base::prueba::leer_todo(sitio / ruta); }
};

TEST_F(Propuestas, DelegationAsTheUsersPagePostsIt) {
  const auto ana = entrar("ana");
  const std::string bot = clave_nueva("bot.key");
  // Sent in capitals to check that the panel stores a key in lower case. The cast avoids passing a
  // negative char to toupper, which is undefined.
  const std::string upper = [&] {
    std::string u = bot;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  struct Caso {
    std::string campos;
    std::uint16_t estado;
    // The start of the notice expected with a 422; it is not looked at when the status is 303.
    std::string_view aviso;
  };
  // After the first delegation, its name with a new key and its key with a new name are refused
  // alike. Then come names that are too long (41 letters), capitalised or empty, and a key of 63
  // digits. The last four are accepted although their days are 0, 31, empty or not a number: they
  // get the default of 7 days. Their keys differ so that none counts as a repeat.
  for (const Caso& c : std::vector<Caso>{
           {"name=bot&did=" + upper + "&days=30", 303, ""},
           {"name=bot&did=" + std::string(64, 'c'), 422, "There&#39;s already a user with that name."},
           {"name=bot2&did=" + bot, 422, "There&#39;s already a user with that name."},
           {"name=" + std::string(41, 'a') + "&did=" + std::string(64, 'c'), 422, "Names use lowercase letters"},
           {"name=Bot&did=" + std::string(64, 'c'), 422, "Names use lowercase letters"},
           {"name=&did=" + std::string(64, 'c'), 422, "Names use lowercase letters"},
           {"name=x&did=" + std::string(63, 'c'), 422, "Names use lowercase letters"},
           {"name=d0&did=" + std::string(64, 'd') + "&days=0", 303, ""},
           {"name=d31&did=" + std::string(64, 'e') + "&days=31", 303, ""},
           {"name=dvacio&did=" + std::string(64, 'f') + "&days=", 303, ""},
           {"name=dx&did=" + std::string(63, 'f') + "1&days=x", 303, ""},
       }) {
    const auto r = enviar(ana, "/_/agents", c.campos);
    EXPECT_EQ(r.estado, c.estado) << c.campos << "\n" << r.cuerpo;
    if (c.estado == 303)
      EXPECT_EQ(r.cabecera("location"), "/_/users?done=agent-added&what=" + c.campos.substr(5, c.campos.find('&') - 5));
    else EXPECT_NE(r.cuerpo.find("<h1>Users</h1><p class=error>" + std::string(c.aviso)), std::string::npos) << r.cuerpo;
  }
  const auto todos = usuarios::leer_agentes(usuarios);
  // The five accepted ones, in the order they were posted: bot, d0, d31, dvacio and dx.
  ASSERT_EQ(todos.size(), 5u);
  EXPECT_EQ(todos[0].did, bot);  // stored in lower case
  EXPECT_EQ(todos[0].principal, "ana");
  // 30 days of 86,400,000 milliseconds.
  EXPECT_EQ(todos[0].until_ms - todos[0].since_ms, 2592000000u);
  // 7 days in milliseconds, whichever way the requested number of days was unusable.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(todos[i].until_ms - todos[i].since_ms, 604800000u) << todos[i].name;
  // Signed with ana's own key, as openssl sees it.
  const auto bytes_firma = *base::desde_hex(todos[0].signature);
  const fs::path firma = tmp.escribir("firma", std::string(bytes_firma.begin(), bytes_firma.end()));
  const fs::path mensaje = tmp.escribir("mensaje", todos[0].mensaje());
  // openssl reads the public key in DER form, so a fixed header goes before the 32 raw bytes. With
  // -rawin it takes the whole message and not a digest of it.
  const auto der = base::desde_hex("302a300506032b6570032100" + todos[0].principal_did);
  tmp.escribir("clave.der", std::string(der->begin(), der->end()));
  EXPECT_EQ(base::prueba::ejecutar("openssl pkeyutl -verify -pubin -keyform DER -inkey " + (tmp / "clave.der").string() +
                                   " -rawin -in " + mensaje.string() + " -sigfile " + firma.string() + " 2>&1")
                .salida,
            "Signature Verified Successfully\n");

  // Revoked: a new record of that key is accepted; an expired one that is not revoked is not.
  EXPECT_EQ(enviar(ana, "/_/agents/bot/revoke").estado, 303);
  EXPECT_TRUE(usuarios::leer_agentes(usuarios)[0].revoked);
  EXPECT_EQ(enviar(ana, "/_/agents", "name=bot-otra-vez&did=" + bot).estado, 303);
  // The revoked record of bot is still at position 0, so position 1 is d0.
  auto caducado = usuarios::leer_agentes(usuarios);
  caducado[1].until_ms = 1;  // d0's record, its signature spoiled too: still not revoked
  ASSERT_TRUE(usuarios::escribir_agentes(usuarios, caducado));
  // An expired delegation still holds its key. To use the key again, the old record has to be
  // revoked first.
  EXPECT_EQ(enviar(ana, "/_/agents", "name=de-nuevo&did=" + std::string(64, 'd')).estado, 422);
  // Revoking a name that nobody has ends in the same redirect as a real revocation.
  EXPECT_EQ(enviar(ana, "/_/agents/nadie/revoke").estado, 303);

  // Editors are refused; a damaged file is neither extended nor revoked into one record.
  const auto eva = entrar("eva");
  EXPECT_EQ(enviar(eva, "/_/agents", "name=z&did=" + std::string(64, 'c')).estado, 403);
  EXPECT_EQ(enviar(eva, "/_/agents/bot/revoke").estado, 403);
  // agents.toml lies beside the users file. This record has a name and nothing else, so it can't
  // be read as a delegation.
  tmp.escribir("agents.toml", "[[agent]]\nname = \"roto\"\n");
  for (const auto& [destino, campos] : std::vector<std::pair<std::string, std::string>>{
           {"/_/agents", "name=z&did=" + std::string(64, 'c')}, {"/_/agents/roto/revoke", ""}}) {
    const auto r = enviar(ana, destino, campos);
    EXPECT_EQ(r.estado, 422) << destino;
    EXPECT_NE(r.cuerpo.find("agents.toml: "), std::string::npos) << r.cuerpo;
    // The file must keep its bytes: writing back what could be read would lose the damaged record
    // for good.
    EXPECT_EQ(base::prueba::leer_todo(tmp / "agents.toml"), "[[agent]]\nname = \"roto\"\n");
  }

  // Without a history the session holds no key to sign with.
  auto sin = nuevo_panel(false);
  // Logs in again, on the panel without a history, because that panel's session is the one that
  // lacks a key.
  const auto ana2 = entrar("ana", sin);
  const auto r = enviar(ana2, "/_/agents", "name=q&did=" + std::string(64, 'c'), sin);
  EXPECT_EQ(r.estado, 422);
  EXPECT_NE(r.cuerpo.find("This is signed with your key"), std::string::npos);
}

TEST_F(Propuestas, WhoSigned) {
  entrar("ana");
  const auto llaves = tmp / "keys";
  // Prints the public key of the file that the login left in the keys folder.
  const std::string ana = dorsk("clave abrir " + (llaves / "ana.key").string() + " --pass-file " + pase);
  // Copies whatever the hex decodes to into 32 bytes, so it must be given exactly 64 digits.
  const auto clave = [](const std::string& hex) {
    std::array<std::uint8_t, 32> k{};
    auto b = base::desde_hex(hex);
    std::copy(b->begin(), b->end(), k.begin());
    return k;
  };
  // get_if gives null when the variant holds another case, so an unknown signer or an agent makes
  // this false instead of throwing.
  const auto es_usuario = [](const agentes::Firmante& f, std::string_view quien) {
    const auto* u = std::get_if<agentes::Firmante::Usuario>(&f.caso);
    return u && u->nombre == quien;
  };
  EXPECT_TRUE(es_usuario(usuarios::firmante(*panel, clave(ana), "ana"), "ana"));
  // A number in brackets after the name is accepted as a label for the same user; what decides is
  // that the key is hers.
  EXPECT_TRUE(es_usuario(usuarios::firmante(*panel, clave(ana), "ana (2)"), "ana"));
  // A key ana never opened, whatever the repository calls it.
  const std::string intruso = clave_nueva("intruso.key");
  // The label comes from the repository, where anyone who commits can choose it, so it must not
  // turn an unknown key into a user.
  for (const char* etiqueta : {"ana (9)", "ana", "eva"})
    EXPECT_TRUE(std::holds_alternative<agentes::Firmante::Desconocido>(
        usuarios::firmante(*panel, clave(intruso), etiqueta).caso))
        << etiqueta;
  // The key really is ana's, but without a label there is no user to look it up under.
  EXPECT_TRUE(std::holds_alternative<agentes::Firmante::Desconocido>(
      usuarios::firmante(*panel, clave(ana), std::nullopt).caso));
  // ana removed from the users file: her keys name nobody.
  auto us = *auth::Usuarios::leer(usuarios);
  us.quitar("ana");
  // Uses the same panel as before, so firmante has to see the changed users file without a
  // restart.
  ASSERT_TRUE(us.escribir(usuarios));
  EXPECT_TRUE(
      std::holds_alternative<agentes::Firmante::Desconocido>(usuarios::firmante(*panel, clave(ana), "ana").caso));
}

TEST_F(Propuestas, RequestsPage) {
  const auto eva = entrar("eva");
  const auto beto = entrar("beto");
  // 301 characters in 302 bytes. Dropping the last byte below leaves 301 bytes, which are the 300
  // characters that fit.
  const std::string largo = "ñ" + std::string(300, 'x');
  EXPECT_EQ(enviar(eva, "/_/requests", "title=%C3%B1" + std::string(300, 'x')).estado, 303);
  // The plus signs decode to spaces, and a blank title brings the page back instead of a redirect.
  const auto vacio = enviar(eva, "/_/requests", "title=+++");
  EXPECT_EQ(vacio.estado, 200);
  EXPECT_EQ(enviar(beto, "/_/requests", "title=hola").estado, 403);
  const std::string pagina = ver(eva, "/_/requests").cuerpo;
  std::smatch m;
  // The pattern spans the whole list item, so it also shows that nothing is linked to the request
  // yet. The first group is the code that agents quote in a title, the second the stored title.
  ASSERT_TRUE(std::regex_search(pagina, m, std::regex("<li><code>([0-9a-f]{8})</code> <strong>([^<]*)</strong> <small>eva</small></li>")))
      << pagina;
  EXPECT_EQ(m[2].str(), largo.substr(0, largo.size() - 1));  // 300 characters, the first one two bytes
  EXPECT_NE(pagina.find("<label for=request-title>"), std::string::npos);
  // An author may read the requests but gets no form to add one, in line with the 403 above.
  EXPECT_EQ(ver(beto, "/_/requests").cuerpo.find("<form method=post action=\"/_/requests\">"), std::string::npos);

  // Proposals in any state are linked by the code in lower case, not in upper case.
  const std::string codigo = m[1];
  entrar("ana");
  const fs::path clave = tmp / "keys/ana.key";
  // The code in square brackets is what ties a proposal to its request.
  const std::string cerrada = proponer(clave, "[" + codigo + "] cerrada", {{"a.md", "2"}});
  // Closed on purpose: the request must keep the link, and it stays open itself, as it is still
  // listed below.
  EXPECT_EQ(enviar(eva, "/_/proposals/" + cerrada + "/close").estado, 303);
  std::string mayus = codigo;
  for (char& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A code of digits alone has no upper case to tell apart (one in about fifty).
  if (mayus != codigo) proponer(clave, "[" + mayus + "] mayus", {{"a.md", "3"}});
  const std::string p2 = ver(eva, "/_/requests").cuerpo;
  // The link leads to the proposal's section, whose id is "p" and the first 12 characters of the
  // full id.
  EXPECT_NE(p2.find(" → <a href=\"/_/proposals#p" + cerrada.substr(0, 12) + "\">[" + codigo + "] cerrada</a></li>"),
            std::string::npos)
      << p2;
  EXPECT_EQ(p2.find("mayus"), std::string::npos);
  auto sin = nuevo_panel(false);
  EXPECT_EQ(ver(entrar("eva", sin), "/_/requests", sin).estado, 404);
}

TEST_F(Propuestas, ProposalsPage) {
  const auto ana = entrar("ana");
  const auto beto = entrar("beto");
  auto sin = nuevo_panel(false);
  EXPECT_EQ(ver(entrar("ana", sin), "/_/proposals", sin).estado, 404);
  // Taken before the first proposal, so both the zero in the heading and the empty notice can be
  // checked.
  const std::string nada = ver(ana, "/_/proposals").cuerpo;
  EXPECT_NE(nada.find("<h1>Open proposals (0)</h1><p class=nota>"), std::string::npos) << nada;
  EXPECT_NE(nada.find("<p>No open proposals.</p>"), std::string::npos);

  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);
  // One more than the 40 file names that a proposal lists, so the cut shows.
  std::map<std::string, std::optional<std::string>> muchos;
  for (int i = 0; i < 41; ++i) muchos["m/" + std::to_string(100 + i) + ".md"] = "m";
  // The title is chosen by whoever proposes, so the page has to escape its markup.
  const std::string del_bot = proponer(tmp / "bot.key", "<b>del bot</b>", muchos);
  const std::string intruso = clave_nueva("intruso.key");
  // Anyone able to write to the history folder can leave a proposal. This one must be shown, but
  // with no way to approve it.
  const std::string del_intruso = proponer(tmp / "intruso.key", "del intruso", {{"a.md", "9"}, {"borra.md", std::nullopt}});
  const std::string p = ver(ana, "/_/proposals").cuerpo;
  EXPECT_NE(p.find("<h1>Open proposals (2)</h1>"), std::string::npos) << p;
  // The summary counts the 41 files although the list below stops at 40, so a reader is not misled
  // about the size. The line also names the agent and the admin who answers for it.
  EXPECT_NE(p.find("<section class=propuesta id=\"p" + del_bot.substr(0, 12) +
                   "\"><h2>&lt;b&gt;del bot&lt;/b&gt;</h2><p class=frase>41 new file(s)</p><p>by " + bot.substr(0, 12) +
                   " · signed by agent bot, delegated by ana · → <code>principal</code> · <a href=\"/_/preview/"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("/_/proposals/" + del_bot + "/approve"), std::string::npos);
  EXPECT_NE(p.find("<p class=frase>1 changed · 1 deleted</p><p>by " + intruso.substr(0, 12) +
                   " · Signed by a key the panel doesn&#39;t know: it isn&#39;t approved."),
            std::string::npos);
  EXPECT_EQ(p.find("/_/proposals/" + del_intruso + "/approve"), std::string::npos);
  // Closing stays possible for a signer the panel doesn't know; otherwise such a proposal would
  // remain on the page for good.
  EXPECT_NE(p.find("/_/proposals/" + del_intruso + "/close"), std::string::npos);
  std::size_t items = 0;
  // Advances by one character after each hit, so each list item is counted once.
  for (auto i = p.find("<li><code>m/"); i != std::string::npos; i = p.find("<li><code>m/", i + 1)) ++items;
  EXPECT_EQ(items, 40u);
  // An author sees the proposals, but neither approve nor close forms.
  const std::string de_autor = ver(beto, "/_/proposals").cuerpo;
  EXPECT_EQ(de_autor.find("<form method=post action=\"/_/proposals/"), std::string::npos);
  EXPECT_NE(de_autor.find("<h2>del intruso</h2>"), std::string::npos);
  // A cut agent: close only.
  ASSERT_EQ(enviar(ana, "/_/agents/bot/revoke").estado, 303);
  // The same proposal as above, which had a button until the revocation: whether an agent is in
  // force is decided when the page is shown, not when the proposal was made.
  const std::string cortado = ver(ana, "/_/proposals").cuerpo;
  EXPECT_NE(cortado.find("Agent “bot” is revoked or expired"), std::string::npos);
  EXPECT_EQ(cortado.find("/_/proposals/" + del_bot + "/approve"), std::string::npos);
}

TEST_F(Propuestas, ApprovingAppliesTheFilesAndClosesTheRequest) {
  const auto ana = entrar("ana");
  const auto eva = entrar("eva");
  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);
  // Two requests, so that the end can show that the approval closes the one quoted in the title
  // and leaves the other.
  ASSERT_EQ(enviar(eva, "/_/requests", "title=Fix+a").estado, 303);
  ASSERT_EQ(enviar(eva, "/_/requests", "title=Otra").estado, 303);
  std::smatch m;
  const std::string pedidos = ver(eva, "/_/requests").cuerpo;
  ASSERT_TRUE(std::regex_search(pedidos, m, std::regex("<code>([0-9a-f]{8})</code> <strong>Fix a</strong>")));
  const std::string codigo = m[1];
  // One change of each kind: a file replaced, one added in a new folder and one removed.
  const std::string id = proponer(tmp / "bot.key", "[" + codigo + "] Fix a",
                                  {{"a.md", "2"}, {"nuevo/n.md", "n"}, {"borra.md", std::nullopt}});
  std::filesystem::remove(sitio / "borra.md");  // a removed file already gone is fine
  EXPECT_EQ(enviar(eva, "/_/proposals/" + id + "/approve").cabecera("location"), "/_/proposals");
  EXPECT_EQ(leer("a.md"), "2");
  EXPECT_EQ(leer("nuevo/n.md"), "n");
  // Read through the command-line tool, so the state is in the history itself and not just in the
  // panel.
  EXPECT_EQ(estado(id), "aceptada");
  const std::string despues = ver(eva, "/_/requests").cuerpo;
  EXPECT_EQ(despues.find("Fix a"), std::string::npos);
  EXPECT_NE(despues.find("Otra"), std::string::npos);
  // Twice: only a redirect, the folder as the user left it.
  tmp.escribir("site/a.md", "mio");
  EXPECT_EQ(enviar(eva, "/_/proposals/" + id + "/approve").estado, 303);
  // Applying the proposal again would have put "2" back over the user's later text.
  EXPECT_EQ(leer("a.md"), "mio");
  // A well-formed id that doesn't exist and a malformed one get the same answer.
  EXPECT_EQ(enviar(eva, "/_/proposals/" + std::string(64, '0') + "/approve").estado, 404);
  EXPECT_EQ(enviar(eva, "/_/proposals/xyz/approve").estado, 404);
}

// The agent works from the site as it was; eva then edits hola.md. Each proposal is what it did
// since then: the one that only adds about.en.md lists and applies only that, one that changed
// hola.md's last line merges with her first-line edit, and one that changed her line is refused
// by name with nothing applied.
TEST_F(Propuestas, AnOlderProposalNeverUndoesALaterEdit) {
  const auto ana = entrar("ana");
  const auto eva = entrar("eva");
  // Written before the delegation is posted, so the history holds this version as the common base
  // of the three proposals and eva's edit.
  tmp.escribir("site/hola.md", "1\n2\n3\n4\n5\n");
  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);  // recorded with hola.md
  // The three are made before eva's edit, so their copies of the site hold the old hola.md, also
  // where the proposal does not change it.
  const std::string acerca = proponer(tmp / "bot.key", "about", {{"about.en.md", "about\n"}});
  const std::string choca = proponer(tmp / "bot.key", "choca", {{"hola.md", "uno-bot\n2\n3\n4\n5\n"}});
  const std::string abajo = proponer(tmp / "bot.key", "abajo", {{"hola.md", "1\n2\n3\n4\ncinco-bot\n"}});
  const std::string suyo = "uno-eva\n2\n3\n4\n5\n";
  tmp.escribir("site/hola.md", suyo);
  ASSERT_EQ(enviar(eva, "/_/requests", "title=Otra").estado, 303);  // recorded as eva's commit

  const std::string pagina = ver(eva, "/_/proposals").cuerpo;
  // Cuts one proposal's section out of the page, so a file named in another section can't satisfy
  // a check. An absent section gives an empty text, which fails the positive checks.
  const auto seccion = [&](const std::string& id) {
    const auto i = pagina.find("id=\"p" + id.substr(0, 12));
    return i == std::string::npos ? std::string() : pagina.substr(i, pagina.find("</section>", i) - i);
  };
  EXPECT_NE(seccion(acerca).find("<p class=frase>1 new file(s)</p>"), std::string::npos) << seccion(acerca);
  EXPECT_NE(seccion(acerca).find("<li><code>about.en.md</code> added</li></ul>"), std::string::npos);
  // Its copy of hola.md differs from eva's by now. Comparing the two folders directly would list
  // that file and, on approval, undo her edit.
  EXPECT_EQ(seccion(acerca).find("hola.md"), std::string::npos);
  EXPECT_NE(seccion(choca).find("<ul><li><code>hola.md</code> changed</li></ul>"), std::string::npos);

  EXPECT_EQ(enviar(eva, "/_/proposals/" + acerca + "/approve").estado, 303);
  EXPECT_EQ(leer("about.en.md"), "about\n");
  EXPECT_EQ(leer("hola.md"), suyo);
  const auto r = enviar(eva, "/_/proposals/" + choca + "/approve");
  EXPECT_EQ(r.estado, 409);
  EXPECT_NE(r.cuerpo.find("these files were changed here after it was made, and its changes don&#39;t merge with "
                          "those: hola.md. Nothing was applied."),
            std::string::npos)
      << r.cuerpo;
  EXPECT_EQ(leer("hola.md"), suyo);
  EXPECT_EQ(estado(choca), "abierta");
  EXPECT_EQ(enviar(eva, "/_/proposals/" + abajo + "/approve").estado, 303);
  EXPECT_EQ(leer("hola.md"), "uno-eva\n2\n3\n4\ncinco-bot\n");
}

TEST_F(Propuestas, RefusalsChangeNothing) {
  const auto ana = entrar("ana");
  const auto eva = entrar("eva");
  const auto beto = entrar("beto");
  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);
  const std::string id = proponer(tmp / "bot.key", "cambio", {{"a.md", "2"}});
  // The proposal itself is in order, so the refusal comes from the author's role. The same one is
  // approved by eva just below.
  EXPECT_EQ(enviar(beto, "/_/proposals/" + id + "/approve").estado, 403);
  // One millisecond past the delegation's end: cut off, and closing still works.
  auto todos = usuarios::leer_agentes(usuarios);
  ASSERT_EQ(todos.size(), 1u);
  const auto r = enviar(eva, "/_/proposals/" + id + "/approve");
  EXPECT_EQ(r.estado, 303);  // in force now
  // Made while the delegation is still in force, so what is tested is the moment of approval and
  // not that of the proposal.
  const std::string id2 = proponer(tmp / "bot.key", "cambio 2", {{"a.md", "3"}});
  // Moves the end into the past instead of waiting for it.
  todos[0].until_ms = auth::ahora_ms() - 1;
  ASSERT_TRUE(usuarios::escribir_agentes(usuarios, todos));
  const auto cortado = enviar(eva, "/_/proposals/" + id2 + "/approve");
  EXPECT_EQ(cortado.estado, 403);
  EXPECT_NE(cortado.cuerpo.find("Agent “bot” is revoked or expired"), std::string::npos);
  // "2" is from the first approval; the refused "3" did not arrive.
  EXPECT_EQ(leer("a.md"), "2");
  EXPECT_EQ(enviar(eva, "/_/proposals/" + id2 + "/close").estado, 303);
  EXPECT_EQ(estado(id2), "cerrada");
  // A principal who is no longer an admin takes her delegations with her.
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot2&did=" + clave_nueva("bot2.key")).estado, 303);
  const std::string id3 = proponer(tmp / "bot2.key", "cambio 3", {{"a.md", "4"}});
  // ana posts both role changes, so eva has to be promoted first: once demoted, ana could not do
  // it.
  ASSERT_EQ(enviar(ana, "/_/users/eva/role", "role=admin").estado, 303);
  ASSERT_EQ(enviar(ana, "/_/users/ana/role", "role=editor").estado, 303);
  // eva is an admin by now, so her own rights can't be the reason for the 403. What has lapsed is
  // ana's right to delegate, and the agent's with it.
  EXPECT_EQ(enviar(eva, "/_/proposals/" + id3 + "/approve").estado, 403);
  EXPECT_EQ(leer("a.md"), "2");
}

// What decides which script the site runs waits for an admin: an editor sees the proposal with
// the reason and no Approve button, and her approval changes nothing; entries stay hers.
TEST_F(Propuestas, OnlyAnAdminApprovesWhatDecidesTheScripts) {
  const auto ana = entrar("ana");
  const auto eva = entrar("eva");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + clave_nueva("bot.key")).estado, 303);
  // The two media files show that the folder alone does not decide: an editor may approve the PNG
  // but not the SVG, which can carry a script. In the pelmo.toml case the new key goes before the
  // old text, because a TOML key written after a table header would belong to that table.
  struct Caso {
    std::string ruta, contenido;
    bool de_admin;
  };
  // Content first: a later proposal holds the files approved before it.
  for (const Caso& c : std::initializer_list<Caso>{
           {"content/post/hola.md", "+++\nslug = \"hola\"\n+++\nHola\n", false},
           {"media/foto.png", "PNG", false},
           {"texts/es.toml", "hola = \"Hola\"\n", false},
           {"pelmo.toml", "raw_html = true\n" + leer("pelmo.toml"), true},
           {"templates/post.html", "<script>fetch('/_/users')</script>", true},
           {"assets/sitio.js", "fetch('/_/users')", true},
           {"assets/estilo.css", "body{}", true},
           {"pub/index.HTML", "<script>alert(1)</script>", true},
           {"media/cara.svg", "<svg onload=alert(1)/>", true}}) {
    // The copy is taken from the site as it is now, with the files approved in earlier rounds, so
    // the proposal holds one change.
    const std::string id = proponer(tmp / "bot.key", "cambio", {{c.ruta, c.contenido}});
    const std::string pagina = ver(eva, "/_/proposals").cuerpo;
    const std::string aviso = "Only an admin can change these files: they decide which scripts the site runs: ";
    // Compares two truth values: the button must be absent exactly when the file is an admin's, so
    // one line checks both directions.
    EXPECT_EQ(pagina.find("/_/proposals/" + id + "/approve") == std::string::npos, c.de_admin) << c.ruta;
    EXPECT_EQ(pagina.find(aviso) != std::string::npos, c.de_admin) << c.ruta;
    // Posted even when the page offers no button, because the form's absence doesn't stop someone
    // from sending the request.
    const auto r = enviar(eva, "/_/proposals/" + id + "/approve");
    if (c.de_admin) {
      EXPECT_EQ(r.estado, 403) << c.ruta;
      EXPECT_NE(r.cuerpo.find(aviso), std::string::npos) << c.ruta << ": " << r.cuerpo;
      // Compares the content and not just the existence, since pelmo.toml is there from the start.
      EXPECT_FALSE(fs::exists(sitio / c.ruta) && leer(c.ruta) == c.contenido) << c.ruta;
      EXPECT_EQ(estado(id), "abierta") << c.ruta;
      // The admin approves the same proposal. This shows that the role was the obstacle, and it
      // leaves the file in place for the next round's copy.
      EXPECT_EQ(enviar(ana, "/_/proposals/" + id + "/approve").estado, 303) << c.ruta;
    } else {
      EXPECT_EQ(r.estado, 303) << c.ruta;
    }
    EXPECT_EQ(leer(c.ruta), c.contenido) << c.ruta;
  }
}

TEST_F(Propuestas, ACommitOfAnotherKeyIsNotTheSigners) {
  const auto ana = entrar("ana");
  const auto eva = entrar("eva");
  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);
  // An intruder's commit, proposed by the agent.
  clave_nueva("intruso.key");
  // Built by hand, because proponer would sign the commit and the proposal with the same key.
  const fs::path copia = tmp / "otra";
  fs::copy(sitio, copia, fs::copy_options::recursive);
  tmp.escribir("otra/a.md", "intruso");
  // The commit is signed with the intruder's key, while the proposal below is signed with the
  // agent's.
  std::istringstream linea(dorsk("commit " + h.string() + " " + copia.string() + " -m x --rama x --pass-file " + pase +
                                 " --clave " + (tmp / "intruso.key").string()));
  std::string rama, commit;
  linea >> rama >> commit;
  const std::string id = dorsk("propuesta " + h.string() + " --rama principal --titulo t --commit " + commit +
                               " --clave " + (tmp / "bot.key").string() + " --pass-file " + pase);
  const auto r = enviar(eva, "/_/proposals/" + id + "/approve");
  // The proposal's signer is in force, and it is refused all the same: a valid signature on the
  // proposal does not vouch for a commit that somebody else made.
  EXPECT_EQ(r.estado, 403);
  EXPECT_NE(r.cuerpo.find("Signed by a key the panel doesn&#39;t know"), std::string::npos);
  EXPECT_EQ(leer("a.md"), "1");
}

TEST_F(Propuestas, LinksInTheProposalAreRefusedByName) {
  const auto ana = entrar("ana");
  const std::string bot = clave_nueva("bot.key");
  ASSERT_EQ(enviar(ana, "/_/agents", "name=bot&did=" + bot).estado, 303);
  // Built by hand, because proponer writes regular files and this proposal needs a link.
  const fs::path copia = tmp / "con-enlace";
  fs::copy(sitio, copia, fs::copy_options::recursive);
  // An ordinary change beside the link, to check that the refusal covers the whole proposal.
  tmp.escribir("con-enlace/a.md", "2");
  fs::create_symlink("/etc/passwd", copia / "pw");
  std::istringstream linea(dorsk("commit " + h.string() + " " + copia.string() + " -m x --rama e --pass-file " + pase +
                                 " --clave " + (tmp / "bot.key").string()));
  std::string rama, commit;
  linea >> rama >> commit;
  const std::string id = dorsk("propuesta " + h.string() + " --rama principal --titulo t --commit " + commit +
                               " --clave " + (tmp / "bot.key").string() + " --pass-file " + pase);
  const auto r = enviar(ana, "/_/proposals/" + id + "/approve");
  EXPECT_EQ(r.estado, 422) << r.cuerpo;
  // The message names the link alone; a.md is not listed as a problem, yet it is not applied
  // either.
  EXPECT_NE(r.cuerpo.find("(links or unresolved conflicts): pw</p>"), std::string::npos) << r.cuerpo;
  EXPECT_EQ(leer("a.md"), "1");
  EXPECT_FALSE(fs::is_symlink(sitio / "pw"));
  EXPECT_EQ(estado(id), "abierta");
}

TEST_F(Propuestas, AFullDiskAppliesNothingAndARetryWorks) {
  const auto eva = entrar("eva");
  entrar("ana");
  // Four times the limit set below. The new a.md fits under it and this file does not, so the
  // failure comes with part of the work possible.
  const std::string grande(64 * 1024, 'g');
  const std::string id = proponer(tmp / "keys/ana.key", "grande", {{"a.md", "2"}, {"z.bin", grande}, {"borra.md", std::nullopt}});
  // Runs the approval with a limit of 16 KiB per file, which makes the large write fail much as a
  // full disk would.
  const auto r =
      base::prueba::con_archivos_de_hasta(16 * 1024, [&] { return enviar(eva, "/_/proposals/" + id + "/approve"); });
  EXPECT_EQ(r.estado, 500);
  // None of the three changes may remain: a.md keeps its text, borra.md is still there and z.bin
  // has not appeared.
  EXPECT_EQ(leer("a.md"), "1");
  EXPECT_TRUE(fs::exists(sitio / "borra.md"));
  EXPECT_FALSE(fs::exists(sitio / "z.bin"));
  EXPECT_EQ(estado(id), "abierta");
  // The same id again, now without the limit. It works because the failed attempt left the
  // proposal open.
  EXPECT_EQ(enviar(eva, "/_/proposals/" + id + "/approve").estado, 303);
  EXPECT_EQ(leer("z.bin"), grande);
  EXPECT_EQ(estado(id), "aceptada");
}

TEST_F(Propuestas, TwoApproversAtOnceApplyItOnce) {
  const auto eva = entrar("eva");
  const auto ana = entrar("ana");
  const std::string id = proponer(tmp / "keys/ana.key", "una vez", {{"a.md", "2"}});
  // Every file moved into a.md is one application of it.
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, sitio.c_str(), IN_MOVED_TO), 0);
  // Declared outside the block that holds the lock, since joining inside it would wait for threads
  // that are themselves waiting for the lock.
  std::vector<std::thread> hilos;
  {
    // Held so that every approver gets past its first look before any applies.
    std::lock_guard l(panel->escritura);
    // Four requests, two from each user, for the same proposal.
    for (int i = 0; i < 4; ++i)
      hilos.emplace_back([&, i] { enviar(i % 2 ? eva : ana, "/_/proposals/" + id + "/approve"); });
    // Gives the threads time to arrive at the lock, which is released at the end of this block.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (auto& t : hilos) t.join();
  int aplicados = 0;
  // The bytes are read as inotify_event structures, so the buffer needs their alignment.
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // `len` is 0 when an event has no name, so it is checked before `name` is read.
      if (e->len && std::string_view(e->name) == "a.md") ++aplicados;
      // Events vary in size: a fixed header and then `len` bytes for the name with its padding.
      p += sizeof(inotify_event) + e->len;
    }
  ::close(in);
  // One move for four requests: those that waited have to look at the proposal again once they
  // hold the lock.
  EXPECT_EQ(aplicados, 1);
  EXPECT_EQ(leer("a.md"), "2");
}

// The history commit that follows an approval takes the files it placed from the snapshot cache
// (none is opened again once moved in), and still records the folder exactly as it stands.
TEST_F(Propuestas, TheCommitAfterAnApprovalReadsNoFileItPlaced) {
  const auto eva = entrar("eva");
  const std::string id =
      proponer(tmp / "keys/eva.key", "sin releer", {{"a.md", "2"}, {"nuevo/n.md", "n"}, {"borra.md", std::nullopt}});
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  // Watches the site folder itself and not its subfolders, so a.md is the file followed here and
  // nuevo/n.md is not.
  ASSERT_GE(::inotify_add_watch(in, sitio.c_str(), IN_MOVED_TO | IN_OPEN), 0);
  ASSERT_EQ(enviar(eva, "/_/proposals/" + id + "/approve").estado, 303);
  bool puesto = false;
  int abiertos_despues = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len && std::string_view(e->name) == "a.md") {
        // Opening a.md before its new version arrives is allowed. Events come in order, so what
        // counts is an open that follows the move.
        if (e->mask & IN_MOVED_TO) puesto = true;
        else if ((e->mask & IN_OPEN) && puesto) ++abiertos_despues;
      }
      p += sizeof(inotify_event) + e->len;
    }
  ::close(in);
  // Without this check, the zero below would also hold if no event for a.md had been seen.
  EXPECT_TRUE(puesto);
  EXPECT_EQ(abiertos_despues, 0);
  EXPECT_EQ(leer("a.md"), "2");

  auto repo = historia::abrir_repo(h);
  ASSERT_TRUE(repo);
  // Takes a snapshot of the folder as it stands, to compare it with what the panel committed.
  auto foto = dorsk_vista::base::snapshot_work(*repo, sitio);
  ASSERT_TRUE(foto);
  auto tip = dorsk_vista::base::tip_actual(*repo);
  ASSERT_TRUE(tip);
  // Two checks, because the lookup can fail and can also succeed without finding a commit.
  auto commit = repo->commits.get(tip->second);
  ASSERT_TRUE(commit && *commit);
  // The same tree id means the same content, so taking files from the cache did not leave the
  // commit out of step with the folder.
  EXPECT_EQ((*commit)->commit.arbol, foto->first);
  // This snapshot had to read no file either: the cache already covers the files that the approval
  // placed.
  EXPECT_EQ(foto->second.leidos, 0u);
}

}  // namespace
}  // namespace pelmo_panel
