// The object store: files in pieces, writing once, reads that never return other content, and
// the remote source's batches and checks.
#include <gtest/gtest.h>

#include <set>

#include "dorsk_object/objeto.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store::objeto_store {
namespace {

using prueba_repo::abrir;
using prueba_repo::en_cada_disposicion;

base::Bytes relleno(std::size_t n) {
  base::Bytes b(n);
  std::uint32_t s = static_cast<std::uint32_t>(n);
  for (auto& x : b) x = static_cast<std::uint8_t>((s = s * 1103515245 + 12345) >> 16);
  return b;
}

TEST(ObjetoStore, FilesAboveOneMebibyteAreStoredInPieces) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    struct Caso {
      std::size_t largo;
      std::vector<std::size_t> trozos;  // empty: one object holding the whole content
    };
    for (const Caso& c : std::initializer_list<Caso>{
             {0, {}}, {1048576, {}}, {1048577, {1048576, 1}}, {2 * 1048576 + 5, {1048576, 1048576, 5}}}) {
      const base::Bytes contenido = relleno(c.largo);
      auto id = r.objetos.insertar_archivo(contenido);
      ASSERT_TRUE(id.ok());
      // The id told without storing is the one stored, pieces and all.
      EXPECT_EQ(id_de_archivo(contenido), *id) << c.largo;
      auto raiz = **r.objetos.get(*id);
      if (c.trozos.empty()) {
        EXPECT_EQ(raiz.bytes, contenido);
        EXPECT_TRUE(raiz.refs.empty());
      } else {
        EXPECT_TRUE(raiz.bytes.empty());
        ASSERT_EQ(raiz.refs.size(), c.trozos.size());
        for (std::size_t i = 0; i < c.trozos.size(); ++i) {
          EXPECT_EQ((**r.objetos.get(raiz.refs[i])).bytes.size(), c.trozos[i]);
        }
      }
      EXPECT_EQ(dorsk_object::leer_archivo(r.objetos.fuente(), *id), contenido) << c.largo;
    }
  });
}

TEST(ObjetoStore, AnObjectIsWrittenOnceAndAbsentIsNoError) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    const Objeto o{{1, 2}, {prueba_repo::id_de("x")}};
    const Id id = *r.objetos.put(o);
    EXPECT_EQ(id, dorsk_object::hash_objeto(o));
    EXPECT_EQ(*r.objetos.put(o), id);
    EXPECT_EQ(*r.objetos.put_con_base(o, id), id);
    EXPECT_TRUE(*r.objetos.contains(id));
    EXPECT_EQ(**r.objetos.get(id), o);
    auto ausente = r.objetos.get(prueba_repo::id_de("nada"));
    ASSERT_TRUE(ausente.ok());
    EXPECT_FALSE(ausente->has_value());
    EXPECT_FALSE(*r.objetos.contains(prueba_repo::id_de("nada")));
    // A tree stored as a delta against its base reads back whole.
    const Objeto otro{relleno(500), {}};
    const Id base_id = *r.objetos.put(otro);
    Objeto parecido = otro;
    parecido.bytes[10] ^= 1;
    EXPECT_EQ(**r.objetos.get(*r.objetos.put_con_base(parecido, base_id)), parecido);
  });
}

TEST(ObjetoStore, DamagedBytesNeverComeBackAsContent) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    const Id otro = *r.objetos.put({{9}, {}});
    // Bytes that do not decode, and bytes of another object, under an id.
    const Id a = prueba_repo::id_de("a"), b = prueba_repo::id_de("b");
    ASSERT_TRUE(r.objetos.tabla().insertar(a, base::Bytes{0xff, 0xff}).ok());
    ASSERT_TRUE(r.objetos.tabla().insertar(b, **r.objetos.tabla().leer(otro)).ok());
    auto ga = r.objetos.get(a);
    ASSERT_FALSE(ga.ok());
    EXPECT_EQ(mensaje(ga.error()), "objeto/árbol: objeto :: deserializacion fallida");
    auto gb = r.objetos.get(b);
    ASSERT_FALSE(gb.ok());
    EXPECT_EQ(mensaje(gb.error()), "hash inconsistente con el contenido del nodo");
    EXPECT_FALSE(r.objetos.fuente().get(a));
    EXPECT_FALSE(r.objetos.fuente().get(b));
  });
}

