#include "foreign_cli/ayuda.hpp"

#include <algorithm>

namespace foreign_cli {

// A positional shows as "<DIR>" when required and "[DIR]" when not, with "..." added if it takes
// several values. An option shows its long name, as in "--out <OUT>", and falls back to the short
// one when it has no long name.
std::string nombre_en_mensajes(const Arg& a) {
  if (a.es_posicional()) {
    std::string n = (a.requerido ? "<" : "[") + a.nombre_valor + (a.requerido ? ">" : "]");
    return a.multiple ? n + "..." : n;
  }
  std::string n = a.largo.empty() ? std::string("-") + a.corto : "--" + a.largo;
  if (a.toma_valor()) n += " <" + a.nombre_valor + ">";
  return n;
}

namespace {

bool es_flag_generada(const Arg& a) { return a.accion == Accion::Ayuda || a.accion == Accion::Version; }

// The name column of the help: "-h, --help", "    --out <OUT>", "[DIR]".
std::string columna(const Arg& a) {
  if (a.es_posicional()) return nombre_en_mensajes(a);
  // Without a short name, four blanks in all take the place of "-h, ", so the long names line up.
  std::string s = a.corto ? std::string("-") + a.corto : "  ";
  if (!a.largo.empty()) s += (a.corto ? ", --" : "  --") + a.largo;
  if (a.toma_valor()) s += " <" + a.nombre_valor + ">";
  return s;
}

std::string texto_de_ayuda(const Arg& a) {
  std::string t = a.ayuda;
  // The blank before the bracket is added only after existing text, so a lone note does not start
  // with a space.
  auto nota = [&](const std::string& n) { t += t.empty() ? "[" + n + "]" : " [" + n + "]"; };
  if (a.toma_valor() && !a.ocultar_defecto) {
    std::string defectos;
    for (const auto& d : a.por_defecto) {
      // An empty default would print as "[default: ]", so an option whose sole default is "" gets
      // no note.
      if (d.empty()) continue;
      defectos += (defectos.empty() ? "" : ", ") + d;
    }
    if (!defectos.empty()) nota("default: " + defectos);
  }
  if (!a.posibles.empty() && !a.ocultar_posibles) {
    std::string v;
    for (const auto& p : a.posibles) v += (v.empty() ? "" : ", ") + p;
    nota("possible values: " + v);
  }
  return t;
}

void seccion(std::string& out, const std::string& titulo,
             const std::vector<std::pair<std::string, std::string>>& filas) {
  if (filas.empty()) return;
  // The blank line goes before a section, not after it, so the first one has none above it.
  if (!out.empty()) out += "\n";
  out += titulo + ":\n";
  std::size_t ancho = 0;
  for (const auto& [nombre, _] : filas) ancho = std::max(ancho, nombre.size());
  for (const auto& [nombre, texto] : filas) {
    std::string linea = "  " + nombre;
    // Texts start two blanks after the longest name. If that is "    --out <OUT>" (15 characters),
    // "-h, --help" (10) gets 15 - 10 + 2 = 7 blanks. A row without text gets no padding, so its
    // line has no trailing blanks.
    if (!texto.empty()) linea += std::string(ancho - nombre.size() + 2, ' ') + texto;
    out += linea + "\n";
  }
}

std::string todos_los_args(const Comando& cmd) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> comandos;
  for (const Comando& s : cmd.subcomandos) comandos.emplace_back(s.nombre, s.acerca);
  seccion(out, cmd.encabezado_comandos, comandos);

  // Sections in order of first appearance, each argument under its own heading.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> secciones;
  auto anadir = [&](const std::string& titulo, const Arg& a) {
    auto it = std::find_if(secciones.begin(), secciones.end(), [&](auto& s) { return s.first == titulo; });
    if (it == secciones.end()) {
      secciones.push_back({titulo, {}});
      // push_back may move the elements and invalidate the iterator, so it is taken afresh.
      it = secciones.end() - 1;
    }
    it->second.emplace_back(columna(a), texto_de_ayuda(a));
  };
  // Two passes put positionals before options whatever their order in cmd.args. A heading used by
  // both kinds stays where the first pass put it and gathers both.
  for (const Arg& a : cmd.args) {
    if (a.es_posicional()) anadir(a.encabezado.empty() ? cmd.encabezado_argumentos : a.encabezado, a);
  }
  for (const Arg& a : cmd.args) {
    if (!a.es_posicional()) anadir(a.encabezado.empty() ? cmd.encabezado_opciones : a.encabezado, a);
  }
  for (const auto& [titulo, filas] : secciones) seccion(out, titulo, filas);
  return out;
}

void reemplazar(std::string& s, std::string_view marca, const std::string& por) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again and the loop ends.
  for (std::size_t p = s.find(marca); p != std::string::npos; p = s.find(marca, p + por.size())) {
    s.replace(p, marca.size(), por);
  }
}

}  // namespace

std::string linea_uso(const Comando& cmd, const std::string& ruta) {
  std::string u = ruta;
  // "[OPTIONS]" stands for optional options only. Required ones are spelled out below, and the
  // generated flags do not count, so a command with nothing else to offer reads "prog <COMMAND>".
  bool opciones = std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
    return !a.es_posicional() && !a.requerido && !es_flag_generada(a);
  });
  if (opciones) u += " [OPTIONS]";
  for (const Arg& a : cmd.args) {
    if (!a.es_posicional() && a.requerido) u += " " + nombre_en_mensajes(a);
  }
  for (const Arg& a : cmd.args) {
    if (a.es_posicional()) u += " " + nombre_en_mensajes(a);
  }
  if (!cmd.subcomandos.empty()) u += cmd.requiere_subcomando ? " <COMMAND>" : " [COMMAND]";
  return u;
}

std::string texto_ayuda(const Comando& cmd, const std::string& ruta) {
  std::string t = cmd.plantilla_ayuda;
  // The args block goes in last so that text inside it is never taken for a placeholder.
  std::string args = todos_los_args(cmd);
  reemplazar(t, "{before-help}", "");
  reemplazar(t, "{after-help}", "");
  reemplazar(t, "{about-with-newline}", cmd.acerca.empty() ? "" : cmd.acerca + "\n");
  reemplazar(t, "{usage-heading}", cmd.encabezado_uso);
  reemplazar(t, "{usage}", linea_uso(cmd, ruta));
  std::size_t p = t.find("{all-args}");
  // 10 is the length of "{all-args}". Only its first occurrence is filled, and a template without
  // it gives help without the block.
  if (p != std::string::npos) t.replace(p, 10, args);
  while (!t.empty() && t.back() == '\n') t.pop_back();
  // With the trailing newlines stripped above, the text ends in exactly one, whatever the template
  // or the block ended with.
  return t + "\n";
}

}  // namespace foreign_cli
