/*
 * Answers questions about a configuration or a running server and prints the replies. An
 * explanation comes either from the configuration on disk or over the control socket, and both
 * ways yield the same kind of JSON, which one printing path handles. Control commands send a
 * single request and print the whole reply.
 */
#include "keldo_cli/consultas.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "keldo_core/validar.hpp"
#include "keldo_red/disco.hpp"

namespace keldo {

namespace {

using nlohmann::json;

// Works without a server: load, validate, open the store if one is configured, then explain.
// Validation problems are joined with "; " into one error text.
base::Resultado<json, std::string> explicar_local(const Explain& cmd, const control::Pares& pares) {
  auto config = control::leer_config(cmd.config);
  if (!config) return base::fallo(config.error());
  auto valida = keldo_core::validar::validar(*config);
  if (!valida) {
    std::string texto;
    for (const auto& problema : valida.error())
      texto += (texto.empty() ? "" : "; ") + keldo_core::validar::mensaje(problema);
    return base::fallo(texto);
  }
  // Opened as serving opens it, so a store that cannot be opened fails here too, and tree
  // roots answer from its current publications as they do through a running server.
  std::shared_ptr<const keldo_red::disco::Arboles> arboles;
  if (valida->store) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(*valida->store);
    if (!almacen) return base::fallo(base::mensaje(almacen.error()));
    arboles = *almacen;
  }
  // Without a configured store, arboles is still null at this point.
  keldo_red::disco::MundoDisco mundo(arboles);
  return control::explicar_con(*valida, mundo, cmd.url, pares);
}

// Connects anew for each request; a failed connection returns its error before anything is sent.
base::Resultado<json, std::string> pedir_una_vez(const control::Ruta& ruta, const json& pedido) {
  auto cliente = control::Cliente::conectar(ruta);
  if (!cliente) return base::fallo(cliente.error());
  return cliente->pedir(pedido);
}

// A missing key and a value that is not a string both give an empty string, so callers can print
// the result without checking types.
std::string texto_o_vacio(const json& objeto, const char* clave) {
  auto it = objeto.find(clave);
  return it != objeto.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Cuts at the first colon only, so "Host: ejemplo.pe:8080" gives "Host" and "ejemplo.pe:8080". A
// text without a colon is skipped without an error.
control::Pares pares_de_cabeceras(const std::vector<std::string>& textos) {
  control::Pares pares;
  for (std::string_view texto : textos) {
    auto dos_puntos = texto.find(':');
    if (dos_puntos == std::string_view::npos) continue;
    pares.emplace_back(base::recortar_espacios(texto.substr(0, dos_puntos)),
                       base::recortar_espacios(texto.substr(dos_puntos + 1)));
  }
  return pares;
}

base::Resultado<void, std::string> explicar(const Explain& cmd, std::ostream& out) {
  auto pares = pares_de_cabeceras(cmd.headers);
  // A placeholder that either branch below overwrites.
  base::Resultado<json, std::string> respuesta = json();
  if (cmd.live) {
    auto cabeceras = json::array();
    // Each header travels as a two-element array, which keeps the order and repeated names; an
    // object would hold one value per name.
    for (const auto& [nombre, valor] : pares) cabeceras.push_back(json::array({nombre, valor}));
    respuesta = pedir_una_vez(cmd.control, {{"do", "explain"}, {"headers", cabeceras}, {"url", cmd.url}});
  } else {
    respuesta = explicar_local(cmd, pares);
  }
  if (!respuesta) return base::fallo(respuesta.error());
  const json& r = *respuesta;
  // Must come before the lookups below, which expect an object; the raw reply goes into the error
  // text.
  if (!r.is_object()) return base::fallo(std::string("respuesta inesperada del servidor: ") + r.dump());
  // A refusal has none of the members printed below; its text says more than an empty line.
  if (auto error = texto_o_vacio(r, "error"); !error.empty()) return base::fallo(error);
  if (auto traza = r.find("trace"); traza != r.end() && traza->is_array())
    for (const auto& renglon : *traza) out << (renglon.is_string() ? renglon.get<std::string>() : "") << "\n";
  auto estado = r.find("status");
  // dump prints the status as JSON, so a number 200 shows as 200 and a missing one as null.
  out << "→ " << (estado == r.end() ? "null" : estado->dump()) << " " << texto_o_vacio(r, "answer") << "  "
      << texto_o_vacio(r, "detail") << "\n";
  return {};
}

// The reply is printed before it is judged, so the server's error details reach the user even when
// the command then fails.
base::Resultado<void, std::string> controlar(const Ctl& cmd, std::ostream& out) {
  auto respuesta = pedir_una_vez(cmd.control, {{"do", cmd.command == Ctl::Orden::Status ? "status" : "reload"}});
  if (!respuesta) return base::fallo(respuesta.error());
  imprimir(*respuesta, out);
  if (respuesta->is_object() && (respuesta->contains("errors") || respuesta->contains("error")))
    return base::fallo(std::string("el servidor dijo que no"));
  return {};
}

void imprimir(const json& valor, std::ostream& out) {
  // Invalid UTF-8 is replaced because the default handler would throw on it. The false leaves
  // accented letters unescaped.
  out << valor.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  out.flush();
}

void imprimir(const json& valor) { imprimir(valor, std::cout); }

}  // namespace keldo
