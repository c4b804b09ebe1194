// The browser scripts in real headless Chromium: a small site is built in a temporary folder
// from the embedded scripts, block forms written by the blocks writer and fixture pages, and
// tests/fixtures/navegador/probar.mjs drives it against stand-in function replies. Skipped,
// saying why, only when node, npm or Chromium is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/prueba.hpp"
#include "pelmo_proyectar/bloques.hpp"
#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar {
namespace {

using pelmo_core::modelo::Lista;
using pelmo_core::modelo::Tabla;

const std::string_view TEXTOS_TIENDA =
    R"({"cancelled":"Cancelado %order%","done":"Pedido %order% listo","empty":"Vacío","err_other":"Error",)"
    R"("err_product":"Sin %product%","estimate":"Estimado","gone":"Ya no está","name":"Nombre","not_paid":"Impago %order%",)"
    R"("order":"Pedir","paid":"Pagado %order%","pay":"Pagar","paypal":"PayPal","price":"Precio","product":"Producto",)"
    R"("qty":"Cantidad","remove":"Quitar","sending":"Enviando","subtotal":"Subtotal","total":"Total","verifying":"Verificando"})";
const std::string_view TEXTOS_CUENTA =
    R"({"err_corta":"Muy corta","err_other":"Otro error","ok_reset":"Cambiada","sending":"Enviando","verified":"Confirmada"})";
const std::string_view TEXTOS_BOLETIN =
    R"({"err_other":"Otro error","invalid":"Enlace vencido </script>","ok":"Revisa tu correo","sending":"Enviando"})";

std::string reemplazar(std::string texto, std::string_view marca, std::string_view por) {
  for (std::size_t i; (i = texto.find(marca)) != std::string::npos;) texto.replace(i, marca.size(), por);
  return texto;
}

std::string pagina_de_formularios() {
  bloques::Entorno e;
  e.medios = "/media";
  e.markdown = [](std::string_view s) { return std::string(s); };
  e.enlace = [](std::string_view s) { return std::string(s); };
  e.hoja = "/pelmo-bloques.css";
  e.formularios = "/pelmo-forms.js";
  const Lista bloques{
      Tabla{{"kind", "form"},
            {"id", "contacto"},
            {"sent", "¡Gracias!"},
            {"button", "Enviar"},
            {"fields", Lista{Tabla{{"name", "email"}, {"label", "Email"}, {"type", "email"}, {"required", true}},
                             Tabla{{"name", "msg"}, {"label", "Mensaje"}, {"type", "textarea"}}}}},
      Tabla{{"kind", "form"}, {"id", "limite"}, {"action", "/otro"}, {"button", "Otra vez"}}};
  return "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Formularios</title></head><body>" +
         bloques::html(bloques, e) + "</body></html>";
}

TEST(Navegador, CartFormsAccountAndNewsletterScripts) {
  base::prueba::CarpetaTemporal sitio;
  const std::string fijos = std::string(FIXTURES_DIR) + "/navegador/";
  for (std::string_view nombre : {"producto.html", "carrito.html", "cuenta.html", "boletin.html", "elementor.html"}) {
    std::string pagina = base::prueba::leer_todo(fijos + std::string(nombre));
    pagina = reemplazar(pagina, "@@TEXTOS_TIENDA@@", cliente::json_en_script(TEXTOS_TIENDA));
    pagina = reemplazar(pagina, "@@TEXTOS_CUENTA@@", cliente::json_en_script(TEXTOS_CUENTA));
    pagina = reemplazar(pagina, "@@TEXTOS_BOLETIN@@", cliente::json_en_script(TEXTOS_BOLETIN));
    pagina = reemplazar(pagina, "@@CUENTAS_JS@@", cliente::cuentas_js());
    pagina = reemplazar(pagina, "@@BOLETIN_JS@@", cliente::boletin_js());
    base::prueba::escribir(sitio / std::string(nombre), pagina);
  }
  base::prueba::escribir(sitio / "formulario.html", pagina_de_formularios());
  base::prueba::escribir(sitio / "pelmo-forms.js", cliente::forms_js());
  base::prueba::escribir(sitio / "pelmo-tienda.js", cliente::tienda_js());
  base::prueba::escribir(sitio / "pelmo-bloques.css", cliente::bloques_css());

  const std::string orden =
      "sh '" + fijos + "ejecutar.sh' '" + NPM_CLIENTE_DIR + "' '" + sitio.ruta().string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> proceso(popen(orden.c_str(), "r"), pclose);
  ASSERT_TRUE(proceso);
  std::string salida;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), proceso.get())) salida.append(buf.data(), n);
  const int estado = pclose(proceso.release());
  const int codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79)
    GTEST_SKIP() << "Chromium could not start (/usr/bin/chromium): the browser tests did not run\n" << salida;
  ASSERT_EQ(codigo, 0) << salida;
  std::cout << salida;
}

TEST(JsonEnScript, EveryLessThanIsEscaped) {
  EXPECT_EQ(cliente::json_en_script(R"({"a":"</script><!--x","b":1})"), R"({"a":"\u003c/script>\u003c!--x","b":1})");
}

}  // namespace
}  // namespace pelmo_proyectar
