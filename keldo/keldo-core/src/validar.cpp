/*
 * Checks a whole configuration and, when nothing is wrong, returns a copy whose routes have each
 * snippet use replaced by the snippet's own routes. The checks do not stop at the first problem:
 * each adds a located message to one shared list, and validar hands back either that list or the
 * finished copy. Revision carries the list and the site names met so far through its methods, and
 * expandir does the replacing both for the copy and for the checks on served routes.
 */
#include "keldo_core/validar.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace keldo_core::validar {

using namespace modelo;

std::string mensaje(const ErrorConfig& e) { return e.ubicacion + ": " + e.mensaje; }

void revisar_plantilla(const Plantilla& plantilla, const std::string& ubicacion, std::vector<ErrorConfig>& problemas) {
  for (const std::string& nombre : plantilla.desconocidos())
    problemas.push_back({ubicacion, "marcador desconocido «{" + nombre + "}» en «" + plantilla.texto() + "»"});
}

// Works depth first: a route without Use is copied, and one with Use gives way to the expanded
// routes of its snippet in the same place, so route order holds. cadena is the stack of snippets
// now open and must be empty on the outermost call. A faulty use is reported and its route left
// out, while the others go on.
std::vector<Ruta> expandir(const std::vector<Ruta>& rutas, const Config& config, std::vector<std::string>& cadena,
                           const std::string& ubicacion, std::vector<ErrorConfig>& problemas) {
  std::vector<Ruta> salida;
  for (size_t j = 0; j < rutas.size(); ++j) {
    const Ruta& ruta = rutas[j];
    const auto uso = std::find_if(ruta.actions.begin(), ruta.actions.end(),
                                  [](const Accion& a) { return std::holds_alternative<accion::Use>(a); });
    if (uso == ruta.actions.end()) {
      salida.push_back(ruta);
      continue;
    }
    const std::string aqui = ubicacion + ", ruta #" + std::to_string(j);
    // The snippet's routes take the whole place of this one, so a condition, a prefix to strip or
    // a second action written here would have nothing left to apply to.
    if (ruta.actions.size() != 1 || !ruta.match.es_todo() || ruta.strip_prefix) {
      problemas.push_back(
          {aqui, "`Usar` va solo, en una ruta sin condiciones: inserta las rutas del bloque en ese lugar"});
      continue;
    }
    const std::string& bloque = std::get<accion::Use>(*uso).snippet;
    // Only snippets still open count. If a uses b and b uses a, the message reads "a → b → a"; two
    // routes that use the same snippet one after the other are no cycle.
    if (std::find(cadena.begin(), cadena.end(), bloque) != cadena.end()) {
      std::string ciclo;
      for (const std::string& n : cadena) ciclo += n + " → ";
      problemas.push_back({aqui, "ciclo de bloques: " + ciclo + bloque});
      continue;
    }
    const auto encontrado = config.snippets.find(bloque);
    if (encontrado == config.snippets.end()) {
      problemas.push_back({aqui, "el bloque «" + bloque + "» no existe"});
      continue;
    }
    // Push and pop enclose the recursion, so cadena comes back as it was and the next route starts
    // from the same stack.
    cadena.push_back(bloque);
    std::vector<Ruta> insertadas =
        expandir(encontrado->second, config, cadena, ubicacion + " › bloque " + bloque, problemas);
    cadena.pop_back();
    std::move(insertadas.begin(), insertadas.end(), std::back_inserter(salida));
  }
  return salida;
}

namespace {

// Holds references to the configuration and the problem list, so both must outlive it. sitio is
// meant to run once for each site on the same object: nombres_ grows with each call, and a second
// pass would report every name as taken.
class Revision {
 public:
  Revision(const Config& config, std::vector<ErrorConfig>& problemas) : c_(config), p_(problemas) {}

