/*
 * Stores signed commits by id and, once con_hijos has attached an index tree, keeps there the
 * parent-to-child edges, a generation number per commit and a count of the commits indexed. The
 * tree must be attached before put, which indexes a commit only when it first stores it. Reads
 * decode each record and compare its id with its key, so a record filed under another id is an
 * error and not a result.
 */
#include "dorsk_store/commit_store.hpp"

#include <algorithm>
#include <cstring>

#include "valor_u64.hpp"

namespace dorsk_store::commit_store {

namespace {

const std::string_view kCubre = "cubre";
const std::string_view kVersion = "version";

// The index tree mixes three kinds of key, told apart by length: 33 bytes here ("g" and the id),
// 64 for an edge, and the short names "cubre" and "version".
base::Bytes clave_gen(const Id& id) {
  base::Bytes k(1 + id.size(), 'g');
  std::copy(id.begin(), id.end(), k.begin() + 1);
  return k;
}

StoreError corrupto() { return StoreError::objeto("commit corrupto"); }

// The commit stored under `id`: it must decode and be that commit.
Res<CommitFirmado> decodificar(const Id& id, base::VistaBytes bytes) {
  auto c = CommitFirmado::deserializar(bytes);
  if (!c) return base::fallo(corrupto());
  if (c->id() != id) return base::fallo(StoreError::hash_inconsistente());
  return std::move(c).valor();
}

// Exact for a pack store, but only 0 or 1 for a tree, where one row is fetched instead of counting
// them all; good for comparing with zero and nothing else. An unreadable first row counts as 1.
std::uint64_t registros(const tabla::Tabla& t) {
  if (const auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&t.variante())) return (*p)->len();
  auto primera = t.tanda(std::nullopt, 1);
  return primera.empty() ? 0 : 1;
}

}  // namespace

Res<KvCommitStore> KvCommitStore::open_tree(kv::Antigua& antigua, std::string_view nombre) {
  auto a = antigua.open_tree(nombre);
  if (!a) return base::fallo(std::move(a).error());
  return KvCommitStore(tabla::Tabla(std::move(a).valor()));
}

KvCommitStore KvCommitStore::sobre_paquetes(std::shared_ptr<paquetes::Paquetes> paquetes) {
  return KvCommitStore(tabla::Tabla(std::move(paquetes)));
}

KvCommitStore KvCommitStore::con_hijos(kv::Arbol hijos) && {
  auto c = hijos.get(base::vista(kCubre));
  // The count starts at 0 only beside an empty commit table. With commits already stored, a zero
  // written here would present an index lacking their edges as a fresh one.
  if (!(c && *c) && registros(commits_) == 0) {
    (void)hijos.insert(base::vista(kCubre), u64_le(0));
    (void)hijos.insert(base::vista(kVersion), u64_le(2));
  }
  hijos_ = std::move(hijos);
  return std::move(*this);
}

Res<Id> KvCommitStore::put(const CommitFirmado& commit) const {
  if (!commit.verificar()) return base::fallo(StoreError::firma_invalida());
  const Id id = commit.id();
  auto ya = commits_.contiene(id);
  if (!ya) return base::fallo(std::move(ya).error());
  if (*ya) return id;
  if (auto r = commits_.insertar(id, commit.serializar()); !r) return base::fallo(std::move(r).error());
  if (!hijos_) return id;

  const std::vector<Id>& padres = commit.commit.padres;
  // Parent first, then child, with an empty value: the children of one commit lie together under
  // its 32-byte prefix, and a merge gets one edge per parent.
  for (const Id& padre : padres) {
    base::Bytes k(padre.begin(), padre.end());
    k.insert(k.end(), id.begin(), id.end());
    if (auto r = hijos_->insert(k, base::Bytes{}); !r) return base::fallo(std::move(r).error());
  }
  // A commit without parents has generation 1, any other one more than its highest parent: parents
  // at 3 and 5 give 6. If a parent's generation is unknown, none is written, as a guess could come
  // out too low.
  std::optional<std::uint64_t> gen = 1;
  for (const Id& padre : padres) {
    auto g = gen_de(*hijos_, padre);
    if (!g) {
      gen.reset();
      break;
    }
    gen = std::max(*gen, *g + 1);
  }
  if (gen) {
    if (auto r = anotar_gen(*hijos_, id, *gen); !r) return base::fallo(std::move(r).error());
  }
  // Raised last, so a commit whose edges or generation failed to be written is not counted.
  if (auto r = hijos_->insert(base::vista(kCubre), u64_le(cubre(*hijos_) + 1)); !r) {
    return base::fallo(std::move(r).error());
  }
  return id;
}

