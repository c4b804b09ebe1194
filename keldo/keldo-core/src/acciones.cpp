/*
 * Runs the actions of one matched route in order, until one of them gives an answer or the list
 * ends. A visitor handles each action kind: some only change the walk state, which later actions
 * and routes then see, while others turn the state and the answers of `Mundo` into a `Respuesta`.
 * Files and tree actions share one search that tries candidate paths and reports a file, a
 * listing, a redirect to the slash form or a miss. Each step also yields a detail text, noted in
 * the trace when the trace keeps lines.
 */
#include "keldo_core/acciones.hpp"

#include <algorithm>
#include <array>

#include "cabecera.hpp"
#include "componer.hpp"
#include "keldo_core/normal.hpp"

namespace keldo_core::marcha {

namespace {

using modelo::Raiz;
using Contestar = std::optional<Respuesta>;

// Indexed by the variant's `index()`, so the names must stand in the order of the alternatives of
// `modelo::Accion`. A name too few would leave a null pointer at the end.
constexpr std::array<const char*, std::variant_size_v<modelo::Accion>> kTipos = {
    "cabecera", "reescribir", "comprimir", "usar",      "archivos", "arbol",
    "reenviar", "fastcgi",    "redirigir", "responder", "funcion",  "desafio"};

// A segment that begins with "." (hidden names, and the dot segments themselves).
bool tiene_oculto(std::string_view ruta) { return ruta.starts_with(".") || ruta.find("/.") != std::string_view::npos; }

std::string unir(const std::vector<std::string>& textos, std::string_view separador) {
  std::string s;
  for (size_t i = 0; i < textos.size(); ++i) s.append(i ? separador : "").append(textos[i]);
  return s;
}

// Any value other than `Zstd` prints as "gzip", so a further encoding needs its own case here.
const char* nombre(modelo::Codificacion c) { return c == modelo::Codificacion::Zstd ? "zstd" : "gzip"; }

// A text meant for a header or a redirect target that the request made unfit: 400.
Respuesta rechazo_de_cabecera() { return respuesta::Responder{400, std::nullopt, std::nullopt}; }
constexpr std::string_view kNoApto = " (lleva CR, LF o NUL → 400)";

// One action: what it did for the trace, and its answer if it answers.
struct Hecho {
  std::string detalle;
  // Empty means that the walk goes on with the next action.
  Contestar respuesta;
};

// Visitor with one overload per action kind. It holds the state by reference, so what one action
// changes is what the next one reads.
class Corredor {
 public:
  Corredor(bool pase, Recorrido& estado, const Mundo& mundo, bool atenta)
      : pase_(pase), atenta_(atenta), estado_(estado), mundo_(mundo) {}

  // Only notes the change in the list for its phase. An absent value is kept as an entry without
  // text, which means removal, and an unfit value ends the walk before anything is stored.
  Hecho operator()(const modelo::accion::Header& a) {
    std::optional<std::string> valor;
    if (a.value) valor = estado_.llenar(std::string_view(*a.value));
    if (valor && !apto_para_cabecera(*valor)) return {a.name + std::string(kNoApto), rechazo_de_cabecera()};
    Cabeceras& destino = a.phase == modelo::Fase::Request ? estado_.cabeceras_pedido : estado_.cabeceras_respuesta;
    destino.emplace_back(a.name, std::move(valor));
    return {a.name, std::nullopt};
  }

  // The filled text is cut at its first "?" before normalizing, so only the path part is decoded.
  // A target without "?" keeps the current query, while one ending in a bare "?" empties it.
  Hecho operator()(const modelo::accion::Rewrite& a) {
    const std::string lleno = estado_.llenar_destino(a.to);
    const size_t pregunta = lleno.find('?');
    auto nuevo = normal::normalizar(std::string_view(lleno).substr(0, pregunta));
    if (!nuevo) {
      return {componer("la reescritura da una ruta mala: {}", {normal::mensaje(nuevo.error())}),
              respuesta::Mala{nuevo.error()}};
    }
    // Made before the assignment below, since it shows the old path beside the new one.
    std::string detalle = componer("{} → {}", {estado_.camino, *nuevo});
    estado_.camino = std::move(nuevo).valor();
    if (pregunta != std::string::npos) estado_.consulta = lleno.substr(pregunta + 1);
    return {std::move(detalle), std::nullopt};
  }

