/*
 * Builds, as strings, the files of a pelmo site made from WordPress content; nothing is written to
 * disk here. The configuration is TOML, and con_tienda extends it with the product type and the
 * shop table. Entries, products and fixed pages share one shape: TOML front matter between two +++
 * lines, then the HTML body unchanged. The field names written there have to match those the
 * configuration declares for the type.
 */
#include "pelmo_absorber/contenido/archivos.hpp"

#include <algorithm>

#include "pelmo_absorber/salida.hpp"
#include "pelmo_core/tienda.hpp"

namespace pelmo_absorber::contenido::archivos {

namespace {

std::string cadena(std::string_view s) { return "\"" + escapar_toml(s) + "\""; }

std::string lista_toml(const std::vector<std::string>& textos) {
  std::string r = "[";
  for (std::size_t i = 0; i < textos.size(); ++i) r += (i ? ", " : "") + cadena(textos[i]);
  return r + "]";
}

// Trims the slashes at both ends and keeps the inner ones: "/tienda/cafe/" gives "tienda/cafe",
// and a path of slashes alone gives an empty text.
std::string sin_barras(std::string_view ruta) {
  const auto a = ruta.find_first_not_of('/');
  if (a == std::string_view::npos) return {};
  return std::string(ruta.substr(a, ruta.find_last_not_of('/') - a + 1));
}

// The search goes on after the inserted text; otherwise replacing an ampersand by its entity would
// find the new ampersand again without end. `de` must not be empty, since an empty text is found
// at every position.
void reemplazar_todo(std::string& s, std::string_view de, std::string_view a) {
  for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += a.size()) s.replace(i, de.size(), a);
}

std::string escapar_atributo(std::string_view s) {
  std::string r(s);
  // The ampersand goes first: done later, it would escape the ampersands of the other entities a
  // second time.
  reemplazar_todo(r, "&", "&amp;");
  reemplazar_todo(r, "\"", "&quot;");
  reemplazar_todo(r, "<", "&lt;");
  return r;
}

// The title becomes part of a template, so the opening brace is escaped too; a "{{" in a shop's
// title would otherwise be read as a template tag.
std::string escapar_titulo(std::string_view s) {
  std::string r(s);
  reemplazar_todo(r, "&", "&amp;");
  reemplazar_todo(r, "<", "&lt;");
  reemplazar_todo(r, ">", "&gt;");
  reemplazar_todo(r, "{", "&#123;");
  return r;
}

// Quoted, because con_tienda declares the price field with kind text.
std::string precio(std::int64_t cantidad, std::uint32_t decimales) {
  return cadena(pelmo_core::tienda::mostrar(cantidad, decimales));
}

// The heading shows the tag on a tag's list and the site name elsewhere. An item's image appears
// only if the item also has a price; its link is skipped by the keyboard because the title beside
// it leads to the same place.
constexpr std::string_view kListaTienda =
    "{{> pelmo-cabecera}}<div class=\"pt-articulo\"><h1>{{#page.tag}}#{{page.tag}}{{/page.tag}}"
    "{{^page.tag}}{{site.name}}{{/page.tag}}</h1></div><ul class=\"pt-lista\">{{#page.items}}<li>"
    "{{#price_display}}{{#image}}<a href=\"{{url}}\" tabindex=\"-1\"><img src=\"{{image}}\" alt=\"\"></a>{{/image}}"
    "{{/price_display}}<a href=\"{{url}}\">{{title}}</a>{{#price_display}} <span class=\"pt-precio\">{{price_display}}"
    "</span>{{/price_display}}{{#summary}}<p>{{summary}}</p>{{/summary}}</li>{{/page.items}}</ul>{{#page.next}}"
    "<p class=\"pt-articulo\"><a rel=\"next\" href=\"{{page.next}}\">→</a></p>{{/page.next}}{{> pelmo-pie}}";
static_assert(kListaTienda.size() == 593);
// Must stay a verbatim piece of kListaTienda: lista_tienda looks it up there, and if it were not
// found, replace would throw std::out_of_range.
constexpr std::string_view kEncabezado = "{{^page.tag}}{{site.name}}{{/page.tag}}";
static_assert(kEncabezado.size() == 39);

}  // namespace

