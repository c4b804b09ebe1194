// The translate action of the entry editor: the base version's texts go to the model with no
// panel lock held; its reply becomes the language's version, marked as the machine's, written
// only while the file is still as it was when the call began.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "entradas/editor.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/entradas.hpp"

namespace pelmo_panel::entradas {

namespace modelo = pelmo_core::modelo;
namespace carpeta = pelmo_core::carpeta;
namespace tr = ::pelmo_panel::traducir;

namespace {

// Runs the call to its end on this thread, which holds no panel lock meanwhile; none when the
// client went first. Then the loop stops with the call unfinished, and its end destroys the
// call: a model's child process is killed, a connection to it closed.
std::optional<fabel_llm_core::ChatResult> llamar(const fabel_llm_core::ChatClient& cliente,
                                                 const fabel_llm_core::ChatRequest& pedido,
                                                 const std::function<bool()>& se_fue) {
  boost::asio::io_context io;
  std::optional<fabel_llm_core::ChatResult> r;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        r = co_await cliente.complete(pedido);
        io.stop();
      },
      boost::asio::detached);
  if (se_fue)
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          boost::asio::steady_timer reloj(io);
          while (!se_fue()) {
            reloj.expires_after(std::chrono::milliseconds(250));
            co_await reloj.async_wait(boost::asio::use_awaitable);
          }
          io.stop();
        },
        boost::asio::detached);
  io.run();
  return r;
}

// The base version's texts a model may translate: non-blank translatable text fields and body.
tr::Textos textos_de(const modelo::Tipo& tipo, const modelo::Version& base) {
  const auto en_blanco = [](std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; };
  tr::Textos t;
  for (const auto& campo : tipo.fields) {
    if (!campo.translatable || (campo.kind != modelo::Clase::Texto && campo.kind != modelo::Clase::TextoLargo)) continue;
    if (auto it = base.campos.find(campo.name); it != base.campos.end())
      if (const auto* s = it->second.como<std::string>(); s && !en_blanco(*s)) t[campo.name] = *s;
  }
  if (!en_blanco(base.cuerpo)) t["body"] = base.cuerpo;
  return t;
}

}  // namespace

Respuesta traducir(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view tipo_n,
                   std::string_view clave) {
  if (!panel.config.traductor) return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const auto& sitio = leido->proyecto.sitio;
  const modelo::Tipo* tipo = sitio.tipo(tipo_n);
  const modelo::Entrada* entrada = tipo ? editor::entrada(leido->proyecto, tipo_n, clave) : nullptr;
  if (!entrada) return html(404, "");
  const std::string idioma = p.consulta.contains("lang") ? p.consulta.find("lang")->second : std::string();
  bool declarado = false;
  for (const auto& i : sitio.languages) declarado = declarado || i.code == idioma;
  const modelo::Version* base = sitio.languages.empty() ? nullptr : entrada->version(sitio.base());
  if (!declarado || !base || idioma == sitio.base()) return html(400, "");
  if (s.rol == auth::Rol::Autor && !editor::puede_autor(entrada->estado)) return prohibido(p);

  const modelo::Version* previa = entrada->version(idioma);
  if (previa && !previa->asistido) return editar_con_aviso(panel, p, s, tipo_n, clave, p.t("pelmo-translate-human"));
  const tr::Textos textos = textos_de(*tipo, *base);
  if (textos.empty()) return editar_con_aviso(panel, p, s, tipo_n, clave, p.t("pelmo-translate-empty"));

  // The file as the call begins: a write made while the model works must not be lost.
  const std::filesystem::path archivo =
      previa ? previa->ruta : archivo_de_idioma(panel.config.fuente, tipo_n, clave, idioma);
  const auto esperada = carpeta::huella_archivo(archivo);
  const auto& traductor = *panel.config.traductor;
  const auto llamada = llamar(*traductor.cliente, tr::pedido(sitio.base(), idioma, textos), p.cliente_se_fue);
  // Nobody reads this answer (499, as nginx logs a client that closed first), and nothing is written.
  if (!llamada) return html(499, "");
  const auto& r = *llamada;
  if (!r)
    return editar_con_aviso(panel, p, s, tipo_n, clave,
                            p.ta("pelmo-translate-failed", {{"error", fabel_llm_core::mensaje(r.error())}}));
  auto hecho = tr::respuesta(r->text, textos);
  if (!hecho)
    return editar_con_aviso(panel, p, s, tipo_n, clave,
                            p.ta("pelmo-translate-failed", {{"error", hecho.error().rotulo(p)}}));

  modelo::Version v;
  v.idioma = idioma;
  if (auto it = hecho->find("body"); it != hecho->end()) {
    v.cuerpo = it->second;
    hecho->erase(it);
  }
  const auto titulo = hecho->find("title");
  v.slug = tr::slug_de(titulo == hecho->end() ? std::string_view() : std::string_view(titulo->second), clave);
  for (auto& [k, valor] : tr::campos_toml(*hecho)) v.campos.emplace(std::move(k), std::move(valor));
  v.forma = base->forma;
  v.traducido_de = pelmo_core::validar::huella(*entrada, sitio);
  v.asistido = traductor.etiqueta;
  v.ruta = archivo;
  const auto texto = carpeta::texto_de(v, std::nullopt);
  if (!texto) return html(500, forma::esc(texto.error().en(p.idioma)));

  const auto escrito = [&] {
    std::lock_guard cerrojo(panel.escritura);
    return carpeta::guardar(v.ruta, *texto, esperada);
  }();
  if (!escrito) return html(500, forma::esc(carpeta::mensaje_de_io(escrito.error()).en(p.idioma)));
  if (!std::holds_alternative<carpeta::Escrito>(*escrito))
    return editar_con_aviso(panel, p, s, tipo_n, clave, p.t("pelmo-conflict"));
  return ir(editor::destino(tipo_n, clave, idioma) + "&saved=1");
}

}  // namespace pelmo_panel::entradas
