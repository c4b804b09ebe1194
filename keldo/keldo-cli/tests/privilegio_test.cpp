/*
 * Checks user lookup, the handover of a folder's ownership and the permanent privilege drop
 * against the real system. The lookup and missing-folder tests run as any user, while the ComoRoot
 * ones need root and a throwaway account. The drop runs in a forked child, because it cannot be
 * undone and the parent must stay root to remove that account; the child reports back as text
 * through a pipe. The handover test compares owners before and after, both inside the folder and
 * at the targets its links point to.
 */
#include "keldo_cli/privilegio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "base/descriptor.hpp"
#include "base/prueba.hpp"

namespace keldo::privilegio {
namespace {

namespace fs = std::filesystem;

TEST(Privilegio, LookupFailures) {
  EXPECT_EQ(ids("root")->first, 0u);
  EXPECT_EQ(ids("987654").error(), "no existe el usuario «987654»");  // digits are a name, not an id
  // The explicit length of 5 keeps the NUL inside the view; as a plain C string the name would end
  // at "ro".
  EXPECT_EQ(ids(std::string_view("ro\0ot", 5)).error(), "nombre de usuario con NUL");
  EXPECT_EQ(bajar_a("987654").error(), "no existe el usuario «987654»");
}

TEST(Privilegio, HandingOverAFolderThatDoesNotExistDoesNothing) {
  base::prueba::CarpetaTemporal carpeta;
  ceder(carpeta / "no/hay", 12345, 12345);
  // Looks at the parent "no", so a handover that created even part of the path would fail here.
  EXPECT_FALSE(fs::exists(carpeta / "no"));
}

// A throwaway system user, removed at the end; root only.
class ComoRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the privilege drop needs root: run the tests as root to check it";
    // The PID keeps test processes that run at the same time from fighting over one user name.
    nombre_ = "keldo-prueba-" + std::to_string(::getpid());
    std::string orden = "useradd -r -M -s /usr/sbin/nologin " + nombre_ + " >/dev/null 2>&1";
    if (std::system(orden.c_str()) != 0) GTEST_SKIP() << "useradd could not make a throwaway user";
    // Set before the ids are looked up: gtest calls TearDown even after a failed or skipped SetUp,
    // so the user is removed if the next assertion fails, and userdel is not run when nothing was
    // created.
    creado_ = true;
    auto numeros = ids(nombre_);
    ASSERT_TRUE(numeros) << numeros.error();
    std::tie(uid_, gid_) = *numeros;
  }
  void TearDown() override {
    if (creado_) (void)std::system(("userdel " + nombre_ + " >/dev/null 2>&1").c_str());
  }

  std::string nombre_;
  bool creado_ = false;
  uint32_t uid_ = 0, gid_ = 0;
};

// The ids lines of every thread of this process that do not read as `uid` and `gid` throughout.
std::string hilos_que_no_bajaron(uint32_t uid, uint32_t gid) {
  const std::string u = std::to_string(uid), g = std::to_string(gid);
  // The kernel lists the real, effective, saved and filesystem ids in that order, so uid 998 must
  // read "Uid:\t998\t998\t998\t998". A saved id still at 0 would let the process become root
  // again.
  const std::string uid_linea = "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u;
  const std::string gid_linea = "Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g;
  std::string mal;
  int hilos = 0;
  // Linux keeps credentials per thread, so each thread's own status file is read rather than just
  // the process's.
  for (const auto& tarea : fs::directory_iterator("/proc/self/task")) {
    ++hilos;
    std::ifstream estado(tarea.path() / "status");
    for (std::string linea; std::getline(estado, linea);) {
      // Lines other than these three pass. The group list must hold the new gid alone, with or
      // without a space after it.
      bool ok = linea.starts_with("Uid:")      ? linea == uid_linea
                : linea.starts_with("Gid:")    ? linea == gid_linea
                : linea.starts_with("Groups:") ? linea == "Groups:\t" + g + " " || linea == "Groups:\t" + g
                                               : true;
      if (!ok) mal += tarea.path().filename().string() + " " + linea + "\n";
    }
  }
  // Three waiting threads plus the main one make four; with fewer, the check would not cover
  // threads that predate the drop.
  if (hilos < 4) mal += "only " + std::to_string(hilos) + " threads\n";
  return mal;
}

