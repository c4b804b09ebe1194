#include "pelmo_cli/correr.hpp"

#include "lokia_localize/localize.hpp"

namespace pelmo {

std::string ta(std::string_view id, const std::vector<std::pair<std::string_view, std::string_view>>& args) {
  return lokia_localize::t_args(id, std::span<const lokia_localize::Argumento>(args));
}

namespace {

// Verbs whose work this build does not have yet say so, naming the verb.
base::Resultado<void, std::string> no_disponible(std::string_view verbo) {
  return base::fallo(ta("pelmo-cli-unavailable", {{"verb", verbo}}));
}

struct Despacho {
  base::Resultado<void, std::string> operator()(New&) { return no_disponible("new"); }
  base::Resultado<void, std::string> operator()(Check&) { return no_disponible("check"); }
  base::Resultado<void, std::string> operator()(Build&) { return no_disponible("build"); }
  base::Resultado<void, std::string> operator()(Preview&) { return no_disponible("preview"); }
  base::Resultado<void, std::string> operator()(Publish&) { return no_disponible("publish"); }
  base::Resultado<void, std::string> operator()(Absorb&) { return no_disponible("absorb"); }
  base::Resultado<void, std::string> operator()(Panel&) { return no_disponible("panel"); }
  base::Resultado<void, std::string> operator()(User&) { return no_disponible("user add"); }
  base::Resultado<void, std::string> operator()(Server& s) {
    return no_disponible(std::holds_alternative<Server::Install>(s.verbo) ? "server install" : "server uninstall");
  }
  base::Resultado<void, std::string> operator()(Import&) { return no_disponible("import json-blog"); }
  base::Resultado<void, std::string> operator()(Backup&) { return no_disponible("backup"); }
  base::Resultado<void, std::string> operator()(Restore&) { return no_disponible("restore"); }
};

}  // namespace

base::Resultado<void, std::string> correr(Cli cli) { return std::visit(Despacho{}, cli.cmd); }

}  // namespace pelmo