std::string sitio(const Sitio& s) {
  std::string lista;
  // Without an index address the post type gets neither key. The text is inserted inside the post
  // table, above its fields.
  if (s.indice) lista = "list = " + cadena(*s.indice) + "\nper_page = 10\n";
  // In TOML a key belongs to the nearest header above it, so name, url and description must come
  // before the first header, and a key moved across a header changes its table.
  return "# " + s.host +
         " absorbido como contenido por pelmo absorb-wordpress --as-content (A3): las entradas y las\n"
         "# páginas son de pelmo; lo que la API de WordPress no daba quedó como página fija (tipo static).\n"
         "name = " + cadena(s.nombre) + "\n"
         "url = " + cadena(s.origen) + "\n"
         "description = " + cadena(s.descripcion) + "\n"
         "\n"
         "[[languages]]\n"
         "code = " + cadena(s.idioma) + "\n"
         "\n"
         "[theme]\n"
         "base = \"editorial\"\n"
         "\n"
         "[[types]]\n"
         "name = \"post\"\n"
         "route = \"/{slug}/\"\n" +
         lista +
         "tag_route = \"/category/{tag}/\"\n"
         "template = \"post\"\n"
         "list_template = \"list\"\n"
         "dated = true\n"
         "fields = [\n"
         "  { name = \"title\", kind = \"text\", required = true },\n"
         "  { name = \"date\", kind = \"date\", required = true },\n"
         "  { name = \"author\", kind = \"text\" },\n"
         "  { name = \"description\", kind = \"long_text\" },\n"
         "  { name = \"tags\", kind = \"tags\" },\n"
         "  { name = \"cover\", kind = \"media\" },\n"
         "]\n"
         "\n"
         "[[types]]\n"
         "name = \"page\"\n"
         "route = \"/{slug}/\"\n"
         "template = \"page\"\n"
         "fields = [\n"
         "  { name = \"title\", kind = \"text\", required = true },\n"
         "  { name = \"author\", kind = \"text\" },\n"
         "  { name = \"description\", kind = \"long_text\" },\n"
         "  { name = \"cover\", kind = \"media\" },\n"
         "]\n"
         "\n"
         "[[types]]\n"
         "name = \"static\"\n"
         "route = \"/{slug}\"\n"
         "template = \"static\"\n"
         "fields = [\n"
         "  { name = \"title\", kind = \"text\" },\n"
         "]\n"
         "\n"
         "[feed]\n"
         "type = \"post\"\n"
         "items = 20\n"
         "full_text = true\n";
}

// `base` has to end with a line break and hold no shop table yet, since TOML does not allow the
// same table twice. The new types header adds one more element to the array begun in the base
// text.
std::string con_tienda(std::string_view base, std::string_view tienda, std::string_view plantilla,
                       std::string_view moneda, std::uint32_t decimales) {
  return std::string(base) +
         "\n"
         "# A2: el catálogo de WooCommerce. Cómo se cobra no viaja: falta decirlo con\n"
         "# instructions o payment = [\"paypal\"] (las claves van en los secretos de la función).\n"
         "[[types]]\n"
         "name = \"product\"\n"
         "route = \"/{slug}/\"\n"
         "list = " + cadena(tienda) + "\n"
         "tag_route = \"/product-category/{tag}/\"\n"
         "template = \"page\"\n"
         "list_template = \"" + std::string(plantilla) + "\"\n"
         "fields = [\n"
         "  { name = \"title\", kind = \"text\", required = true },\n"
         "  { name = \"description\", kind = \"long_text\" },\n"
         "  { name = \"tags\", kind = \"tags\" },\n"
         "  { name = \"price\", kind = \"text\", translatable = false },\n"
         "  { name = \"stock\", kind = \"number\", translatable = false },\n"
         "  { name = \"image\", kind = \"media\", translatable = false },\n"
         "  { name = \"variants\", kind = \"variants\", translatable = false },\n"
         "]\n"
         "\n"
         "[shop]\n"
         "currency = " + cadena(moneda) + "\n"
         "decimals = " + std::to_string(decimales) + "\n"
         "type = \"product\"\n";
}

