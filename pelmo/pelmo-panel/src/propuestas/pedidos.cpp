/*
 * Shows the open work requests with the proposals that answer them, and adds new ones. The page
 * copies what it needs under the history lock and builds its HTML after releasing it. Requests and
 * proposals are joined only by text: a proposal belongs to a request when its title starts with
 * the request's eight-digit code in brackets. Adding a request signs it with the session's key
 * first, then takes the lock to store and flush it.
 */
#include "base/espacios.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/propuestas.hpp"
#include "propuestas/paginas.hpp"

namespace pelmo_panel::propuestas {

namespace {

// The first `n` characters (scalar values; a stray byte counts as one).
std::string_view primeros_caracteres(std::string_view texto, std::size_t n) {
  // Counts bytes while the loop counts characters, so the cut never splits a valid UTF-8 sequence:
  // two characters of "año" are three bytes.
  std::size_t corte = 0;
  for (std::size_t i = 0; i < n && corte < texto.size(); ++i) corte += base::leer_escalar(texto.substr(corte)).largo;
  return texto.substr(0, corte);
}

}  // namespace

Respuesta pagina_pedidos(Panel& panel, const Pedido& p, const auth::Sesion& s, std::optional<std::string> aviso) {
  using forma::esc;
  if (!panel.config.repo_historia) return html(404, marco(p, "404", "<p>" + esc(p.t("pelmo-not-found")) + "</p>"));
  // Owned strings, because the repository they are copied from is closed before the page is built.
  struct Abierto {
    std::string id, titulo, quien;
  };
  std::vector<Abierto> abiertos;
  std::vector<std::pair<std::string, std::string>> todas;  // proposal id in hex, title
  {
    std::lock_guard h(panel.cerrojo_historia);
    if (auto repo = historia::abrir_repo(*panel.config.repo_historia)) {
      std::optional<dorsk_store::petname_store::Petnames> nombres;
      // If the names cannot be loaded the requests are still listed, with the author left blank.
      if (auto n = repo->petnames.load()) nombres = std::move(*n);
      if (auto issues = repo->issues.all()) {
        for (const auto& [issue, estado] : *issues) {
          if (estado != dorsk_review::issue::EstadoIssue::Abierto) continue;
          std::optional<std::string> quien;
          if (nombres) quien = propuestas::nombre_de_autor(*nombres, issue.contenido.autor);
          abiertos.push_back({dorsk_vista::base::hex32(issue.id()), issue.contenido.texto, quien.value_or("")});
        }
      }
      if (auto ps = repo->propuestas.all())
        for (const auto& [propuesta, estado] : *ps)
          todas.emplace_back(dorsk_vista::base::hex32(propuesta.id()), propuesta.contenido.titulo);
    }
  }
  // `aviso` goes in as it comes, so the caller must escape any text in it, as `alta_pedido` does.
  std::string cuerpo = "<h1>" + esc(p.t("pelmo-requests")) + "</h1>" + aviso.value_or("") + "<p class=nota>" +
                       esc(p.t("pelmo-requests-how")) + "</p>";
  if (s.rol != auth::Rol::Autor)
    cuerpo += "<form method=post action=\"/_/requests\">" + csrf_campo(s.csrf) + "<label for=request-title>" +
              esc(p.t("pelmo-request-what")) +
              "</label><input type=text id=request-title name=title required maxlength=300><p><button>" +
              esc(p.t("pelmo-request-add")) + "</button></p></form>";
  if (abiertos.empty()) cuerpo += "<p>" + esc(p.t("pelmo-requests-none")) + "</p>";
  cuerpo += "<ul>";
  for (const auto& a : abiertos) {
    // Eight digits, the length `codigo_de_pedido` demands when an approval looks for requests to
    // close.
    const std::string codigo = a.id.substr(0, 8);
    std::string enlaces;
    for (const auto& [id, titulo] : todas) {
      // The bracket must open the title: for code a1b2c3d4, "[a1b2c3d4] New menu" is linked and
      // "Menu [a1b2c3d4]" is not.
      if (!titulo.starts_with("[" + codigo + "]")) continue;
      // Must match the anchor that `pagina_propuestas` gives each section: "p" and 12 digits of
      // the proposal's id.
      enlaces += (enlaces.empty() ? " → " : ", ") + std::string("<a href=\"/_/proposals#p") + id.substr(0, 12) + "\">" +
                 esc(titulo) + "</a>";
    }
    cuerpo += "<li><code>" + codigo + "</code> <strong>" + esc(a.titulo) + "</strong> <small>" + esc(a.quien) +
              "</small>" + enlaces + "</li>";
  }
  cuerpo += "</ul>";
  return html(200, marco(p, p.t("pelmo-requests"), cuerpo));
}

Respuesta alta_pedido(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol == auth::Rol::Autor) return prohibido(p);
  // Without a history the page itself answers 404.
  if (!panel.config.repo_historia) return pagina_pedidos(panel, p, s);
  const auto llave = panel.llave_de(s);
  if (!llave) return pagina_pedidos(panel, p, s, "<p class=error>" + forma::esc(p.t("pelmo-agent-no-key")) + "</p>");
  const auto it = p.forma.find("title");
  // Trimmed before the cut, so outer spaces do not use up the 300 characters. The form's own limit
  // binds only the browser, so it is applied again here.
  const std::string titulo(
      primeros_caracteres(base::recortar_espacios(it == p.forma.end() ? std::string_view() : it->second), 300));
  // A missing field and one of only spaces both end here, and nothing is stored.
  if (titulo.empty()) return pagina_pedidos(panel, p, s);
  dorsk_review::issue::ContenidoIssue c;
  c.autor = llave->clave_publica();
  c.texto = titulo;
  // Milliseconds to whole seconds: 5999 becomes 5.
  c.tiempo = auth::ahora_ms() / 1000;
  // Author, text and time are set before this point because the content is moved into the signed
  // request.
  const auto issue = dorsk_review::issue::IssueFirmado::sellar(std::move(c), [&](base::VistaBytes b) { return llave->sign(b); });
  {
    std::lock_guard h(panel.cerrojo_historia);
    auto repo = historia::abrir_repo(*panel.config.repo_historia);
    // A request that was not kept must not look asked.
    if (!repo || !repo->issues.add(issue) || !repo->flush()) return html(500, "");
  }
  return ir("/_/requests");
}

}  // namespace pelmo_panel::propuestas
