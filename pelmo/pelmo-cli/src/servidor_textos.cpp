// The three texts the installer writes: keldo's configuration and the two systemd units.
#include <algorithm>

#include "keldo_core/modelo.hpp"
#include "keldo_core/notacion.hpp"
#include "pelmo_cli/servidor.hpp"

namespace pelmo::servidor {

namespace {

bool tiene(const std::vector<std::string>& nombres, std::string_view nombre) {
  return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
}

// Every request value goes in as a quoted string of the notation: a quote in it stays text.
std::string q(std::string_view valor) { return keldo_core::notacion::texto(valor); }

// The grants written for a function route. The tree name must be one that config_keldo lists under
// trees; permisos("site") gives tree: Some("site"), with the network limited to the mail host on
// port 443.
std::string permisos(std::string_view arbol) {
  return "(store: true, clock: true, tree: Some(" + q(arbol) + "), net: [" + q(std::string(keldo_core::modelo::kAnfitrionCorreo) + ":443") +
         "], secrets: true)";
}

}  // namespace

// Both the redirect and the panel's own site entry take the name from here, so they cannot drift
// apart: example.org gives panel.example.org.
std::string anfitrion_panel(std::string_view dominio) { return "panel." + std::string(dominio); }

// Builds the whole file in memory and writes nothing to disk. Of funciones, just "accounts" and
// "newsletter" change the text; other names are ignored. The same clave is listed for each tree.
std::string config_keldo(const Pedido& pedido, std::string_view clave, const std::vector<std::string>& funciones) {
  const bool cuentas = tiene(funciones, "accounts");
  const bool boletin = tiene(funciones, "newsletter");
  const std::string k = q(clave);
  std::string t;
  // Adds the text as it is, with no escaping, so request values must pass through q first.
  auto linea = [&t](int sangria, std::string_view texto) {
    t.append(static_cast<std::size_t>(sangria), ' ');
    t += texto;
    t += '\n';
  };
  linea(
      0,
      "// keldo.conf — la escribió `pelmo server install`. Probala con `keldo check --config /etc/keldo/keldo.conf`.");
  linea(0, "(");
  linea(4, R"(listen: [(address: "[::]:80"), (address: "[::]:443", tls: true)],)");
  linea(4, "tls: (");
  linea(8, R"(state_dir: "/var/lib/keldo/tls",)");
  // The hint is a comment in the written file and appears on an exact match with the staging
  // address; the setting itself is always written below.
  if (pedido.acme_directory == keldo_core::modelo::kAcmeStaging) {
    linea(8, "// el staging de Let's Encrypt: certificados de prueba. Para los de verdad:");
    linea(8, std::string("//   \"") + keldo_core::modelo::kAcmeProduccion + "\"");
  }
  linea(8, "acme_directory: " + q(pedido.acme_directory) + ",");
  // A missing address is written out as None, while a missing CA root below leaves its whole line
  // out.
  linea(8, pedido.email ? "email: Some(" + q(*pedido.email) + ")," : std::string("email: None,"));
  if (pedido.acme_ca_root) linea(8, "acme_ca_root: Some(" + q(pedido.acme_ca_root->string()) + "),");
  linea(8, "renew_days: 30,");
  linea(4, "),");
  linea(4, R"(logs: [(name: "site", file: "/var/log/keldo/site.json", ip: Truncated)],)");
  linea(4, R"(store: Some("/var/lib/keldo/store"),)");
  // The panel takes uploads of 32 MiB; with the multipart framing around them they must get
  // past the proxy, so that a too-big one meets the panel's own answer, not a bare 413.
  linea(4, "limits: (max_body_bytes: 35651584),");
  // The second tree is declared together with accounts because only the grants of that function
  // name it.
  linea(4, cuentas ? "trees: { \"site\": [" + k + "], \"site-members\": [" + k + "] },"
                   : "trees: { \"site\": [" + k + "] },");
  // Needed as soon as one route below runs a function module.
  if (cuentas || boletin) linea(4, R"(functions: Some("/var/lib/keldo/functions"),)");
  linea(4, "sites: [(");
  linea(8, "names: [" + q(pedido.domain) + "],");
  linea(8, R"(log: Some("site"),)");
  linea(8, "routes: [");
  linea(12, "// el panel de pelmo, en su propio origen");
  linea(12, R"((match: (path: ["/_/*", "/_"]), actions: [Redirect(to: )" +
                q("https://" + anfitrion_panel(pedido.domain) + "{uri}") + ")]),");
  if (boletin) {
    linea(12, "// el boletín (U4)");
    linea(12, R"((match: (path: ["/_newsletter/*"]), actions: [Function(module: "newsletter", grants: )" +
                  permisos("site") + ")]),");
  }
  if (cuentas) {
    // Shared by both accounts routes, so the account pages and the members' pages run with the
    // same grants, on site-members and not on site.
    const std::string miembros = permisos("site-members");
    linea(12, "// las cuentas de los lectores (U1) y, detrás del árbol público, lo de miembros (U2)");
    linea(12,
          R"((match: (path: ["/_accounts/*"]), actions: [Function(module: "accounts", grants: )" + miembros + ")]),");
    // This route and the next have no match. A path missing from the public tree continues to the
    // accounts function instead of ending here, so the tree has to come first.
    linea(12, R"((actions: [Encode(with: [Zstd, Gzip]), Tree(tree: "site", on_missing: Continue)]),)");
    linea(12, R"((actions: [Function(module: "accounts", grants: )" + miembros + ")]),");
  } else {
    // Without accounts nothing follows the tree, so on_missing is left out.
    linea(12, R"((actions: [Encode(with: [Zstd, Gzip]), Tree(tree: "site")]),)");
  }
  linea(8, "],");
  linea(4, "), (");
  linea(8, "names: [" + q(anfitrion_panel(pedido.domain)) + "],");
  linea(8, R"(log: Some("site"),)");
  // The socket path must equal the --listen argument of the panel unit in unidades.
  linea(8, R"(routes: [(actions: [Proxy(to: ["unix:/run/pelmo/panel.sock"])])],)");
  linea(4, ")],");
  linea(0, ")");
  return t;
}

// Returns pairs of unit file name and text. Both flags affect the panel unit alone. The paths
// repeat those in config_keldo, such as the functions folder and the panel socket, so a change in
// one place needs the same change in the other.
std::vector<std::pair<std::string, std::string>> unidades(bool boletin, bool con_correo) {
  std::string extras;
  // Each option brings its own leading space, because extras is glued straight after site.key;
  // with neither flag the command simply ends there.
  if (boletin) extras += " --newsletter /var/lib/keldo/functions/newsletter.kv";
  if (con_correo) extras += " --mail /var/lib/pelmo/mail.secrets";
  // The two services meet through the group keldo: mode 0770 on /run/keldo lets the panel in to
  // the control socket, while 0750 on /run/pelmo and the umask 0007 let that group reach the
  // panel's socket. Requires with After starts keldo first and stops the panel when keldo is
  // stopped.
  return {
      {"keldo.service",
       "[Unit]\n"
       "Description=keldo (pelmo)\n"
       "After=network-online.target\n"
       "Wants=network-online.target\n"
       "\n"
       "[Service]\n"
       "Group=keldo\n"
       "RuntimeDirectory=keldo\n"
       "RuntimeDirectoryMode=0770\n"
       "ExecStart=/usr/local/bin/keldo serve --config /etc/keldo/keldo.conf --user keldo\n"
       "ExecReload=/bin/kill -HUP $MAINPID\n"
       "Restart=on-failure\n"
       "\n"
       "[Install]\n"
       "WantedBy=multi-user.target\n"},
      {"pelmo-panel.service",
       "[Unit]\n"
       "Description=pelmo panel\n"
       "After=keldo.service\n"
       "Requires=keldo.service\n"
       "\n"
       "[Service]\n"
       "User=pelmo\n"
       "Group=keldo\n"
       "UMask=0007\n"
       "RuntimeDirectory=pelmo\n"
       "RuntimeDirectoryMode=0750\n"
       "ExecStart=/usr/local/bin/pelmo panel --source /var/lib/pelmo/site --users /var/lib/pelmo/users.toml "
       "--tree site --listen unix:/run/pelmo/panel.sock --control /run/keldo/control.sock "
       "--key /var/lib/pelmo/site.key" +
           extras +
           "\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n"},
  };
}

}  // namespace pelmo::servidor
