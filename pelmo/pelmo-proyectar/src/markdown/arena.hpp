// A per-thread bump allocator for cmark-gfm: a parse makes thousands of small allocations and
// frees them all at the end, so they are taken from large blocks and released at once when the
// last document of the thread is done. Freeing a single allocation does nothing.
#pragma once

#include <cmark-gfm.h>

namespace pelmo_proyectar::markdown {

// The allocator to hand to cmark for the current thread.
cmark_mem* memoria_del_hilo();

// Marks a stretch of use: allocations stay valid until the outermost Uso of the thread ends.
class Uso {
 public:
  Uso();
  ~Uso();
  Uso(const Uso&) = delete;
  Uso& operator=(const Uso&) = delete;
};

}  // namespace pelmo_proyectar::markdown
