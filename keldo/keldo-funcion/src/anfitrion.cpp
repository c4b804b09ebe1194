/*
 * Builds the host functions that a call's grants allow and does their work on the instance's
 * memory and the call's `Datos`. Arguments arrive as raw 64-bit slots; `leer` and `escribir` turn
 * them into checked spans and add the bytes moved to the memory's counter. Functions that hand
 * data out share one protocol through `entregar`: the result is the full length, and the bytes are
 * written when the capacity holds them. A network exchange takes two steps, `pedir` leaving its
 * encoded reply in `pendiente` and `tomar` copying it out.
 */
#include "anfitrion.hpp"

#include <argon2.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "base/aleatorio.hpp"
#include "base/archivo.hpp"
#include "base/binario.hpp"
#include "base/utf8.hpp"

namespace keldo_funcion {
namespace {

using motor::Memoria;
using motor::Tipo;
using Args = const uint64_t*;

constexpr uint32_t kTopeLectura = 1048576;
constexpr size_t kTopeClave = 1024;
// Tested for the module's own lines. Host lines (net, embed) skip the test but still take up room
// in the same log.
constexpr size_t kLineas = 64;
constexpr size_t kLetrasLinea = 512;
constexpr uint32_t kPedidos = 4;
constexpr uint32_t kHashes = 2;

// Takes the low half of a slot as signed: 0xFFFFFFFF becomes -1.
int32_t s32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
uint64_t de(int64_t v) { return static_cast<uint64_t>(v); }

// A span of the module's memory the host may read: a pointer that is not negative, a length of
// at most 1 MiB, all of it inside the memory. What the host takes it is paid as moved.
std::optional<base::VistaBytes> leer(Memoria m, uint64_t puntero, uint64_t largo) {
  // The pointer is signed, so addresses from 2 GiB up are refused; the length is unsigned, so -1
  // becomes 4294967295 and fails the cap.
  const int32_t p = s32(puntero);
  const uint32_t n = static_cast<uint32_t>(largo);
  // The sum is made in 64 bits so it cannot wrap: with 65536 bytes of memory, pointer 65530 and
  // length 10 give 65540 and are refused.
  if (p < 0 || n > kTopeLectura || static_cast<uint64_t>(p) + n > m.largo) return std::nullopt;
  *m.movidos += n;
  // The view aliases the module's memory, so whatever must outlast the host function has to be
  // copied.
  return base::VistaBytes(m.datos + p, n);
}

// Out of range, it returns false with the memory and the counter untouched. An empty write still
// needs a valid pointer.
bool escribir(Memoria m, uint64_t puntero, base::VistaBytes bytes) {
  const int32_t p = s32(puntero);
  if (p < 0 || static_cast<uint64_t>(p) + bytes.size() > m.largo) return false;
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) std::memcpy(m.datos + p, bytes.data(), bytes.size());
  *m.movidos += bytes.size();
  return true;
}

// Whether data of `largo` bytes goes out: the capacity, signed, holds it. Asked before the data
// is copied or read, so a module asking only for the length pays for no copy.
bool cabe(uint64_t capacidad, uint64_t largo) { return s32(capacidad) >= static_cast<int64_t>(largo); }

// The length of `bytes`, written first when the capacity holds them.
int64_t entregar(Memoria m, uint64_t salida, uint64_t capacidad, base::VistaBytes bytes) {
  // A 300-byte value with capacity 100 returns 300 and writes nothing, so the module can come back
  // with a larger buffer. The output pointer is not checked in that case. A negative capacity
  // holds nothing, not even an empty value.
  if (cabe(capacidad, bytes.size()) && !escribir(m, salida, bytes)) return -1;
  return static_cast<int64_t>(bytes.size());
}

// A bad span or a full log drops the line without telling the module. The read comes first, so a
// line dropped by a full log is still paid for.
void registrar(Datos& d, Memoria m, Args a) {
  auto texto = leer(m, a[0], a[1]);
  if (!texto || d.registro.size() >= kLineas) return;
  // Repaired before the cut, because the loop below finds characters by their lead bytes.
  std::string linea = base::utf8_reparado(base::como_texto(*texto));
  // Cut after 512 characters, at a character boundary.
  size_t letras = 0, i = 0;
  // Continuation bytes (10xxxxxx) are not counted. The loop stops on the first byte of character
  // 513, so 512 two-byte letters keep all 1024 bytes; a shorter line ends with `i` at its size.
  for (; i < linea.size(); ++i) {
    if ((static_cast<uint8_t>(linea[i]) & 0xC0) == 0x80) continue;
    if (letras++ == kLetrasLinea) break;
  }
  linea.resize(i);
  d.registro.push_back(std::move(linea));
}

// The length is checked before the buffer is allocated; as unsigned, a negative one is refused
// too.
int64_t azar(Memoria m, Args a) {
  const uint32_t n = static_cast<uint32_t>(a[1]);
  if (n > 4096) return -1;
  std::vector<uint8_t> bytes(n);
  base::llenar_aleatorio(bytes);
  return escribir(m, a[0], bytes) ? 0 : -1;
}

// Returns 0 with 32 bytes written, -1 for bad arguments or a failed hash, and -2 once the call has
// used its hashes.
int64_t argon2id(Datos& d, Memoria m, Args a) {
  if (d.hashes >= kHashes) return -2;
  const uint32_t largo_clave = static_cast<uint32_t>(a[1]), largo_sal = static_cast<uint32_t>(a[3]);
  if (largo_clave > 1024 || largo_sal < 8 || largo_sal > 64) return -1;
  auto clave = leer(m, a[0], a[1]);
  auto sal = leer(m, a[2], a[3]);
  if (!clave || !sal) return -1;
  // Counted before the work, so a hash whose output pointer turns out to be bad still uses up one
  // of the two.
  ++d.hashes;
  uint8_t hash[32];
  // Two passes over 19456 KiB (19 MiB) in one lane. A change to any of these, or to the output
  // size, gives different hashes for the same password and salt.
  if (argon2id_hash_raw(2, 19456, 1, clave->data(), clave->size(), sal->data(), sal->size(), hash, sizeof hash) !=
      ARGON2_OK)
    return -1;
  return escribir(m, a[4], hash) ? 0 : -1;
}

int64_t reloj() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

// Returns -1 for a missing key as for a bad span, while 0 is a present but empty value.
int64_t leer_clave(Datos& d, Memoria m, Args a) {
  auto clave = leer(m, a[0], a[1]);
  if (!clave) return -1;
  base::Bytes valor;
  {
    std::lock_guard l(d.tienda->cerrojo);
    auto it = d.tienda->mapa.find(base::Bytes(clave->begin(), clave->end()));
    if (it == d.tienda->mapa.end()) return -1;
    // Answered under the lock without copying the value. Another call may change the value before
    // the module asks again, so the second length can differ.
    if (!cabe(a[3], it->second.size())) return static_cast<int64_t>(it->second.size());
    valor = it->second;
  }
  return entregar(m, a[2], a[3], valor);
}

// The caller holds the store's lock. A new key counts as a change even with an empty value;
// rewriting an equal value does not, which spares a save.
void poner(Tienda& t, base::Bytes clave, base::Bytes valor) {
  auto [it, nueva] = t.mapa.try_emplace(std::move(clave), valor);
  if (!nueva && it->second == valor) return;
  it->second = std::move(valor);
  ++t.cambios;
}

int64_t escribir_clave(Datos& d, Memoria m, Args a) {
  auto clave = leer(m, a[0], a[1]);
  auto valor = leer(m, a[2], a[3]);
  if (!clave || !valor || clave->size() > kTopeClave) return -1;
  std::lock_guard l(d.tienda->cerrojo);
  poner(*d.tienda, base::Bytes(clave->begin(), clave->end()), base::Bytes(valor->begin(), valor->end()));
  return 0;
}

// Compare and swap: 0 when replaced, 1 when the current value is not the expected one and nothing
// changed, -1 for bad arguments.
int64_t cambiar_clave(Datos& d, Memoria m, Args a) {
  auto clave = leer(m, a[0], a[1]);
  auto nuevo = leer(m, a[4], a[5]);
  if (!clave || !nuevo) return -1;
  std::optional<base::VistaBytes> esperado;
  // A negative expected length means the key must be absent; length 0 means it must be present
  // with an empty value.
  if (s32(a[3]) >= 0) {
    esperado = leer(m, a[2], a[3]);
    if (!esperado) return -1;
  }
  if (clave->size() > kTopeClave) return -1;
  base::Bytes k(clave->begin(), clave->end());
  // One lock covers both the comparison and the write, so no other call can change the key in
  // between.
  std::lock_guard l(d.tienda->cerrojo);
  auto it = d.tienda->mapa.find(k);
  const bool vale = esperado ? it != d.tienda->mapa.end() && std::ranges::equal(it->second, *esperado)
                             : it == d.tienda->mapa.end();
  if (!vale) return 1;
  poner(*d.tienda, std::move(k), base::Bytes(nuevo->begin(), nuevo->end()));
  return 0;
}

// A tree path: UTF-8, opening with "/", no ".." segment.
bool ruta_de_arbol(std::string_view ruta) {
  if (ruta.empty() || ruta.front() != '/' || !base::utf8_valido(ruta)) return false;
  size_t inicio = 0;
  while (inicio <= ruta.size()) {
    // Whole segments are compared: "/a/../b" is refused at its third segment, while "/a..b"
    // passes. At the last segment `find` gives npos, clamped to the size, and the next start ends
    // the loop.
    const size_t fin = std::min(ruta.find('/', inicio), ruta.size());
    if (ruta.substr(inicio, fin - inicio) == "..") return false;
    inicio = fin + 1;
  }
  return true;
}

int64_t leer_arbol(Datos& d, Memoria m, Args a) {
  auto ruta = leer(m, a[0], a[1]);
  if (!ruta || !ruta_de_arbol(base::como_texto(*ruta))) return -1;
  auto pieza = d.arboles->pieza(*d.capacidades->arbol, base::como_texto(*ruta));
  if (!pieza) return -1;
  std::error_code ec;
  const uint64_t largo = std::filesystem::file_size(pieza->ruta, ec);
  // The length is returned as an i32, where anything above 2147483647 would read as a negative
  // code.
  if (ec || largo > 2147483647u) return -1;
  if (!cabe(a[3], largo)) return static_cast<int64_t>(largo);
  auto contenido = base::leer_archivo_regular(pieza->ruta, largo);
  if (!contenido) return -1;
  return entregar(m, a[2], a[3], *contenido);
}

// Lowers ASCII letters whatever the locale. `pedir` applies it to the grant's side alone and
// compares the target as `destino_de` gives it.
std::string minusculas(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// Returns the encoded reply's length, or -1 for a malformed request or a URL leading elsewhere, -2
// for an undeclared target, -3 for a failed exchange, -4 past the call's limit.
int64_t pedir(Datos& d, Memoria m, Args a) {
  auto bytes = leer(m, a[0], a[1]);
  if (!bytes) return -1;
  auto pedido = keldo_core::funcion::leer_pedido_red(*bytes);
  if (!pedido) return -1;
  if (d.pedidos >= kPedidos) {
    d.registro.push_back("net: más de " + std::to_string(kPedidos) + " pedidos en una llamada");
    return -4;
  }
  auto destino = keldo_core::funcion::destino_de(pedido->url);
  if (!destino) return -1;
  bool declarado = false;
  for (const auto& r : d.capacidades->red) declarado = declarado || minusculas(r) == *destino;
  if (!declarado) {
    d.registro.push_back("net: " + *destino + " no está declarado");
    return -2;
  }
  ++d.pedidos;
  auto respuesta = d.red->pedir(*pedido, *destino);
  if (!respuesta) {
    if (respuesta.error().ajeno) {  // refused before sending: not counted
      --d.pedidos;
      return -1;
    }
    d.registro.push_back("net: " + pedido->metodo + " " + *destino + ": " + respuesta.error().texto);
    return -3;
  }
  d.registro.push_back("net: " + pedido->metodo + " " + *destino + " → " + std::to_string(respuesta->estado));
  // Replaced on success alone: after a later failure, `tomar` still gives the earlier reply.
  d.pendiente = keldo_core::funcion::escribir_respuesta(*respuesta);
  return static_cast<int64_t>(d.pendiente->size());
}

// The reply stays in place, so it can be asked for its length first and taken afterwards, even
// repeatedly.
int64_t tomar(Datos& d, Memoria m, Args a) {
  if (!d.pendiente) return -1;
  return entregar(m, a[0], a[1], *d.pendiente);
}

int64_t secreto(Datos& d, Memoria m, Args a) {
  auto nombre = leer(m, a[0], a[1]);
  if (!nombre || !base::utf8_valido(base::como_texto(*nombre))) return -1;
  auto it = d.secretos.find(std::string(base::como_texto(*nombre)));
  if (it == d.secretos.end()) return -1;
  return entregar(m, a[2], a[3], base::vista(it->second));
}

// The limit is in bytes, not characters. The vector is not kept, so asking only for the length
// costs a full request and a repeat costs another.
int64_t embeber(Datos& d, Memoria m, Args a) {
  if (static_cast<uint32_t>(a[1]) > 2000) return -1;
  auto texto = leer(m, a[0], a[1]);
  if (!texto || !base::utf8_valido(base::como_texto(*texto))) return -1;
  auto vector = d.sentido->embeber(base::como_texto(*texto));
  if (!vector) {
    d.registro.push_back("embed: " + vector.error());
    return -2;
  }
  base::binario::Escritor e;
  lokia_verbo_core::escribir(e, *vector);
  return entregar(m, a[2], a[3], e.datos());
}

// The parameter list declares how many slots `f` may index in its arguments, so the two must
// change together.
motor::Anfitriona una(std::string nombre, std::vector<Tipo> parametros, std::optional<Tipo> resultado,
                      std::function<uint64_t(Memoria, Args)> f) {
  motor::Anfitriona h;
  h.nombre = std::move(nombre);
  h.parametros = std::move(parametros);
  if (resultado) h.resultados = {*resultado};
  h.hacer = [f = std::move(f)](Memoria m, Args a, uint64_t* r) { r[0] = f(m, a); };
  return h;
}

}  // namespace

// The grants are read here, so `capacidades` must be set before the call. The first two functions
// and `argon2id` need no grant.
std::vector<motor::Anfitriona> enlazar(Datos& d) {
  constexpr Tipo I = Tipo::I32;
  const auto& c = *d.capacidades;
  std::vector<motor::Anfitriona> v;
  v.push_back(una("registrar", {I, I}, std::nullopt, [&d](Memoria m, Args a) {
    registrar(d, m, a);
    return 0;
  }));
  v.push_back(una("azar", {I, I}, I, [](Memoria m, Args a) { return de(azar(m, a)); }));
  v.push_back(una("argon2id", {I, I, I, I, I}, I, [&d](Memoria m, Args a) { return de(argon2id(d, m, a)); }));
  if (c.reloj) v.push_back(una("reloj", {}, Tipo::I64, [](Memoria, Args) { return de(reloj()); }));
  if (c.almacen) {
    v.push_back(una("leer_clave", {I, I, I, I}, I, [&d](Memoria m, Args a) { return de(leer_clave(d, m, a)); }));
    v.push_back(
        una("escribir_clave", {I, I, I, I}, I, [&d](Memoria m, Args a) { return de(escribir_clave(d, m, a)); }));
    v.push_back(
        una("cambiar_clave", {I, I, I, I, I, I}, I, [&d](Memoria m, Args a) { return de(cambiar_clave(d, m, a)); }));
  }
  if (c.arbol)
    v.push_back(una("leer_arbol", {I, I, I, I}, I, [&d](Memoria m, Args a) { return de(leer_arbol(d, m, a)); }));
  if (!c.red.empty()) {
    v.push_back(una("pedir", {I, I}, I, [&d](Memoria m, Args a) { return de(pedir(d, m, a)); }));
    v.push_back(una("tomar", {I, I}, I, [&d](Memoria m, Args a) { return de(tomar(d, m, a)); }));
  }
  if (c.secretos)
    v.push_back(una("secreto", {I, I, I, I}, I, [&d](Memoria m, Args a) { return de(secreto(d, m, a)); }));
  if (c.embeber)
    v.push_back(una("embeber", {I, I, I, I}, I, [&d](Memoria m, Args a) { return de(embeber(d, m, a)); }));
  return v;
}

}  // namespace keldo_funcion
