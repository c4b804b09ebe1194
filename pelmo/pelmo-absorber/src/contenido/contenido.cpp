// The content mode's one long run, in the order in which it happens: the REST reads, the
// crawl of what the interface does not give, the files, the redirects and the site file.
#include "pelmo_absorber/contenido/contenido.hpp"

#include <algorithm>
#include <map>

#include "base/blake3.hpp"
#include "base/bytes.hpp"
#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "escritura.hpp"
#include "foreign_wordpress/wordpress.hpp"
#include "lectura.hpp"
#include "pelmo_absorber/contenido/api.hpp"
#include "pelmo_absorber/contenido/archivos.hpp"
#include "pelmo_absorber/contenido/cascara.hpp"
#include "pelmo_absorber/contenido/con_media.hpp"
#include "pelmo_absorber/contenido/textos.hpp"
#include "pelmo_absorber/contenido/viejas.hpp"
#include "pelmo_absorber/contenido/woo.hpp"
#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/direcciones.hpp"
#include "pelmo_absorber/html.hpp"
#include "pelmo_absorber/salida.hpp"

namespace pelmo_absorber::contenido {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A category or tag as read from the site: `slug` is the old one, empty when none was given, and
// `nombre` has its entities decoded. The new slug is derived from the name, not from `slug`.
struct Termino {
  std::string coleccion;  // "categories" or "tags"
  std::string slug;
  std::string nombre;
};

// A page with a role in the shop. It is not written as an entry: its old route is sent to the shop
// list, the cart or the fallback, depending on `tipo`.
struct PaginaEspecial {
  woo::PaginaWoo tipo;
  std::string ruta;
  std::string titulo;
};

// For files the copy cannot do without: any failure ends the run, unlike `escrito_o_fallido`
// below.
base::Resultado<void, Mensaje> escrito(const fs::path& dir, const fs::path& relativa, std::string_view bytes) {
  if (auto r = escribir_archivo(dir, relativa, bytes); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  return {};
}

// Only "YYYY-MM-DDTHH:MM:SS" is written, unquoted, as a date: any other text there could add
// keys to the entry's header.
bool fecha_segura(std::string_view f) {
  // A "0" in the pattern accepts any digit and every other character must match itself. Only the
  // form is checked, not whether such a day exists.
  constexpr std::string_view kForma = "0000-00-00T00:00:00";
  if (f.size() != kForma.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (kForma[i] == '0' ? (f[i] < '0' || f[i] > '9') : f[i] != kForma[i]) return false;
  return true;
}

// A missing or non-array member gives an empty list, and values that are not integers are skipped.
std::vector<std::int64_t> enteros(const json& item, std::string_view nombre) {
  std::vector<std::int64_t> r;
  if (const json* l = miembro(item, nombre); l && l->is_array())
    for (const json& v : *l)
      if (const auto n = entero(&v)) r.push_back(*n);
  return r;
}

// The slug of a fixed page: its local address without the leading "/", naming the folder's
// "index.html" where the address is a folder, since the site model takes no empty segment.
std::string slug_de_fija(std::string_view local) {
  const auto a = local.find_first_not_of('/');
  std::string s = a == std::string_view::npos ? std::string() : std::string(local.substr(a));
  // "/" becomes "index.html", "/a/b/" becomes "a/b/index.html" and "/a/b" stays "a/b".
  if (s.empty() || s.back() == '/') s += "index.html";
  return s;
}

// What the local address of a downloaded file is below "/media/", when it is there.
std::optional<std::string> bajo_media(const Absorber& a, const Url& u) {
  constexpr std::string_view kMedia = "/media/";
  auto d = a.destino_de(u);
  if (!d || !d->starts_with(kMedia)) return std::nullopt;
  return d->substr(kMedia.size());
}

// Falls back to the start address when the route cannot be joined to it, so callers have a base in
// every case.
Url base_de(const Url& inicio, std::string_view ruta) {
  auto u = inicio.unir(ruta);
  return u ? std::move(*u) : inicio;
}

// The key of a downloaded address for `destinos`: without "ver" and without fragment.
std::optional<std::string> llave_de_destino(const Url& inicio, std::string_view ruta) {
  auto u = inicio.unir(ruta);
  if (!u) return std::nullopt;
  Url limpia = foreign_wordpress::sin_version(*u);
  limpia.poner_fragmento(std::nullopt);
  return limpia.texto();
}

// Looks at the last segment only: true for "/a/doc.pdf", false for "/v1.2/doc". Without any "/",
// `rfind` gives npos, which wraps to 0 when 1 is added, and the whole text is examined.
bool ultimo_con_punto(std::string_view ruta) {
  return ruta.substr(ruta.rfind('/') + 1).find('.') != std::string_view::npos;
}

}  // namespace

// The steps share `a`, and their order matters: `a.destinos` has to be filled before the crawl,
// and bodies can be rewritten only after it, when `a.bajados` shows what was fetched. The counters
// of written items in `ic` go up only once the item is on disk. An error return between `empezar`
// and `terminar` leaves the copy without the latter.
base::Resultado<InformeContenido, Mensaje> absorber_como_contenido(const Url& inicio, const fs::path& dir,
                                                                   const Opciones& opciones) {
  if (auto r = revisar_destino(dir); !r) return base::fallo(std::move(r).error());
  auto creado = Absorber::nuevo(inicio, opciones);
  if (!creado) return base::fallo(std::move(creado).error());
  Absorber& a = *creado;
  a.depositar_en(carpeta_existente(dir));
  Api api(inicio, a);
  InformeContenido ic;

  // The probe: a site without the interface stops here, with nothing written.
  auto raiz_rest = api.json("wp-json/?_fields=name,description");
  if (!raiz_rest) return base::fallo(Mensaje("pelmo-abs-no-rest-api").con("error", std::move(raiz_rest).error()));
  const std::string nombre_sitio = entidades(presentado(*raiz_rest, "name").value_or(""));
  const std::string descripcion = entidades(presentado(*raiz_rest, "description").value_or(""));

  std::map<std::int64_t, std::string> autores;
  std::vector<std::string> archivos_de_autor;
  // Users are optional: if the site does not list them, entries have no author and the run goes
  // on. Tags are treated the same way below, while a failure with categories, posts or pages ends
  // it.
  auto usuarios = api.coleccion_con("users", "");
  const std::vector<json> lista_usuarios = usuarios ? std::move(*usuarios) : std::vector<json>{};
  for (const json& u : lista_usuarios) {
    const auto id = entero(miembro(u, "id"));
    const auto nombre = texto_de(miembro(u, "name"));
    if (id && nombre) autores[*id] = entidades(*nombre);
  }

  std::vector<Termino> terminos;
  // Keyed by collection as well as id, because an entry lists the ids of its categories and of its
  // tags in separate fields.
  std::map<std::pair<std::string, std::int64_t>, std::string> nombres_de_termino;
  auto categorias = api.coleccion_con("categories", "");
  if (!categorias) return base::fallo(std::move(categorias).error());
  auto etiquetas = api.coleccion_con("tags", "");
  // Pointers spare a copy of the lists, and a null one stands for tags that could not be read.
  for (const auto& [coleccion, items] : {std::pair<std::string, const std::vector<json>*>{"categories", &*categorias},
                                         {"tags", etiquetas ? &*etiquetas : nullptr}}) {
    if (!items) continue;
    for (const json& t : *items) {
      const auto id = entero(miembro(t, "id"));
      const auto nombre = texto_de(miembro(t, "name"));
      if (!id || !nombre) continue;
      const std::string decodificado = entidades(*nombre);
      if (coleccion == "categories") ++ic.categorias;
      terminos.push_back({coleccion, texto_de(miembro(t, "slug")).value_or(""), decodificado});
      nombres_de_termino[{coleccion, *id}] = decodificado;
    }
  }
  for (const json& u : lista_usuarios)
    if (auto ruta = ruta_de_enlace(u)) archivos_de_autor.push_back(std::move(*ruta));

  // Without a catalogue every shop step below is skipped, and pages are not tested for a role in
  // the shop.
  const std::optional<woo::Catalogo> tienda = woo::catalogo(api);
  if (tienda) {
    ic.moneda = tienda->moneda;
    ic.productos_fijos = tienda->omitidos;
  }

  auto posts = api.coleccion_con("posts", "");
  if (!posts) return base::fallo(std::move(posts).error());
  auto pages = api.coleccion_con("pages", "");
  if (!pages) return base::fallo(std::move(pages).error());

  std::vector<Publicada> publicadas;
  std::vector<PaginaEspecial> paginas_woo;
  std::vector<Entrada> entradas;
  // Address of each featured image by media id. A failed lookup stays in the map as nullopt, so an
  // image shared by many entries is asked for once at most.
  std::map<std::int64_t, std::optional<Url>> portadas;
  std::set<std::string> claves_usadas;
  for (const auto& [tipo, items] : {std::pair<std::string, const std::vector<json>*>{"post", &*posts},
                                    {"page", &*pages}}) {
    const bool es_post = tipo == "post";
    for (const json& item : *items) {
      // An item without a status counts as published.
      if (const auto estado = texto_de(miembro(item, "status")); estado && *estado != "publish") {
        ++ic.borradores;
        continue;
      }
      auto ruta = ruta_de_enlace(item);
      if (!ruta) continue;
      // Recorded before the `continue`s below, so shop pages, the home page and the empty index
      // page still get their old addresses redirected although they become no entry.
      if (auto p = Publicada::de(item, es_post)) publicadas.push_back(std::move(*p));
      std::string cuerpo = presentado(item, "content").value_or("");
      const auto slug = texto_de(miembro(item, "slug"));
      if (!es_post && tienda)
        if (const auto especial = woo::pagina_woo(slug.value_or(""), cuerpo)) {
          paginas_woo.push_back({*especial, *ruta, entidades(presentado(item, "title").value_or(""))});
          continue;
        }
      // Not an entry, so this item does not add "/" to `generadas`, and the crawl can fetch the
      // home page as a fixed page.
      if (*ruta == "/") continue;
      // A page with a blank body becomes the index instead of an entry; if there are several, the
      // last one is kept.
      if (!es_post && base::solo_espacios(cuerpo)) {
        ic.indice = *ruta;
        continue;
      }
      Entrada e;
      // Categories and tags end up in one list of names without repeats: a category and a tag both
      // called "News" give one label.
      for (const auto& [coleccion, campo] : {std::pair{"categories", "categories"}, {"tags", "tags"}})
        for (const std::int64_t id : enteros(item, campo))
          if (const auto n = nombres_de_termino.find({coleccion, id}); n != nombres_de_termino.end())
            if (std::find(e.etiquetas.begin(), e.etiquetas.end(), n->second) == e.etiquetas.end())
              e.etiquetas.push_back(n->second);
      // WordPress gives 0 when there is no featured image.
      if (const auto media = entero(miembro(item, "featured_media")); media && *media >= 1) {
        auto [it, nuevo] = portadas.try_emplace(*media);
        if (nuevo)
          if (auto doc = api.json("wp-json/wp/v2/media/" + std::to_string(*media)))
            if (const auto fuente = texto_de(miembro(*doc, "source_url"))) it->second = Url::parsear(*fuente);
        e.portada = it->second;
      }
      const std::int64_t id = entero(miembro(item, "id")).value_or(0);
      // Becomes the file name, so it must be unique within its type. A second post with the key
      // "a" and id 7 gets "a-7", and "a-7-7" if that is taken too. A post and a page may share a
      // key, as they go to different folders.
      e.clave = clave_de(slug ? *slug : *ruta);
      while (claves_usadas.contains(tipo + "/" + e.clave)) e.clave += "-" + std::to_string(id);
      claves_usadas.insert(tipo + "/" + e.clave);
      e.titulo = entidades(presentado(item, "title").value_or(""));
      // The GMT date is given without a zone, hence the "Z". Pages get no date, so an untitled
      // page takes its key as title.
      if (es_post)
        if (const auto f = texto_de(miembro(item, "date_gmt")); f && fecha_segura(*f)) e.fecha = *f + "Z";
      // Untitled posts are common in WordPress, and a title is required: the day it was
      // written, else its key.
      if (base::solo_espacios(e.titulo)) e.titulo = e.fecha ? e.fecha->substr(0, 10) : e.clave;
      if (const auto autor = entero(miembro(item, "author")))
        if (const auto n = autores.find(*autor); n != autores.end()) e.autor = n->second;
      if (std::string r = plano(presentado(item, "excerpt").value_or("")); !r.empty()) e.resumen = std::move(r);
      // The route and body are moved out last, since the key and the tests above still read them.
      e.ruta = std::move(*ruta);
      e.cuerpo = std::move(cuerpo);
      e.tipo = tipo;
      entradas.push_back(std::move(e));
    }
  }

  // Categories and tags carried by an entry become tags of the new site.
  std::set<std::string> usados;
  for (const Entrada& e : entradas) usados.insert(e.etiquetas.begin(), e.etiquetas.end());
  std::set<std::string> de_categoria;
  // Terms that no entry carries are left out here. Tags also land under "/category/", and the set
  // merges terms whose names give the same slug.
  for (const Termino& t : terminos) {
    if (!usados.contains(t.nombre)) continue;
    const std::string nuevo = slug_pelmo(t.nombre);
    if (t.coleccion == "categories" && nuevo != t.slug) ic.categorias_movidas.emplace_back(t.slug, nuevo);
    de_categoria.insert("/category/" + nuevo + "/");
  }

  // Used when no shop page is recognised; otherwise the first one found decides the address.
  std::string tienda_en = "/shop/";
  std::set<std::string> de_categoria_producto;
  std::vector<std::pair<std::string, std::string>> categorias_producto_movidas;
  if (tienda) {
    for (const PaginaEspecial& p : paginas_woo)
      if (p.tipo == woo::PaginaWoo::Tienda) {
        tienda_en = p.ruta;
        break;
      }
    // Categories come from the products themselves. The new address is derived from the name, and
    // the old one, where known, is kept for a redirect.
    for (const woo::Producto& p : tienda->productos)
      for (const auto& [nombre, vieja] : p.categorias) {
        const std::string nueva = "/product-category/" + slug_pelmo(nombre) + "/";
        de_categoria_producto.insert(nueva);
        if (vieja) categorias_producto_movidas.emplace_back(*vieja, nueva);
      }
  }

  // Routes that the new site builds by itself. The crawl leaves them out, and later they are the
  // base of `servidas`.
  std::set<std::string> generadas;
  for (const Entrada& e : entradas) generadas.insert(e.ruta);
  if (ic.indice) generadas.insert(*ic.indice);
  generadas.insert(de_categoria.begin(), de_categoria.end());
  if (tienda) {
    for (const woo::Producto& p : tienda->productos) generadas.insert(p.ruta);
    generadas.insert(tienda_en);
    generadas.insert(de_categoria_producto.begin(), de_categoria_producto.end());
  }

  // The crawl fetches only what the interface does not give, and files under "/media".
  a.solo_recursos = true;
  a.prefijo_archivos = "/media";
  {
    // Generated pages are never downloaded, so their addresses are entered in `destinos` by hand.
    // This has to happen before the crawl, as the later rewriting of links looks there for a local
    // address.
    std::vector<std::string> fijas;
    for (const Entrada& e : entradas) fijas.push_back(e.ruta);
    if (ic.indice) fijas.push_back(*ic.indice);
    fijas.insert(fijas.end(), de_categoria.begin(), de_categoria.end());
    if (tienda) {
      fijas.push_back(tienda_en);
      fijas.insert(fijas.end(), de_categoria_producto.begin(), de_categoria_producto.end());
    }
    for (const std::string& f : fijas)
      if (auto llave = llave_de_destino(inicio, f)) a.destinos[*llave] = f;
    // Links to the old cart page lead to the new site's cart, whatever the old route was.
    for (const PaginaEspecial& p : paginas_woo)
      if (p.tipo == woo::PaginaWoo::Carrito)
        if (auto llave = llave_de_destino(inicio, p.ruta)) a.destinos[*llave] = "/cart/";
  }
  std::set<std::string> rutas_woo;
  for (const PaginaEspecial& p : paginas_woo) rutas_woo.insert(p.ruta);
  a.encolar(inicio, Tipo::Pagina);
  a.sitemaps();
  {
    // The queue is rebuilt without the pages that the new site generates and the shop's special
    // pages. `vistos` is cleared as well, so that an address queued a moment ago can be queued
    // again.
    auto cola = std::exchange(a.cola, {});
    a.vistos.clear();
    for (const auto& [u, tipo] : cola)
      if (!generadas.contains(u.ruta()) && !rutas_woo.contains(u.ruta())) a.encolar(u, tipo);
  }
  // Queues the files a body uses, not the pages it links to. A link such as "/doc.pdf" counts as a
  // file by the dot in its last segment, while "/guia.html" does not.
  const auto encolar_cuerpo = [&](std::string_view cuerpo, const Url& base) {
    for (const auto& [escrito, tipo] : referencias_html(cuerpo)) {
      const auto u = base.unir(base::recortar_espacios(escrito));
      if (!u) continue;
      if (tipo == Tipo::Recurso) a.encolar(*u, Tipo::Recurso);
      else if (ultimo_con_punto(u->ruta()) && !u->ruta().ends_with(".html")) a.encolar(*u, Tipo::Recurso);
    }
  };
  for (const Entrada& e : entradas) {
    encolar_cuerpo(e.cuerpo, base_de(inicio, e.ruta));
    if (e.portada) a.encolar(*e.portada, Tipo::Recurso);
  }
  if (tienda)
    for (const woo::Producto& p : tienda->productos) {
      encolar_cuerpo(p.descripcion, base_de(inicio, p.ruta));
      for (const Url& i : p.imagenes) a.encolar(i, Tipo::Recurso);
    }
  a.correr();
  a.quitar_temporal();

  // Links of entry bodies that the live site redirects to a generated page.
  Viejas viejas;
  for (const Entrada& e : entradas) {
    const Url base = base_de(inicio, e.ruta);
    for (const auto& [escrito, tipo] : referencias_html(e.cuerpo)) {
      if (tipo != Tipo::Pagina) continue;
      auto u = base.unir(base::recortar_espacios(escrito));
      if (!u) continue;
      Url limpia = foreign_wordpress::sin_version(*u);
      limpia.poner_fragmento(std::nullopt);
      const std::string texto = limpia.texto();
      // Only page addresses of this site with no known local target are worth a request. The
      // insertion into `vistos` stands last, so an address is marked only after passing the other
      // tests, and a link repeated in many entries is asked for once.
      if (!a.mismo_sitio(limpia) || ultimo_con_punto(limpia.ruta()) || foreign_wordpress::descartar(limpia) ||
          a.destinos.contains(texto) || a.bajados.contains(texto) || !a.vistos.insert(texto).second)
        continue;
      const auto fin = adonde_redirige(a, limpia);
      if (!fin) continue;
      // The end of the redirect helps only if it is a page with a local address; otherwise the
      // link stays as it is.
      const auto d = a.destinos.find(clave(*fin).texto());
      if (d == a.destinos.end()) continue;
      const std::string local = d->second;
      // Kept twice: as a redirect for visitors who use the old address, and in `destinos` so that
      // later lookups of this address find the new page.
      viejas.reglas[limpia.ruta()] = local;
      a.destinos[texto] = local;
    }
  }

  if (auto r = empezar(dir); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  {
    std::error_code ec;
    fs::create_directories(dir / "media", ec);
    if (ec) return base::fallo(Mensaje::crudo(ec.message()));
  }

  Informe& informe = ic.informe;
  // Whether the item was written. A path the file system refuses costs that item only: it is
  // named among the failures and the copy goes on; a file system that fails ends the copy.
  const auto escrito_o_fallido = [&](std::string_view que, const fs::path& relativa,
                                     std::string_view bytes) -> base::Resultado<bool, Mensaje> {
    auto r = escribir_copia(dir / relativa, bytes);
    if (r) return true;
    if (!r.error().por_la_ruta) return base::fallo(Mensaje::crudo(std::move(r).error().texto));
    a.informe.fallidos.emplace_back(std::string(que), Mensaje::crudo(std::move(r).error().texto));
    return false;
  };
  // Routes of the checkout and account pages, for `podar` to work with in each fixed page and in
  // the shell. Cart and shop pages are left out, as their routes have a counterpart in the new
  // site.
  std::set<std::string> rutas_a_limpiar;
  for (const PaginaEspecial& p : paginas_woo)
    if (p.tipo == woo::PaginaWoo::Pago || p.tipo == woo::PaginaWoo::Cuenta) rutas_a_limpiar.insert(p.ruta);
  std::set<std::string> locales;
  std::set<std::string> claves_fijas;
  std::set<std::string> faltantes_fijas;
  std::optional<std::string> portada_html;
  std::optional<std::string> idioma_portada, primer_idioma;
  for (auto& [llave, b] : a.bajados) {
    const std::string local = a.ruta_de(b);
    // Several downloaded addresses can share one local address; the first in the order of the map
    // is kept.
    if (!locales.insert(local).second) continue;
    auto bytes = b.cuerpo.leer();
    b.cuerpo = Cuerpo();  // only its address and type are read from here on
    if (!bytes) {
      a.informe.fallidos.emplace_back(llave, Mensaje::crudo(bytes.error()));
      continue;
    }
    if (es_html(b.tipo)) {
      const std::string texto = base::utf8_reparado(*bytes);
      auto [titulo, idioma] = titulo_e_idioma(texto);
      // The home page's language is preferred and the first one seen is the fallback, so both are
      // kept until the whole loop is done.
      if (idioma && !primer_idioma) primer_idioma = idioma;
      if (idioma && local == "/") idioma_portada = idioma;
      std::string pagina = cascara::limpiar_menu(reescribir_html::en_texto(texto, b.url, a, faltantes_fijas),
                                                 rutas_a_limpiar, inicio);
      // Taken before the forms script is added, so the shell cut from this page does not carry it
      // to every other page.
      if (local == "/") portada_html = pagina;
      if (foreign_wordpress::tiene_formulario(texto)) {
        ++informe.formularios;
        pagina = con_script_de_formularios(pagina, "/media/pelmo-forms.js");
      }
      // "/" gets the key "inicio" and the others start with "fija-", so an ordinary page cannot
      // take the home page's key.
      std::string clave = local.find_first_not_of('/') == std::string::npos
                              ? "inicio"
                              : "fija-" + clave_de(local.substr(local.find_first_not_of('/')));
      // "/a/b/" and "/a-b/" share a key: the later one is told apart by its address.
      if (claves_fijas.contains(clave)) {
        // Four bytes of the hash give eight hex digits. They depend only on the address, so the
        // same page gets the same suffix in each run.
        const auto h = base::blake3::hash(base::vista(local));
        clave += "-" + base::hex(base::VistaBytes(h.data(), 4));
      }
      claves_fijas.insert(clave);
      auto guardado = escrito_o_fallido(llave, "content/static/" + clave + ".md",
                                        archivos::fija(slug_de_fija(local), titulo, pagina));
      if (!guardado) return base::fallo(std::move(guardado).error());
      if (!*guardado) continue;
      ++ic.fijas;
      ++informe.paginas;
    } else {
      // No path comes back for an address that would lead outside `dir`; such a file is reported
      // and skipped.
      const auto archivo = archivo_de(dir, local);
      if (!archivo) {
        ic.informe.fallidos.emplace_back(llave, Mensaje("pelmo-abs-path-escapes"));
        continue;
      }
      // Stylesheets hold references of their own, so they are repaired as UTF-8 and rewritten; any
      // other file keeps its exact bytes.
      const std::string contenido = es_css(b.tipo, b.url) ? reescribir_css(base::utf8_reparado(*bytes), b.url, a) : std::move(*bytes);
      auto guardado = escrito_o_fallido(llave, archivo->lexically_relative(dir), contenido);
      if (!guardado) return base::fallo(std::move(guardado).error());
      if (!*guardado) continue;
      ++ic.medios;
      ++informe.archivos;
    }
  }
  // One script serves all pages with forms, so it is written once and only if there is such a
  // page.
  if (informe.formularios > 0)
    if (auto r = escrito(dir, "media/pelmo-forms.js", script_de_formularios()); !r) return base::fallo(std::move(r).error());

  // Old addresses.
  Servidas servidas = generadas;
  servidas.insert(de_categoria.begin(), de_categoria.end());
  servidas.insert(locales.begin(), locales.end());
  servidas.insert({"/", "/feed.xml"});
  if (tienda) servidas.insert("/cart/");
  const std::string respaldo = ic.indice.value_or("/");
  // Account pages are not entered here, so in the loop below they get the fallback unless their
  // route is served.
  std::map<std::string, std::string> destino_especial;
  if (tienda)
    for (const PaginaEspecial& p : paginas_woo) {
      if (p.tipo == woo::PaginaWoo::Carrito || p.tipo == woo::PaginaWoo::Pago) destino_especial.try_emplace(p.ruta, "/cart/");
      else if (p.tipo != woo::PaginaWoo::Cuenta) destino_especial.try_emplace(p.ruta, tienda_en);
    }
  for (const Publicada& p : publicadas) {
    // The target is chosen in this order: the shop counterpart, the item's own route if it is
    // still served, and else the index or the home page.
    std::string destino = respaldo;
    if (const auto d = destino_especial.find(p.ruta); d != destino_especial.end()) destino = d->second;
    else if (p.ruta == "/" || servidas.contains(p.ruta)) destino = p.ruta;
    viejas.alias(p, destino, servidas);
  }
  viejas.regla("/feed/", "/feed.xml", servidas);
  // A used tag with slug "rojo" goes from "/tag/rojo/" to "/category/" and the slug of its name,
  // as tags and categories share one space now. An unused term has no page, so it is noted as
  // having no counterpart and gets the fallback.
  for (const Termino& t : terminos) {
    const std::string vieja = (t.coleccion == "categories" ? "/category/" : "/tag/") + t.slug + "/";
    if (usados.contains(t.nombre)) viejas.regla(vieja, "/category/" + slug_pelmo(t.nombre) + "/", servidas);
    else viejas.sin_destino(vieja, respaldo, servidas);
  }
  for (const std::string& r : archivos_de_autor) viejas.sin_destino(r, respaldo, servidas);
  if (tienda) {
    // A published product may also be known by its query address, such as
    // "/?post_type=product&p=12" for id 12, so both forms lead to the new route.
    for (const woo::Producto& p : tienda->productos)
      if (p.publicada) {
        viejas.alias(*p.publicada, p.ruta, servidas);
        viejas.regla("/?post_type=product&p=" + std::to_string(p.publicada->id), p.ruta, servidas);
      }
    for (const auto& [vieja, nueva] : categorias_producto_movidas) viejas.regla(vieja, nueva, servidas);
    for (const PaginaEspecial& p : paginas_woo) {
      if (p.tipo == woo::PaginaWoo::Carrito || p.tipo == woo::PaginaWoo::Pago) viejas.regla(p.ruta, "/cart/", servidas);
      else if (p.tipo == woo::PaginaWoo::Cuenta) viejas.sin_destino(p.ruta, respaldo, servidas);
      else viejas.regla(p.ruta, tienda_en, servidas);
    }
  }
  if (auto r = viejas.escribir(dir / "_redirects"); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  informe.viejas.assign(viejas.reglas.begin(), viejas.reglas.end());
  informe.sin_destino.assign(viejas.sin_par.begin(), viejas.sin_par.end());

  // Has to follow the crawl, because `con_media` replaces only references that have a local
  // address by now. What is missing here is counted apart from what the fixed pages lack.
  for (const Entrada& e : entradas) {
    const std::string cuerpo = con_media(e.cuerpo, base_de(inicio, e.ruta), a, ic.faltantes_entradas);
    // A cover that was not downloaded, or not below "/media/", is dropped and the entry is written
    // without one.
    const std::optional<std::string> portada = e.portada ? bajo_media(a, *e.portada) : std::nullopt;
    auto guardado =
        escrito_o_fallido(e.ruta, "content/" + e.tipo + "/" + e.clave + ".md", archivos::entrada(e, portada, cuerpo));
    if (!guardado) return base::fallo(std::move(guardado).error());
    if (!*guardado) continue;
    // The conditional picks the counter itself, so the increment reaches `entradas` or `paginas`.
    ++(e.tipo == "post" ? ic.entradas : ic.paginas);
  }

  if (tienda) {
    std::set<std::string> claves_producto;
    for (const woo::Producto& p : tienda->productos) {
      const std::string cuerpo = con_media(archivos::cuerpo_de_producto(p), base_de(inicio, p.ruta), a, ic.faltantes_entradas);
      // Unique among products by the same scheme as entries. A product without publication data
      // adds "-0" until the key is free.
      std::string clave = clave_de(p.slug);
      while (claves_producto.contains(clave)) clave += "-" + std::to_string(p.publicada ? p.publicada->id : 0);
      claves_producto.insert(clave);
      // Only the first image becomes the main one, and only if it was downloaded.
      const std::optional<std::string> imagen = p.imagenes.empty() ? std::nullopt : bajo_media(a, p.imagenes.front());
      auto guardado = escrito_o_fallido(p.ruta, "content/product/" + clave + ".md",
                                        archivos::producto(p, tienda->decimales, imagen, cuerpo));
      if (!guardado) return base::fallo(std::move(guardado).error());
      if (!*guardado) continue;
      ++ic.productos;
      ic.variantes += p.variantes.size();
    }
  }

  // The home page's language wins, then the first found on any fixed page, then "en".
  ic.idioma = idioma_portada ? *idioma_portada : primer_idioma.value_or("en");
  const std::string host = inicio.host().value_or("");
  ic.nombre = nombre_sitio.empty() ? host : nombre_sitio;

  std::string sitio = archivos::sitio({host, ic.nombre, inicio.origen(), descripcion, ic.idioma, ic.indice});
  if (tienda) {
    // A shop page with a title gets a list template of its own that carries it; without one the
    // plain "list" template is used.
    std::string plantilla = "list";
    for (const PaginaEspecial& p : paginas_woo)
      if (p.tipo == woo::PaginaWoo::Tienda && !base::solo_espacios(p.titulo)) {
        if (auto r = escrito(dir, "templates/lista-tienda.html", archivos::lista_tienda(p.titulo)); !r)
          return base::fallo(std::move(r).error());
        plantilla = "lista-tienda";
        break;
      }
    sitio = archivos::con_tienda(sitio, tienda_en, plantilla, tienda->moneda, tienda->decimales);
  }
  if (auto r = escrito(dir, "pelmo.toml", sitio); !r) return base::fallo(std::move(r).error());
  if (auto r = escrito(dir, "templates/static.html", archivos::kEstatica); !r) return base::fallo(std::move(r).error());
  // The shell is optional: if there was no home page, or `cascara::de` could not cut it, the two
  // templates are not written and the copy still succeeds.
  if (portada_html)
    if (const auto c = cascara::de(*portada_html, rutas_a_limpiar, inicio)) {
      if (auto r = escrito(dir, "templates/pelmo-cabecera.html", c->cabecera); !r) return base::fallo(std::move(r).error());
      if (auto r = escrito(dir, "templates/pelmo-pie.html", c->pie); !r) return base::fallo(std::move(r).error());
      ic.cascara = true;
    }

  // Merged this late because the crawl and `escrito_o_fallido` both add to `a.informe` up to the
  // last product; doing it earlier would lose failures from the report.
  for (auto& f : a.informe.fallidos) informe.fallidos.push_back(std::move(f));
  informe.faltantes = std::move(faltantes_fijas);
  informe.raiz = dir;
  if (auto r = terminar(dir); !r) return base::fallo(Mensaje::crudo(std::move(r).error()));
  return ic;
}

}  // namespace pelmo_absorber::contenido