TEST(ObjetoStore, AFlippedByteOnDiskGivesAnError) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    const base::Bytes contenido = relleno(300);
    Id id{};
    {
      auto r = abrir(dir);
      id = *r.objetos.insertar_archivo(contenido);
      ASSERT_TRUE(r.flush().ok());
    }
    ASSERT_TRUE(prueba_repo::voltear_dentro_de(dir, base::como_texto(base::VistaBytes(contenido).subspan(100, 100))));
    auto r = abrir(dir);
    auto o = r.objetos.get(id);
    ASSERT_FALSE(o.ok()) << "damaged content came back";
    EXPECT_FALSE(r.objetos.fuente().get(id));
  });
}

// Answers what the test chose, counting the ids asked for in each call.
class Remota : public FuenteObjetos {
 public:
  std::vector<std::size_t> pedidos;
  std::function<std::vector<std::pair<Id, base::Bytes>>(const std::vector<Id>&)> responder;
  Res<std::vector<std::pair<Id, base::Bytes>>> traer(const std::vector<Id>& ids) override {
    pedidos.push_back(ids.size());
    return responder(ids);
  }
};

TEST(ObjetoStore, TheRemoteSourceIsAskedInBatchesAndChecked) {
  base::prueba::CarpetaTemporal t;
  auto repo = abrir(t / "r");
  auto remota = std::make_shared<Remota>();
  // The remote knows objects {i}; it answers every id it is asked that it knows.
  std::map<Id, base::Bytes> conocidos;
  std::vector<Id> ids;
  for (int i = 0; i < 1300; ++i) {
    const Objeto o{{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}, {}};
    ids.push_back(dorsk_object::hash_objeto(o));
    conocidos[ids.back()] = o.serializar();
  }
  remota->responder = [&](const std::vector<Id>& pedidos) {
    std::vector<std::pair<Id, base::Bytes>> r;
    for (const Id& id : pedidos) r.emplace_back(id, conocidos.at(id));
    return r;
  };
  KvObjetoStore store = KvObjetoStore(repo.objetos).con_remoto(remota);
  ASSERT_TRUE(repo.objetos.put({{0, 0}, {}}).ok());  // already local: not asked for
  EXPECT_EQ(*store.traer_faltantes(ids), 1299u);
  EXPECT_EQ(remota->pedidos, (std::vector<std::size_t>{512, 512, 275}));
  EXPECT_EQ(*store.traer_faltantes(ids), 0u);

  // `get` of a missing object asks for that one.
  const Objeto nuevo{{7, 7, 7}, {}};
  conocidos[dorsk_object::hash_objeto(nuevo)] = nuevo.serializar();
  EXPECT_EQ(**store.get(dorsk_object::hash_objeto(nuevo)), nuevo);

  // A lying source: bytes of another id, or an id never asked for.
  const Objeto x{{1, 1, 1, 1}, {}}, y{{2, 2, 2, 2}, {}}, z{{3, 3, 3, 3}, {}};
  remota->responder = [&](const std::vector<Id>&) {
    return std::vector<std::pair<Id, base::Bytes>>{{dorsk_object::hash_objeto(x), x.serializar()},
                                                    {dorsk_object::hash_objeto(y), z.serializar()}};
  };
  auto e = store.traer_faltantes({dorsk_object::hash_objeto(x), dorsk_object::hash_objeto(y)});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().tipo(), StoreError::Tipo::HashInconsistente);
  EXPECT_TRUE(*store.contains(dorsk_object::hash_objeto(x)));  // accepted before the lie stays
  EXPECT_FALSE(*store.contains(dorsk_object::hash_objeto(y)));
  remota->responder = [&](const std::vector<Id>&) {
    return std::vector<std::pair<Id, base::Bytes>>{{dorsk_object::hash_objeto(z), z.serializar()}};
  };
  auto f = store.get(dorsk_object::hash_objeto(y));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().tipo(), StoreError::Tipo::HashInconsistente);
}

}  // namespace
}  // namespace dorsk_store::objeto_store
