// The chat backend that runs the outside `claude` program once per call, the prompt after "-p":
// `complete` reads its one JSON result, `stream` its JSON lines, handing each text piece to
// `on_delta` as it comes. Images go to the program as files in a private folder made for the
// call (0700, removed afterwards) that the prompt asks it to open with its "Read" tool. A child
// whose call is dropped or runs out of time is killed together with its process group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_claude_cli {

// The files of one call's images; removes its folder and everything in it when dropped.
class Adjuntos {
 public:
  Adjuntos() = default;
  ~Adjuntos();
  Adjuntos(Adjuntos&& otro) noexcept;
  Adjuntos& operator=(Adjuntos&&) = delete;

  std::filesystem::path carpeta;  // empty until the first image is written
  std::vector<std::filesystem::path> archivos;
};

struct Prompt {
  std::string texto;
  bool con_imagenes = false;  // some message carried images (written or not): "Read" is allowed
  Adjuntos adjuntos;
};

struct Comando {
  std::string programa;                 // a bare name is looked up in PATH
  std::vector<std::string> argumentos;  // without the program itself
  std::filesystem::path directorio;     // the system's temporary folder
};

class ClaudeCliClient final : public fabel_llm_core::ChatClient {
 public:
  // The program from CLAUDE_CLI_BIN (unset or not UTF-8: "claude"), identifier "claude-cli".
  ClaudeCliClient();
  // An empty or blank model leaves the client as it is; otherwise "--model" is passed and the
  // identifier becomes "claude-cli:" and the model.
  ClaudeCliClient with_model(std::string_view modelo) const;

  std::string_view model_id() const override { return identificador; }
  bool ve_imagenes() const override { return true; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;
  fabel_llm_core::Pendiente stream(const fabel_llm_core::ChatRequest& pedido,
                                   const fabel_llm_core::OnDelta& on_delta) const override;

  Prompt preparar_prompt(const fabel_llm_core::ChatRequest& pedido) const;
  Comando armar_cmd(const fabel_llm_core::ChatRequest& pedido, const Prompt& prompt,
                    const std::vector<std::string>& formato) const;

  std::string programa;
  std::string identificador = "claude-cli";
  std::optional<std::string> modelo;
};

// The reply of `complete` from the program's standard output (exit success assumed).
fabel_llm_core::ChatResult leer_resultado(std::string_view salida);

}  // namespace fabel_llm_claude_cli
