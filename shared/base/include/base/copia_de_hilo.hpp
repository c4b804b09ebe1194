// A reference to an object that every thread shares, counted on the calling thread alone.
//
// Copying a `std::shared_ptr` writes its count, and when threads on different processors copy
// the same one for each piece of work, that count's cache line travels between them every time.
// `copia_de_hilo(global)` hands out pointers to `*global` whose count is a box of this thread's
// that holds one reference to it: copies made here write only that box. The box lives while any
// of its copies does, wherever they are dropped, and the thread makes a new one after.
#pragma once

#include <memory>

namespace base {

template <class T>
std::shared_ptr<T> copia_de_hilo(const std::shared_ptr<T>& global) {
  struct Ultima {
    const T* objeto = nullptr;
    std::weak_ptr<std::shared_ptr<T>> caja;
  };
  thread_local Ultima ultima;
  if (!global) return nullptr;
  // A live box keeps its object alive, so an equal address is that very object.
  if (ultima.objeto == global.get())
    if (auto caja = ultima.caja.lock()) return std::shared_ptr<T>(std::move(caja), global.get());
  auto caja = std::make_shared<std::shared_ptr<T>>(global);
  ultima = Ultima{global.get(), caja};
  return std::shared_ptr<T>(std::move(caja), global.get());
}

}  // namespace base
