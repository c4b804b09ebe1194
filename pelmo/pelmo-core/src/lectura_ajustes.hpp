// The theme and shop tables of the site file, read as records that refuse keys they do not
// know (unlike the rest of the site file); failures throw `lectura::Falla` like every record.
#pragma once

#include "lectura_tipada.hpp"
#include "pelmo_core/tema.hpp"
#include "pelmo_core/tienda.hpp"

namespace pelmo_core::lectura {

tema::Tema leer_tema(const ::toml::node& nodo);
tienda::Tienda leer_tienda(const ::toml::node& nodo);

}  // namespace pelmo_core::lectura
