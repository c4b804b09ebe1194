// Probes in real Chromium: pages after the editor's HTML and attribute changes, and the
// editable view of a page full of active content, must run none of it (handlers, script URLs
// clicked, escaped breakouts, mutation tricks, srcdoc, SMIL). A control page with the same
// probes unfiltered proves the harness sees them. Skipped only when node, npm or Chromium is
// missing.
#include <gtest/gtest.h>

#include <iostream>

#include "base/prueba.hpp"
#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"

namespace pelmo_espejo::dom {
namespace {

constexpr std::string_view kActiva = R"X(<!DOCTYPE html><html><head><title>V</title>
<script>fetch('/sonda/script')</script>
<meta http-equiv="refresh" content="0;url=javascript:fetch('/sonda/refresh')"></head>
<body onload="fetch('/sonda/onload')">
<img src="nada.png" onerror="fetch('/sonda/onerror')">
<a href="javascript:fetch('/sonda/href')">a</a>
<a href=" JaVa&#09;script:fetch('/sonda/href2')">b</a>
<svg width="200" height="40"><a xlink:href="javascript:fetch('/sonda/xlink')"><text x="0" y="20">x</text></a>
<a href="#"><animate attributeName="href" values="#;javascript:fetch('/sonda/smil')" dur="0.01s" fill="freeze"/><text x="50" y="20">s</text></a></svg>
<iframe srcdoc="<script>parent.fetch('/sonda/srcdoc')</script>"></iframe>
<iframe src="javascript:parent.fetch('/sonda/iframe')"></iframe>
<form action="javascript:fetch('/sonda/form')"><button>go</button></form>
<details open ontoggle="fetch('/sonda/toggle')"><summary>s</summary></details>
<input autofocus onfocus="fetch('/sonda/focus')">
<noscript><img src="x" onerror="fetch('/sonda/noscript')"></noscript>
</body></html>)X";

constexpr std::string_view kEditable =
    "<!DOCTYPE html><html><head><title>E</title><style>p{color:blue}</style></head>"
    "<body><div id=a>uno</div><p id=b>dos</p><div id=c>tres</div><style>.x{}</style></body></html>";

constexpr std::string_view kCambios = R"X([
 {"path":[0],"html":"<img src=nada.png onerror=\"fetch('/sonda/onerror')\"><a href=\"javascript:fetch('/sonda/href')\">j</a><svg><a xlink:href=\"javascript:fetch('/sonda/xlink')\"><text y=\"20\">x</text></a><animate onbegin=\"fetch('/sonda/begin')\" dur=\"1s\"/></svg>&lt;/style&gt;&lt;img src=x onerror=fetch('/sonda/escaped')&gt;<iframe srcdoc=\"<script>parent.fetch('/sonda/srcdoc')</script>\"></iframe><math><mtext><table><mglyph><style><img src=x onerror=\"fetch('/sonda/mxss')\">"},
 {"path":[1],"html":"<noscript><p title=\"</noscript><img src=x onerror=fetch('/sonda/noscript')>\"></noscript><form><math><mtext></form><form><mglyph><style></math><img src onerror=\"fetch('/sonda/mxss2')\">"},
 {"path":[2],"html":"<svg></p><style><a id=\"</style><img src=1 onerror=fetch('/sonda/svgstyle')>\">"},
 {"path":[1],"attrs":[["title","\"><img src=x onerror=fetch('/sonda/title')>"],["style","color:red;background-image:url(javascript:fetch('/sonda/css'))"]]},
 {"path":[2],"attrs":[["data-x","<script>fetch('/sonda/data')</script>"],["class","</style><img src=x onerror=fetch('/sonda/class')>"]]}
])X";

TEST(Navegador, NoProbeFiresInEditedPagesOrTheEditableView) {
  base::prueba::CarpetaTemporal sitio;
  sitio.escribir("control-activa.html", kActiva);
  sitio.escribir("vista.html", para_editar(kActiva, "/", "", "", "{}"));
  auto cambios = leer_cambios(kCambios);
  ASSERT_TRUE(cambios) << cambios.error();
  auto editada = aplicar(kEditable, *cambios);
  ASSERT_TRUE(editada) << editada.error();
  sitio.escribir("editada.html", *editada);
  sitio.escribir("vista-editada.html", para_editar(*editada, "/", "", "", "{}"));

  // The project's vector list (tests/fixtures/navegador/vectores.html, one per line, "vivo" or
  // "inerte", a tab, the markup): each alone in a page, its editable view must fire nothing,
  // also once the browser serializes and parses the body again. The plain round trip of the
  // page fires a "vivo" one (the control: the vector is live) and no "inerte" one (`isindex`
  // among them, which gumbo used to rebuild into an active input).
  const std::string vectores = base::prueba::leer_todo(std::filesystem::path(FIXTURES_DIR) / "navegador/vectores.html");
  int n = 0;
  for (std::size_t i = 0, fin; i < vectores.size(); i = fin + 1, ++n) {
    fin = vectores.find('\n', i);
    if (fin == std::string::npos) fin = vectores.size();
    const std::string linea = vectores.substr(i, fin - i);
    const std::size_t tab = linea.find('\t');
    ASSERT_NE(tab, std::string::npos) << linea;
    const std::string pagina = "<!DOCTYPE html><html><head><title>v</title></head><body>" + linea.substr(tab + 1) +
                               "<p>fin</p></body></html>";
    const std::string numero = (n < 10 ? "0" : "") + std::to_string(n);
    sitio.escribir("vista-vector-" + numero + ".html", para_editar(pagina, "/", "", "", "{}"));
    const std::string ida_vuelta = dom::serializar(*parsear(pagina));
    const bool inerte = linea.starts_with("inerte\t");
    sitio.escribir((inerte ? "ida-vuelta-" : "control-ida-vuelta-") + numero + ".html", ida_vuelta);
  }
  ASSERT_GT(n, 10);

  const std::string orden = "sh '" + std::string(RAIZ_DIR) + "/scripts/navegador/ejecutar.sh' '" + NPM_CLIENTE_DIR +
                            "' '" + FIXTURES_DIR + "/navegador/sondas.mjs' '" + sitio.ruta().string() + "' 2>&1";
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start: the browser tests did not run\n" << salida;
  ASSERT_EQ(codigo, 0) << salida << "\n" << *editada;
  std::cout << salida;
}

}  // namespace
}  // namespace pelmo_espejo::dom
