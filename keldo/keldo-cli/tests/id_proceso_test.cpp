// The program's process ID kept in memory: the kernel's, in the process and in a forked child,
// and the definition that every library's call reaches.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t del_kernel() { return static_cast<pid_t>(::syscall(SYS_getpid)); }

TEST(IdDeProceso, IsTheKernelsHereAndInAForkedChildAndLibrariesReachIt) {
  const pid_t propio = getpid();
  EXPECT_EQ(propio, del_kernel());
  using Funcion = pid_t (*)();
  EXPECT_EQ(reinterpret_cast<Funcion>(dlsym(RTLD_DEFAULT, "getpid")), &getpid);

  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const pid_t visto[2] = {getpid(), del_kernel()};
    _exit(::write(tubo[1], visto, sizeof visto) == sizeof visto ? 0 : 1);
  }
  ::close(tubo[1]);
  pid_t visto[2] = {};
  EXPECT_EQ(::read(tubo[0], visto, sizeof visto), static_cast<ssize_t>(sizeof visto));
  ::close(tubo[0]);
  int estado = -1;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  EXPECT_EQ(estado, 0);
  EXPECT_EQ(visto[0], hijo);
  EXPECT_EQ(visto[1], hijo);
  EXPECT_EQ(getpid(), propio);
}

}  // namespace
