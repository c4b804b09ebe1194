/*
 * Turns the command line into a typed command value. The parser checks the arguments against one
 * definition and returns matches; the chosen subcommand's name and nested matches are then
 * converted into the struct for that command. Nothing is executed or printed here: a usage error
 * goes back to the caller unchanged.
 */
#include "keldo_cli/cli.hpp"

namespace keldo {

namespace {

// The names are tested one by one and the final return takes whatever is left, so a new subcommand
// needs its own branch above it or it is built as a Kv.
Cmd comando(const std::string& nombre, const foreign_cli::Coincidencias& m) {
  const foreign_cli::Coincidencias& c = m;
  if (nombre == "serve") return Serve{c.ruta("config"), c.ruta("control"), c.valor("user"), c.bandera("no_acme")};
  if (nombre == "check") return Check{c.ruta("config")};
  if (nombre == "explain") {
    return Explain{c.texto("url"), c.ruta("config"), c.bandera("live"), c.ruta("control"), c.valores("headers")};
  }
  if (nombre == "import") {
    // The file arguments belong to the nested subcommand, so they are read from its matches and
    // not from the outer ones.
    const foreign_cli::Coincidencias& s = *m.sub();
    return Import{Import::Caddyfile{s.ruta("file"), s.ruta_opcional("out")}};
  }
  if (nombre == "init") return Init{c.ruta("out")};
  if (nombre == "keygen") return Keygen{c.ruta("out")};
  if (nombre == "publish") {
    return Publish{c.ruta("dir"),           c.texto("tree"),
                   c.ruta("key"),           Destino{c.ruta_opcional("store"), c.ruta_opcional("control")},
                   c.texto("note"),         c.valores("immutables"),
                   c.bandera("no_compress")};
  }
  if (nombre == "history")
    return History{c.texto("tree"), Destino{c.ruta_opcional("store"), c.ruta_opcional("control")}};
  if (nombre == "rollback")
    return Rollback{c.texto("tree"), Destino{c.ruta_opcional("store"), c.ruta_opcional("control")}};
  if (nombre == "replicate") return Replicate{c.ruta("from"), c.texto("tree"), c.ruta("config")};
  // An absent number is stored as 0, so the command cannot tell a missing keep from an explicit 0.
  if (nombre == "gc") return Gc{c.ruta("store"), c.numero("keep").value_or(0)};
  if (nombre == "diff") {
    return Diff{c.ruta("log"),  c.texto("a"), c.texto("b"), c.texto("scheme"), c.numero("max").value_or(0),
                c.valor("host")};
  }
  if (nombre == "bench") {
    return Bench{c.texto("target"),
                 c.texto("host"),
                 c.texto("path"),
                 c.numero("conns").value_or(0),
                 c.numero("secs").value_or(0),
                 c.bandera("tls"),
                 c.bandera("h2"),
                 c.bandera("json")};
  }
  if (nombre == "ban-list") return BanList{c.ruta("file"), c.bandera("nft"), c.texto("table")};
  if (nombre == "log") {
    const foreign_cli::Coincidencias& s = *m.sub();
    const std::string& sub = *m.subcomando();
    if (sub == "stats") return Log{Log::Stats{s.ruta("file")}};
    if (sub == "tail") return Log{Log::Tail{s.ruta("file"), s.numero("n").value_or(0)}};
    // Any nested name other than stats and tail ends up as Export.
    return Log{Log::Export{s.ruta("file")}};
  }
  if (nombre == "ctl") {
    // Only "status" is compared; every other nested name means Reload.
    return Ctl{*m.subcomando() == "status" ? Ctl::Orden::Status : Ctl::Orden::Reload, c.ruta("control")};
  }
  return Kv{c.ruta_opcional("dir"), c.ruta("config"), c.texto("module"), c.texto("prefix"), c.bandera("csv")};
}

}  // namespace

base::Resultado<Cli, foreign_cli::ErrorUso> analizar(const std::vector<std::string>& argv) {
  // Built on the first call and reused by later ones.
  static const foreign_cli::Comando def = definicion();
  auto m = foreign_cli::analizar(def, argv);
  if (!m) return base::fallo(std::move(m).error());
  // Both dereferences rely on a successful parse having selected a subcommand.
  return Cli{comando(*m->subcomando(), *m->sub())};
}

}  // namespace keldo