std::string lista_tienda(std::string_view titulo) {
  std::string r(kListaTienda);
  r.replace(r.find(kEncabezado), kEncabezado.size(), "{{^page.tag}}" + escapar_titulo(titulo) + "{{/page.tag}}");
  return r;
}

std::string entrada(const Entrada& e, const std::optional<std::string>& portada, std::string_view cuerpo) {
  std::string r = "+++\nslug = " + cadena(sin_barras(e.ruta)) +
                  "\nstate = \"published\"\nform = \"html\"\ntitle = " + cadena(e.titulo) + "\n";
  // Written without quotes, as a TOML date, so the text must already have that form.
  if (e.fecha) r += "date = " + *e.fecha + "\n";
  if (e.autor) r += "author = " + cadena(*e.autor) + "\n";
  if (e.resumen) r += "description = " + cadena(*e.resumen) + "\n";
  if (!e.etiquetas.empty()) r += "tags = " + lista_toml(e.etiquetas) + "\n";
  if (portada) r += "cover = " + cadena(*portada) + "\n";
  return r + "+++\n" + std::string(cuerpo);
}

std::string cuerpo_de_producto(const woo::Producto& p) {
  std::string r = p.descripcion;
  // Starts at 1 because the first image is left out of the body; producto writes an image as a
  // field of its own. Three images add two paragraphs, while none or one leaves the description
  // alone.
  for (std::size_t i = 1; i < p.imagenes.size(); ++i)
    r += "\n<p><img src=\"" + p.imagenes[i].texto() + "\" alt=\"" + escapar_atributo(p.nombre) + "\"></p>";
  return r;
}

std::string producto(const woo::Producto& p, std::uint32_t decimales, const std::optional<std::string>& imagen,
                     std::string_view cuerpo) {
  std::string r = "+++\nslug = " + cadena(sin_barras(p.ruta)) +
                  "\nstate = \"published\"\nform = \"html\"\ntitle = " + cadena(p.nombre) +
                  "\nprice = " + precio(p.precio, decimales) + "\n";
  if (p.resumen) r += "description = " + cadena(*p.resumen) + "\n";
  std::vector<std::string> etiquetas;
  // Two categories with the same name but different paths give one tag; the first occurrence sets
  // the order.
  for (const auto& [nombre, ruta] : p.categorias)
    if (std::find(etiquetas.begin(), etiquetas.end(), nombre) == etiquetas.end()) etiquetas.push_back(nombre);
  if (!etiquetas.empty()) r += "tags = " + lista_toml(etiquetas) + "\n";
  if (p.agotado) r += "stock = 0\n";
  if (imagen) r += "image = " + cadena(*imagen) + "\n";
  // The variants come last in the front matter: a product key written after a variants header
  // would belong to that variant. For the same reason the two stock lines mean different things,
  // the one above the product's and the one below the variant's.
  for (const auto& [nombre, valor, agotada] : p.variantes) {
    r += "\n[[variants]]\nname = " + cadena(nombre) + "\nprice = " + precio(valor, decimales) + "\n";
    if (agotada) r += "stock = 0\n";
  }
  return r + "+++\n" + std::string(cuerpo);
}

// Unlike entrada and producto, this writes the slug as given, with its slashes; the static type's
// route adds no closing slash either.
std::string fija(std::string_view slug, const std::optional<std::string>& titulo, std::string_view cuerpo) {
  std::string r = "+++\nslug = " + cadena(slug) + "\nstate = \"published\"\nform = \"html\"\n";
  if (titulo) r += "title = " + cadena(*titulo) + "\n";
  return r + "+++\n" + std::string(cuerpo);
}

}  // namespace pelmo_absorber::contenido::archivos
