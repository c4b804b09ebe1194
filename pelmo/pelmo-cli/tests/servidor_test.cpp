// What of the installer needs no root: the configuration and unit texts (byte for byte,
// and accepted by `keldo check`), the password, the checks of domain and mail secrets, the
// record and which of its entries removal may touch, deleting without following links,
// outside programs, and new files and folders. The whole procedure runs as root in
// servidor_test.sh, in a throwaway mount namespace.
#include "pelmo_cli/servidor.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/prueba.hpp"
#include "borrado.hpp"
#include "keldo_core/marcha.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/notacion.hpp"
#include "lokia_localize/localize.hpp"
#include "registro.hpp"

namespace pelmo::servidor {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;

// Checks the installer's building blocks one by one, without running an installation. The texts it
// would write are compared with texts assembled here, and the configuration is also read back by
// keldo's own parser, by `keldo check` and by its routing decision. The remaining tests work on
// small tables of accepted and refused values, or on real files in a temporary folder. `Hecho`,
// the record of what was made, links both ends: creating files and folders adds entries to it, and
// `del_instalador` decides which entries removal may act on.
constexpr std::string_view kClave = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";
constexpr std::string_view kStaging = "https://acme-staging-v02.api.letsencrypt.org/directory";

class Servidor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lokia_localize::set_locale("en-US").ok()); }
  // `lstat` reports on a link itself instead of its target, and 07777 keeps the setuid, setgid and
  // sticky bits, so an unexpected special bit also fails a comparison.
  static mode_t modo(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  CarpetaTemporal tmp_;
};

// The configuration as its line table gives it, assembled apart from the code under test.
std::string esperado(bool boletin, bool cuentas, const Pedido& p) {
  // The two grants differ only in the tree: the newsletter gets "site", the accounts get
  // "site-members".
  const std::string g =
      "(store: true, clock: true, tree: Some(\"site\"), net: [\"api.resend.com:443\"], secrets: true)";
  const std::string gm =
      "(store: true, clock: true, tree: Some(\"site-members\"), net: [\"api.resend.com:443\"], secrets: true)";
  const std::string k(kClave);
  std::string t =
      "// keldo.conf — la escribió `pelmo server install`. Probala con `keldo check --config /etc/keldo/keldo.conf`.\n"
      "(\n"
      "    listen: [(address: \"[::]:80\"), (address: \"[::]:443\", tls: true)],\n"
      "    tls: (\n"
      "        state_dir: \"/var/lib/keldo/tls\",\n";
  // The comment lines depend on an exact text match with the staging address; a trailing slash is
  // enough to leave them out.
  if (p.acme_directory == kStaging)
    t += "        // el staging de Let's Encrypt: certificados de prueba. Para los de verdad:\n"
         "        //   \"https://acme-v02.api.letsencrypt.org/directory\"\n";
  t += "        acme_directory: \"" + p.acme_directory + "\",\n";
  // A missing email is still written, as None, while a missing CA root leaves its line out
  // altogether.
  t += p.email ? "        email: Some(\"" + *p.email + "\"),\n" : "        email: None,\n";
  if (p.acme_ca_root) t += "        acme_ca_root: Some(\"" + p.acme_ca_root->string() + "\"),\n";
  t += "        renew_days: 30,\n"
       "    ),\n"
       "    logs: [(name: \"site\", file: \"/var/log/keldo/site.json\", ip: Truncated)],\n"
       "    store: Some(\"/var/lib/keldo/store\"),\n"
       "    limits: (max_body_bytes: 35651584),\n";
  // The members tree is declared only when accounts are installed, with the same key as the public
  // one.
  t += cuentas ? "    trees: { \"site\": [\"" + k + "\"], \"site-members\": [\"" + k + "\"] },\n"
               : "    trees: { \"site\": [\"" + k + "\"] },\n";
  if (cuentas || boletin) t += "    functions: Some(\"/var/lib/keldo/functions\"),\n";
  // Route order is part of what is checked. The redirect of "/_" comes first, before any function
  // or tree can answer those paths.
  t += "    sites: [(\n"
       "        names: [\"" +
       p.domain +
       "\"],\n"
       "        log: Some(\"site\"),\n"
       "        routes: [\n"
       "            // el panel de pelmo, en su propio origen\n"
       "            (match: (path: [\"/_/*\", \"/_\"]), actions: [Redirect(to: \"https://panel." +
       p.domain + "{uri}\")]),\n";
  if (boletin)
    t += "            // el boletín (U4)\n"
         "            (match: (path: [\"/_newsletter/*\"]), actions: [Function(module: \"newsletter\", grants: " +
         g + ")]),\n";
  // With accounts, a path missing from the public tree continues to the accounts function, which
  // must therefore come last. Without them the tree is the final route and has no `on_missing`.
  if (cuentas)
    t += "            // las cuentas de los lectores (U1) y, detrás del árbol público, lo de miembros (U2)\n"
         "            (match: (path: [\"/_accounts/*\"]), actions: [Function(module: \"accounts\", grants: " +
         gm +
         ")]),\n"
         "            (actions: [Encode(with: [Zstd, Gzip]), Tree(tree: \"site\", on_missing: Continue)]),\n"
         "            (actions: [Function(module: \"accounts\", grants: " +
         gm + ")]),\n";
  else
    t += "            (actions: [Encode(with: [Zstd, Gzip]), Tree(tree: \"site\")]),\n";
  t += "        ],\n"
       "    ), (\n"
       "        names: [\"panel." +
       p.domain +
       "\"],\n"
       "        log: Some(\"site\"),\n"
       "        routes: [(actions: [Proxy(to: [\"unix:/run/pelmo/panel.sock\"])])],\n"
       "    )],\n"
       ")\n";
  return t;
}

