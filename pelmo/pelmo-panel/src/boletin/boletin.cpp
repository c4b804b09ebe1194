/*
 * Turns the newsletter's state into JSON and back, and picks one host's subscribers out of a
 * key-value store. The text written by escribir is what leer takes in, so a change to a key or a
 * type in one needs the same change in the other. Failures come back as error texts, while a bad
 * subscriber record is passed over.
 */
#include "pelmo_panel/boletin.hpp"

#include <nlohmann/json.hpp>

namespace pelmo_panel::boletin {

std::uint64_t dia_de_hoy(std::chrono::system_clock::time_point ahora) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ahora.time_since_epoch()).count();
  // Whole UTC days since the epoch, cut down: 90000 seconds is day 1. A time before the epoch
  // gives 0, so the cast never wraps.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s) / 86400;
}

base::Resultado<std::string, std::string> escribir(const Estado& estado) {
  nlohmann::ordered_json j;
  j["dia"] = estado.dia;
  j["hoy"] = estado.hoy;
  j["enviados"] = nlohmann::ordered_json::object();
  for (const auto& [clave, direcciones] : estado.enviados) {
    auto& lista = j["enviados"][clave] = nlohmann::ordered_json::array();
    for (const auto& d : direcciones) lista.push_back(d);
  }
  try {
    // dump throws on a string that is not valid UTF-8; the caller gets that as an error text.
    return j.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return base::fallo(std::string(e.what()));
  }
}

base::Resultado<Estado, std::string> leer(std::string_view texto) {
  const auto j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_discarded()) return base::fallo(std::string("not JSON"));
  if (!j.is_object()) return base::fallo(std::string("not a JSON object"));
  Estado e;
  // A missing key keeps the default and passes; a negative number, a fraction or a text fails.
  const auto numero = [&](const char* clave, std::uint64_t& destino) {
    const auto it = j.find(clave);
    if (it == j.end()) return true;
    if (!it->is_number_unsigned()) return false;
    destino = it->get<std::uint64_t>();
    return true;
  };
  if (!numero("dia", e.dia) || !numero("hoy", e.hoy)) return base::fallo(std::string("\"dia\" or \"hoy\" is not a count"));
  if (const auto it = j.find("enviados"); it != j.end()) {
    if (!it->is_object()) return base::fallo(std::string("\"enviados\" is not an object"));
    for (const auto& [clave, lista] : it->items()) {
      if (!lista.is_array()) return base::fallo("\"enviados\"." + clave + " is not an array");
      auto& destino = e.enviados[clave];
      for (const auto& d : lista) {
        if (!d.is_string()) return base::fallo("\"enviados\"." + clave + " holds a value that is not a text");
        // The set folds a repeated address into one.
        destino.insert(d.get<std::string>());
      }
    }
  }
  return e;
}

std::vector<Suscriptor> suscriptores(const keldo_core::funcion::Almacen& almacen, std::string_view host) {
  // The closing slash keeps "a.com" from also taking the keys of "a.com.ar".
  const std::string prefijo = "suscripto/" + std::string(host) + "/";
  std::vector<Suscriptor> lista;
  for (const auto& [clave, valor] : almacen) {
    if (!base::como_texto(clave).starts_with(prefijo)) continue;
    const auto j = nlohmann::json::parse(base::como_texto(valor), nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object either, so it is
    // skipped here too.
    if (!j.is_object()) continue;
    const auto email = j.find("email");
    const auto baja = j.find("baja");
    if (email == j.end() || !email->is_string() || baja == j.end() || !baja->is_string()) continue;
    const auto idioma = j.find("idioma");
    lista.push_back({email->get<std::string>(),
                     idioma != j.end() && idioma->is_string() ? idioma->get<std::string>() : std::string(),
                     baja->get<std::string>()});
  }
  return lista;
}

}  // namespace pelmo_panel::boletin
