// The kind of answer a route walk decides for one request, with what the caller needs to
// give it. Each variant owns copies of its texts; nothing points into the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "keldo_core/normal.hpp"

namespace keldo_core::marcha {

namespace respuesta {
// The file at canonical path `ruta` under directory `raiz`.
struct Archivo {
  std::string raiz;
  std::string ruta;
  bool operator==(const Archivo&) const = default;
};
// A listing of directory `ruta` (ending in "/") under `raiz`.
struct Listado {
  std::string raiz;
  std::string ruta;
  bool operator==(const Listado&) const = default;
};
// Entry `ruta` of the signed tree named `sitio`.
struct Arbol {
  std::string sitio;
  std::string ruta;
  bool operator==(const Arbol&) const = default;
};
struct Reenviar {
  std::vector<std::string> destinos;
  modelo::Reparto reparto = modelo::Reparto::First;
  bool operator==(const Reenviar&) const = default;
};
// Script `guion` and extra path `resto` (empty when none) under document root `raiz`.
struct FastCgi {
  std::string destino;
  std::string raiz;
  std::string guion;
  std::string resto;
  bool operator==(const FastCgi&) const = default;
};
struct Redirigir {
  std::string a;
  uint16_t codigo = 0;
  bool operator==(const Redirigir&) const = default;
};
struct Responder {
  uint16_t codigo = 0;
  std::optional<std::string> cuerpo;
  std::optional<std::string> tipo;
  bool operator==(const Responder&) const = default;
};
struct Funcion {
  std::string modulo;
  modelo::Capacidades capacidades;
  bool operator==(const Funcion&) const = default;
};
// A proof-of-work challenge; `vida` is the action's ttl in seconds.
struct Desafio {
  uint8_t bits = 0;
  uint64_t vida = 0;
  bool operator==(const Desafio&) const = default;
};
struct NoEncontrado {
  bool operator==(const NoEncontrado&) const = default;
};
// No site serves the host: 421.
struct Desviado {
  bool operator==(const Desviado&) const = default;
};
// The path was refused: 400.
struct Mala {
  normal::RutaMala razon;
  bool operator==(const Mala&) const = default;
};
}  // namespace respuesta

using Respuesta = std::variant<respuesta::Archivo, respuesta::Listado, respuesta::Arbol, respuesta::Reenviar,
                               respuesta::FastCgi, respuesta::Redirigir, respuesta::Responder, respuesta::Funcion,
                               respuesta::Desafio, respuesta::NoEncontrado, respuesta::Desviado, respuesta::Mala>;

// The form `keldo explain` prints: `Redirigir { a: "https://x/", codigo: 308 }`,
// `NoEncontrado`, `Mala(SubeDeMas)`; texts quoted with escapes, optionals as None or Some(…).
std::string depuracion(const Respuesta& r);

}  // namespace keldo_core::marcha
