/*
 * Prints the versions of one file and the definitions changed between two commits, as plain text
 * on standard output. `definir` declares the commands and their arguments, `es_suya` tells a
 * dispatcher which command names belong here, and `correr` passes the parsed arguments to the
 * handler. The handlers build their whole output in a string before printing it, and turn library
 * errors into text for the caller.
 */
#include "codigo.hpp"

#include <iostream>

#include "base/codificacion.hpp"
#include "dorsk_vista/archivo.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/rango.hpp"
#include "vista_cli.hpp"

namespace dorsk_dev::codigo {

namespace {

using foreign_cli::Arg;
using foreign_cli::Coincidencias;
using foreign_cli::Comando;
using Res = base::Resultado<void, std::string>;
namespace vista = dorsk_vista::base;

// Without `--limite` the limit is 0, which stands for all rows. A version without a blob shows "-"
// in the fifth column, so each row keeps its six columns.
Res historia(const Coincidencias& m) {
  auto filas = dorsk_vista::archivo::historia_archivo(m.ruta("historia"), m.texto("ruta"), m.numero("limite").value_or(0));
  if (!filas) return base::fallo(texto(filas.error()));
  std::string s;
  for (const auto& f : *filas) {
    s += vista::hex32(f.commit) + "\t" + base::hex(f.autor) + "\t" + f.apodo.value_or("-") + "\t" +
         std::to_string(f.momento) + "\t" + (f.blob ? vista::hex32(*f.blob) : "-") + "\t" + f.resumen + "\n";
  }
  std::cout << s;
  return {};
}

Res rango(const Coincidencias& m) {
  auto repo = vista::abrir(m.ruta("historia"));
  if (!repo) return base::fallo(texto(repo.error()));
  auto base_id = vista::resolver_commit(*repo, m.texto("base"));
  if (!base_id) return base::fallo(texto(base_id.error()));
  auto tip = vista::resolver_commit(*repo, m.texto("tip"));
  if (!tip) return base::fallo(texto(tip.error()));
  const auto r = dorsk_vista::rango::resumen_de_rango(*repo, *base_id, *tip);
  std::string s = "commits " + std::to_string(r.commits) + " " + std::string(dorsk_vista::rango::nombre(r.semver)) + "\n";
  // The extra words depend on the kind of change. A rename adds the old name; a move adds the old
  // path, and the old name too only if that changed as well, so a moved line has four or five
  // words when no path or name contains spaces.
  for (const auto& c : r.cambios) {
    s.append(dorsk_vista::rango::nombre(c.que)).append(" ").append(c.ruta).append(" ").append(c.nombre);
    if (const auto* n = std::get_if<dorsk_vista::rango::Renombrada>(&c.que)) s.append(" ").append(n->antes);
    if (const auto* v = std::get_if<dorsk_vista::rango::Movida>(&c.que)) {
      s.append(" ").append(v->ruta_antes);
      if (v->nombre_antes) s.append(" ").append(*v->nombre_antes);
    }
    s += "\n";
  }
  std::cout << s;
  return {};
}

}  // namespace

void definir(Comando& raiz) {
  raiz.sub(Comando("historia")
               .con_acerca("List the versions of one file along the current branch, newest first")
               .arg(arg_historia())
               .arg(Arg::posicional("ruta").obligatorio().con_ayuda("The file's path inside the site folder"))
               .arg(Arg::opcion("limite").con_tipo(foreign_cli::Tipo::U64).con_ayuda("At most this many rows (0: all)")));
  raiz.sub(Comando("rango")
               .con_acerca("Summarise the definitions changed between two commits")
               .arg(arg_historia())
               .arg(Arg::posicional("base").obligatorio().con_ayuda("Base commit (a prefix of its id)"))
               .arg(Arg::posicional("tip").obligatorio().con_ayuda("Tip commit (a prefix of its id)")));
}

// Keep this list in step with the names declared in `definir`.
bool es_suya(std::string_view orden) { return orden == "historia" || orden == "rango"; }

// Any name other than "historia" runs `rango`, so callers must ask `es_suya` first.
base::Resultado<void, std::string> correr(const std::string& orden, const Coincidencias& m) {
  if (orden == "historia") return historia(m);
  return rango(m);
}

}  // namespace dorsk_dev::codigo
