// The definition of a command line: a tree of commands, each with its arguments (positionals,
// long and short options, flags) and subcommands. Both programs describe their command line
// with it, then hand it to `analizar`. `construir` finishes a definition the way every user
// expects: `-h`/`--help` everywhere, `-V`/`--version` at the root, and a `help` subcommand at
// every level that has subcommands.
#pragma once

#include <string>
#include <vector>

namespace foreign_cli {

// How a value is checked on the command line; every value is kept as the text given.
enum class Tipo {
  Texto,           // UTF-8, empty allowed
  Ruta,            // any non-empty operating-system string
  U64,             // unsigned decimal that fits 64 bits
  Tamano,          // the same, for sizes and counts
  DireccionSocket, // 192.0.2.1:80 or [::1]:80; no host names
};

enum class Accion {
  Valor,    // takes one value; given twice is a conflict
  Agregar,  // takes one value each time; repeatable
  Bandera,  // no value
  Ayuda,    // -h/--help
  Version,  // -V/--version
};

struct Arg {
  std::string id;             // the field name: `wait_ms`
  std::string largo;          // "wait-ms" for --wait-ms; empty for a positional
  char corto = 0;             // 'H' for -H
  std::string nombre_valor;   // "WAIT_MS"
  Accion accion = Accion::Valor;
  Tipo tipo = Tipo::Texto;
  bool requerido = false;
  bool multiple = false;      // a positional that takes every remaining word
  bool global = false;        // also accepted below this command, in any subcommand
  std::vector<std::string> por_defecto;
  std::vector<std::string> posibles;
  std::vector<std::string> conflictos;   // ids that cannot be given with this one
  std::vector<std::string> requiere;     // ids that must be given with this one
  std::vector<std::string> salvo;        // required unless one of these ids is given
  std::string ayuda;
  std::string encabezado;     // help section; empty: the command's default for its kind
  bool ocultar_defecto = false;
  bool ocultar_posibles = false;

  // A positional: value name = id in capitals.
  static Arg posicional(std::string id);
  // A long option taking a value: --id-with-dashes, value name = id in capitals.
  static Arg opcion(std::string id);
  // A long option with no value.
  static Arg bandera(std::string id);

  Arg& con_tipo(Tipo t) { tipo = t; return *this; }
  Arg& con_corto(char c) { corto = c; return *this; }
  Arg& con_largo(std::string l) { largo = std::move(l); return *this; }
  Arg& con_nombre_valor(std::string n) { nombre_valor = std::move(n); return *this; }
  Arg& obligatorio() { requerido = true; return *this; }
  Arg& repetible() { accion = Accion::Agregar; return *this; }
  Arg& varios() { multiple = true; return *this; }
  Arg& de_todos() { global = true; return *this; }
  Arg& defecto(std::string v) { por_defecto = {std::move(v)}; return *this; }
  Arg& valores_posibles(std::vector<std::string> v) { posibles = std::move(v); return *this; }
  Arg& en_conflicto_con(std::string id) { conflictos.push_back(std::move(id)); return *this; }
  Arg& requiere_a(std::string id) { requiere.push_back(std::move(id)); return *this; }
  Arg& obligatorio_salvo(std::string id) { salvo.push_back(std::move(id)); return *this; }
  Arg& con_ayuda(std::string a) { ayuda = std::move(a); return *this; }

  bool es_posicional() const { return largo.empty() && corto == 0; }
  bool toma_valor() const { return accion == Accion::Valor || accion == Accion::Agregar; }
};

struct Comando {
  std::string nombre;
  std::string version;                 // root only; empty: no -V
  std::string acerca;                  // one-line description
  std::vector<std::string> alias_ocultos;
  std::vector<Arg> args;
  std::vector<Comando> subcomandos;
  bool requiere_subcomando = false;    // also: no arguments at all shows this level's help
  bool es_ayuda_generada = false;      // the `help` subcommand that `construir` adds

  // Help layout. The template knows {before-help}, {about-with-newline}, {usage-heading},
  // {usage}, {all-args} and {after-help}.
  std::string plantilla_ayuda = "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}{after-help}";
  std::string encabezado_uso = "Usage:";
  std::string encabezado_argumentos = "Arguments";
  std::string encabezado_opciones = "Options";
  std::string encabezado_comandos = "Commands";

  explicit Comando(std::string n) : nombre(std::move(n)) {}

  Comando& con_version(std::string v) { version = std::move(v); return *this; }
  Comando& con_acerca(std::string a) { acerca = std::move(a); return *this; }
  Comando& alias_oculto(std::string a) { alias_ocultos.push_back(std::move(a)); return *this; }
  Comando& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Comando& sub(Comando c) { subcomandos.push_back(std::move(c)); return *this; }
  Comando& con_subcomando_requerido() { requiere_subcomando = true; return *this; }

  const Arg* buscar_arg(std::string_view id) const;
  const Comando* buscar_sub(std::string_view nombre_o_alias) const;
};

// Adds the help and version flags and the `help` subcommands; call once, before localizing
// texts and before parsing.
void construir(Comando& raiz);

}  // namespace foreign_cli
