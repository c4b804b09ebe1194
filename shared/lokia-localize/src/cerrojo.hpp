// A reader-writer lock that lets a waiting writer in before new readers. The standard
// shared_mutex (glibc's default rwlock) prefers readers, so a steady stream of lookups
// could keep a locale change or an override registration waiting for ever. Readers must
// not take it twice in one thread: a writer queued between the two would deadlock them.
#pragma once

#include <pthread.h>

namespace lokia_localize::detalle {

class CerrojoRW {
 public:
  CerrojoRW() {
    pthread_rwlockattr_t atributos;
    pthread_rwlockattr_init(&atributos);
    pthread_rwlockattr_setkind_np(&atributos, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&cerrojo_, &atributos);
    pthread_rwlockattr_destroy(&atributos);
  }
  ~CerrojoRW() { pthread_rwlock_destroy(&cerrojo_); }
  CerrojoRW(const CerrojoRW&) = delete;
  CerrojoRW& operator=(const CerrojoRW&) = delete;

  void lock() { pthread_rwlock_wrlock(&cerrojo_); }
  void unlock() { pthread_rwlock_unlock(&cerrojo_); }
  void lock_shared() { pthread_rwlock_rdlock(&cerrojo_); }
  void unlock_shared() { pthread_rwlock_unlock(&cerrojo_); }

 private:
  pthread_rwlock_t cerrojo_;
};

}  // namespace lokia_localize::detalle
