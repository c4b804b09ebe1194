// Mail through Resend's HTTP interface: each message is one POST of a JSON body to
// "{base}/emails" with the API key as a bearer token, and only a 2xx answer counts as sent.
// The settings come from a secrets file of KEY=value lines (RESEND_API_KEY, MAIL_FROM and
// optionally RESEND_API). Every send uses its own connection handle, so one `Resend`
// serves any number of threads; each send blocks for at most 20 seconds.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_panel/pedidos.hpp"

namespace pelmo::correo {

// KEY=value lines: CRLF or LF, each line trimmed, blank and "#" lines and lines without "="
// skipped; key and value trimmed, nothing unquoted; the last of a repeated key wins.
std::map<std::string, std::string, std::less<>> leer_secretos(std::string_view texto);

inline constexpr std::string_view base_publica = "https://api.resend.com";

class Resend final : public pelmo_panel::pedidos::Cartero {
 public:
  // Reads the secrets file; "--mail {path}: {why}" when it cannot be used.
  static base::Resultado<Resend, std::string> desde(const std::filesystem::path& ruta);
  Resend(std::string clave, std::string remitente, std::string base);

  base::Resultado<void, std::string> enviar(std::string_view para, std::string_view asunto,
                                            std::string_view texto) const override;
  base::Resultado<void, std::string> enviar_boletin(std::string_view para, std::string_view asunto,
                                                    std::string_view texto, std::string_view baja) const override;

 private:
  base::Resultado<void, std::string> mandar(const std::string& cuerpo) const;

  std::string clave_;
  std::string remitente_;
  std::string base_;
};

}  // namespace pelmo::correo
