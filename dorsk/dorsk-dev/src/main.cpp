// dorsk-dev: the developer's driver of the version repository's libraries.
#include <mimalloc.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <iostream>
#include <string_view>

#include "dorsk_dev/ordenes.hpp"

namespace {

// Most of a syntax tree's cost is the first touch of fresh memory: a page fault per 4 KiB,
// costly in a virtual machine. The main thread allocates from then on in a range asking for
// 2 MiB pages (a fault per 2 MiB); untouched parts of the range cost nothing. Where the range
// cannot be had (strict overcommit), allocation stays as it was.
void usar_paginas_grandes() {
  constexpr std::size_t kReserva = std::size_t{64} << 30;
  mi_arena_id_t arena;
  if (mi_reserve_os_memory_ex(kReserva, true, true, true, &arena) != 0) return;
  std::size_t largo = 0;
  void* inicio = mi_arena_area(arena, &largo);
  mi_heap_t* heap = mi_heap_new_in_arena(arena);
  if (!inicio || !heap) return;
  ::madvise(inicio, largo, MADV_HUGEPAGE);
  // Returning freed ranges to the system would split the huge pages again.
  mi_option_disable(mi_option_allow_decommit);
  mi_heap_set_default(heap);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  usar_paginas_grandes();
  // Paths arrive by the ten thousand on standard input; C stdio is not used.
  std::ios::sync_with_stdio(false);
  if (argc > 1 && std::string_view(argv[1]) == "paquetes")
    return dorsk_dev::paquetes(std::vector<std::string>(argv + 2, argv + argc));
  return dorsk_dev::correr(std::vector<std::string>(argv, argv + argc));
}