TEST_F(Servidor, ConfigurationLineByLineAndKeldoAcceptsIt) {
  struct Caso {
    std::vector<std::string> modulos;
    Pedido pedido;
  };
  const std::string prod = keldo_core::modelo::kAcmeProduccion;
  // Together the cases cover both staging and other directories, with and without an email and a
  // CA root, and each combination of the two modules that change the text. "forms" and "checkout"
  // are there to show that they change nothing.
  for (const Caso& c : std::vector<Caso>{
           {{}, {"example.com", std::string(kStaging), std::nullopt, "admin", std::nullopt, std::nullopt}},
           {{"newsletter"}, {"example.com", prod, "ops@example.com", "admin", std::nullopt, std::nullopt}},
           {{"accounts", "forms"},
            {"a-b.example.org", std::string(kStaging), std::nullopt, "admin", "/etc/ca.pem", {}}},
           {{"accounts", "checkout", "newsletter"},
            {"example.com", "https://localhost:14000/dir", "a@b.pe", "admin", "/root/pebble ca.pem", std::nullopt}},
           // A staging address written another way is not the staging default: no comment.
           {{"newsletter", "accounts"}, {"example.com", std::string(kStaging) + "/", std::nullopt, "x", {}, {}}},
       }) {
    const bool boletin = std::count(c.modulos.begin(), c.modulos.end(), "newsletter") > 0;
    const bool cuentas = std::count(c.modulos.begin(), c.modulos.end(), "accounts") > 0;
    const std::string texto = config_keldo(c.pedido, kClave, c.modulos);
    EXPECT_EQ(texto, esperado(boletin, cuentas, c.pedido)) << c.pedido.acme_directory;
    const fs::path archivo = tmp_.escribir("keldo.conf", texto);
    // `2>&1` brings the complaints of `keldo check` into `salida`, so a failure shows them next to
    // the configuration.
    const auto revisado =
        base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/keldo check --config " + archivo.string() + " 2>&1");
    EXPECT_EQ(revisado.codigo, 0) << revisado.salida << texto;
    // The panel's 32 MiB and the multipart framing around them pass the proxy.
    auto leida = keldo_core::notacion::leer_config(texto);
    ASSERT_TRUE(leida);
    // 34 << 20 is 35651584, the very number written in the configuration: 2 MiB above the panel's
    // 32.
    EXPECT_GE(leida->limits.max_body_bytes, 34u << 20);
  }
}

