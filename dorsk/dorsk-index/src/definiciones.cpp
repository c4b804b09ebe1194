/*
 * Turns a parsed source file into a flat list of definition records and moves such lists to and
 * from a binary form. `extraer_definiciones` parses the text and hands the tree to `recolectar`,
 * which walks it depth first and lets `nombre_de` decide which nodes count; hashes, visibility and
 * token text then come from that same node. Writers and readers share a field order that the data
 * does not label, so a change to one has to be made in the other.
 */
#include "dorsk_index/definiciones.hpp"

#include <algorithm>
#include <span>

#include "dorsk_core/alpha.hpp"

namespace dorsk_index {

using dorsk_core::ast::SemanticNode;

namespace {

using dorsk_core::ast::tiene_campo;

// Matched whatever the file's dialect.
constexpr std::string_view kDefiniciones[] = {
    "function_item", "struct_item", "enum_item", "union_item", "trait_item", "type_item", "const_item",
    "static_item", "mod_item", "macro_definition",                                  // Rust
    "function_definition", "class_definition",                                      // Python (and C)
    "function_declaration", "generator_function_declaration", "class_declaration",  // ECMAScript
    "method_definition", "interface_declaration",                                   //
    "method_declaration", "type_declaration", "type_spec",                          // Go
    "struct_specifier", "union_specifier", "enum_specifier", "type_definition", "preproc_function_def",  // C
};

// Kinds whose signature hash leaves out the body.
constexpr std::string_view kConCuerpo[] = {"function_item", "macro_definition", "method_definition",
                                           "method_declaration", "function_definition", "function_declaration",
                                           "generator_function_declaration"};

bool en(std::span<const std::string_view> tabla, std::string_view kind) {
  return std::find(tabla.begin(), tabla.end(), kind) != tabla.end();
}

// Looks at direct children only and compares their whole token text, so `pub(super)`, which reads
// `pub ( super )`, does not match `pub`.
bool hijo_con_texto(const SemanticNode& n, std::string_view kind, std::string_view texto) {
  for (const SemanticNode& h : n.hijos) {
    if (h.kind == kind && dorsk_core::ast::a_fuente(h) == texto) return true;
  }
  return false;
}

// Python shares the kind `function_definition` with C, but its node has no `declarator` child,
// which keeps Python functions out of the C rule.
bool es_publica(const SemanticNode& n) {
  if (hijo_con_texto(n, "visibility_modifier", "pub")) return true;
  // A C function is public unless declared static.
  if (n.kind != "function_definition" || !dorsk_core::ast::hijo_con_campo(n, "declarator")) return false;
  return !hijo_con_texto(n, "storage_class_specifier", "static");
}

constexpr std::size_t kDeclaradoresMaximos = 11;

}  // namespace

std::optional<std::string> nombre_de(const SemanticNode& nodo) {
  if (!en(kDefiniciones, nodo.kind)) return std::nullopt;
  if (const SemanticNode* nombre = dorsk_core::ast::hijo_con_campo(nodo, "name")) return dorsk_core::ast::a_fuente(*nombre);
  const SemanticNode* actual = &nodo;
  // `int *h(void)` takes three steps: the pointer declarator, the function declarator, then the
  // identifier `h`.
  for (std::size_t i = 0; i < kDeclaradoresMaximos; ++i) {
    const SemanticNode* siguiente = dorsk_core::ast::hijo_con_campo(*actual, "declarator");
    // A chain that ends without an identifier means no definition: the anonymous struct in
    // `typedef struct { int a; } P;` gets no record, while the typedef around it is listed as `P`.
    if (!siguiente) return std::nullopt;
    if (siguiente->kind == "identifier" || siguiente->kind == "type_identifier") {
      return dorsk_core::ast::a_fuente(*siguiente);
    }
    actual = siguiente;
  }
  return std::nullopt;
}

ContentHash firma_hash(const SemanticNode& nodo) {
  const bool con_cuerpo = dorsk_core::ast::hijo_con_campo(nodo, "body") != nullptr;
  if (!en(kConCuerpo, nodo.kind) || !con_cuerpo) return dorsk_core::cas::hash_node(nodo);
  // Only the children's hashes are needed, so the bodies are skipped rather than copied.
  std::vector<ContentHash> hijos;
  for (const SemanticNode& h : nodo.hijos) {
    if (!tiene_campo(h, "body")) hijos.push_back(dorsk_core::cas::hash_node(h));
  }
  // Turning `{ a + 1 }` into `{ a + 2 }` leaves this result alone, while a new name or parameter
  // type changes it through the children's hashes.
  return dorsk_core::cas::hash_components(nodo, hijos);
}

void recolectar(dorsk_core::parse::Dialect dialecto, const SemanticNode& nodo, std::string_view ruta,
                Definiciones& lista) {
  // The record goes in before the recursion below, which gives the list its order: `mod m { pub fn
  // a() {} }` yields `m`, then `a`.
  if (auto nombre = nombre_de(nodo)) {
    lista.push_back(DefIndexada{
        .hash = dorsk_core::cas::hash_node(nodo),
        .hash_alfa = dorsk_core::alpha::hash_definition_alpha(dialecto, nodo),
        .firma = firma_hash(nodo),
        .publica = es_publica(nodo),
        .nombre = std::move(*nombre),
        .ruta = std::string(ruta),
        .texto = dorsk_core::ast::a_fuente(nodo),
    });
  }
  // Children are visited whether or not this node was a definition, so a function inside an `impl`
  // block is found although the block has no record.
  for (const SemanticNode& h : nodo.hijos) recolectar(dialecto, h, ruta, lista);
}

Definiciones extraer_definiciones(dorsk_core::parse::Dialect dialecto, std::string_view ruta, std::string_view texto) {
  Definiciones lista;
  auto arbol = dialecto.parse(texto);
  if (arbol) recolectar(dialecto, *arbol, ruta, lista);
  return lista;
}

void escribir(base::binario::Escritor& e, const DefIndexada& d) {
  e.fijo(d.hash);
  e.fijo(d.hash_alfa);
  e.fijo(d.firma);
  e.byte(d.publica ? 1 : 0);
  e.texto(d.nombre);
  e.texto(d.ruta);
  e.texto(d.texto);
}

void escribir(base::binario::Escritor& e, const Definiciones& lista) {
  e.cuenta(lista.size());
  for (const DefIndexada& d : lista) escribir(e, d);
}

base::binario::Res<DefIndexada> leer_definicion(base::binario::Lector& l) {
  DefIndexada d;
  for (ContentHash* h : {&d.hash, &d.hash_alfa, &d.firma}) {
    auto v = l.arreglo<32>();
    if (!v) return base::fallo(v.error());
    *h = *v;
  }
  auto publica = l.opcion();
  if (!publica) return base::fallo(publica.error());
  d.publica = *publica;
  for (std::string* t : {&d.nombre, &d.ruta, &d.texto}) {
    auto v = l.texto();
    if (!v) return base::fallo(v.error());
    *t = std::move(*v);
  }
  return d;
}

base::binario::Res<Definiciones> leer_definiciones(base::binario::Lector& l) {
  // The smallest record takes 100 bytes: 96 for the hashes, one for `publica` and one length byte
  // for each of three empty texts.
  auto n = l.cuenta(32 * 3 + 4);
  if (!n) return base::fallo(n.error());
  Definiciones lista;
  lista.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto d = leer_definicion(l);
    if (!d) return base::fallo(d.error());
    lista.push_back(std::move(*d));
  }
  return lista;
}

}  // namespace dorsk_index
