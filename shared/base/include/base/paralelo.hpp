// Work spread over the CPUs this process may run on. `en_paralelo` runs `trabajo(i)` once for
// every i below `n` on up to `hilos` threads, the calling one among them, and returns when all
// are done; results stored by index therefore never depend on the number of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace base {

// The CPUs of this process's affinity (what `taskset` or a container allows), at least one.
unsigned cpus_disponibles();

// `hilos` 0 means one thread per CPU of `cpus_disponibles`.
void en_paralelo(std::size_t n, unsigned hilos, const std::function<void(std::size_t)>& trabajo);

// As `en_paralelo`, the indices handed out in runs of `tramo` (at least 1) consecutive ones, each
// run on one thread: neighbouring items (files of one folder) do not contend across threads.
void en_paralelo_por_tramos(std::size_t n, std::size_t tramo, unsigned hilos,
                            const std::function<void(std::size_t)>& trabajo);

}  // namespace base
