/*
 * Decides for each path whether the folder's file stays, is replaced, is removed or clashes.
 * `planear` pairs each change with what was read from the folder, lets `fusionar` compare the
 * three versions, and sorts the outcome into the plan or the clash list. Nothing is written to
 * disk here.
 */
#include "propuestas/fusion.hpp"

#include "base/utf8.hpp"
#include "dorsk_merge/texto.hpp"

namespace pelmo_panel::aprobacion {

namespace {

// The view borrows the bytes of `b`, which must outlive it.
std::optional<std::string_view> texto(const std::optional<base::Bytes>& b) {
  if (!b) return std::nullopt;
  const std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
  if (!base::utf8_valido(s)) return std::nullopt;
  return s;
}

}  // namespace

Fusion fusionar(std::string_view ruta, const Versiones& v) {
  using Clase = Fusion::Clase;
  // Two absent versions compare equal, so a file already gone from the folder that the proposal
  // also removes stays as it is.
  if (v.actual == v.propuesta || v.propuesta == v.origen) return {};
  if (v.actual == v.origen) {
    if (!v.propuesta) return {Clase::Borrar, {}};
    return {Clase::Escribir, *v.propuesta};
  }
  // Both sides changed the path, differently.
  const auto origen = texto(v.origen), actual = texto(v.actual), propuesta = texto(v.propuesta);
  // A version that is absent or not UTF-8 cannot be merged: two different new files have no origin
  // and end here.
  if (!origen || !actual || !propuesta) return {Clase::Choque, {}};
  const auto barra = ruta.rfind('/');
  const auto nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  auto r = dorsk_merge::merge_de_archivo(nombre, *origen, *actual, *propuesta);
  if (!r.limpio()) return {Clase::Choque, {}};
  if (r.texto == *actual) return {};
  return {Clase::Escribir, base::Bytes(r.texto.begin(), r.texto.end())};
}

PlanFusionado planear(std::vector<Cambio> cambios, const std::vector<Actual>& actuales) {
  PlanFusionado r;
  // Change and folder state are matched by index, so both lists must keep the same order.
  for (std::size_t i = 0; i < cambios.size() && i < actuales.size(); ++i) {
    auto& [ruta, v] = cambios[i];
    const Actual& actual = actuales[i];
    Fusion f;
    // A link is not compared or merged, so it cannot clash.
    if (actual.clase == Actual::Clase::Enlace) {
      f.clase = v.propuesta ? Fusion::Clase::Escribir : Fusion::Clase::Borrar;
      if (v.propuesta) f.contenido = std::move(*v.propuesta);
    } else {
      if (actual.clase == Actual::Clase::Archivo) v.actual = actual.contenido;
      f = fusionar(ruta, v);
    }
    switch (f.clase) {
      case Fusion::Clase::Queda: break;
      case Fusion::Clase::Escribir: r.plan.escribir.push_back({ruta, std::move(f.contenido)}); break;
      case Fusion::Clase::Borrar: r.plan.borrar.push_back(ruta); break;
      case Fusion::Clase::Choque: r.choques.push_back(ruta); break;
    }
  }
  return r;
}

}  // namespace pelmo_panel::aprobacion