  Hecho operator()(const modelo::accion::Encode& a) {
    // Replaces the list of an earlier encode action instead of adding to it.
    estado_.codificaciones = a.with;
    std::vector<std::string> nombres;
    for (modelo::Codificacion c : a.with) nombres.emplace_back(nombre(c));
    return {unir(nombres, " "), std::nullopt};
  }

  Hecho operator()(const modelo::accion::Use& a) {
    return {componer("bloque «{}» sin expandir: se ignora", {a.snippet}), std::nullopt};
  }

  Hecho operator()(const modelo::accion::Files& a) {
    const Raiz raiz{Raiz::Tipo::Dir, a.root};
    // A hit moves its path into the answer; a miss depends on `on_missing`.
    Hallazgo h = buscar(raiz, a.try_, a.index, a.browse, a.hidden, estado_, mundo_);
    // The trace's text is made before the path moves on (a braced list runs left to right).
    if (auto* f = std::get_if<hallazgo::Archivo>(&h))
      return {atenta_ ? "archivo " + f->ruta : std::string(), respuesta::Archivo{a.root, std::move(f->ruta)}};
    if (const auto* l = std::get_if<hallazgo::Listado>(&h))
      return {"listado " + l->ruta, respuesta::Listado{a.root, l->ruta}};
    if (const auto* s = std::get_if<hallazgo::SinBarra>(&h))
      return {"directorio sin barra → " + s->a, respuesta::Redirigir{s->a, 308}};
    return {std::get<hallazgo::NoEsta>(h).texto, si_falta(a.on_missing)};
  }

  // The redirect table comes first and so wins over an entry at the same path. Then come the file
  // or directory index, and last the path with ".html" added: "/guia" can be answered by
  // "/guia.html".
  Hecho operator()(const modelo::accion::Tree& a) {
    const Raiz raiz{Raiz::Tipo::Tree, a.tree};
    if (auto r = mundo_.redireccion(raiz, estado_.camino, estado_.consulta)) {
      std::string detalle = componer("árbol {}: tabla {} → {}", {a.tree, std::to_string(r->codigo), r->a});
      if (!apto_para_cabecera(r->a)) return {detalle + std::string(kNoApto), rechazo_de_cabecera()};
      return {std::move(detalle), respuesta::Redirigir{std::move(r->a), r->codigo}};
    }
    static const std::vector<std::string> kIndice = {"index.html"};
    // No templates means the request path itself, and with browsing off a `Listado` cannot come
    // back.
    const Hallazgo h = buscar(raiz, {}, kIndice, false, false, estado_, mundo_);
    if (const auto* f = std::get_if<hallazgo::Archivo>(&h))
      return {atenta_ ? componer("árbol {}: {}", {a.tree, f->ruta}) : std::string(), respuesta::Arbol{a.tree, f->ruta}};
    if (const auto* s = std::get_if<hallazgo::SinBarra>(&h))
      return {"directorio sin barra → " + s->a, respuesta::Redirigir{s->a, 308}};
    if (!estado_.camino.ends_with('/')) {
      std::string limpia = estado_.camino + ".html";
      if (mundo_.existe(raiz, limpia) == Tipo::Archivo)
        return {componer("árbol {}: {} (ruta limpia)", {a.tree, limpia}), respuesta::Arbol{a.tree, limpia}};
    }
    return {componer("árbol {}: no está {}", {a.tree, estado_.camino}), si_falta(a.on_missing)};
  }

  Hecho operator()(const modelo::accion::Proxy& a) {
    return {atenta_ ? unir(a.to, ", ") : std::string(), respuesta::Reenviar{a.to, a.policy}};
  }

