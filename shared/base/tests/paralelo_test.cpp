/*
 * Checks that the parallel loops call their function exactly once per index, that runs of indexes
 * stay on one thread, and that the CPU count follows the thread's affinity. Results are read right
 * after each loop call, so the loops must not return before all the work is done.
 */
#include "base/paralelo.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/prueba.hpp"

namespace base {
namespace {

TEST(Paralelo, RunsEveryIndexOnceWhateverTheThreads) {
  // The sizes and thread counts include no work, zero threads, and more threads than indexes.
  for (std::size_t n : {0u, 1u, 7u, 1000u})
    for (unsigned hilos : {0u, 1u, 3u, 8u, 64u}) {
      std::vector<std::atomic<int>> veces(n);
      en_paralelo(n, hilos, [&](std::size_t i) { veces[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(veces[i].load(), 1) << n << " " << hilos << " " << i;
    }
}

TEST(Paralelo, RunsEveryIndexOnceInRunsOfOneThread) {
  for (std::size_t n : {0u, 1u, 7u, 1000u})
    for (std::size_t tramo : {0u, 1u, 3u, 32u, 2000u})
      for (unsigned hilos : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> veces(n);
        // Plain ids are enough, since each index writes only its own element.
        std::vector<std::thread::id> quien(n);
        en_paralelo_por_tramos(n, tramo, hilos, [&](std::size_t i) {
          veces[i].fetch_add(1);
          quien[i] = std::this_thread::get_id();
        });
        // A run length of 0 is treated as 1. With 3, indexes 0 to 2 must share a thread, and index
        // 3 may change it.
        const std::size_t t = std::max<std::size_t>(tramo, 1);
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_EQ(veces[i].load(), 1) << n << " " << tramo << " " << hilos << " " << i;
          if (i % t != 0) {
            EXPECT_EQ(quien[i], quien[i - 1]) << n << " " << tramo << " " << hilos << " " << i;
          }
        }
      }
}

TEST(Paralelo, CountsTheCpusOfTheAffinity) {
  cpu_set_t todas;
  ASSERT_EQ(::sched_getaffinity(0, sizeof todas, &todas), 0);
  EXPECT_EQ(cpus_disponibles(), static_cast<unsigned>(CPU_COUNT(&todas)));
  // The full count is checked before this point, since one CPU is expected from here on. A count
  // remembered from the first call would fail.
  prueba::EnUnaCpu una;
  ASSERT_TRUE(una.fijada());
  EXPECT_EQ(cpus_disponibles(), 1u);
}

}  // namespace
}  // namespace base