TEST_F(Servidor, RequestValuesStayQuotedText) {
  // What goes in reads back as itself: a quote cannot end the string and add keys.
  const Pedido p{"example.com", "https://x/\"), email: Some(\"y", "a\"), (b\"\\\n",
                 "admin",       "/tmp/\")\nstore: None",          std::nullopt};
  // The values contain quotes, parentheses, a backslash and a newline, and pieces that look like
  // configuration keys. Each must come back identical from the parser.
  auto leida = keldo_core::notacion::leer_config(config_keldo(p, kClave, {"accounts"}));
  ASSERT_TRUE(leida) << keldo_core::notacion::mensaje(leida.error());
  EXPECT_EQ(leida->tls.acme_directory, p.acme_directory);
  EXPECT_EQ(leida->tls.email, p.email);
  EXPECT_EQ(leida->tls.acme_ca_root, p.acme_ca_root->string());
  // The CA root carries the text "store: None". The store keeping its own path, and exactly two
  // sites being read, shows that none of that text became configuration.
  EXPECT_EQ(leida->store, std::optional<std::string>("/var/lib/keldo/store"));
  ASSERT_EQ(leida->sites.size(), 2u);
  EXPECT_EQ(leida->sites[0].names, std::vector<std::string>{"example.com"});
  EXPECT_EQ(leida->sites[1].names, std::vector<std::string>{"panel.example.com"});
}

