// Rendering into a buffer with room must not touch the heap: this binary counts every
// allocation to prove it.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {
// Only the difference between two loads matters, so whatever gtest and static initialisers
// allocate beforehand does no harm. Atomic because operator new may be called from any thread.
std::atomic<long> asignaciones{0};
}  // namespace

namespace {
// Counts before asking, so a failed request counts too. Zero becomes one byte because malloc(0)
// may return null, which would here be taken for exhausted memory.
void* contar_y_pedir(std::size_t n) {
  asignaciones.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form that pairs with malloc/free, so that no block crosses allocators.
void* operator new(std::size_t n) { return contar_y_pedir(n); }
void* operator new[](std::size_t n) { return contar_y_pedir(n); }
// Does not go through contar_y_pedir: its bad_alloc would leave a noexcept function and end the
// program. Null is the answer here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  asignaciones.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pelmo_plantilla {
namespace {

using namespace prueba;

TEST(Asignaciones, RenderingIntoABufferWithRoomAllocatesNothing) {
  Juego juego;
  ASSERT_TRUE(juego.agregar("item", "<li>{{title}}{{^@last}},{{/@last}}</li>").ok());
  ASSERT_TRUE(juego.agregar("p", "<h1>{{site.name}}</h1>{{{entry.body}}}<ul>{{#items}}{{> item}}"
                                 "{{/items}}</ul>{{^none}}-{{/none}}<script>{{js entry.title}}"
                                 "</script>{{@ /style.css}}").ok());
  // The key has no leading slash although the template writes `/style.css`: the tag's lookup key
  // drops it.
  juego.recursos["style.css"] = "/assets/style.1.css";
  Valor raiz = M({{"site", M({{"name", T("S & S")}})},
                  {"entry", M({{"body", H("<p>b</p>"), }, {"title", T("</x>")}})},
                  {"items", L({M({{"title", T("a")}}), M({{"title", T("b")}})})}});
  std::string salida;
  // The expected page is far shorter than this, so the appends never have to grow the string.
  salida.reserve(4096);
  // The two loads enclose the render alone, because assertions and string comparisons may allocate
  // as well.
  long antes = asignaciones.load();
  auto r = juego.renderizar_en("p", raiz, salida);
  long despues = asignaciones.load();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(despues - antes, 0);
  EXPECT_EQ(salida,
            "<h1>S &amp; S</h1><p>b</p><ul><li>a,</li><li>b</li></ul>-<script><\\/x></script>"
            "/assets/style.1.css");
}

}  // namespace
}  // namespace pelmo_plantilla
