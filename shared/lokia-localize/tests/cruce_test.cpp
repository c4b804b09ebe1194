// Our formatter against the reference JavaScript implementation (@fluent/bundle, isolation
// off) on the same table of snippets: every output must be identical.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/prueba.hpp"
#include "fluent/bundle.hpp"
#include "fluent/sintaxis.hpp"

namespace lokia_localize::fluent {
namespace {

using nlohmann::json;

// Formats one row of the table. Only "ftl", an array of source lines, is required; the locale
// defaults to "en-US", the message to "m" and the arguments to none.
std::string con_formatter_propio(const json& caso) {
  std::string fuente;
  for (const auto& linea : caso["ftl"]) fuente += linea.get<std::string>() + "\n";
  // Drops the newline after the last line, so the source ends exactly where the row does. The row
  // needs at least one line, because pop_back on an empty string is undefined.
  fuente.pop_back();
  Bundle bundle(caso.value("locale", std::string("en-US")));
  bundle.set_aislamiento(false);
  (void)bundle.agregar(analizar(fuente), false);

  std::vector<std::string> textos;  // owns the text arguments the parameters point to
  std::vector<Parametro> args;
  const json argumentos = caso.value("args", json::object());
  // The views in args point into these strings. Without the reservation a growing vector would
  // move them, and views of short strings stored inside the object would dangle.
  textos.reserve(argumentos.size());
  for (const auto& [nombre, valor] : argumentos.items()) {
    if (valor.is_number()) {
      // Numbers stay numeric so that plural selection can work on them; anything else must be a
      // JSON string, or get throws.
      args.push_back({nombre, valor.get<double>()});
    } else {
      textos.push_back(valor.get<std::string>());
      args.push_back({nombre, std::string_view(textos.back())});
    }
  }
  const std::string id = caso.value("id", std::string("m"));
  const Entrada* m = bundle.mensaje(id);
  // A message that is missing or has no value of its own gives its identifier, which the reference
  // side must match.
  if (!m || !m->valor) return id;
  std::vector<std::string> errores;
  // The collected errors are dropped: the comparison covers only the text.
  return bundle.formatear(*m->valor, args, errores);
}

TEST(CruceFluent, SameOutputsAsFluentBundle) {
  const std::string casos = std::string(FIXTURES_DIR) + "/cruce/casos.json";
  // The single quotes keep paths with spaces in one piece for the shell; a path containing a
  // single quote would break the command.
  const std::string orden = "sh '" + std::string(FIXTURES_DIR) + "/cruce/ejecutar.sh' '" + NPM_DIR + "' '" + casos + "'";
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the cross-check against @fluent/bundle did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install @fluent/bundle (offline?): the cross-check did not run";
  // Any other nonzero code is a real failure, shown with the script's own output.
  ASSERT_EQ(codigo, 0) << salida;

  const json esperadas = json::parse(salida);
  std::ifstream archivo(casos);
  const json tabla = json::parse(archivo);
  // Results are paired with rows by position, so the counts must agree before the loop indexes
  // both.
  ASSERT_EQ(esperadas.size(), tabla.size());
  for (std::size_t k = 0; k < tabla.size(); ++k)
    EXPECT_EQ(con_formatter_propio(tabla[k]), esperadas[k].get<std::string>()) << "case " << k << ": " << tabla[k].dump();
}

}  // namespace
}  // namespace lokia_localize::fluent
