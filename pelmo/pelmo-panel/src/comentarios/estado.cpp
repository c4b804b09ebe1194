#include <limits>
#include <nlohmann/json.hpp>

#include "foreign_json/estricto.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Thrown only inside `leer`, caught there: a member of the wrong kind or out of range.
struct Invalido {
  std::string motivo;
};

const json* miembro(const json& o, std::string_view nombre) {
  const auto it = o.find(nombre);
  return it == o.end() ? nullptr : &*it;
}

std::string texto_requerido(const json& o, std::string_view nombre, std::string_view donde) {
  const json* v = miembro(o, nombre);
  if (!v) throw Invalido{std::string(donde) + ": falta \"" + std::string(nombre) + "\""};
  if (!v->is_string()) throw Invalido{std::string(donde) + ": \"" + std::string(nombre) + "\" no es texto"};
  return v->get<std::string>();
}

std::uint64_t natural(const json& v, std::uint64_t tope, std::string_view donde, std::string_view nombre) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > tope)
    throw Invalido{std::string(donde) + ": \"" + std::string(nombre) + "\" fuera de rango"};
  return v.get<std::uint64_t>();
}

const json& objeto(const json& v, std::string_view donde) {
  if (!v.is_object()) throw Invalido{std::string(donde) + ": no es un objeto"};
  return v;
}

}  // namespace

std::string escribir(const Estado& estado) {
  ordered_json llaves = ordered_json::object();
  for (const auto& [k, l] : estado.llaves) llaves[k] = ordered_json{{"email", l.email}, {"nombre", l.nombre}};
  ordered_json registros = ordered_json::object();
  for (const auto& [k, r] : estado.comentarios) {
    ordered_json o = ordered_json::object();
    o["pagina"] = r.pagina;
    o["parrafo"] = r.parrafo;
    o["estado"] = r.estado;
    o["por"] = r.por ? ordered_json(*r.por) : ordered_json(nullptr);
    o["cuando"] = r.cuando ? ordered_json(*r.cuando) : ordered_json(nullptr);
    registros[k] = std::move(o);
  }
  ordered_json todo = ordered_json::object();
  todo["llaves"] = std::move(llaves);
  todo["comentarios"] = std::move(registros);
  return todo.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

base::Resultado<Estado, std::string> leer(std::string_view texto) {
  auto j = foreign_json::leer_estricto(texto);
  if (!j) return base::fallo(std::move(j).error());
  try {
    const json& raiz = objeto(*j, "comments.json");
    Estado e;
    if (const json* llaves = miembro(raiz, "llaves"))
      for (const auto& [k, v] : objeto(*llaves, "llaves").items()) {
        const std::string donde = "llaves." + k;
        objeto(v, donde);
        e.llaves[k] = Llave{texto_requerido(v, "email", donde), texto_requerido(v, "nombre", donde)};
      }
    if (const json* registros = miembro(raiz, "comentarios"))
      for (const auto& [k, v] : objeto(*registros, "comentarios").items()) {
        const std::string donde = "comentarios." + k;
        objeto(v, donde);
        Registro r;
        r.pagina = texto_requerido(v, "pagina", donde);
        const json* parrafo = miembro(v, "parrafo");
        if (!parrafo) throw Invalido{donde + ": falta \"parrafo\""};
        r.parrafo = static_cast<std::uint32_t>(natural(*parrafo, std::numeric_limits<std::uint32_t>::max(), donde, "parrafo"));
        r.estado = texto_requerido(v, "estado", donde);
        if (const json* por = miembro(v, "por"); por && !por->is_null()) {
          if (!por->is_string()) throw Invalido{donde + ": \"por\" no es texto"};
          r.por = por->get<std::string>();
        }
        if (const json* cuando = miembro(v, "cuando"); cuando && !cuando->is_null())
          r.cuando = natural(*cuando, std::numeric_limits<std::uint64_t>::max(), donde, "cuando");
        e.comentarios[k] = std::move(r);
      }
    return e;
  } catch (const Invalido& i) {
    return base::fallo(i.motivo);
  }
}

}  // namespace pelmo_panel::comentarios
