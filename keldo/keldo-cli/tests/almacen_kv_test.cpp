/*
 * Checks how a function store file is listed, as tab-separated text or as CSV, and what error
 * comes back when it can't be read. A test puts a store or some other file in a temporary folder,
 * builds a command and compares the text it gets. Stores are written with the core library's own
 * encoder, so the listing is tried on the real format.
 */
#include "keldo_cli/almacen_kv.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "base/prueba.hpp"
#include "keldo_core/funcion.hpp"

namespace keldo {
namespace {

namespace prueba = base::prueba;

base::Bytes b(std::string_view t) {
  const auto v = base::vista(t);
  return {v.begin(), v.end()};
}

class Kv_ : public ::testing::Test {
 protected:
  void guardar(const keldo_core::funcion::Almacen& almacen) {
    auto bytes = keldo_core::funcion::codificar_almacen(almacen);
    ASSERT_TRUE(bytes);
    tmp_.escribir("funciones/forms.kv", base::como_texto(*bytes));
  }
  // Gives back the listing or the error text in the same string; `ok` states which one is
  // expected, so an error can't pass for output.
  std::string listar(Kv cmd, bool ok = true) {
    std::ostringstream out;
    auto r = listar_kv(cmd, out);
    EXPECT_EQ(static_cast<bool>(r), ok) << (r ? "" : r.error());
    if (!r) return r.error();
    return out.str();
  }
  Kv con_dir(std::string prefijo = "", bool csv = false) {
    // The config path doesn't exist, so a listing that succeeds shows the directory alone is
    // enough.
    return Kv{tmp_ / "funciones", tmp_ / "no-existe.conf", "forms", std::move(prefijo), csv};
  }
  prueba::CarpetaTemporal tmp_;
};

TEST_F(Kv_, KeysByPrefixOnBytesWithControlsMadeVisible) {
  // "registros" lacks the slash and "Registro/1" differs in case, so neither matches "registro/".
  // ESC and the stray byte FF each come out as U+FFFD, while tab and newline stay.
  guardar({{b("registro/1"), b("uno")}, {b("registros"), b("x")}, {b("reg"), b("y")}, {b("Registro/1"), b("z")},
           {b("registro/2"), b("a\x1B[2J\tb\nc\xFF")}});
  EXPECT_EQ(listar(con_dir("registro/")), "registro/1\tuno\nregistro/2\ta\xEF\xBF\xBD[2J\tb\nc\xEF\xBF\xBD\n");
  EXPECT_EQ(listar(con_dir("nada")), "");
}

TEST_F(Kv_, CsvPutsTheFormColumnsFirstAndQuotesWhatNeedsIt) {
  guardar({{b("1"), b(R"({"zeta":1,"nombre":"Ana, la \"grande\""})")},
           {b("2"), b(R"({"nombre":"Luis","fecha_utc":"2026-01-01","extra":{"b":[1,2],"a":null}})")},
           {b("3"), b("[1,2]")},
           {b("4"), b("{\"nombre\":1} basura")},
           {b("5"), b("\xFF")}});
  // zeta precedes extra because record 1 brings it first. Records 3 to 5 give no row: an array, an
  // object with text after it, and invalid UTF-8.
  EXPECT_EQ(listar(con_dir("", true)),
            "fecha_utc,nombre,zeta,extra\n"
            ",\"Ana, la \"\"grande\"\"\",1,\n"
            "2026-01-01,Luis,,\"{\"\"a\"\":null,\"\"b\"\":[1,2]}\"\n");
  guardar({{b("1"), b("no es json")}});
  EXPECT_EQ(listar(con_dir("", true)), "\n");
}

TEST_F(Kv_, FailuresNameWhatFailed) {
  EXPECT_EQ(listar(con_dir(), false), (tmp_ / "funciones/forms.kv").string() + ": No such file or directory");
  tmp_.escribir("funciones/forms.kv", "");
  EXPECT_TRUE(listar(con_dir(), false).starts_with((tmp_ / "funciones/forms.kv").string() + ": "));
  tmp_.escribir("keldo.conf", "(listen: [], sites: [])");
  EXPECT_EQ(listar(Kv{std::nullopt, tmp_ / "keldo.conf", "forms", "", false}, false),
            (tmp_ / "keldo.conf").string() + ": sin functions, decí --dir");
  EXPECT_TRUE(listar(Kv{std::nullopt, tmp_ / "falta.conf", "forms", "", false}, false).starts_with(
      (tmp_ / "falta.conf").string()));
}

TEST_F(Kv_, OnlyARegularStoreIsReadNeverADeviceOrAFifo) {
  const auto ruta = tmp_ / "funciones/forms.kv";
  std::filesystem::create_directories(ruta.parent_path());
  // Reading /dev/zero would never reach an end, so the refusal must come from the file's type.
  std::filesystem::create_symlink("/dev/zero", ruta);
  EXPECT_EQ(listar(con_dir(), false), ruta.string() + ": Invalid argument");
  std::filesystem::remove(ruta);
  ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0);  // nobody writes it: no wait
  EXPECT_EQ(listar(con_dir(), false), ruta.string() + ": Invalid argument");
  std::filesystem::remove(ruta);
  guardar({{b("clave"), b("valor")}});
  const auto real = tmp_ / "funciones/real.kv";
  std::filesystem::rename(ruta, real);
  std::filesystem::create_symlink(real, ruta);  // a link to a store is followed
  EXPECT_EQ(listar(con_dir()), "clave\tvalor\n");
}

}  // namespace
}  // namespace keldo
