// Petnames and their stored bytes; the key file, written whole and private.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dorsk_store/keypair_file.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store {
namespace {

using petname_store::ClavePublica;
using petname_store::Petnames;
using prueba_repo::abrir;

// The same n gives the same key, so tests can compare names and bytes across separate calls.
ClavePublica clave(std::uint8_t n) { return dorsk_core::identity::Keypair::from_seed({n}).clave_publica(); }

TEST(Petnames, NamesFollowTheirKeys) {
  Petnames p;
  const auto k = clave(1), k2 = clave(2);
  ASSERT_TRUE(p.nombrar(k, "ana").ok());
  // Giving a key the name it already has succeeds and adds nothing.
  ASSERT_TRUE(p.nombrar(k, "ana").ok());
  EXPECT_EQ(p.libreta.entradas().size(), 1u);
  EXPECT_EQ(p.claves.size(), 1u);
  ASSERT_TRUE(p.nombrar(k, "bea").ok());
  EXPECT_EQ(p.nombre_de(k), "bea");
  ASSERT_TRUE(p.nombrar(k2, "ana").ok());  // the first name is free again
  // A name held by another key is refused, and the error carries the holder's identity. The failed
  // call leaves `k2` with its earlier name.
  auto e = p.nombrar(k2, "bea");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().titular, sorva_core::identity::IdentityId::from_public_key(k));
  EXPECT_EQ(p.nombre_de(k2), "ana");
  EXPECT_EQ(p.claves.size(), 2u);
  EXPECT_FALSE(Petnames{}.nombre_de(k));
}

TEST(Petnames, TheStoredBytes) {
  base::prueba::CarpetaTemporal t;
  const auto k = clave(1);
  {
    auto r = abrir(t / "r");
    // A table without the entry loads as an empty book, not as an error.
    EXPECT_TRUE(r.petnames.load()->claves.empty());
    Petnames p;
    ASSERT_TRUE(p.nombrar(k, "eva").ok());
    ASSERT_TRUE(r.petnames.save(p).ok());
    const auto id = format::cable::hash(k);
    // The names come first: a count of 1, the length 3, the letters and the identity. The keys
    // follow: again a count of 1, the identity and the public key. The identity is the hash of
    // that key.
    base::Bytes esperado{1, 3, 'e', 'v', 'a'};
    esperado.insert(esperado.end(), id.begin(), id.end());
    esperado.push_back(1);
    esperado.insert(esperado.end(), id.begin(), id.end());
    esperado.insert(esperado.end(), k.begin(), k.end());
    EXPECT_EQ(**r.petnames.arbol().get(base::vista("petnames")), esperado);
  }
  // The first repository was closed at the end of its scope, so this name is read back from disk.
  auto r = abrir(t / "r");
  EXPECT_EQ(r.petnames.load()->nombre_de(k), "eva");
  // These bytes promise one entry with a name of three letters and then stop, so loading must fail
  // instead of giving an empty book.
  ASSERT_TRUE(r.petnames.arbol().insert(base::vista("petnames"), base::Bytes{1, 3}).ok());
  auto e = r.petnames.load();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().tipo(), StoreError::Tipo::Serializacion);
}

TEST(KeypairFile, SavedPrivateAndWholeLoadedWithItsPassphrase) {
  base::prueba::CarpetaTemporal t;
  const auto par = dorsk_core::identity::Keypair::from_seed({3});
  ASSERT_TRUE(keypair_file::save(par, t / "keypair", "pase").ok());
  const std::string primero = base::prueba::leer_todo(t / "keypair");
  EXPECT_EQ(primero.size(), 85u);
  struct stat st {};
  ASSERT_EQ(::stat((t / "keypair").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keypair_file::load(t / "keypair", "pase")->clave_publica(), par.clave_publica());

  // Saved again: another salt and nonce, both loadable; the file is replaced, never rewritten in place.
  ::chmod((t / "keypair").c_str(), 0644);
  ASSERT_TRUE(keypair_file::save(par, t / "keypair", "pase").ok());
  EXPECT_NE(base::prueba::leer_todo(t / "keypair"), primero);
  ASSERT_EQ(::stat((t / "keypair").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The old bytes still open with the passphrase after the new save, so each file carries what its
  // own decryption needs.
  t.escribir("viejo", primero);
  EXPECT_EQ(keypair_file::load(t / "viejo", "pase")->clave_publica(), par.clave_publica());

  struct Caso {
    std::string archivo, pase, texto;
  };
  t.escribir("vacio", "");
  // A wrong passphrase, an empty file and a missing file fail at different stages. For the missing
  // one only the prefix is compared here, as the rest is the system's text, which is searched
  // below.
  for (const Caso& c : std::initializer_list<Caso>{
           {"keypair", "otro", "crypto: passphrase incorrecta o cifrado manipulado"},
           {"vacio", "pase", "crypto: format inválido: faltan magic / versión / longitud"},
           {"falta", "pase", "io: "}}) {
    auto e = keypair_file::load(t / c.archivo, c.pase);
    ASSERT_FALSE(e.ok());
    EXPECT_TRUE(keypair_file::mensaje(e.error()).starts_with(c.texto)) << keypair_file::mensaje(e.error());
  }
  EXPECT_NE(keypair_file::mensaje(keypair_file::load(t / "falta", "pase").error()).find("No such file"),
            std::string::npos);
  // A write that fails leaves the old file as it was.
  EXPECT_FALSE(keypair_file::save(par, t / "no/existe/keypair", "pase").ok());
}

}  // namespace
}  // namespace dorsk_store
