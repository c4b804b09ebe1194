#include "base/paralelo.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <vector>

namespace base {
namespace {

TEST(Paralelo, RunsEveryIndexOnceWhateverTheThreads) {
  for (std::size_t n : {0u, 1u, 7u, 1000u})
    for (unsigned hilos : {0u, 1u, 3u, 8u, 64u}) {
      std::vector<std::atomic<int>> veces(n);
      en_paralelo(n, hilos, [&](std::size_t i) { veces[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(veces[i].load(), 1) << n << " " << hilos << " " << i;
    }
}

TEST(Paralelo, CountsTheCpusOfTheAffinity) {
  cpu_set_t todas, una;
  ASSERT_EQ(::sched_getaffinity(0, sizeof todas, &todas), 0);
  EXPECT_EQ(cpus_disponibles(), static_cast<unsigned>(CPU_COUNT(&todas)));
  CPU_ZERO(&una);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &todas)) {
      CPU_SET(c, &una);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof una, &una), 0);
  EXPECT_EQ(cpus_disponibles(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof todas, &todas), 0);
}

}  // namespace
}  // namespace base
