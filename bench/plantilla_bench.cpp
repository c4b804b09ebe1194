// A 2 KB page template (head, language switcher, menu, entry with tags and alternates, a
// partial, assets, a script value) rendered 100,000 times against a typical entry page value:
// into a fresh string each time, and into one buffer kept across renders.
#include <benchmark/benchmark.h>

#include "pelmo_plantilla/escapar.hpp"
#include "pelmo_plantilla/juego.hpp"

namespace {

using namespace pelmo_plantilla;

// Measures the template engine in four ways: rendering this page into a new string, rendering it
// into a reused buffer, compiling its text, and escaping prose. juego supplies the templates and
// the asset table, raiz the values. The names in the tags here must agree with the keys those two
// functions set, so a change to one side needs the same change on the other.
constexpr std::string_view PAGINA = R"(<!doctype html>
<html lang="{{page.lang}}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{entry.title}} · {{site.name}}</title>
  <meta name="description" content="{{entry.description}}">
  <link rel="stylesheet" href="{{@ /css/site.css}}">
  <link rel="alternate" type="application/atom+xml" href="{{site.feed}}">
  {{#entry.alternates}}<link rel="alternate" hreflang="{{lang}}" href="{{url}}">
  {{/entry.alternates}}
  {{{entry.head}}}
</head>
<body class="pt pt-base-{{site.theme.base}}">
{{> cabecera}}
<main>
  <article class="entry">
    <header>
      <h1>{{entry.title}}</h1>
      {{#entry.date}}<time datetime="{{entry.date_iso}}">{{entry.date_long}}</time>{{/entry.date}}
      {{#entry.author}}<p class="author">by {{entry.author}}</p>{{/entry.author}}
    </header>
    {{#entry.cover}}<img src="{{entry.cover}}" alt="{{entry.title}}" loading="lazy">{{/entry.cover}}
    <div class="body">
      {{{entry.body}}}
    </div>
    {{#entry.tags}}{{#@first}}<ul class="tags">{{/@first}}
      <li><a href="{{url}}">{{name}}</a>{{^@last}},{{/@last}}</li>
    {{#@last}}</ul>{{/@last}}{{/entry.tags}}
    {{^entry.tags}}<p class="untagged">No tags.</p>{{/entry.tags}}
  </article>
</main>
<footer>
  <p>&copy; {{site.name}}. {{site.footer}}</p>
  <p class="share"><a href="https://example.com/share?u={{entry.url}}">Share this: {{entry.title}}</a></p>
  <nav>{{#site.languages}}<a href="{{url}}"{{#current}} aria-current="true"{{/current}}>{{code}}</a> {{/site.languages}}</nav>
</footer>
<script>window.PAGE = {"title": "{{js entry.title}}", "url": "{{js entry.url}}", "lang": "{{js page.lang}}"};</script>
<script src="{{@ js/site.js}}" defer></script>
</body>
</html>
)";

// Pulled into the page by its "{{> cabecera}}" tag, so it must be registered under exactly that
// name. It reads site.home, site.name and site.menus.main from the same value as the page.
constexpr std::string_view CABECERA = R"(<header class="site">
  <a class="logo" href="{{site.home}}"><img src="{{@ img/logo.svg}}" alt="{{site.name}}"></a>
  <nav class="menu">
    <ul>
    {{#site.menus.main}}
      <li{{#current}} class="current"{{/current}}><a href="{{url}}">{{label}}</a></li>
    {{/site.menus.main}}
    </ul>
  </nav>
</header>
)";

Valor T(std::string t) { return Valor::texto(std::move(t)); }

// A menu item or a language of the switcher: its text under `clave`, its URL, whether current.
Valor enlace(std::string_view clave, std::string texto, std::string url, bool actual) {
  // The key of the text varies because the templates differ: the menu prints {{label}} and the
  // language switcher {{code}}. Both use current as a section that adds markup to the active item.
  return Valor::mapa({{clave, T(std::move(texto))}, {"url", T(std::move(url))},
                      {"current", Valor::booleano(actual)}});
}

// Builds the value that both templates read. Text goes through T, while markup that is already
// rendered goes through Valor::html and is printed with triple braces. Titles and names include <,
// >, & and quotes, so that escaping has work to do.
Valor raiz() {
  Lista menu;
  // Only the first element spells out std::pair; it fixes the element type, and the plain braces
  // after it convert to that type.
  for (auto [nombre, url] : {std::pair{"Home", "/"}, {"Blog", "/blog/"}, {"Shop", "/shop/"},
                             {"About us", "/about/"}, {"Contact", "/contact/"}}) {
    // The string_view is needed: url is a const char*, and a bare == would compare addresses
    // instead of text.
    menu.push_back(enlace("label", nombre, url, std::string_view(url) == "/blog/"));
  }
  Lista idiomas;
  for (auto [codigo, url] : {std::pair{"en", "/blog/hello/"}, {"es", "/es/blog/hola/"}, {"qu", "/qu/"}}) {
    // "en" is marked as current to agree with page.lang below.
    idiomas.push_back(enlace("code", codigo, url, std::string_view(codigo) == "en"));
  }
  // Three tags reach each branch of the page's loop: the first opens the <ul>, the last closes it
  // and goes without a comma, and the middle one does neither. As the list is not empty, the "No
  // tags." paragraph stays out.
  Lista etiquetas;
  for (auto etiqueta : {"news", "templates & speed", "c++"}) {
    etiquetas.push_back(Valor::mapa({{"name", T(etiqueta)}, {"url", T(std::string("/tags/") + etiqueta + "/")}}));
  }
  Lista alternas;
  alternas.push_back(Valor::mapa({{"lang", T("es")}, {"url", T("/es/blog/hola/")}}));
  std::string cuerpo;
  for (int i = 0; i < 4; ++i) cuerpo += "<p>A paragraph of rendered Markdown with <em>some</em> markup.</p>\n";
  // The lists are moved in, so menu, idiomas, etiquetas and alternas must not be used after this
  // statement.
  return Valor::mapa({
      {"page", Valor::mapa({{"lang", T("en")}})},
      {"site", Valor::mapa({{"name", T("Pelmo's \"Test\" Site")},
                            {"home", T("/")},
                            {"feed", T("/feed.atom")},
                            {"footer", T("Made with care <3")},
                            {"theme", Valor::mapa({{"base", T("clara")}})},
                            {"languages", Valor(std::move(idiomas))},
                            {"menus", Valor::mapa({{"main", Valor(std::move(menu))}})}})},
      {"entry", Valor::mapa({{"title", T("Hello, world: <templates> & more")},
                             {"description", T("The first entry of the blog, about fast templates.")},
                             {"url", T("/blog/hello/")},
                             {"date", T("2026-12-13")},
                             {"date_iso", T("2026-12-13T10:00:00Z")},
                             {"date_long", T("13 December 2026")},
                             {"author", T("Ana")},
                             {"cover", T("/media/cover.jpg")},
                             {"head", Valor::html("<meta property=\"og:type\" content=\"article\">")},
                             {"body", Valor::html(cuerpo)},
                             {"tags", Valor(std::move(etiquetas))},
                             {"alternates", Valor(std::move(alternas))}})},
  });
}

Juego juego() {
  Juego j;
  (void)j.agregar("pagina", PAGINA);
  (void)j.agregar("cabecera", CABECERA);
  // Maps the names in the {{@ ...}} tags to the addresses to print. The keys have no leading
  // slash; the page writes "/css/site.css" with one, while the script and the logo are written
  // just as their keys are.
  j.recursos["css/site.css"] = "/assets/site.1a2b3c.css";
  j.recursos["js/site.js"] = "/assets/site.4d5e6f.js";
  j.recursos["img/logo.svg"] = "/assets/logo.7a8b9c.svg";
  return j;
}

void BM_Plantilla_Renderizar(benchmark::State& state) {
  Juego j = juego();
  Valor v = raiz();
  // Each pass returns a new result, so allocating and freeing the output is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(j.renderizar("pagina", v));
  // The sizes of both templates are added because rendering the page also renders the header.
  state.counters["template_bytes"] = static_cast<double>(PAGINA.size() + CABECERA.size());
  // One extra render after the loop, not timed, to learn the output size.
  state.counters["output_bytes"] = static_cast<double>(j.renderizar("pagina", v)->size());
}
BENCHMARK(BM_Plantilla_Renderizar)->Iterations(100000);

void BM_Plantilla_RenderizarEnBuffer(benchmark::State& state) {
  Juego j = juego();
  Valor v = raiz();
  std::string salida;
  for (auto _ : state) {
    // clear empties the string but in practice keeps its capacity, so once the first pass has
    // grown it, later ones need no new memory for the output. The gap to BM_Plantilla_Renderizar
    // shows what that saves.
    salida.clear();
    benchmark::DoNotOptimize(j.renderizar_en("pagina", v, salida));
  }
}
BENCHMARK(BM_Plantilla_RenderizarEnBuffer)->Iterations(100000);

void BM_Plantilla_Compilar(benchmark::State& state) {
  // Compiles the page text alone; the header is not registered here, and nothing is rendered.
  for (auto _ : state) benchmark::DoNotOptimize(Plantilla::compilar("pagina", PAGINA));
}
BENCHMARK(BM_Plantilla_Compilar);

}  // namespace

namespace {

// Escaping 1 KB of prose with one character to change every 80 bytes.
void BM_Plantilla_Escapar(benchmark::State& state) {
  // The sentence is 81 bytes and the loop stops at the first length of 1024 or more: 12 copies
  // give 972, so a 13th is added and the text is 1053 bytes long. The character to change is the
  // apostrophe in "it's".
  std::string texto;
  while (texto.size() < 1024) texto += "Plain prose of a description, with few characters to change: it's what most are. ";
  std::string salida;
  for (auto _ : state) {
    // The buffer is reused as in BM_Plantilla_RenderizarEnBuffer, so the figure is mostly escaping
    // and not allocation.
    salida.clear();
    escapar(texto, salida);
    benchmark::DoNotOptimize(salida.data());
  }
  // Counts the bytes read, not the longer escaped text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texto.size()));
}
BENCHMARK(BM_Plantilla_Escapar);

}  // namespace
