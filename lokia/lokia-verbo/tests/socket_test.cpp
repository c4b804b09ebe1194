/*
 * Runs `socket_de` over a table of runtime folders and login uid files, then checks which paths
 * count as shared.
 */
#include "lokia_verbo/socket.hpp"

#include <gtest/gtest.h>

#include "base/prueba.hpp"

namespace {

TEST(SocketPorDefecto, RuntimeDirThenLoginUser) {
  base::prueba::CarpetaTemporal t;
  struct Caso {
    std::optional<std::string> xdg;
    std::optional<std::string> loginuid;  // none: no such file
    std::string esperado;
  };
  // The first case shows that the folder wins over a readable uid. In the last, the byte FF is not
  // valid UTF-8, so the folder is ignored and uid 12 is used.
  for (const Caso& c : std::vector<Caso>{{"/run/user/1001", "5\n", "/run/user/1001/verbo.sock"},
                                         {std::nullopt, "1001\n", "/tmp/verbo-1001.sock"},
                                         {std::nullopt, " 7 ", "/tmp/verbo-7.sock"},
                                         {std::nullopt, "4294967295", "/tmp/verbo-1000.sock"},
                                         {std::nullopt, "abc", "/tmp/verbo-1000.sock"},
                                         {std::nullopt, "", "/tmp/verbo-1000.sock"},
                                         {std::nullopt, std::nullopt, "/tmp/verbo-1000.sock"},
                                         {std::string("\xff"), "12", "/tmp/verbo-12.sock"}}) {
    const auto archivo = t.ruta() / "loginuid";
    // Clears the previous case's file, so that a case without one really finds none.
    std::filesystem::remove(archivo);
    if (c.loginuid) t.escribir("loginuid", *c.loginuid);
    EXPECT_EQ(lokia_verbo::socket_de(c.xdg, archivo), c.esperado);
  }
  EXPECT_TRUE(lokia_verbo::es_compartido("/tmp/verbo-1000.sock"));
  EXPECT_FALSE(lokia_verbo::es_compartido("/run/user/1001/verbo.sock"));
}

}  // namespace
