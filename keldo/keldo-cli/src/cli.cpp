#include "keldo_cli/cli.hpp"

namespace keldo {

namespace {

// Reads the fields of one command's matches; the parser has already checked and defaulted them.
class Campos {
 public:
  explicit Campos(const foreign_cli::Coincidencias& m) : m_(m) {}
  Ruta ruta(std::string_view id) const { return Ruta(texto(id)); }
  std::string texto(std::string_view id) const { return m_.valor(id).value_or(""); }
  std::optional<Ruta> ruta_opcional(std::string_view id) const {
    auto v = m_.valor(id);
    return v ? std::optional<Ruta>(*v) : std::nullopt;
  }
  std::optional<std::string> texto_opcional(std::string_view id) const { return m_.valor(id); }
  std::uint64_t numero(std::string_view id) const { return m_.numero(id).value_or(0); }
  bool bandera(std::string_view id) const { return m_.bandera(id); }
  std::vector<std::string> lista(std::string_view id) const { return m_.valores(id); }
  Destino destino() const { return {ruta_opcional("store"), ruta_opcional("control")}; }

 private:
  const foreign_cli::Coincidencias& m_;
};

Cmd comando(const std::string& nombre, const foreign_cli::Coincidencias& m) {
  Campos c(m);
  if (nombre == "serve") return Serve{c.ruta("config"), c.ruta("control"), c.texto_opcional("user"), c.bandera("no_acme")};
  if (nombre == "check") return Check{c.ruta("config")};
  if (nombre == "explain") {
    return Explain{c.texto("url"), c.ruta("config"), c.bandera("live"), c.ruta("control"), c.lista("headers")};
  }
  if (nombre == "import") {
    Campos s(*m.sub());
    return Import{Import::Caddyfile{s.ruta("file"), s.ruta_opcional("out")}};
  }
  if (nombre == "init") return Init{c.ruta("out")};
  if (nombre == "keygen") return Keygen{c.ruta("out")};
  if (nombre == "publish") {
    return Publish{c.ruta("dir"),    c.texto("tree"),       c.ruta("key"),        c.destino(),
                   c.texto("note"), c.lista("immutables"), c.bandera("no_compress")};
  }
  if (nombre == "history") return History{c.texto("tree"), c.destino()};
  if (nombre == "rollback") return Rollback{c.texto("tree"), c.destino()};
  if (nombre == "replicate") return Replicate{c.ruta("from"), c.texto("tree"), c.ruta("config")};
  if (nombre == "gc") return Gc{c.ruta("store"), c.numero("keep")};
  if (nombre == "diff") {
    return Diff{c.ruta("log"), c.texto("a"), c.texto("b"), c.texto("scheme"), c.numero("max"), c.texto_opcional("host")};
  }
  if (nombre == "bench") {
    return Bench{c.texto("target"), c.texto("host"),    c.texto("path"),    c.numero("conns"),
                 c.numero("secs"),  c.bandera("tls"), c.bandera("h2"), c.bandera("json")};
  }
  if (nombre == "ban-list") return BanList{c.ruta("file"), c.bandera("nft"), c.texto("table")};
  if (nombre == "log") {
    Campos s(*m.sub());
    const std::string& sub = *m.subcomando();
    if (sub == "stats") return Log{Log::Stats{s.ruta("file")}};
    if (sub == "tail") return Log{Log::Tail{s.ruta("file"), s.numero("n")}};
    return Log{Log::Export{s.ruta("file")}};
  }
  if (nombre == "ctl") {
    return Ctl{*m.subcomando() == "status" ? Ctl::Orden::Status : Ctl::Orden::Reload, c.ruta("control")};
  }
  return Kv{c.ruta_opcional("dir"), c.ruta("config"), c.texto("module"), c.texto("prefix"), c.bandera("csv")};
}

}  // namespace

base::Resultado<Cli, foreign_cli::ErrorUso> analizar(const std::vector<std::string>& argv) {
  static const foreign_cli::Comando def = definicion();
  auto m = foreign_cli::analizar(def, argv);
  if (!m) return base::fallo(std::move(m).error());
  return Cli{comando(*m->subcomando(), *m->sub())};
}

}  // namespace keldo