  // Tries, in order, a script followed by extra path, the path as a script, the index script of
  // the directory, and the index script at the root. Finding none gives no answer, so later
  // actions still run.
  Hecho operator()(const modelo::accion::FastCgi& a) {
    const Raiz raiz{Raiz::Tipo::Dir, a.root};
    const std::string& p = estado_.camino;
    auto contestar = [&](std::string guion, std::string resto) -> Hecho {
      std::string detalle = atenta_ ? "guion " + guion : std::string();
      return {std::move(detalle), respuesta::FastCgi{a.to, a.root, std::move(guion), std::move(resto)}};
    };
    // A script is never run from a hidden name or through a dot segment.
    auto es_guion = [&](std::string_view guion) {
      return !tiene_oculto(guion) && mundo_.existe(raiz, guion) == Tipo::Archivo;
    };
    // Remembers the answer for `p`, so the checks below ask the world about it at most once, and
    // not at all when none needs it.
    std::optional<Tipo> tipo_p;
    auto tipo_de_p = [&] {
      if (!tipo_p) tipo_p = mundo_.existe(raiz, p);
      return *tipo_p;
    };

    if (const size_t donde = p.find(".php/"); donde != std::string::npos) {
      // The 4 takes in ".php" but not the slash: "/a.php/b/c" has its match at 2, giving script
      // "/a.php" and rest "/b/c". Only the first ".php/" is tried.
      const std::string guion = p.substr(0, donde + 4);
      if (es_guion(guion)) return contestar(guion, p.substr(donde + 4));
    }
    if (p.size() >= 4 && p.ends_with(".php") && !tiene_oculto(p) && tipo_de_p() == Tipo::Archivo)
      return contestar(p, "");
    const bool con_barra = p.ends_with('/');
    const std::string indice = (con_barra ? p : p + "/") + a.index;
    // Without a closing slash the index counts only if `p` itself is a directory.
    if (es_guion(indice) && (con_barra || tipo_de_p() == Tipo::Directorio)) return contestar(indice, "");
    // Must come before the root script, which would otherwise take requests for existing static
    // files.
    if (tipo_de_p() == Tipo::Archivo) return {"archivo que no es php: sigue", std::nullopt};
    const std::string frente = "/" + a.index;
    if (es_guion(frente)) return contestar(frente, "");
    return {"sin guion ni índice", std::nullopt};
  }

  Hecho operator()(const modelo::accion::Redirect& a) {
    std::string destino = estado_.llenar(a.to);
    std::string detalle = componer("{} → {}", {std::to_string(a.status), destino});
    // The filled target can carry request text, so it is checked after filling, not before.
    if (!apto_para_cabecera(destino)) return {detalle + std::string(kNoApto), rechazo_de_cabecera()};
    return {std::move(detalle), respuesta::Redirigir{std::move(destino), a.status}};
  }

  Hecho operator()(const modelo::accion::Respond& a) {
    // The body is copied as configured; no placeholders are filled in it.
    return {std::to_string(a.status), respuesta::Responder{a.status, a.body, a.type}};
  }

  Hecho operator()(const modelo::accion::Function& a) { return {a.module, respuesta::Funcion{a.module, a.grants}}; }

  Hecho operator()(const modelo::accion::Challenge& a) {
    // A request with a pass goes on to the next action; without one the challenge ends the walk.
    if (pase_) return {"con pase: sigue", std::nullopt};
    return {componer("sin pase: desafío de {} bits", {std::to_string(a.bits)}), respuesta::Desafio{a.bits, a.ttl}};
  }

 private:
  // Any setting other than `NotFound` gives no answer, which lets the walk continue past the miss.
  static Contestar si_falta(modelo::SiFalta s) {
    if (s == modelo::SiFalta::NotFound) return respuesta::NoEncontrado{};
    return std::nullopt;
  }

