/*
 * Puts the help of a command tree into one locale. en() walks the tree depth first and replaces
 * descriptions, headings and argument texts with catalog messages, whose keys clave_cmd() and
 * clave_arg() build from the subcommand names on the way down. The path is one vector shared by
 * the whole recursion: each level pushes its name and pops it again, so the caller gets it back
 * unchanged. The root command's own name is not part of it.
 */
#include "pelmo_cli/ayuda.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo::ayuda {

namespace {

// The separator is left out while the result is still empty: {"a", "b"} with "-" gives "a-b", and
// an empty list gives an empty string.
std::string unir(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Builds the message key of an argument. The path {"server", "install"} with the id "mail_secrets"
// gives "pelmo-help-arg-server-install-mail-secrets". `help` and `version` share one key each
// across all commands, and arguments of a `help` command leave out the path above it.
std::string clave_arg(const std::vector<std::string>& ruta, const std::string& id) {
  if (id == "help" || id == "version") return "pelmo-help-flag-" + id;
  if (!ruta.empty() && ruta.back() == "help") return "pelmo-help-arg-help-" + id;
  std::string sufijo = id;
  std::replace(sufijo.begin(), sufijo.end(), '_', '-');
  return "pelmo-help-arg-" + unir(ruta, "-") + "-" + sufijo;
}

}  // namespace

// A path ending in "help" has one fixed key at any depth. Elsewhere "help" is dropped from the
// path, so {"help", "server"} and {"server"} both give "pelmo-help-cmd-server" and the copies
// under `help` need no messages of their own.
std::string clave_cmd(const std::vector<std::string>& ruta) {
  if (!ruta.empty() && ruta.back() == "help") return "pelmo-help-cmd-help";
  std::vector<std::string> nombres;
  std::copy_if(ruta.begin(), ruta.end(), std::back_inserter(nombres), [](const std::string& n) { return n != "help"; });
  return nombres.empty() ? "pelmo-help-cmd" : "pelmo-help-cmd-" + unir(nombres, "-");
}

foreign_cli::Comando en(foreign_cli::Comando cmd, std::vector<std::string>& ruta, const std::string& locale) {
  using lokia_localize::t_args_en;
  using lokia_localize::t_en;
  const std::string argumentos = t_en(locale, "pelmo-help-arguments");
  const std::string opciones = t_en(locale, "pelmo-help-options");
  cmd.acerca = t_en(locale, clave_cmd(ruta));
  // The names in braces are placeholders for the parser to fill; only the word before the usage
  // line comes from the catalog.
  cmd.plantilla_ayuda = "{before-help}{about-with-newline}\n" + t_en(locale, "pelmo-help-usage") +
                        ": {usage}\n\n{all-args}{after-help}";
  cmd.encabezado_comandos = t_en(locale, "pelmo-help-commands");
  for (foreign_cli::Arg& a : cmd.args) {
    std::string texto = t_en(locale, clave_arg(ruta, a.id));
    if (a.toma_valor() && !a.ocultar_defecto) {
      std::vector<std::string> defectos;
      for (const auto& d : a.por_defecto) {
        // An empty default would show as empty brackets, so it is dropped. The rest is repaired to
        // valid UTF-8 before it goes into a message.
        if (!d.empty()) defectos.push_back(base::utf8_reparado(d));
      }
      if (!defectos.empty()) {
        std::string valor = unir(defectos, ", ");
        texto += " [" + t_args_en(locale, "pelmo-help-default", {{"value", valor}}) + "]";
      }
    }
    if (!a.posibles.empty() && !a.ocultar_posibles) {
      std::string valores = unir(a.posibles, ", ");
      texto += " [" + t_args_en(locale, "pelmo-help-possible", {{"values", valores}}) + "]";
    }
    a.ayuda = std::move(texto);
    a.encabezado = a.es_posicional() ? argumentos : opciones;
    // The values now stand in the translated text, so both are marked hidden. For that reason en()
    // must start from the original definition: a second run over its own result would find them
    // hidden and lose them.
    a.ocultar_defecto = true;
    a.ocultar_posibles = true;
  }
  for (foreign_cli::Comando& sub : cmd.subcomandos) {
    ruta.push_back(sub.nombre);
    sub = en(std::move(sub), ruta, locale);
    ruta.pop_back();
  }
  return cmd;
}

}  // namespace pelmo::ayuda
