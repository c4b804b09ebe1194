/*
 * Parses the JSON body of a page save into a `Pedido2`. It accepts an object with named members or
 * an array in the order page, digest, changes, and brings both to the same three pointers so that
 * one set of checks serves them. A failure returns a short text.
 */
#include "pelmo_panel/guardar_espejo.hpp"

#include <nlohmann/json.hpp>

#include "foreign_json/estricto.hpp"

namespace pelmo_panel::guardar_espejo {

base::Resultado<Pedido2, std::string> Pedido2::leer(std::string_view cuerpo) {
  auto valor = foreign_json::leer_estricto(cuerpo);
  if (!valor) return base::fallo(valor.error());
  const nlohmann::json* page = nullptr;
  const nlohmann::json* digest = nullptr;
  const nlohmann::json* changes = nullptr;
  if (valor->is_object()) {
    // The pointers look into `valor`, which must outlive them. An absent member gives null,
    // whereas a JSON null gives a real pointer and fails the type test below.
    auto miembro = [&](const char* nombre) {
      const auto it = valor->find(nombre);
      return it == valor->end() ? nullptr : &*it;
    };
    page = miembro("page");
    digest = miembro("digest");
    changes = miembro("changes");
  } else if (valor->is_array()) {
    // The array form needs all three elements; further ones are ignored.
    if (valor->size() < 3) return base::fallo(std::string("fewer than three elements"));
    page = &(*valor)[0];
    digest = &(*valor)[1];
    changes = &(*valor)[2];
  } else {
    return base::fallo(std::string("neither an object nor an array"));
  }
  // Only `page` is required; without the others, `p` keeps its defaults.
  if (!page || !page->is_string()) return base::fallo(std::string("page"));
  if (digest && !digest->is_string()) return base::fallo(std::string("digest"));
  if (changes && !changes->is_array()) return base::fallo(std::string("changes"));
  Pedido2 p;
  p.page = page->get<std::string>();
  if (digest) p.digest = digest->get<std::string>();
  if (changes) {
    auto lista = pelmo_espejo::dom::cambios_de(*changes);
    if (!lista) return base::fallo(lista.error());
    p.changes = std::move(*lista);
  }
  return p;
}

}  // namespace pelmo_panel::guardar_espejo