// keldo's own walk over the written configuration: nothing on the site's origin reaches the
// panel, so a published page's script cannot read a panel answer; the site's "/_" paths lead
// to the panel's host, which hands the panel every request.
TEST_F(Servidor, ThePanelAnswersOnlyOnItsOwnHost) {
  // A world where no file exists and no redirect is found, so the answers below depend on the
  // configuration and the request alone.
  struct SinArchivos final : keldo_core::marcha::Mundo {
    keldo_core::marcha::Tipo existe(const keldo_core::modelo::Raiz&, std::string_view) const override {
      return keldo_core::marcha::Tipo::Nada;
    }
    std::optional<keldo_core::redirecciones::Destino> redireccion(const keldo_core::modelo::Raiz&, std::string_view,
                                                                  std::string_view) const override {
      return std::nullopt;
    }
  } mundo;
  const Pedido p{"example.com", std::string(kStaging), std::nullopt, "admin", std::nullopt, std::nullopt};
  const std::string panel = R"(Reenviar { destinos: ["unix:/run/pelmo/panel.sock"], reparto: First })";
  struct Caso {
    std::string host, uri, respuesta;
  };
  // Run without and with modules because these add routes to the site, and none of them may open a
  // way to the panel.
  for (const std::vector<std::string>& modulos : {std::vector<std::string>{}, {"accounts", "newsletter"}}) {
    const auto config = keldo_core::notacion::leer_config(config_keldo(p, kClave, modulos));
    ASSERT_TRUE(config);
    // The host matches regardless of case and port, and "/x/../_/users" is resolved before routes
    // are tried. The query string arrives at the panel's host with its escapes untouched. On the
    // panel's own host, "/" is proxied like everything else.
    for (const Caso& c : std::initializer_list<Caso>{
             {"example.com", "/_/users", R"(Redirigir { a: "https://panel.example.com/_/users", codigo: 302 })"},
             {"example.com", "/_", R"(Redirigir { a: "https://panel.example.com/_", codigo: 302 })"},
             {"Example.COM:443", "/_/login?next=%2F_%2Fusers",
              R"(Redirigir { a: "https://panel.example.com/_/login?next=%2F_%2Fusers", codigo: 302 })"},
             {"example.com", "/x/../_/users", R"(Redirigir { a: "https://panel.example.com/_/users", codigo: 302 })"},
             {"panel.example.com", "/_/users", panel},
             {"panel.example.com", "/_/login", panel},
             {"panel.example.com", "/", panel},
         }) {
      keldo_core::traza::SinTraza traza;
      const auto d = keldo_core::marcha::decidir(*config, keldo_core::marcha::Pedido::get(c.host, c.uri), mundo, traza);
      EXPECT_EQ(keldo_core::marcha::depuracion(d.respuesta), c.respuesta) << c.host << c.uri;
    }
    // The readers' routes stay where they were, on the site's origin, and none is the panel.
    for (const std::string_view uri : {"/", "/_comments", "/_comments/comments.js", "/_accounts/login", "/_newsletter/x",
                                        "/%5F/users", "/_%2Fusers"}) {
      keldo_core::traza::SinTraza traza;
      const auto d =
          keldo_core::marcha::decidir(*config, keldo_core::marcha::Pedido::get("example.com", std::string(uri)), mundo, traza);
      // Any answer except a proxy passes, so the test does not depend on which route takes each
      // path. The last two addresses hide the underscore or the slash behind percent escapes.
      EXPECT_FALSE(std::holds_alternative<keldo_core::marcha::respuesta::Reenviar>(d.respuesta)) << uri;
    }
  }
}

TEST_F(Servidor, UnitTexts) {
  // The arguments that every variant shares. The optional ones follow at the end, the newsletter
  // before the mail.
  const std::string base =
      "/usr/local/bin/pelmo panel --source /var/lib/pelmo/site --users /var/lib/pelmo/users.toml --tree site "
      "--listen unix:/run/pelmo/panel.sock --control /run/keldo/control.sock --key /var/lib/pelmo/site.key";
  struct Caso {
    bool boletin, correo;
    std::string extras;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {false, false, ""},
           {true, false, " --newsletter /var/lib/keldo/functions/newsletter.kv"},
           {false, true, " --mail /var/lib/pelmo/mail.secrets"},
           {true, true, " --newsletter /var/lib/keldo/functions/newsletter.kv --mail /var/lib/pelmo/mail.secrets"},
       }) {
    const auto u = unidades(c.boletin, c.correo);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].first, "keldo.service");
    // There is no `User=`, so systemd starts it as root and `--user keldo` names the account to
    // serve as. The shared group, with runtime folders of mode 0770 here and 0750 in the panel's
    // unit, lets each side enter the folder that holds the other's socket.
    EXPECT_EQ(u[0].second,
              "[Unit]\nDescription=keldo (pelmo)\nAfter=network-online.target\nWants=network-online.target\n\n"
              "[Service]\nGroup=keldo\nRuntimeDirectory=keldo\nRuntimeDirectoryMode=0770\n"
              "ExecStart=/usr/local/bin/keldo serve --config /etc/keldo/keldo.conf --user keldo\n"
              "ExecReload=/bin/kill -HUP $MAINPID\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(u[1].first, "pelmo-panel.service");
    // `Requires` and `After` tie the panel to keldo: it is started after it and does not run
    // without it. The program's arguments must match the paths and the tree name in the
    // configuration above.
    EXPECT_EQ(u[1].second,
              "[Unit]\nDescription=pelmo panel\nAfter=keldo.service\nRequires=keldo.service\n\n"
              "[Service]\nUser=pelmo\nGroup=keldo\nUMask=0007\nRuntimeDirectory=pelmo\nRuntimeDirectoryMode=0750\n"
              "ExecStart=" +
                  base + c.extras + "\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");
  }
}

TEST_F(Servidor, PasswordsFromTheUnambiguousAlphabet) {
  // The alphabet has 56 characters: 24 lowercase, 24 uppercase and 8 digits. A byte picks the
  // character at its value modulo 56, and bytes from 224 (4 × 56) up are skipped, which gives
  // every character the same four chances.
  std::vector<std::uint8_t> ceros(64, 0), saltos(64, 224), mezcla;
  for (int i = 0; i < 45; ++i) mezcla.push_back(static_cast<std::uint8_t>(224 + i % 32));
  for (int i = 0; i < 19; ++i) mezcla.push_back(static_cast<std::uint8_t>(i * 11));
  // 0 and 56 give "a", the first character; 55, 111, 167 and 223 all leave 55 and give "9", the
  // last; 224 and 255 are skipped. The result is "a9a999".
  std::vector<std::uint8_t> bordes = {0, 55, 56, 111, 223, 224, 255, 167};
  struct Caso {
    // A reference, so the vectors above have to outlive the loop.
    const std::vector<std::uint8_t>& azar;
    std::string clave;
  };
  // 64 usable bytes still give only 20 characters. When too few are usable the result is shorter:
  // `mezcla` skips 45 bytes and has 19 left, where 11 gives "m" and 66, which leaves 10, gives
  // "k".
  for (const Caso& c : std::initializer_list<Caso>{
           {ceros, std::string(20, 'a')},
           {saltos, ""},
           {mezcla, "amyKW9kxJV8jwHU7ivG"},
           {bordes, "a9a999"},
       }) {
    EXPECT_EQ(clave_de(c.azar), c.clave);
  }
  // The exact length also catches a password that came out short because too many random bytes
  // were skipped.
  const std::regex alfabeto("[a-km-np-zA-HJ-NP-Z2-9]{20}");
  for (int i = 0; i < 20; ++i) {
    auto clave = clave_nueva();
    ASSERT_TRUE(clave);
    EXPECT_TRUE(std::regex_match(*clave, alfabeto)) << *clave;
  }
  auto s1 = semilla_nueva(), s2 = semilla_nueva();
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(*s1, *s2);
  EXPECT_EQ(hex(*s1).size(), 64u);
}

TEST_F(Servidor, DomainsAreHostNames) {
  struct Caso {
    std::string_view dominio;
    bool valido;
  };
  // Upper case and a single label are fine, and so is an international name in its "xn--" form,
  // but not in its own letters. A final dot, an empty label and a hyphen at either end of a label
  // are refused. The last case gives its length explicitly, as the zero byte would otherwise end
  // the text.
  for (const Caso& c : std::initializer_list<Caso>{
           {"example.com", true},
           {"a-b.EXAMPLE.org", true},
           {"localhost", true},
           {"xn--a-1ga.pe", true},
           {"example.com.", false},
           {"a\"b", false},
           {"", false},
           {"a..b", false},
           {".a", false},
           {"-a.com", false},
           {"a-.com", false},
           {"a b.com", false},
           {"a/b", false},
           {"a_b.com", false},
           {"ñandú.pe", false},
           {"a\nb", false},
           {std::string_view("a\0b", 3), false},
       }) {
    EXPECT_EQ(dominio_valido(c.dominio), c.valido) << c.dominio;
  }
  // A label may have up to 63 characters; 64 is one too many.
  EXPECT_TRUE(dominio_valido(std::string(63, 'a') + ".pe"));
  EXPECT_FALSE(dominio_valido(std::string(64, 'a') + ".pe"));
}

TEST_F(Servidor, MailSecretsNeedBothKeysWithValues) {
  struct Caso {
    std::string_view texto;
    std::string_view falta;  // empty: accepted
  };
  // Spaces, tabs and carriage returns around names and values are ignored, and a value of only
  // spaces counts as missing. With both keys missing, RESEND_API_KEY is the one named. A line is
  // split at its first "=", so "MAIL_FROM==" has the value "=".
  for (const Caso& c : std::initializer_list<Caso>{
           {"RESEND_API_KEY=re_1\nMAIL_FROM=a@b.pe\n", ""},
           {"  MAIL_FROM =  a@b.pe  \r\n RESEND_API_KEY\t= re_1 \r\n", ""},
           {"RESEND_API_KEY=\n", "RESEND_API_KEY"},
           {"RESEND_API_KEY=   \nMAIL_FROM=a@b.pe\n", "RESEND_API_KEY"},
           {"# RESEND_API_KEY=re_1\nMAIL_FROM=a@b.pe\n", "RESEND_API_KEY"},
           {"RESEND_API_KEY re_1\nMAIL_FROM=a@b.pe\n", "RESEND_API_KEY"},
           {"RESEND_API_KEY=re_1\n", "MAIL_FROM"},
           {"RESEND_API_KEY=re_1\nMAIL_FROM==\n", ""},
       }) {
    const fs::path archivo = tmp_.escribir("mail.secrets", c.texto);
    auto r = leer_secretos(archivo);
    if (c.falta.empty()) {
      ASSERT_TRUE(r) << r.error();
      // Accepted text comes back byte for byte, spacing and line endings included; the trimming
      // serves only the check.
      EXPECT_EQ(*r, c.texto);
    } else {
      ASSERT_FALSE(r) << c.texto;
      EXPECT_EQ(r.error(), archivo.string() + " is missing " + std::string(c.falta) + "=…");
    }
  }
  EXPECT_EQ(leer_secretos(tmp_ / "none").error(), (tmp_ / "none").string() + ": No such file or directory");
}

TEST_F(Servidor, RecordTextAndItsReading) {
  const fs::path archivo = tmp_ / "installed.tsv";
  Hecho hecho(archivo);
  EXPECT_EQ(hecho.texto(), "");
  hecho.anotar("user", "keldo");
  // Each entry is on disk as soon as it is noted.
  EXPECT_EQ(base::prueba::leer_todo(archivo), "user\tkeldo\n");
  // A tab inside the value is written as it is. Reading splits at the first tab only, so the value
  // comes back whole.
  hecho.anotar("file", "/usr/local/bin/a\tb");
  EXPECT_EQ(base::prueba::leer_todo(archivo), "user\tkeldo\nfile\t/usr/local/bin/a\tb\n");
  EXPECT_EQ(modo(archivo), 0644u);

  // Lines without a tab and blank lines are skipped, a carriage return at the end is dropped, and
  // the last line needs no newline.
  const std::vector<Hecho::Entrada> leidas = Hecho::leer("user\tkeldo\r\nno tab here\n\ndir\t/etc/keldo\nfile\ta\tb");
  EXPECT_EQ(leidas, (std::vector<Hecho::Entrada>{{"user", "keldo"}, {"dir", "/etc/keldo"}, {"file", "a\tb"}}));
  EXPECT_EQ(Hecho::leer(hecho.texto()), hecho.entradas());
}

// The record is a text file read back later, so an entry in it is not enough to delete something:
// its kind and value must also fit what the installer creates. Folders match by exact text, so
// even a trailing slash is refused. Program files must lie directly in /usr/local/bin, and
// function secrets need a name before ".secrets" and no further folder.
TEST_F(Servidor, RemovalTouchesOnlyWhatTheInstallerMakes) {
  struct Caso {
    Hecho::Entrada e;
    bool nuestro;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {{"user", "keldo"}, true},
           {{"user", "pelmo"}, true},
           {{"user", "root"}, false},
           {{"unit", "pelmo-panel.service"}, true},
           {{"unit", "ssh.service"}, false},
           {{"dir", "/var/lib/pelmo"}, true},
           {{"dir", "/etc/keldo"}, true},
           {{"dir", "/"}, false},
           {{"dir", "/var/lib/pelmo/"}, false},
           {{"dir", "/var/lib"}, false},
           {{"file", "/usr/local/bin/keldo"}, true},
           {{"file", "/usr/local/bin/../../../etc/passwd"}, false},
           {{"file", "/usr/local/bin/sub/x"}, false},
           {{"file", "/usr/local/bin/"}, false},
           {{"file", "/usr/local/bin/.."}, false},
           {{"file", "/var/lib/keldo/functions/accounts.secrets"}, true},
           {{"file", "/var/lib/keldo/functions/.secrets"}, false},
           {{"file", "/var/lib/keldo/functions/../x.secrets"}, false},
           {{"file", "/var/lib/keldo/functions/accounts.wasm"}, false},
           {{"file", "/var/lib/pelmo/site.key"}, true},
           {{"file", "/var/lib/pelmo/mail.secrets"}, true},
           {{"file", "/etc/keldo/keldo.conf"}, true},
           {{"file", "/etc/systemd/system/keldo.service"}, true},
           {{"file", "/etc/systemd/system/sshd.service"}, false},
           {{"file", "/etc/passwd"}, false},
           {{"other", "keldo"}, false},
       }) {
    EXPECT_EQ(del_instalador(c.e), c.nuestro) << c.e.tipo << " " << c.e.valor;
  }
}

TEST_F(Servidor, DeletionNeverFollowsALink) {
  const fs::path fuera = tmp_ / "fuera";
  tmp_.escribir("fuera/valioso", "x");
  const fs::path arbol = tmp_ / "datos";
  tmp_.escribir("datos/a/b/c/hondo", "1");
  tmp_.escribir("datos/plano", "2");
  // One link to a folder and one to a file, at different depths: the walk must remove both as
  // links.
  fs::create_directory_symlink(fuera, arbol / "a" / "enlace");
  fs::create_symlink(fuera / "valioso", arbol / "a" / "b" / "archivo");
  fs::create_directory(arbol / "vacia");
  ASSERT_TRUE(borrar_arbol(arbol));
  // `symlink_status` does not follow links, so a leftover link with no target would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(arbol)));
  EXPECT_EQ(base::prueba::leer_todo(fuera / "valioso"), "x");

  // A link in place of the tree or of a folder above a file: the link goes, never its target.
  fs::create_directory_symlink(fuera, tmp_ / "enlace");
  // A link in the middle of the path stops the deletion with ENOTDIR. Only as the last part of the
  // path is a link itself removed, as the next step shows.
  EXPECT_EQ(borrar_archivo(tmp_ / "enlace" / "valioso").error(), ENOTDIR);
  EXPECT_EQ(borrar_arbol(tmp_ / "enlace" / "x").error(), ENOTDIR);
  ASSERT_TRUE(borrar_arbol(tmp_ / "enlace"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "enlace")));
  EXPECT_EQ(base::prueba::leer_todo(fuera / "valioso"), "x");

  // Deleting a file refuses a folder, and deleting a tree refuses a relative path, whose meaning
  // would depend on the current folder.
  EXPECT_EQ(borrar_archivo(fuera).error(), EISDIR);
  EXPECT_EQ(borrar_archivo(tmp_ / "nada").error(), ENOENT);
  EXPECT_EQ(borrar_arbol("relativa").error(), EINVAL);
  ASSERT_TRUE(borrar_archivo(fuera / "valioso"));
  EXPECT_FALSE(fs::exists(fuera / "valioso"));
}

