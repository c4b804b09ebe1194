/*
 * Keeps names and identities one-to-one in a map keyed by name, and turns that map into bytes and
 * back. The key alone rules out a repeated name; an identity under two names is ruled out by a
 * search when naming and by a set when reading. Writing follows the map's order and reading
 * insists on it. A failure carries the detail that the message functions put into words.
 */
#include "sorva_petnames/libreta.hpp"

#include <algorithm>
#include <set>

#include "base/codificacion.hpp"
#include "base/utf8.hpp"

namespace sorva_petnames {

std::string mensaje(const ErrorNombrar& e) {
  switch (e.tipo) {
    case ErrorNombrar::Tipo::NameTaken:
      return "el nombre ya es de la identidad " + base::hex(e.titular.bytes);
    case ErrorNombrar::Tipo::NombreNoUtf8:
      return "el nombre no es texto UTF-8";
  }
  return "no se pudo nombrar";
}

std::string mensaje(const ErrorLectura& e) {
  switch (e.tipo) {
    case ErrorLectura::Tipo::Binario:
      return "libreta de nombres ilegible: " + std::string(base::binario::mensaje(e.binario));
    case ErrorLectura::Tipo::Desordenado:
      return "libreta de nombres ilegible: nombres repetidos o fuera de orden";
    case ErrorLectura::Tipo::IdentidadRepetida:
      return "libreta de nombres ilegible: una identidad con dos nombres";
  }
  return "libreta de nombres ilegible";
}

base::Resultado<void, ErrorNombrar> Libreta::nombrar(std::string nombre, const IdentityId& id) {
  if (!base::utf8_valido(nombre)) return base::fallo(ErrorNombrar{ErrorNombrar::Tipo::NombreNoUtf8});
  auto existente = entradas_.find(nombre);
  if (existente != entradas_.end()) {
    // The current holder travels in the error, so the caller can say whose name it is.
    if (existente->second != id) return base::fallo(ErrorNombrar{ErrorNombrar::Tipo::NameTaken, existente->second});
    return {};
  }
  // Reached only once nothing can refuse any more. An identity has at most one entry, so the first
  // match is the whole search. Were "ana" kept when A becomes "anita", A would have two names and
  // `nombre_de` would give the first in byte order.
  auto anterior = std::find_if(entradas_.begin(), entradas_.end(), [&](const auto& e) { return e.second == id; });
  if (anterior != entradas_.end()) entradas_.erase(anterior);
  entradas_.emplace(std::move(nombre), id);
  return {};
}

std::optional<std::string_view> Libreta::nombre_de(const IdentityId& id) const {
  for (const auto& [nombre, identidad] : entradas_) {
    if (identidad == id) return std::string_view(nombre);
  }
  return std::nullopt;
}

void Libreta::escribir(base::binario::Escritor& e) const {
  e.cuenta(entradas_.size());
  for (const auto& [nombre, id] : entradas_) {
    e.texto(nombre);
    id.escribir(e);
  }
}

base::Resultado<Libreta, ErrorLectura> Libreta::leer(base::binario::Lector& l) {
  auto binario = [](base::binario::ErrorBinario e) {
    return base::fallo(ErrorLectura{ErrorLectura::Tipo::Binario, e});
  };
  // Each entry holds at least a one-byte name length and the 32 identity bytes.
  auto cuenta = l.cuenta(33);
  if (!cuenta) return binario(cuenta.error());

  Libreta libreta;
  // The map is keyed by name and would not notice an identity coming back, so those seen are kept
  // apart.
  std::set<IdentityId> vistas;
  for (std::size_t i = 0; i < *cuenta; ++i) {
    auto nombre = l.texto();
    if (!nombre) return binario(nombre.error());
    auto id = IdentityId::leer(l);
    if (!id) return binario(id.error());
    // A book written here is strictly ordered; anything else was not, and would lose entries.
    if (!libreta.entradas_.empty() && !(libreta.entradas_.rbegin()->first < *nombre)) {
      return base::fallo(ErrorLectura{ErrorLectura::Tipo::Desordenado});
    }
    if (!vistas.insert(*id).second) return base::fallo(ErrorLectura{ErrorLectura::Tipo::IdentidadRepetida});
    // The name was just shown to be greater than the last one, so the end is its exact place and
    // no search is needed.
    libreta.entradas_.emplace_hint(libreta.entradas_.end(), std::move(*nombre), *id);
  }
  return libreta;
}

}  // namespace sorva_petnames
