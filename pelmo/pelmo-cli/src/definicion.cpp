// pelmo's verbs and options: the names users type, their types, defaults and relations.
// The English help texts here are replaced from the catalog at start (see ayuda.hpp).
#include "pelmo_cli/cli.hpp"

namespace pelmo {

namespace fc = foreign_cli;
using fc::Arg;
using fc::Comando;
using fc::Tipo;

namespace {

// Builds an option whose value is a path and returns the Arg itself, so each verb can chain its
// own default, obligation or relation onto it.
Arg ruta(std::string id) { return Arg::opcion(std::move(id)).con_tipo(Tipo::Ruta); }
// The site folder that check, build, preview and publish share. Leaving it out means ".", so a
// bare "pelmo build" works on the current directory and desde can still read "dir" as a plain
// path.
Arg carpeta_sitio() { return Arg::posicional("dir").con_tipo(Tipo::Ruta).defecto("."); }

}  // namespace

// Builds the command tree that desde later reads back. The ids are plain strings looked up again
// at run time, so a renamed id must change in both functions; the compiler can't notice a
// mismatch. Text and path arguments with a default or marked obligatorio are read there as plain
// values, the rest through ruta_opcional or valor, with restore's "dir" as the one exception.
fc::Comando definicion() {
  Comando raiz("pelmo");
  // A verb is required because desde dereferences the chosen subcommand without testing it.
  raiz.con_version("0.1.0").con_subcomando_requerido();
  raiz.sub(Comando("new").arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).obligatorio()));
  raiz.sub(Comando("check").arg(carpeta_sitio()));
  raiz.sub(Comando("build").arg(carpeta_sitio()).arg(ruta("out").defecto("public")).arg(Arg::bandera("drafts")));
  // The default is a loopback address, so a preview is reachable from other machines only when
  // "listen" says so. The panel verb has no such default and makes the user choose.
  raiz.sub(Comando("preview").arg(carpeta_sitio()).arg(Arg::opcion("listen").defecto("127.0.0.1:8040")));
  // "store" and "control" exclude each other, but neither is obligatory, so desde passes both on
  // as optional paths.
  raiz.sub(Comando("publish")
               .arg(carpeta_sitio())
               .arg(Arg::opcion("tree").obligatorio())
               .arg(ruta("key").obligatorio())
               .arg(ruta("store").en_conflicto_con("control"))
               .arg(ruta("control"))
               .arg(Arg::opcion("note").defecto("")));
  // The hidden alias has no branch of its own in desde, which tests for "absorb" alone. "chrome"
  // is accepted only along with "render".
  raiz.sub(Comando("absorb")
               .alias_oculto("absorb-wordpress")
               .arg(Arg::posicional("url").obligatorio())
               .arg(Arg::posicional("dir").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::opcion("wait_ms").con_tipo(Tipo::U64).defecto("200"))
               .arg(Arg::opcion("max_files").con_tipo(Tipo::Tamano).defecto("20000"))
               .arg(Arg::bandera("env_proxy"))
               .arg(Arg::opcion("site"))
               .arg(Arg::opcion("tree"))
               .arg(Arg::bandera("render"))
               .arg(ruta("chrome").requiere_a("render"))
               .arg(Arg::bandera("as_content"))
               .arg(Arg::bandera("external_assets")));
  raiz.sub(Comando("panel")
               .arg(ruta("source").defecto("."))
               .arg(ruta("users").obligatorio())
               .arg(Arg::opcion("tree").obligatorio())
               .arg(Arg::opcion("listen").obligatorio())
               .arg(ruta("store").en_conflicto_con("control"))
               .arg(ruta("control"))
               .arg(ruta("key"))
               .arg(Arg::bandera("insecure_cookies"))
               .arg(Arg::opcion("after_publish"))
               .arg(ruta("forms"))
               .arg(ruta("orders"))
               .arg(ruta("accounts"))
               .arg(ruta("orders_state"))
               .arg(ruta("access_log"))
               .arg(Arg::opcion("translator"))
               .arg(ruta("history"))
               .arg(ruta("mail"))
               .arg(ruta("newsletter"))
               .arg(Arg::opcion("newsletter_daily").con_tipo(Tipo::Tamano).defecto("100")));
  // The role is limited to the three listed words here; desde copies it as text and doesn't check
  // it again.
  raiz.sub(Comando("user").con_subcomando_requerido().sub(
      Comando("add")
          .arg(Arg::posicional("name").obligatorio())
          .arg(Arg::opcion("role").obligatorio().valores_posibles({"author", "editor", "admin"}))
          .arg(ruta("users").obligatorio())));
  // "production" and "acme_directory" can't be combined, so an install names at most one of them.
  raiz.sub(Comando("server")
               .con_subcomando_requerido()
               .sub(Comando("install")
                        .arg(Arg::opcion("domain").obligatorio())
                        .arg(Arg::opcion("email"))
                        .arg(Arg::bandera("production").en_conflicto_con("acme_directory"))
                        .arg(Arg::opcion("acme_directory"))
                        .arg(ruta("acme_ca_root"))
                        .arg(Arg::opcion("admin").defecto("admin"))
                        .arg(ruta("mail_secrets")))
               .sub(Comando("uninstall").arg(Arg::bandera("purge"))));
  raiz.sub(Comando("import").con_subcomando_requerido().sub(
      Comando("json-blog")
          .arg(Arg::posicional("from").con_tipo(Tipo::Ruta).obligatorio())
          .arg(Arg::posicional("into").con_tipo(Tipo::Ruta).obligatorio())));
  // "store" and "tree" each require the other, so a backup gets both or neither, although desde
  // reads them as two independent optionals.
  raiz.sub(Comando("backup")
               .arg(Arg::posicional("source").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio())
               .arg(ruta("users"))
               .arg(ruta("store").requiere_a("tree"))
               .arg(Arg::opcion("tree").requiere_a("store"))
               .arg(ruta("forms"))
               .arg(ruta("orders"))
               .arg(ruta("orders_state"))
               .arg(ruta("history"))
               .arg(ruta("key")));
  // "dir" is needed unless "check" is given, and the two can't appear together: "restore file dir"
  // and "restore file" with the check flag are the two accepted shapes. That is why desde reads
  // "dir" with ruta_opcional.
  raiz.sub(Comando("restore")
               .arg(Arg::posicional("file").con_tipo(Tipo::Ruta).obligatorio())
               .arg(Arg::posicional("dir")
                        .con_tipo(Tipo::Ruta)
                        .obligatorio()
                        .obligatorio_salvo("check")
                        .en_conflicto_con("check"))
               .arg(Arg::bandera("check")));
  // Runs after the last verb is added, so that it receives the complete tree with every argument
  // and relation in place.
  fc::construir(raiz);
  return raiz;
}

