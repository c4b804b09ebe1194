/*
 * Runs source files through the parser and prints either the text rendered back from the tree or a
 * table of definitions. leer_fuente picks the grammar and loads the text, and both commands start
 * from the Fuente it returns. For sintaxis, fiel then parses and renders that text, and
 * --comprobar compares the outcome with the original. The first failure ends a command with an
 * error naming the file.
 */
#include "sintaxis.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "dorsk_core/parse.hpp"
#include "dorsk_index/definiciones.hpp"

namespace dorsk_dev {

namespace {

using foreign_cli::Arg;
using foreign_cli::Comando;
using Res = base::Resultado<void, std::string>;

// Owns the text; fiel only lends a view of it to the renderer, so it has to outlive that call.
struct Fuente {
  dorsk_core::parse::Dialect dialecto;
  std::string texto;
};

// The grammar is looked up before the file is read, so an unknown extension fails without opening
// it. The dot is dropped first: "lib.rs" gives ".rs" and then "rs". A name without extension is
// looked up as empty text.
base::Resultado<Fuente, std::string> leer_fuente(const std::filesystem::path& ruta) {
  std::string ext = ruta.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  const auto dialecto = dorsk_core::parse::detect_by_extension(ext);
  if (!dialecto) return base::fallo(ruta.string() + ": ninguna gramática para esta extensión");
  auto bytes = base::leer_archivo(ruta);
  if (!bytes) return base::fallo(ruta.string() + ": " + std::string(base::mensaje(bytes.error())));
  return Fuente{*dialecto, std::string(base::como_texto(*bytes))};
}

// The renderer takes the source text beside the tree, as a list that here has one element: the
// same text the tree was parsed from.
base::Resultado<std::string, std::string> fiel(const std::filesystem::path& ruta, const Fuente& f) {
  auto arbol = f.dialecto.parse(f.texto);
  if (!arbol) return base::fallo(ruta.string() + ": " + std::string(dorsk_core::parse::mensaje(arbol.error())));
  const std::string_view fuentes[] = {f.texto};
  return dorsk_core::ast::a_fuente_fiel(*arbol, fuentes);
}

}  // namespace

void definir_sintaxis(Comando& raiz) {
  raiz.sub(Comando("sintaxis")
               .con_acerca("Print a source file as its syntax tree renders it back")
               .arg(Arg::posicional("archivos").con_tipo(foreign_cli::Tipo::Ruta).varios().obligatorio())
               .arg(Arg::bandera("comprobar").con_ayuda(
                   "Check that every file renders back byte for byte and print \"ok N BYTES\"")));
  raiz.sub(Comando("defs")
               .con_acerca("List the definitions of a source file: nombre, publica, hash, hash_alfa, firma")
               .arg(Arg::posicional("archivo").con_tipo(foreign_cli::Tipo::Ruta).obligatorio()));
}

Res sintaxis(const foreign_cli::Coincidencias& m) {
  const std::vector<std::string>& archivos = m.valores("archivos");
  if (!m.bandera("comprobar")) {
    // The parser already demands at least one file, so this refuses two or more, whose renderings
    // would run together unseparated.
    if (archivos.size() != 1) return base::fallo(std::string("sin --comprobar se imprime un solo archivo"));
    auto f = leer_fuente(archivos[0]);
    if (!f) return base::fallo(f.error());
    auto texto = fiel(archivos[0], *f);
    if (!texto) return base::fallo(texto.error());
    base::escribir_todo(STDOUT_FILENO, *texto);
    return {};
  }
  std::size_t bytes = 0;
  for (const std::string& ruta : archivos) {
    auto f = leer_fuente(ruta);
    if (!f) return base::fallo(f.error());
    auto texto = fiel(ruta, *f);
    if (!texto) return base::fallo(texto.error());
    if (*texto != f->texto) {
      // The four-iterator form stops at the end of the shorter text, so a truncated rendering is
      // handled too. The offset counts from zero in the original: "abc" rendered as "abd" or as
      // "ab" reports byte 2.
      const auto dif = std::mismatch(texto->begin(), texto->end(), f->texto.begin(), f->texto.end());
      return base::fallo(ruta + ": la impresión difiere del original en el byte " +
                         std::to_string(dif.second - f->texto.begin()));
    }
    bytes += f->texto.size();
  }
  base::escribir_todo(STDOUT_FILENO, "ok " + std::to_string(archivos.size()) + " " + std::to_string(bytes) + "\n");
  return {};
}

// Rows are gathered and written in one go at the end, in the order the extraction returns them.
Res defs(const foreign_cli::Coincidencias& m) {
  const std::filesystem::path ruta = m.ruta("archivo");
  auto f = leer_fuente(ruta);
  if (!f) return base::fallo(f.error());
  std::string salida;
  for (const dorsk_index::DefIndexada& d : dorsk_index::extraer_definiciones(f->dialecto, ruta.string(), f->texto)) {
    salida += d.nombre + "\t" + (d.publica ? "1" : "0") + "\t" + base::hex(d.hash) + "\t" + base::hex(d.hash_alfa) +
              "\t" + base::hex(d.firma) + "\n";
  }
  base::escribir_todo(STDOUT_FILENO, salida);
  return {};
}

}  // namespace dorsk_dev
