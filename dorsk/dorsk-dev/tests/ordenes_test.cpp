/*
 * Runs the built dorsk-dev program through a shell and checks its standard output, exit code and
 * error text for key files, signed commits, object ids and three-way merges. Each test gets its
 * own temporary folder and passphrase file from the fixture. The helper that runs a command sends
 * standard error to one file there, so the error text must be read before the next command
 * replaces it. Signed commits are decoded again in this process with the library, while object ids
 * are compared with those of the b3sum tool, which must be installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_commit/commit.hpp"

namespace {

using base::prueba::ejecutar;

const std::string kPrograma = std::string(TEST_BIN_DIR) + "/dorsk-dev";

class DorskDev : public ::testing::Test {
 protected:
  // Has to stay the first member: the paths below are built from it during initialisation.
  base::prueba::CarpetaTemporal dir;
  std::string pass = dir.escribir("pass", "secreto\n").string();
  std::string clave = (dir / "clave").string();

  std::string correr(const std::string& args, int esperado = 0) {
    auto e = ejecutar(kPrograma + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(dir / "err");
    return e.salida;
  }
  std::string error() { return base::prueba::leer_todo(dir / "err"); }
};

TEST_F(DorskDev, KeyFileIsPrivateAndOpensOnlyWithItsPassphrase) {
  const std::string publica = correr("clave nueva " + clave + " --pass-file " + pass);
  ASSERT_EQ(publica.size(), 65u);
  struct stat st {};
  ASSERT_EQ(::stat(clave.c_str(), &st), 0);
  // Read and write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 85);
  EXPECT_EQ(correr("clave abrir " + clave + " --pass-file " + pass), publica);

  // The trailing line feed is not part of the passphrase.
  EXPECT_EQ(correr("clave abrir " + clave + " --pass-file " + dir.escribir("sin", "secreto").string()), publica);
  // Differs from the right passphrase only in the case of one letter; nothing may be printed on
  // standard output.
  EXPECT_EQ(correr("clave abrir " + clave + " --pass-file " + dir.escribir("otra", "Secreto\n").string(), 1), "");
  EXPECT_EQ(error(), "dorsk-dev: passphrase incorrecta o cifrado manipulado\n");
  // Eight bytes are too few for the header, so the error speaks of the format although the
  // passphrase is right.
  EXPECT_EQ(correr("clave abrir " + dir.escribir("corta", "DORSKKEY").string() + " --pass-file " + pass, 1), "");
  EXPECT_EQ(error(), "dorsk-dev: format inválido: faltan magic / versión / longitud\n");
}

TEST_F(DorskDev, SignedCommitDecodesAndVerifies) {
  const std::string publica = correr("clave nueva " + clave + " --pass-file " + pass);
  // `p1` sorts after `p2` and is passed twice. The command line gives 2…, 1…, 2… and the commit
  // must hold 1…, 2…: sorted, with the repeat dropped.
  const std::string arbol(64, 'a'), p1(64, '2'), p2(64, '1');
  const std::string hex = correr("commit-firmado --clave " + clave + " --pass-file " + pass + " --arbol " + arbol +
                                 " --padre " + p1 + " --padre " + p2 + " --padre " + p1 +
                                 " --mensaje 'primera versión' --tiempo 1700000000");
  // Drops the line feed that ends the output, which is not hex.
  auto bytes = base::desde_hex(hex.substr(0, hex.size() - 1));
  ASSERT_TRUE(bytes.ok());
  auto c = dorsk_commit::commit::CommitFirmado::deserializar(*bytes);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->verificar());
  EXPECT_EQ(base::hex(c->commit.autor) + "\n", publica);
  EXPECT_EQ(c->commit.mensaje, "primera versión");
  ASSERT_EQ(c->commit.padres.size(), 2u);
  EXPECT_EQ(base::hex(c->commit.padres[0]), p2);

  correr("commit-firmado --clave " + clave + " --pass-file " + pass + " --arbol abc --mensaje m --tiempo 1", 1);
  EXPECT_EQ(error(), "dorsk-dev: --arbol: se esperan 64 cifras hexadecimales\n");
}

// The expected ids are built by hand: each content is encoded here and hashed by b3sum, so the
// program's encoder is not used to check itself.
TEST_F(DorskDev, ObjectIdsAreB3sumOfTheEncodingFromArgumentsOrStandardInput) {
  std::string esperado;
  std::string lista;
  // Lengths 0 and 3 fit in one length byte and 200 needs two, which covers both branches below.
  for (std::string contenido : {std::string(""), std::string("abc"), std::string(200, 'x')}) {
    auto archivo = dir.escribir("f" + std::to_string(contenido.size()), contenido);
    // The encoding of a content of under 16384 bytes: a varint length, the bytes, no refs.
    std::string codificado;
    if (contenido.size() < 128) {
      codificado += static_cast<char>(contenido.size());
    } else {
      // Low seven bits first, with the top bit set to say that more follow. For 200: 200 & 0x7F is
      // 72, giving 0xC8, and 200 >> 7 gives 0x01.
      codificado += static_cast<char>(0x80 | (contenido.size() & 0x7F));
      codificado += static_cast<char>(contenido.size() >> 7);
    }
    // Appends one zero byte, the count of an empty list of refs. It must be a char: the literal
    // "\0" would add nothing.
    codificado += contenido + '\0';
    auto cod = dir.escribir("cod", codificado);
    esperado += ejecutar("b3sum --no-names " + cod.string()).salida;
    lista += archivo.string() + "\n";
  }
  EXPECT_EQ(correr("objeto " + (dir / "f0").string() + " " + (dir / "f3").string() + " " + (dir / "f200").string()),
            esperado);
  dir.escribir("lista", lista);
  // The same three paths, one per line on standard input, must give the same ids in the same
  // order.
  EXPECT_EQ(correr("objeto --stdin-paths < " + (dir / "lista").string()), esperado);
  correr("objeto " + (dir / "no-existe").string(), 1);
  // Giving no path at all exits with 2, unlike the unreadable file above, which exits with 1.
  correr("objeto", 2);
}

}  // namespace

namespace {

TEST_F(DorskDev, FusionarPrintsTheMergeAndExitsByItsConflicts) {
  const std::string b = dir.escribir("b.txt", "a\nb\nc\n").string();
  const std::string l = dir.escribir("l.txt", "A\nb\nc\n").string();
  const std::string r = dir.escribir("r.txt", "a\nb\nC\n").string();
  const std::string x = dir.escribir("x.txt", "X\nb\nc\n").string();
  EXPECT_EQ(correr("fusionar " + b + " " + l + " " + r + " --lineas"), "A\nb\nC\n");
  EXPECT_EQ(correr("fusionar " + b + " " + l + " " + x, 1),
            "<<<<<<< izquierda\nA\n||||||| base\na\n=======\nX\n>>>>>>> derecha\nb\nc\n");
  // A file that cannot be read exits with 2, so a script can tell it from a merge with conflicts.
  EXPECT_EQ(correr("fusionar " + b + " " + l + " " + (dir / "falta").string(), 2), "");
  EXPECT_NE(error().find("falta"), std::string::npos);

  // BASE's extension picks the language: two new functions at the end merge cleanly, where
  // the line merge conflicts.
  const std::string rb = dir.escribir("b.rs", "fn a() {}\n").string();
  const std::string rl = dir.escribir("l.rs", "fn a() {}\n\nfn b() {}\n").string();
  const std::string rr = dir.escribir("r.rs", "fn a() {}\n\nfn c() {}\n").string();
  // Both functions are kept, the left side's first.
  EXPECT_EQ(correr("fusionar " + rb + " " + rl + " " + rr), "fn a() {}\n\nfn b() {}\n\nfn c() {}\n");
  EXPECT_NE(correr("fusionar " + rb + " " + rl + " " + rr + " --lineas", 1).find("<<<<<<< izquierda\n"), std::string::npos);
}

}  // namespace