TEST_F(Servidor, OutsideProgramsCapturedAndExplained) {
  auto bien = correr({"sh", "-c", "echo out; echo err >&2"});
  // On success only standard output is returned; what went to standard error is left out.
  ASSERT_TRUE(bien);
  EXPECT_EQ(*bien, "out\n");
  auto mal = correr({"sh", "-c", "echo '  went wrong \xff ' >&2; exit 3"});
  ASSERT_FALSE(mal);
  // The message quotes each argument and adds the error output with its outer spaces removed. The
  // invalid byte becomes U+FFFD in that output but stays as it was in the quoted command.
  EXPECT_EQ(mal.error(), "\"sh\" \"-c\" \"echo '  went wrong \xff ' >&2; exit 3\" failed: went wrong \xEF\xBF\xBD");
  // A program that cannot be started is reported with the system's own error, and one ended by a
  // signal counts as failed too.
  EXPECT_EQ(correr({"no-such-program-here"}).error(), "\"no-such-program-here\" failed: No such file or directory");
  EXPECT_FALSE(correr({"sh", "-c", "kill -9 $$"}));
  // Both streams full at once: read together, nothing stalls.
  auto mucho = correr({"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero; cat"});
  ASSERT_TRUE(mucho);
  // 300000 bytes are more than a Linux pipe holds by default, so reading one stream to its end
  // before the other would hang. The final `cat` ends only if its standard input does, so the
  // child must not be left waiting for input.
  EXPECT_EQ(mucho->size(), 300000u);
}

