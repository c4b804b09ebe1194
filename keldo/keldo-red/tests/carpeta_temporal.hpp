// The shared temporary folder and whole-file reading, under the names these tests use.
#pragma once

#include "base/prueba.hpp"

using CarpetaTemporal = base::prueba::CarpetaTemporal;
using base::prueba::leer_todo;