Res<std::optional<CommitFirmado>> KvCommitStore::get(const Id& id) const {
  auto bytes = commits_.leer(id);
  if (!bytes) return base::fallo(std::move(bytes).error());
  if (!*bytes) return std::optional<CommitFirmado>();
  auto c = decodificar(id, **bytes);
  if (!c) return base::fallo(std::move(c).error());
  return std::optional<CommitFirmado>(std::move(c).valor());
}

// Folds a failed read or a corrupt record into "none"; callers that must tell these from a missing
// commit need get.
std::optional<CommitFirmado> KvCommitStore::obtener(const Id& id) const {
  auto c = get(id);
  if (!c) return std::nullopt;
  return std::move(c).valor();
}

Res<std::vector<Id>> KvCommitStore::con_prefijo(std::string_view prefijo, std::size_t limite) const {
  return commits_.con_prefijo_hex(prefijo, limite);
}

Res<dorsk_commit::grafo::GrafoCommits> KvCommitStore::cargar_grafo() const {
  std::vector<CommitFirmado> pendientes;
  auto it = commits_.iter();
  while (auto e = it.next()) {
    if (!*e) return base::fallo(std::move(*e).error());
    const auto& [clave, valor] = **e;
    Id id{};
    if (clave.size() != id.size()) return base::fallo(corrupto());
    std::memcpy(id.data(), clave.data(), id.size());
    auto c = decodificar(id, valor);
    if (!c) return base::fallo(std::move(c).error());
    pendientes.push_back(std::move(c).valor());
  }
  dorsk_commit::grafo::GrafoCommits grafo;
  // Rows come in id order, not ancestry order, so commits are added in passes, each taking those
  // whose parents are all in the graph. If C, child of B, child of A, is read as C, B, A, three
  // passes add A, then B, then C.
  while (!pendientes.empty()) {
    std::vector<CommitFirmado> siguiente;
    bool avanzo = false;
    for (CommitFirmado& c : pendientes) {
      const bool listo = std::all_of(c.commit.padres.begin(), c.commit.padres.end(),
                                     [&](const Id& p) { return grafo.commits().contains(p); });
      if (!listo) {
        siguiente.push_back(std::move(c));
        continue;
      }
      // A commit the graph refuses is not carried to the next pass, and its descendants never
      // become ready.
      if (grafo.agregar(std::move(c))) avanzo = true;
    }
    // A pass that adds nothing ends the loop; commits still waiting for an absent parent are left
    // out of the graph without an error.
    if (!avanzo) break;
    pendientes = std::move(siguiente);
  }
  return grafo;
}

std::optional<std::vector<Id>> KvCommitStore::padres_de(const Id& id) const {
  auto c = obtener(id);
  if (!c) return std::nullopt;
  return std::move(c->commit.padres);
}

Res<void> anotar_gen(const kv::Arbol& hijos, const Id& id, std::uint64_t generacion) {
  if (auto r = hijos.insert(clave_gen(id), u64_le(generacion)); !r) return base::fallo(std::move(r).error());
  return {};
}

// A failed read, a missing count and an undecodable one all give 0.
std::uint64_t cubre(const kv::Arbol& hijos) {
  auto v = hijos.get(base::vista(kCubre));
  if (!v) return 0;
  return leer_u64_le(*v).value_or(0);
}

std::optional<std::uint64_t> gen_de(const kv::Arbol& hijos, const Id& id) {
  auto v = hijos.get(clave_gen(id));
  if (!v) return std::nullopt;
  return leer_u64_le(*v);
}

}  // namespace dorsk_store::commit_store