// Turns the matches of a parsed command line into the struct of the chosen verb. It expects
// matches produced from definicion's tree, since it relies on the obligations and defaults set
// there and reports no errors itself. Values are passed by position, so their order must follow
// the fields of each struct.
Cli desde(const foreign_cli::Coincidencias& raiz) {
  const std::string& verbo = *raiz.subcomando();
  const foreign_cli::Coincidencias& c = *raiz.sub();
  if (verbo == "new") return {New{c.ruta("dir")}};
  if (verbo == "check") return {Check{c.ruta("dir")}};
  if (verbo == "build") return {Build{c.ruta("dir"), c.ruta("out"), c.bandera("drafts")}};
  if (verbo == "preview") return {Preview{c.ruta("dir"), c.texto("listen")}};
  if (verbo == "publish") {
    return {Publish{c.ruta("dir"), c.texto("tree"), c.ruta("key"), c.ruta_opcional("store"), c.ruta_opcional("control"),
                    c.texto("note")}};
  }
  if (verbo == "absorb") {
    // Both numbers have defaults in definicion, 200 and 20000; the zero only stands in when the
    // matches hold no number at all.
    return {Absorb{c.texto("url"), c.ruta("dir"), c.numero("wait_ms").value_or(0), c.numero("max_files").value_or(0),
                   c.bandera("env_proxy"), c.valor("site"), c.valor("tree"), c.bandera("render"),
                   c.ruta_opcional("chrome"), c.bandera("as_content"), c.bandera("external_assets")}};
  }
  if (verbo == "panel") {
    // Many neighbours here have the same type, so swapping two of them, such as "forms" and
    // "orders", would still compile and silently exchange the paths.
    return {Panel{c.ruta("source"), c.ruta("users"), c.texto("tree"), c.texto("listen"), c.ruta_opcional("store"),
                  c.ruta_opcional("control"), c.ruta_opcional("key"), c.bandera("insecure_cookies"),
                  c.valor("after_publish"), c.ruta_opcional("forms"), c.ruta_opcional("orders"),
                  c.ruta_opcional("accounts"), c.ruta_opcional("orders_state"), c.ruta_opcional("access_log"),
                  c.valor("translator"), c.ruta_opcional("history"), c.ruta_opcional("mail"),
                  c.ruta_opcional("newsletter"), c.numero("newsletter_daily").value_or(0)}};
  }
  // The nested matches matter just to user, server and import, whose definitions require a
  // subcommand. Backup and restore also pass this line but have none, so the pointer must not be
  // dereferenced outside those three branches.
  const foreign_cli::Coincidencias* sub = raiz.sub()->sub();
  if (verbo == "user") {
    const foreign_cli::Coincidencias& s = *sub;
    // "add" is the single subcommand of user, so its name isn't tested; a second one would need a
    // test here, as server has. The same holds for import.
    return {User{User::Add{s.texto("name"), s.texto("role"), s.ruta("users")}}};
  }
  if (verbo == "server") {
    const foreign_cli::Coincidencias& s = *sub;
    if (*raiz.sub()->subcomando() == "install") {
      return {Server{Server::Install{s.texto("domain"), s.valor("email"), s.bandera("production"),
                                     s.valor("acme_directory"), s.ruta_opcional("acme_ca_root"), s.texto("admin"),
                                     s.ruta_opcional("mail_secrets")}}};
    }
    // Whatever isn't "install" is taken as uninstall, so a third server subcommand needs its own
    // test above this line.
    return {Server{Server::Uninstall{s.bandera("purge")}}};
  }
  if (verbo == "import") {
    const foreign_cli::Coincidencias& s = *sub;
    return {Import{Import::JsonBlog{s.ruta("from"), s.ruta("into")}}};
  }
  if (verbo == "backup") {
    return {Backup{c.ruta("source"), c.ruta("file"), c.ruta_opcional("users"), c.ruta_opcional("store"),
                   c.valor("tree"), c.ruta_opcional("forms"), c.ruta_opcional("orders"),
                   c.ruta_opcional("orders_state"), c.ruta_opcional("history"), c.ruta_opcional("key")}};
  }
  // The last verb has no test: a verb added to definicion without a branch above would end up here
  // and be read as a restore.
  return {Restore{c.ruta("file"), c.ruta_opcional("dir"), c.bandera("check")}};
}

}  // namespace pelmo