TEST_F(Servidor, NewFilesAndFoldersNeverReplaceAnything) {
  // Without a path the record lives in memory, which is enough to look at its entries.
  Hecho hecho;
  const fs::path secreto = tmp_ / "site.key";
  // With the mask cleared, 0600 can only come from the mode asked for. The old mask is put back
  // before an ASSERT can leave the test.
  const mode_t antes = ::umask(0);
  auto r = escribir(secreto, "abc", 0600, hecho);
  ::umask(antes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modo(secreto), 0600u);
  EXPECT_EQ(base::prueba::leer_todo(secreto), "abc");
  EXPECT_EQ(hecho.entradas(), (std::vector<Hecho::Entrada>{{"file", secreto.string()}}));

  const fs::path blanco = tmp_.escribir("blanco", "intacto");
  fs::create_symlink(blanco, tmp_ / "enlace");
  // An existing file, a link and a missing parent folder are all refused. The link's target stays
  // intact, and no failure adds an entry to the record.
  EXPECT_EQ(escribir(secreto, "otro", 0600, hecho).error(), secreto.string() + ": File exists");
  EXPECT_FALSE(escribir(tmp_ / "enlace", "otro", 0600, hecho));
  EXPECT_FALSE(escribir(tmp_ / "no" / "hay", "otro", 0600, hecho));
  EXPECT_EQ(base::prueba::leer_todo(secreto), "abc");
  EXPECT_EQ(base::prueba::leer_todo(blanco), "intacto");
  EXPECT_EQ(hecho.entradas().size(), 1u);

  // The current user owns the new folder, because giving it to somebody else needs root.
  const std::string yo = ::getpwuid(::getuid())->pw_name;
  ASSERT_TRUE(carpeta(tmp_ / "a" / "b", yo, "0750", hecho));
  EXPECT_EQ(modo(tmp_ / "a" / "b"), 0750u);
  // A second call for the same folder fails even though owner and mode are the same: an existing
  // folder is never adopted.
  EXPECT_EQ(carpeta(tmp_ / "a" / "b", yo, "0750", hecho).error(),
            (tmp_ / "a" / "b").string() + " already exists: not overwriting it");
  EXPECT_FALSE(carpeta(tmp_ / "c", "no-such-user-here", "0750", hecho));
  EXPECT_EQ(hecho.entradas().back(), (Hecho::Entrada{"dir", (tmp_ / "a" / "b").string()}));
  // The missing parent "a" was created along the way but is not recorded; the two entries are the
  // file and "a/b". The failed call for an unknown user added nothing.
  EXPECT_EQ(hecho.entradas().size(), 2u);
}

}  // namespace
}  // namespace pelmo::servidor
