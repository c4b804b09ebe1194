/*
 * Turns the --translator text, a kind with an optional model, into a ready client and a
 * "kind/model" label, or an error message.
 */
#include "pelmo_cli/traductor.hpp"

#include "fabel_llm/fabel_llm.hpp"
#include "pelmo_cli/mensajes.hpp"

namespace pelmo::traductor {

base::Resultado<Traductor, std::string> preparar(std::string_view texto) {
  // Splits at the first colon, so "a:b:c" gives kind "a" and model "b:c"; without a colon the
  // whole text is the kind and config.model keeps its default.
  const auto dos_puntos = texto.find(':');
  const std::string_view tipo = texto.substr(0, dos_puntos);
  auto kind = fabel_llm::BackendKind::parse(tipo);
  if (!kind) return base::fallo(ta("pelmo-cli-unknown-translator", {{"kind", tipo}}));
  if (kind->valor == fabel_llm::BackendKind::Mock) return base::fallo(ta("pelmo-cli-mock-translator"));
  fabel_llm::LlmConfig config{.kind = *kind};
  if (dos_puntos != std::string_view::npos) config.model = std::string(texto.substr(dos_puntos + 1));
  auto cliente = fabel_llm::build_client(config);
  if (!cliente) return base::fallo("--translator: " + fabel_llm::mensaje(cliente.error()));
  std::string etiqueta = std::string(kind->nombre()) + "/" + std::string((*cliente)->model_id());
  return Traductor{std::move(etiqueta), std::move(cliente).valor()};
}

}  // namespace pelmo::traductor
