/*
 * Checks object hashing and the two read templates against a map-backed store. Each reading test
 * fills its own store through `poner`, which returns the id to use in refs, so chunks and files go
 * in before the objects that name them. An id hashed from bytes that were put nowhere plays the
 * missing object.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_object/objeto.hpp"

namespace {

using dorsk_object::Id;
using dorsk_object::Objeto;
using format::grafo::TipoEntrada;

// An object source in memory, as the repository's stores answer: absent for what it lacks.
struct Memoria {
  std::map<Id, Objeto> objetos;

  Id poner(Objeto o) {
    // The hash has to come first, since the next line moves the object's contents away.
    Id id = dorsk_object::hash_objeto(o);
    objetos[id] = std::move(o);
    return id;
  }
  std::optional<Objeto> get(const Id& id) const {
    auto it = objetos.find(id);
    if (it == objetos.end()) return std::nullopt;
    // Returns a copy, so `leer_archivo` can move the bytes out of its result without emptying the
    // stored object.
    return it->second;
  }
};
static_assert(dorsk_object::ObjetoStore<Memoria>);

base::Bytes bytes(std::string_view t) { return {t.begin(), t.end()}; }

TEST(HashObjeto, IsTheDigestOfTheEncodingAndB3sumAgrees) {
  base::prueba::CarpetaTemporal dir;
  Objeto o{bytes("contenido"), {format::cable::hash(bytes("x"))}};
  EXPECT_EQ(dorsk_object::hash_objeto(o), format::cable::hash(o.serializar()));
  auto ruta = dir.escribir("o", base::como_texto(o.serializar()));
  // An outside check: the `b3sum` program must be on the machine, and its output ends in a
  // newline.
  EXPECT_EQ(base::prueba::ejecutar("b3sum --no-names " + ruta.string()).salida,
            base::hex(dorsk_object::hash_objeto(o)) + "\n");
  // The references take part in the identity.
  EXPECT_NE(dorsk_object::hash_objeto(o), dorsk_object::hash_objeto(Objeto{o.bytes, {}}));
}

TEST(LeerArchivo, JoinsChunksAndDropsTheRootsOwnBytes) {
  Memoria m;
  const Id suelto = m.poner({bytes("entero"), {}});
  const Id a = m.poner({bytes("uno-"), {}});
  const Id b = m.poner({bytes("dos"), {}});
  const Id raiz = m.poner({bytes("no es contenido"), {a, b}});
  EXPECT_EQ(dorsk_object::leer_archivo(m, suelto), bytes("entero"));
  // The refs {a, b} give "uno-" then "dos"; swapping them would give "dosuno-".
  EXPECT_EQ(dorsk_object::leer_archivo(m, raiz), bytes("uno-dos"));

  // A chunk's own refs are not followed.
  const Id anidado = m.poner({bytes("[r]"), {a}});
  EXPECT_EQ(dorsk_object::leer_archivo(m, m.poner({{}, {anidado, b}})), bytes("[r]dos"));
}

TEST(LeerArchivo, AnyMissingObjectGivesNothingRatherThanATruncatedContent) {
  Memoria m;
  const Id a = m.poner({bytes("uno"), {}});
  const Id falta = format::cable::hash(bytes("nunca guardado"));
  const Id raiz = m.poner({{}, {a, falta}});
  // The first chunk is found and "uno" already gathered when the second lookup fails, and that
  // partial content is dropped.
  EXPECT_EQ(dorsk_object::leer_archivo(m, raiz), std::nullopt);
  EXPECT_EQ(dorsk_object::leer_archivo(m, falta), std::nullopt);
}

TEST(LeerArbol, ReadsTheTreeOrSaysWhyNot) {
  Memoria m;
  const Id archivo = m.poner({bytes("x"), {}});
  const Id arbol = m.poner(*format::grafo::objeto_arbol({{"index.md", TipoEntrada::Archivo, archivo}}));
  // Two layers: the optional says whether the object exists, the result inside whether its bytes
  // decode as a tree.
  auto leido = dorsk_object::leer_arbol(m, arbol);
  ASSERT_TRUE(leido.has_value());
  ASSERT_TRUE(leido->ok());
  EXPECT_EQ((*leido)->entradas.at(0).nombre, "index.md");

  EXPECT_FALSE(dorsk_object::leer_arbol(m, format::cable::hash(bytes("?"))).has_value());
  // A file content is no tree: the decoder's text comes back.
  auto no_arbol = dorsk_object::leer_arbol(m, m.poner({base::Bytes{0x02, 0x00}, {}}));
  ASSERT_TRUE(no_arbol.has_value());
  EXPECT_EQ(format::mensaje(no_arbol->error()), "arbol :: version de format desconocida");
}

}  // namespace
