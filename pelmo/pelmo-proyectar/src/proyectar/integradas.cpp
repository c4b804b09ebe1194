// The built-in templates, byte for byte as sites rely on them.
#include "pelmo_proyectar/integradas.hpp"

namespace pelmo_proyectar::integradas {

// Leaves `main`, `body` and `html` open, so a page that includes this part must end with PIE. The
// title puts the entry's title before the site name only if there is one; listings show the site
// name alone.
const std::string_view CABECERA = R"PELMO(<!DOCTYPE html><html lang="{{site.lang}}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>{{#entry.title}}{{entry.title}} · {{/entry.title}}{{site.name}}</title>{{{entry.head}}}<link rel="stylesheet" href="{{site.theme.css}}">{{#site.shop}}<script src="{{site.shop.script}}" defer></script>{{/site.shop}}</head><body class="pt pt-base-{{site.theme.base}} pt-cabecera-{{site.theme.header}} pt-logo-{{site.theme.logo_position}}"><a class="pt-saltar" href="#contenido">{{site.theme.skip}}</a><header class="pt-cabecera"><a class="pt-marca" href="{{site.home}}">{{#site.theme.logo}}<img src="{{site.theme.logo}}" alt="{{site.name}}" height="{{site.theme.logo_height}}">{{/site.theme.logo}}{{^site.theme.logo}}{{site.name}}{{/site.theme.logo}}</a><nav class="pt-menu">{{#site.menus.main}}<a href="{{url}}"{{#current}} aria-current="page"{{/current}}>{{label}}</a>{{/site.menus.main}}{{#site.shop}}<a class="pt-carrito" href="{{site.shop.cart}}">{{site.shop.label}} <span data-pelmo-count></span></a>{{/site.shop}}</nav></header><main class="pt-principal" id="contenido">)PELMO";
const std::string_view PIE = R"PELMO(</main><footer class="pt-pie"><p>© {{site.year}} {{site.name}}</p></footer></body></html>)PELMO";
// The product section carries its own heading, so the article adds one only when the entry has
// neither `buy` nor `blocks`. An entry with just a body gets the heading above it, and one with
// none of the three gets an article holding only the title. Blocks without a product get no
// heading from here.
const std::string_view ENTRADA = R"PELMO({{> pelmo-cabecera}}{{#entry.buy}}<section class="pt-producto">{{#entry.image}}<img class="pt-producto-foto" src="{{entry.image}}" alt="{{entry.title}}">{{/entry.image}}<div class="pt-producto-datos"><h1>{{entry.title}}</h1><p class="pt-precio">{{entry.price_display}}</p>{{{entry.buy}}}</div></section>{{/entry.buy}}{{{entry.blocks}}}{{#entry.body}}<article class="pt-articulo">{{^entry.blocks}}{{^entry.buy}}<h1>{{entry.title}}</h1>{{/entry.buy}}{{/entry.blocks}}{{{entry.body}}}</article>{{/entry.body}}{{^entry.body}}{{^entry.blocks}}{{^entry.buy}}<article class="pt-articulo"><h1>{{entry.title}}</h1></article>{{/entry.buy}}{{/entry.blocks}}{{/entry.body}}{{> pelmo-pie}})PELMO";
// Serves both listings and tag pages: `page.tag` is set by tag pages alone and replaces the site
// name in the heading. Items with a `price_display` also show their image and price. The link to
// the next page vanishes when `page.next` is absent.
const std::string_view LISTADO = R"PELMO({{> pelmo-cabecera}}<div class="pt-articulo"><h1>{{#page.tag}}#{{page.tag}}{{/page.tag}}{{^page.tag}}{{site.name}}{{/page.tag}}</h1></div><ul class="pt-lista">{{#page.items}}<li>{{#price_display}}{{#image}}<a href="{{url}}" tabindex="-1"><img src="{{image}}" alt=""></a>{{/image}}{{/price_display}}<a href="{{url}}">{{title}}</a>{{#price_display}} <span class="pt-precio">{{price_display}}</span>{{/price_display}}{{#summary}}<p>{{summary}}</p>{{/summary}}</li>{{/page.items}}</ul>{{#page.next}}<p class="pt-articulo"><a rel="next" href="{{page.next}}">→</a></p>{{/page.next}}{{> pelmo-pie}})PELMO";
// A fragment without a document around it; one of the wrappers below supplies that. The texts use
// triple braces because browsers don't decode entities inside a script element, so escaped JSON
// would not parse.
const std::string_view CARRITO = R"PELMO(<div class="pt-articulo pt-carrito-pagina" data-pelmo-cart data-catalog="{{page.catalog}}" data-checkout="{{page.checkout}}" data-lang="{{site.lang}}"><h1>{{page.title}}</h1><noscript>{{page.noscript}}</noscript></div><script type="application/json" id="pelmo-shop-t">{{{page.texts}}}</script>)PELMO";
// Also a fragment, but it brings its own script inline, inserted unescaped for the same reason as
// the texts.
const std::string_view BOLETIN = R"PELMO(<div class="pt-articulo pt-boletin"><h1>{{page.title}}</h1><p>{{page.lede}}</p><p role="status" data-pelmo-newsletter-status></p><noscript>{{page.noscript}}</noscript><form data-pelmo-newsletter><label>{{page.email}}<input type="email" name="email" required autocomplete="email"></label><input type="hidden" name="lang" value="{{site.lang}}"><button>{{page.button}}</button></form><p class="pt-nota">{{page.note}}</p></div><script type="application/json" id="pelmo-newsletter-t">{{{page.texts}}}</script><script>{{{page.js}}}</script>)PELMO";
// The `{}` marks where envolver puts the fragment, here between the shared header and footer.
const std::string_view ENVOLTURA_TEMA = R"PELMO({{> pelmo-cabecera}}{}{{> pelmo-pie}})PELMO";
// Doesn't use the shared header, so it has to load the shop script itself. The newsletter document
// below needs no such line, since its fragment carries the script.
const std::string_view DOCUMENTO_CARRITO = R"PELMO(<!DOCTYPE html><html lang="{{site.lang}}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>{{page.title}} · {{site.name}}</title><script src="{{site.shop.script}}" defer></script></head><body>{}</body></html>)PELMO";
const std::string_view DOCUMENTO_BOLETIN = R"PELMO(<!DOCTYPE html><html lang="{{site.lang}}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>{{page.title}} · {{site.name}}</title></head><body>{}</body></html>)PELMO";

}  // namespace pelmo_proyectar::integradas

namespace pelmo_proyectar::integradas {

// The wrapper must contain `{}`, as the three above do, because the position found isn't checked.
// Only the first one is filled: "a{}b" with "x" gives "axb", and a `{}` inside the inserted text
// stays as it is.
std::string envolver(std::string_view envoltura, std::string_view cuerpo) {
  const auto p = envoltura.find("{}");
  std::string s(envoltura.substr(0, p));
  s += cuerpo;
  s += envoltura.substr(p + 2);
  return s;
}

}  // namespace pelmo_proyectar::integradas
