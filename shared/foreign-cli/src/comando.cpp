/*
 * Creates arguments, looks up arguments and subcommands by name, and completes a command tree with
 * its generated help and version entries. The factories build on each other: bandera starts from
 * opcion, which starts from posicional. construir should run once, after the whole tree is
 * defined, because a second run would append the same entries again.
 */
#include "foreign_cli/comando.hpp"

#include <algorithm>
#include <cctype>

namespace foreign_cli {

namespace {

std::string mayusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string con_guiones(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

}  // namespace

Arg Arg::posicional(std::string id) {
  Arg a;
  a.nombre_valor = mayusculas(id);
  // The value name has to be derived before this move, which leaves the parameter without its
  // text.
  a.id = std::move(id);
  return a;
}

Arg Arg::opcion(std::string id) {
  Arg a = posicional(std::move(id));
  // "wait_ms" becomes --wait-ms on the command line, while the id used for lookups keeps its
  // underscore.
  a.largo = con_guiones(a.id);
  return a;
}

Arg Arg::bandera(std::string id) {
  Arg a = opcion(std::move(id));
  a.accion = Accion::Bandera;
  a.nombre_valor.clear();
  return a;
}

const Arg* Comando::buscar_arg(std::string_view id) const {
  // The pointer refers to an element of args, so it must not be kept across changes to that list.
  // An unknown id gives null.
  for (const Arg& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const Comando* Comando::buscar_sub(std::string_view n) const {
  for (const Comando& c : subcomandos) {
    if (c.nombre == n) return &c;
    // A match by hidden alias returns the same command, whose nombre is still the real one.
    if (std::find(c.alias_ocultos.begin(), c.alias_ocultos.end(), n) != c.alias_ocultos.end()) return &c;
  }
  return nullptr;
}

namespace {

void completar(Comando& cmd, bool raiz) {
  // Children are completed before "help" is added, so the generated command is not visited and
  // gets no -h flag of its own.
  for (Comando& sub : cmd.subcomandos) completar(sub, false);
  if (!cmd.subcomandos.empty()) {
    Comando ayuda("help");
    ayuda.acerca = "Print this message or the help of the given subcommand(s)";
    ayuda.es_ayuda_generada = true;
    ayuda.arg(Arg::posicional("subcommand").varios().con_ayuda("Print help for the subcommand(s)"));
    cmd.subcomandos.push_back(std::move(ayuda));
  }
  Arg h = Arg::bandera("help").con_corto('h').con_ayuda("Print help");
  h.accion = Accion::Ayuda;
  // Appending puts --help after the options the command declared, which is also its place in the
  // help text.
  cmd.args.push_back(std::move(h));
  if (raiz && !cmd.version.empty()) {
    Arg v = Arg::bandera("version").con_corto('V').con_ayuda("Print version");
    v.accion = Accion::Version;
    cmd.args.push_back(std::move(v));
  }
}

}  // namespace

void construir(Comando& raiz) { completar(raiz, true); }

}  // namespace foreign_cli