  bool pase_;
  bool atenta_;  // the trace keeps what is noted: details are worth their texts
  Recorrido& estado_;
  const Mundo& mundo_;
};

}  // namespace

// The first candidate that gives a result wins. Each one passed over is kept in `probados`, with
// its reason when it was malformed or hidden, to make the text of the final miss.
Hallazgo buscar(const Raiz& raiz, const std::vector<modelo::Plantilla>& plantillas,
                const std::vector<std::string>& indices, bool browse, bool hidden, const Recorrido& estado,
                const Mundo& mundo) {
  static const std::vector<modelo::Plantilla> kPorDefecto = {modelo::Plantilla::de("{path}")};
  const bool por_defecto = plantillas.empty();
  std::vector<std::string> probados;

  // `dir` must end in "/", since the name is appended directly. The order of `indices` decides
  // when several exist.
  auto indice_en = [&](const std::string& dir) -> std::optional<std::string> {
    for (const std::string& nombre : indices) {
      std::string candidato = dir + nombre;
      if (mundo.existe(raiz, candidato) == Tipo::Archivo) return candidato;
    }
    return std::nullopt;
  };

  for (const modelo::Plantilla& plantilla : por_defecto ? kPorDefecto : plantillas) {
    std::string p;
    if (estado.da_camino(plantilla)) {
      p = estado.camino;
    } else {
      std::string lleno = estado.llenar_destino(plantilla);
      // Drops the query: "/a?x=1" becomes "/a". Without a "?" `find` gives the largest size, so
      // the minimum leaves the text whole.
      lleno.resize(std::min(lleno.size(), lleno.find('?')));
      auto normal = normal::normalizar(lleno);
      // A malformed candidate is only skipped here, unlike in a rewrite, where it ends the walk.
      if (!normal) {
        probados.push_back(lleno + " (mala)");
        continue;
      }
      p = std::move(normal).valor();
    }
    if (!hidden && tiene_oculto(p)) {
      probados.push_back(p + " (oculto)");
      continue;
    }
    if (p.ends_with('/')) {
      const Tipo t = p == "/" ? Tipo::Directorio : mundo.existe(raiz, p);
      // A closing slash asks for a directory, so a file is not accepted under such a path.
      if (t != Tipo::Directorio) {
        probados.push_back(std::move(p));
        continue;
      }
      if (auto f = indice_en(p)) return hallazgo::Archivo{std::move(*f)};
      // The root is taken for a directory without asking; a listing needs the answer.
      if (browse && (p != "/" || mundo.existe(raiz, p) == Tipo::Directorio)) return hallazgo::Listado{std::move(p)};
      probados.push_back(std::move(p));
      continue;
    }
    switch (mundo.existe(raiz, p)) {
      case Tipo::Archivo:
        return hallazgo::Archivo{std::move(p)};
      case Tipo::Nada:
        break;
      case Tipo::Directorio:
        // Only the request path itself is redirected to its slash form; a directory named by a
        // configured template counts as a miss. The redirect also needs an index or browsing, so
        // that it leads to something that can be shown.
        if (por_defecto) {
          const std::string d = p + "/";
          if (browse || indice_en(d)) {
            // Back to URL form, so a "?" inside a name is not read as the start of the query. With
            // query "v=2", "/mis docs" gives "/mis%20docs/?v=2".
            std::string a = normal::codificar(d);
            if (!estado.consulta.empty()) a.append("?").append(estado.consulta);
            return hallazgo::SinBarra{std::move(a)};
          }
        }
        break;
    }
    probados.push_back(std::move(p));
  }
  return hallazgo::NoEsta{"no está: " + unir(probados, ", ")};
}

// Returns the first answer, or none when every action let the walk continue. Changes already made
// to `estado` stay in both cases.
std::optional<Respuesta> correr_acciones(size_t ruta, const std::vector<modelo::Accion>& acciones, bool pase,
                                         Recorrido& estado, const Mundo& mundo, traza::Traza& traza) {
  Corredor corredor(pase, estado, mundo, traza.atenta());
  for (size_t n = 0; n < acciones.size(); ++n) {
    Hecho hecho = std::visit(corredor, acciones[n]);
    // Noted before the return below, so the action that answers appears in the trace too.
    if (traza.atenta())
      traza.anotar(traza::renglon::Accion{ruta, n, kTipos[acciones[n].index()], std::move(hecho.detalle)});
    if (hecho.respuesta) return std::move(hecho.respuesta);
  }
  return std::nullopt;
}

}  // namespace keldo_core::marcha