  void escuchas() {
    // The http3 check has a loop to itself, so its messages come before those of the other
    // listener checks whatever the listener's index.
    for (size_t i = 0; i < c_.listen.size(); ++i) {
      const Escucha& e = c_.listen[i];
      if (e.http3 && (!e.tls || e.egress))
        anotar("listen[" + std::to_string(i) + "]", "http3 va sólo en una escucha con tls (QUIC no existe sin TLS 1.3)");
    }
    bool de_salida = false;
    for (size_t i = 0; i < c_.listen.size(); ++i) {
      const Escucha& e = c_.listen[i];
      const std::string aqui = "escucha #" + std::to_string(i);
      if (!red::DireccionSocket::leer(e.address)) anotar(aqui, "dirección «" + e.address + "» no es ip:puerto");
      if (e.egress && e.tls)
        anotar(aqui, "una escucha de salida no termina TLS: el CONNECT ya lo trae de punta a punta");
      de_salida = de_salida || e.egress;
    }
    if (de_salida && !c_.egress) anotar("salida", "hay una escucha de salida y ninguna política: se negaría todo");
  }

  // Checks one site and gives its routes with every snippet use put in place.
  std::vector<Ruta> sitio(size_t i, const Sitio& s) {
    // A site without names is told apart by its index, as in "sitio #2".
    const std::string etiqueta = s.names.empty() ? "#" + std::to_string(i) : s.names.front();
    const std::string aqui = "sitio " + etiqueta;
    if (s.names.empty()) anotar(aqui, "sin nombres: no lo alcanza ningún pedido");
    for (const std::string& nombre : s.names) {
      // Names are compared in lower case, so "Ejemplo.com" and "ejemplo.com" clash.
      std::string bajo = nombre;
      std::transform(bajo.begin(), bajo.end(), bajo.begin(),
                     [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
      if (!nombres_.insert(bajo).second) anotar(aqui, "el nombre «" + bajo + "» ya lo atiende otro sitio");
      // Takes "*" alone or a single star as the whole first label: "*.ejemplo.com" passes, while
      // "*.a.*" and "a*.com" do not.
      const bool comodin_bueno =
          bajo == "*" || (bajo.starts_with("*.") && bajo.find('*', 2) == std::string::npos);
      if (bajo.find('*') != std::string::npos && !comodin_bueno)
        anotar(aqui, "comodín «" + bajo + "»: sólo «*» o «*.dominio»");
    }
    if (s.log && std::none_of(c_.logs.begin(), c_.logs.end(), [&](const Registro& r) { return r.name == *s.log; }))
      anotar(aqui, "el registro «" + *s.log + "» no está declarado");

    std::vector<std::string> cadena;
    std::vector<Ruta> rutas = expandir(s.routes, c_, cadena, aqui, p_);
    // j counts expanded routes here: when route #0 brings in a snippet of three routes, the next
    // written route is reported as #3.
    for (size_t j = 0; j < rutas.size(); ++j) acciones(rutas[j], aqui + ", ruta #" + std::to_string(j));
    return rutas;
  }

  void arboles() {
    for (const auto& [nombre, claves] : c_.trees) {
      const std::string aqui = "árbol " + nombre;
      if (claves.empty()) anotar(aqui, "sin claves: nadie lo puede publicar");
      for (const std::string& clave : claves) {
        const bool hex = clave.size() == 64 && std::all_of(clave.begin(), clave.end(), [](char ch) {
                           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
                         });
        if (!hex) anotar(aqui, "la clave «" + clave + "» no son 32 bytes en hex");
      }
    }
  }

  // The checks on the actions as they will be served, each located at the route written in the
  // site: a route that uses a snippet stands for the actions the snippet puts in its place,
  // since the server refuses those just the same.
  void rutas_servidas() {
    // Both flags gather over all sites during the first pass, so a missing functions directory or
    // store is reported once, however many routes need it.
    bool funcion = false, arbol = false;
    // Expands each written route by itself, which keeps aqui on that route even for actions that
    // come out of a snippet. This repeats the expansion done in sitio, hence the list that is
    // thrown away below.
    const auto por_accion = [&](auto&& f) {
      for (size_t i = 0; i < c_.sites.size(); ++i)
        for (size_t j = 0; j < c_.sites[i].routes.size(); ++j) {
          const std::string aqui = "sites[" + std::to_string(i) + "].routes[" + std::to_string(j) + "]";
          std::vector<std::string> cadena;
          std::vector<ErrorConfig> ya_dichos;  // the site's own expansion reported them
          for (const Ruta& r : expandir({c_.sites[i].routes[j]}, c_, cadena, aqui, ya_dichos))
            for (const Accion& a : r.actions) f(aqui, a);
        }
    };
    por_accion([&](const std::string& aqui, const Accion& a) {
      if (const auto* d = std::get_if<accion::Challenge>(&a)) {
        if (d->bits == 0 || d->bits > 30)
          anotar(aqui, "Challenge con " + std::to_string(d->bits) + " bits: va de 1 a 30");
        if (d->ttl == 0) anotar(aqui, "Challenge con ttl 0: el pase no valdría nunca");
      }
      const auto* f = std::get_if<accion::Function>(&a);
      funcion = funcion || f;
      // A function granted arbol needs the store just as a Tree action does.
      arbol = arbol || std::holds_alternative<accion::Tree>(a) || (f && f->grants.arbol);
    });
    if (funcion && !c_.functions)
      anotar("functions", "hay rutas que corren una función y no hay directorio de funciones declarado");
    // A second pass, so the net messages come after the one about functions instead of mixing with
    // those about Challenge.
    por_accion([&](const std::string& aqui, const Accion& a) {
      if (const auto* f = std::get_if<accion::Function>(&a))
        for (const std::string& destino : f->grants.red)
          if (!es_host_puerto(destino)) anotar(aqui, "net: «" + destino + "» no es host:puerto (ejemplo.com:443)");
    });
    if (arbol && !c_.store) anotar("almacen", "hay rutas que sirven un árbol y no hay almacén declarado");
  }

  void salida() {
    // Without an egress section there is nothing to check here; escuchas is the one that reports
    // an egress listener lacking it.
    if (!c_.egress) return;
    const Salida& s = *c_.egress;
    for (size_t i = 0; i < s.rules.size(); ++i) {
      const ReglaSalida& r = s.rules[i];
      const std::string aqui = "salida, regla #" + std::to_string(i);
      if (r.who && std::none_of(s.clients.begin(), s.clients.end(), [&](const Cliente& k) { return k.name == *r.who; }))
        anotar(aqui, "el cliente «" + *r.who + "» no está declarado");
      if (r.verdict.tipo == Veredicto::Tipo::Via && r.verdict.via.find(':') == std::string::npos)
        anotar(aqui, "el proxy «" + r.verdict.via + "» no es host:puerto");
      via_propia(r.verdict, aqui);
    }
    via_propia(s.default_, "salida, default");
  }

 private:
  void anotar(std::string ubicacion, std::string mensaje) { p_.push_back({std::move(ubicacion), std::move(mensaje)}); }

  // The rows that look at one action of an expanded route, in the order the messages come.
  void acciones(const Ruta& ruta, const std::string& aqui_ruta) {
    // Index of the first action that always answers. It is set at the end of a round, so that
    // action itself is not flagged and each one after it is.
    std::optional<size_t> contesta;
    for (size_t k = 0; k < ruta.actions.size(); ++k) {
      const Accion& a = ruta.actions[k];
      const std::string aqui = aqui_ruta + ", acción #" + std::to_string(k);
      if (contesta) anotar(aqui, "nunca corre: la acción #" + std::to_string(*contesta) + " siempre contesta");
      if (const auto* h = std::get_if<accion::Header>(&a)) {
        // In HTTP a colon ends a header's name and a line break ends the header, so neither may
        // stand inside the name.
        if (h->name.empty() || h->name.find_first_of("\n\r :") != std::string::npos)
          anotar(aqui, "nombre de cabecera inválido «" + h->name + "»");
        else if (h->value && h->value->find_first_of("\n\r") != std::string::npos)
          anotar(aqui, "un valor de cabecera no lleva saltos de línea");
      } else if (const auto* r = std::get_if<accion::Rewrite>(&a)) {
        revisar_plantilla(r->to, aqui, p_);
      } else if (const auto* f = std::get_if<accion::Files>(&a)) {
        if (f->root.empty()) anotar(aqui, "archivos sin raíz");
        for (const Plantilla& t : f->try_) revisar_plantilla(t, aqui, p_);
        if (std::any_of(f->index.begin(), f->index.end(),
                        [](const std::string& x) { return x.find('/') != std::string::npos; }))
          anotar(aqui, "un índice es un nombre de archivo, no una ruta");
      } else if (const auto* x = std::get_if<accion::Proxy>(&a)) {
        if (x->to.empty()) anotar(aqui, "reenviar sin destinos");
      } else if (const auto* d = std::get_if<accion::Redirect>(&a)) {
        revisar_plantilla(d->to, aqui, p_);
        if (d->status < 300 || d->status > 399)
          anotar(aqui, "una redirección con código " + std::to_string(d->status) + ": va de 300 a 399");
      } else if (const auto* s = std::get_if<accion::Respond>(&a)) {
        // Two bounds with two messages: 99 is out of range, while 150 is in range but not final.
        if (s->status < 100 || s->status > 599)
          anotar(aqui, "código " + std::to_string(s->status) + " fuera de 100–599");
        else if (s->status < 200)  // an interim status cannot end a request: the server would send 500
          anotar(aqui, "código " + std::to_string(s->status) + " es provisional: una respuesta final va de 200 a 599");
      }
      if (!contesta && siempre_contesta(a)) contesta = k;
    }
  }

  // A host that is not empty and holds no "/" or "@", ":", and a port from 1 to 65535.
  // A further proxy that is one of these listeners sends every request back in, for ever.
  void via_propia(const Veredicto& v, const std::string& aqui) {
    if (v.tipo != Veredicto::Tipo::Via) return;
    for (const Escucha& e : c_.listen)
      if (misma_escucha(v.via, e.address))
        anotar(aqui, "el proxy «" + v.via + "» es una escucha de este keldo: cada pedido volvería a entrar");
  }

  // Host and port of "host:port", brackets kept, the host in lower case.
  static std::pair<std::string, std::string_view> partir(std::string_view t) {
    // The last colon is the divider, so "[::1]:3128" gives "[::1]" and "3128". Without a colon
    // both parts come back empty, which misma_escucha takes as no match. The port is a view into t
    // and lives no longer than it.
    const size_t dos = t.rfind(':');
    if (dos == std::string_view::npos) return {};
    std::string host(t.substr(0, dos));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {host, t.substr(dos + 1)};
  }

  // The same port, and a host that is the listener's or that reaches a listener on every
  // address from this machine. Names other than "localhost" are not resolved here.
  static bool misma_escucha(std::string_view via, std::string_view escucha) {
    const auto [h_via, p_via] = partir(via);
    const auto [h_esc, p_esc] = partir(escucha);
    if (p_via.empty() || p_via != p_esc) return false;
    if (h_via == h_esc) return true;
    const bool local = h_via == "localhost" || h_via.starts_with("127.") || h_via == "[::1]" || h_via == "0.0.0.0" ||
                       h_via == "[::]";
    const bool todas = h_esc.empty() || h_esc == "0.0.0.0" || h_esc == "[::]" || h_esc == "*";
    return local && (todas || h_esc.starts_with("127.") || h_esc == "[::1]" || h_esc == "localhost");
  }

  static bool es_host_puerto(std::string_view t) {
    const size_t dos_puntos = t.rfind(':');
    if (dos_puntos == std::string_view::npos) return false;
    const std::string_view host = t.substr(0, dos_puntos);
    std::string_view puerto = t.substr(dos_puntos + 1);
    if (host.empty() || host.find_first_of("/@") != std::string_view::npos) return false;
    if (puerto.starts_with('+')) puerto.remove_prefix(1);
    if (puerto.empty()) return false;
    unsigned valor = 0;
    for (char ch : puerto) {
      if (ch < '0' || ch > '9') return false;
      valor = valor * 10 + static_cast<unsigned>(ch - '0');
      // Tested at each digit, so valor is at most 65535 before the next multiplication and cannot
      // overflow however long the text is.
      if (valor > 65535) return false;
    }
    return valor != 0;
  }

  const Config& c_;
  std::vector<ErrorConfig>& p_;
  // Lower-case names of the sites checked so far, filled by sitio.
  std::set<std::string> nombres_;
};

}  // namespace

base::Resultado<Config, std::vector<ErrorConfig>> validar(const Config& config) {
  std::vector<ErrorConfig> problemas;
  // The copy receives the expanded routes while r goes on reading config, so the later checks
  // still see the routes as written.
  Config listo = config;
  Revision r(config, problemas);
  // The order of these calls is the order of the messages.
  r.escuchas();
  for (size_t i = 0; i < config.sites.size(); ++i) listo.sites[i].routes = r.sitio(i, config.sites[i]);
  r.arboles();
  r.rutas_servidas();
  r.salida();
  if (!problemas.empty()) return base::fallo(std::move(problemas));
  return listo;
}

}  // namespace keldo_core::validar