TEST_F(ComoRoot, EveryThreadDropsAndRootCannotComeBack) {
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  base::Descriptor leer(tubo[0]), escribir(tubo[1]);
  pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    // Threads that exist before the drop, like the server's workers.
    int espera[2];
    if (::pipe(espera) != 0) ::_exit(2);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 3; ++i)
      hilos.emplace_back([fd = espera[0]] {
        // Blocks until the write end of `espera` closes, which keeps the thread alive through both
        // drops and the reading of /proc.
        char c;
        (void)::read(fd, &c, 1);
      });
    std::string informe;
    auto r = bajar_a(nombre_);
    if (!r)
      informe = "bajar_a: " + r.error() + "\n";
    else if (r->first != uid_ || r->second != gid_)
      informe = "wrong ids\n";
    informe += hilos_que_no_bajaron(uid_, gid_);
    // A second drop has nothing left to drop with.
    auto otra = bajar_a(nombre_);
    if (otra || otra.error() != "setgroups: Operation not permitted") informe += "second drop did not fail\n";
    (void)::close(espera[1]);
    for (auto& h : hilos) h.join();
    // Success is an explicit "ok", so a child that dies before reporting leaves an empty text and
    // fails. gtest assertions made here would be lost with the child's copy of the test state.
    base::escribir_todo(escribir.get(), informe.empty() ? "ok" : informe);
    ::_exit(0);
  }
  // Lets go of the parent's write end; while it stayed open, the read loop below would never see
  // the end of the pipe.
  escribir = base::Descriptor();
  std::string informe;
  char b[512];
  for (ssize_t n; (n = ::read(leer.get(), b, sizeof(b))) > 0;) informe.append(b, static_cast<size_t>(n));
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  EXPECT_EQ(informe, "ok");
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
}

TEST_F(ComoRoot, HandingOverTheStateFolderNeverFollowsLinks) {
  base::prueba::CarpetaTemporal carpeta;
  fs::path estado = carpeta / "tls";
  base::prueba::escribir(estado / "certs/a.pem", "a");
  fs::create_symlink("/etc", estado / "etc");
  fs::create_symlink("/etc/passwd", estado / "certs/passwd");
  fs::path hondo = estado / "hondo";
  // 200 nested folders check that the handover reaches the bottom of a deep tree, where "hoja"
  // lies.
  for (int i = 0; i < 200; ++i) hondo /= "d";
  fs::create_directories(hondo);
  base::prueba::escribir(hondo / "hoja", "x");

  struct ::stat etc_antes {
  }, passwd_antes{};
  ASSERT_EQ(::stat("/etc", &etc_antes), 0);
  ASSERT_EQ(::stat("/etc/passwd", &passwd_antes), 0);

  ceder(estado, uid_, gid_);

  for (const fs::path& p : {estado, estado / "certs", estado / "certs/a.pem", estado / "etc", estado / "certs/passwd",
                            hondo, hondo / "hoja"}) {
    struct ::stat st {};
    // lstat looks at the link itself, so "etc" and "certs/passwd" must have changed owner although
    // their targets must not.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, uid_) << p;
    EXPECT_EQ(st.st_gid, gid_) << p;
  }
  struct ::stat etc_despues {
  }, passwd_despues{};
  ASSERT_EQ(::stat("/etc", &etc_despues), 0);
  ASSERT_EQ(::stat("/etc/passwd", &passwd_despues), 0);
  EXPECT_EQ(etc_despues.st_uid, etc_antes.st_uid);
  EXPECT_EQ(etc_despues.st_gid, etc_antes.st_gid);
  EXPECT_EQ(passwd_despues.st_uid, passwd_antes.st_uid);
  EXPECT_EQ(passwd_despues.st_gid, passwd_antes.st_gid);

  // A state folder that is itself a link: the link changes, its target does not.
  fs::create_symlink("/etc", carpeta / "enlace");
  ceder(carpeta / "enlace", uid_, gid_);
  ASSERT_EQ(::stat("/etc", &etc_despues), 0);
  EXPECT_EQ(etc_despues.st_uid, etc_antes.st_uid);
}

}  // namespace
}  // namespace keldo::privilegio
