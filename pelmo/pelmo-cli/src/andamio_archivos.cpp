// The sample site of `pelmo new`: fixed texts, the same in every locale, in writing order.
#include "pelmo_cli/andamio.hpp"

namespace pelmo::andamio {
namespace {

// clang-format off
constexpr Archivo kArchivos[] = {
{"pelmo.toml", R"~(# El sitio. Las claves van en inglés; el contenido, en el idioma que quieras.
name = "Mi sitio"
url = "https://ejemplo.org"
description = "Lo que escribimos"
author = "Alguien"

# El primero es el idioma base. `required = true`: una entrada publicada sin
# ese idioma NO se publica (el build lo dice antes de escribir nada).
[[languages]]
code = "es"
required = true

[[languages]]
code = "en"
required = true

[[types]]
name = "post"
route = "/blog/{slug}/"
list = "/blog/"
per_page = 10
tag_route = "/blog/tag/{tag}/"
template = "post"
list_template = "list"
dated = true
fields = [
  { name = "title", kind = "text", required = true },
  { name = "title_html", kind = "html" },
  { name = "short_title", kind = "text" },
  { name = "lede", kind = "long_text" },
  { name = "description", kind = "long_text" },
  { name = "section", kind = "text" },
  { name = "author", kind = "text" },
  { name = "tags", kind = "tags" },
  { name = "date", kind = "date", required = true, translatable = false },
  { name = "cover", kind = "text", translatable = false },
  { name = "poster", kind = "text", translatable = false },
  { name = "video", kind = "text", translatable = false },
]

[[types]]
name = "page"
route = "/{slug}/"
template = "page"
fields = [
  { name = "title", kind = "text", required = true },
  { name = "description", kind = "long_text" },
]

[feed]
type = "post"
items = 20
full_text = true

[menus]
main = [
  { label = { es = "Bitácora", en = "Blog" }, to = "/blog/" },
  { label = { es = "Acerca", en = "About" }, to = "@about" },
]
)~"},
{"templates/base.html", R"~(<!doctype html>
<html lang="{{site.lang}}">
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="{{@ style.css}}">
{{#site.theme}}<link rel="stylesheet" href="{{site.theme.css}}">{{/site.theme}}
<link rel="alternate" type="application/rss+xml" href="{{site.home}}feed.xml" title="{{site.name}}">
)~"},
{"templates/nav.html", R"~(<header class="barra">
  <a class="marca" href="{{site.home}}">{{site.name}}</a>
  <nav>{{#site.menus.main}}<a href="{{url}}"{{#current}} aria-current="page"{{/current}}>{{label}}</a>{{/site.menus.main}}</nav>
  <nav class="idiomas">{{#site.languages}}{{^current}}<a href="{{url}}" hreflang="{{code}}">{{code}}</a>{{/current}}{{/site.languages}}</nav>
</header>
)~"},
{"templates/footer.html", R"~(<footer class="pie">{{site.name}} · <a href="{{site.home}}feed.xml">RSS</a></footer>
</html>
)~"},
{"templates/post.html", R"~({{> base}}
<title>{{entry.title}} · {{site.name}}</title>
<meta name="description" content="{{entry.summary}}">
{{{entry.head}}}
{{#entry.alternates}}<link rel="alternate" hreflang="{{lang}}" href="{{url}}">
{{/entry.alternates}}
{{> nav}}
<main class="entrada">
  <article>
    {{#entry.draft}}<p class="borrador">{{texts.draft}}</p>{{/entry.draft}}
    <h1>{{#entry.title_html}}{{{entry.title_html}}}{{/entry.title_html}}{{^entry.title_html}}{{entry.title}}{{/entry.title_html}}</h1>
    {{#entry.lede}}<p class="bajada">{{entry.lede}}</p>{{/entry.lede}}
    <div class="meta"><time datetime="{{entry.date_iso}}">{{entry.date_day}}</time>{{#entry.author}} · {{entry.author}}{{/entry.author}}</div>
    {{{entry.body}}}
    {{#entry.tags}}<a class="etiqueta" href="{{url}}">#{{name}}</a>{{/entry.tags}}
  </article>
</main>
{{> footer}})~"},
{"templates/page.html", R"~({{> base}}
<title>{{entry.title}} · {{site.name}}</title>
<meta name="description" content="{{entry.summary}}">
{{{entry.head}}}{{> nav}}
<main class="entrada"><article><h1>{{entry.title}}</h1>
{{{entry.body}}}</article></main>
{{> footer}})~"},
{"templates/list.html", R"~({{> base}}
<title>{{#page.tag}}#{{page.tag}} · {{/page.tag}}{{site.name}}</title>
{{> nav}}
<main class="lista">
  {{#page.tag}}<h1>#{{page.tag}}</h1>{{/page.tag}}
  {{#page.items}}
  <article>
    <h2><a href="{{url}}">{{title}}</a></h2>
    <p class="meta"><time datetime="{{date_iso}}">{{date_day}}</time></p>
    <p>{{summary}}</p>
  </article>
  {{/page.items}}
  {{^page.items}}<p>{{texts.empty}}</p>{{/page.items}}
  <nav class="paginas">{{#page.prev}}<a rel="prev" href="{{page.prev}}">← {{texts.newer}}</a>{{/page.prev}} {{#page.next}}<a rel="next" href="{{page.next}}">{{texts.older}} →</a>{{/page.next}}</nav>
</main>
{{> footer}})~"},
{"templates/home.html", R"~({{> base}}
<title>{{site.name}}</title>
<meta name="description" content="{{site.description}}">
{{> nav}}
<main class="lista">
<p class="bajada">{{site.description}}</p>
{{#recent.post}}<article>
  <h2><a href="{{url}}">{{title}}</a></h2>
  <p class="meta"><time datetime="{{date_iso}}">{{date_day}}</time></p>
  <p>{{summary}}</p>
</article>{{/recent.post}}
</main>
{{> footer}})~"},
{"templates/404.html", R"~({{> base}}
<title>404 · {{site.name}}</title>
{{> nav}}
<main class="entrada"><h1>404</h1><p>{{texts.not_found}}</p><p><a href="{{site.home}}">{{site.name}}</a></p></main>
{{> footer}})~"},
{"assets/style.css", R"~(/* A theme set in the panel gives the text, page and link colours and the typeface. */
:root{--tinta:var(--pt-texto,#1f1d1a);--papel:var(--pt-fondo,#fbfaf6);--suave:#6b665c;--acento:var(--pt-acento,#9c3d1c);--linea:#e6e1d6}
@media (prefers-color-scheme:dark){:root{--tinta:var(--pt-texto,#ece8df);--papel:var(--pt-fondo,#151413);--suave:#a39d91;--acento:var(--pt-acento,#e48a62);--linea:#2c2a27}}
*{box-sizing:border-box}
html{background:var(--papel);color:var(--tinta)}
body{margin:0;padding:0 1rem;font:17px/1.65 var(--pt-cuerpo,Georgia,"Iowan Old Style",serif)}
a{color:var(--acento);text-decoration:none}
a:hover{text-decoration:underline;text-decoration-thickness:2px}
.barra{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:baseline;max-width:44rem;margin:0 auto;padding:1rem 0;border-bottom:1px solid var(--linea);font:.95rem system-ui,sans-serif}
.barra .marca{font-weight:700;margin-right:auto;color:var(--tinta)}
.barra nav{display:flex;gap:1rem}
.barra a[aria-current]{color:var(--tinta)}
.idiomas a{text-transform:uppercase}
main{max-width:44rem;margin:0 auto;padding:2rem 0}
h1{font-size:2.1rem;line-height:1.2;margin:0 0 .5rem}
.bajada{font-size:1.2rem;color:var(--suave)}
.meta,.etiqueta,.paginas{font-family:system-ui,sans-serif;font-size:.9rem;color:var(--suave)}
.etiqueta{margin-right:.75rem}
div.meta{margin:1em 0}
.entrada img,.entrada video{max-width:100%;height:auto}
code{font:.9em ui-monospace,Menlo,Consolas,monospace}
pre{overflow-x:auto;padding:1rem;background:var(--linea);border-radius:4px}
blockquote{margin:1.5rem 0;padding-left:1rem;border-left:3px solid var(--linea);color:var(--suave)}
.lista article{padding:1rem 0;border-bottom:1px solid var(--linea)}
.lista h2{margin:0 0 .2rem;font-size:1.35rem}
.paginas{display:flex;justify-content:space-between;padding-top:1rem}
.borrador{background:#fde68a;color:#3b2f00;padding:.5rem .75rem;border-radius:4px}
.pie{max-width:44rem;margin:0 auto;padding:1.5rem 0 3rem;border-top:1px solid var(--linea);color:var(--suave);font-size:.9rem}
)~"},
{"texts/es.toml", R"~(draft = "Borrador: esto no está publicado"
empty = "Todavía no hay nada acá."
newer = "Más nuevas"
older = "Más viejas"
not_found = "Esta página no existe."
)~"},
{"texts/en.toml", R"~(draft = "Draft: this is not published"
empty = "Nothing here yet."
newer = "Newer"
older = "Older"
not_found = "This page does not exist."
)~"},
{"content/page/about.md", R"~(+++
slug = "acerca"
title = "Acerca"
description = "Quiénes somos."
state = "published"
+++
Quiénes somos y qué hacemos acá.
)~"},
{"content/page/about.en.md", R"~(+++
slug = "about"
title = "About"
description = "Who we are."
+++
Who we are and what we do here.
)~"},
{"content/post/hola.md", R"~(+++
slug = "hola"
title = "Hola"
state = "published"
date = 2026-01-01
description = "La primera entrada."
tags = ["inicio"]
+++
Esta es la primera entrada. Escribí en **markdown**; los enlaces a otra entrada van con su clave: [acerca](@about).
)~"},
{"content/post/hola.en.md", R"~(+++
slug = "hello"
title = "Hello"
description = "The first post."
tags = ["start"]
+++
This is the first post. Write in **markdown**; links to another entry use its key: [about](@about).
)~"},
};
// clang-format on

}  // namespace

// Paths are relative to the site folder, and the span covers a constant array, so it stays valid
// for the whole run. `pelmo.toml` comes first: if a later file fails, crear() then refuses the
// folder as already a site. The sample translations carry no fingerprint; crear() adds it after
// writing. Importing a blog deletes `content/post` after scaffolding, so sample posts must stay
// under that folder, while the `about` page must stay outside it because the main menu points to
// `@about`. A text must not contain the sequence that closes its raw string.
std::span<const Archivo> archivos() { return kArchivos; }

}  // namespace pelmo::andamio
