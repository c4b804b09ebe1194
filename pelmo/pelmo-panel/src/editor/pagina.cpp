// The editors' page: the frame around the JSON island and the embedded script and stylesheet,
// with a content policy that lets that one script run and the preview talk to the panel.
#include "editor/incorporados.hpp"
#include "entradas/editor.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_proyectar/ayudas.hpp"

namespace pelmo_panel::editor {

namespace {

std::string_view archivo_cliente(std::string_view nombre) {
  for (const auto& a : editor::archivos_cliente())
    if (a.nombre == nombre) return a.texto;
  return {};
}

}  // namespace

std::string idioma(const Pedido& pedido, const pelmo_core::modelo::Sitio& sitio) {
  return editor::idioma_de(sitio, pedido);
}

Respuesta pagina_editor(const Pedido& p, std::string_view titulo, const nlohmann::json& datos) {
  // Inside the island only "</" could end the element early, and "<!--" followed by "<script"
  // could make a later "</script>" not end it; neither survives.
  std::string isla = datos.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  isla = pelmo_proyectar::reemplazar_todo(isla, "</", "<\\/");
  isla = pelmo_proyectar::reemplazar_todo(isla, "<!--", "\\u003c!--");
  const std::string nonce = auth::aleatorio();
  std::string cuerpo = "<style>main{max-width:none}";
  cuerpo += archivo_cliente("editor.css");
  cuerpo += "</style><div id=pe></div><script type=application/json id=pe-datos>";
  cuerpo += isla;
  cuerpo += "</script><script nonce=" + nonce + ">";
  cuerpo += archivo_cliente("editor.js");
  cuerpo += "</script>";
  Respuesta r = html(200, marco(p, titulo, cuerpo));
  // The panel's policy plus this page's script, its requests and the preview's fonts. The
  // preview frame is an inline document under the same policy and sandboxed without scripts.
  for (auto& [nombre, valor] : r.cabeceras)
    if (nombre == "content-security-policy")
      valor = std::string(kPoliticaContenido) + "; script-src 'nonce-" + nonce + "'; connect-src 'self'; font-src 'self'";
  return r;
}

}  // namespace pelmo_panel::editor
