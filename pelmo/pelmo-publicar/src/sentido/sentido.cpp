/*
 * Builds, for each language of a projected site, an index of text pieces with their embedding
 * vectors, and adds it to the output as a page. Documents are cut into pieces, and each piece's
 * vector comes from the cache on disk or, failing that, from the provider in batches, after which
 * it is stored for the next build. Cache entries are keyed by model and text, so a change in
 * either leads to another file. The provider may be handed in directly or reached through a
 * daemon's socket, in which case the work runs on its own thread. An error returns a message and
 * adds no page.
 */
#include "pelmo_publicar/sentido.hpp"

#include <bit>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/archivo.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "keldo_core/sentido.hpp"
#include "lokia_verbo/socket.hpp"
#include "lokia_verbo_daemon/cliente.hpp"

namespace pelmo_publicar::sentido {

namespace fs = std::filesystem;
using lokia_verbo_core::ModelId;

namespace {

// The most texts sent to the provider in one request.
constexpr std::size_t kPorPedido = 32;

fs::path archivo(const fs::path& cache, const ModelId& m, std::string_view texto) {
  return cache / (clave(m, texto) + ".f32");
}

}  // namespace

// The environment variable wins over the default whenever it is set, even to an empty text.
std::string socket_del_daemon() {
  if (const char* v = std::getenv("PELMO_EMBEDDER")) return v;
  return lokia_verbo::socket_por_defecto();
}

// The key is the hash of the model's name, its dimension as 8 bytes with the lowest first, a zero
// byte and the text. A dimension of 384 (0x180) goes in as 80 01 and six zeros. Changing this
// layout leaves the existing cache files unfound, so their vectors would be computed again.
std::string clave(const ModelId& m, std::string_view texto) {
  base::blake3::Hasher h;
  h.actualizar(base::vista(m.name));
  uint8_t dim[8];
  for (int i = 0; i < 8; ++i) dim[i] = static_cast<uint8_t>(m.dimension >> (8 * i));
  h.actualizar(base::VistaBytes(dim, 8));
  const uint8_t cero = 0;
  h.actualizar(base::VistaBytes(&cero, 1));
  h.actualizar(base::vista(texto));
  const auto d = h.finalizar();
  return base::hex(base::VistaBytes(d.data(), d.size()));
}

// Anything that prevents a good read (no cache, no file, a wrong size) is a miss, not an error:
// the caller then asks the provider.
std::optional<std::vector<float>> del_cache(const std::optional<fs::path>& cache, const ModelId& m,
                                            std::string_view texto) {
  if (!cache) return std::nullopt;
  auto b = base::leer_archivo(archivo(*cache, m, texto));
  // Four bytes per value: for dimension 384 the file must have exactly 1536. A cut file is thus
  // asked for again rather than read short.
  if (!b || b->size() != 4 * m.dimension) return std::nullopt;
  std::vector<float> v(b->size() / 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const uint8_t* p = b->data() + 4 * i;
    // Put together byte by byte, lowest first, so the file reads the same on any machine: 00 00 80
    // 3F is 0x3F800000, which is 1.0.
    v[i] = std::bit_cast<float>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
  return v;
}

// Writes the layout `del_cache` reads. Failures are ignored on purpose: a vector that is not
// stored only costs another request in the next build.
void al_cache(const std::optional<fs::path>& cache, const ModelId& m, std::string_view texto,
              const std::vector<float>& valores) {
  if (!cache) return;
  std::error_code ec;
  fs::create_directories(*cache, ec);
  base::Bytes b(4 * valores.size());
  for (std::size_t i = 0; i < valores.size(); ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(valores[i]);
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
  }
  // A uniquely named temporary renamed over the file: two builds sharing the cache never tear one.
  (void)base::reemplazar_archivo(archivo(*cache, m, texto), base::VistaBytes(b.data(), b.size()));
}

// Makes one index per language and adds the pages at the very end. `vectores` must finish in step
// with `trozos`, because a vector belongs to the piece at the same position.
base::Resultado<Informe, std::string> indexar(pelmo_proyectar::Salida& salida,
                                              const lokia_verbo_core::Provider& proveedor,
                                              const std::optional<fs::path>& cache) {
  const ModelId modelo = proveedor.model_id();
  // Languages in the order they first appear, without repeats, so the same input gives its pages
  // in the same order.
  std::vector<std::string> idiomas;
  for (const auto& d : salida.documentos)
    if (std::find(idiomas.begin(), idiomas.end(), d.idioma) == idiomas.end()) idiomas.push_back(d.idioma);

  Informe informe;
  std::vector<pelmo_proyectar::Pagina> nuevas;
  for (const std::string& idioma : idiomas) {
    auto indice = keldo_core::sentido::IndiceSentido::nuevo(idioma, modelo);
    for (const auto& d : salida.documentos) {
      if (d.idioma != idioma) continue;
      // The position this document is about to take. Its pieces store it before the document is
      // pushed below, so exactly one push has to follow for each turn of this loop.
      const auto n = static_cast<uint32_t>(indice.documentos.size());
      for (std::string& t : keldo_core::sentido::trocear(d.documento.titulo, d.texto))
        indice.trozos.push_back({n, std::move(t)});
      indice.documentos.push_back(d.documento);
    }
    // One slot per piece, empty where the cache had nothing; `faltan` holds the positions of those
    // empty slots.
    std::vector<std::optional<std::vector<float>>> vectores;
    std::vector<std::size_t> faltan;
    for (std::size_t i = 0; i < indice.trozos.size(); ++i) {
      vectores.push_back(del_cache(cache, modelo, indice.trozos[i].texto));
      if (!vectores.back()) faltan.push_back(i);
    }
    // With 70 pieces missing, the requests cover 0 to 31, 32 to 63 and 64 to 69. `faltan[k]` leads
    // from the place in the list back to the piece.
    for (std::size_t desde = 0; desde < faltan.size(); desde += kPorPedido) {
      const std::size_t hasta = std::min(desde + kPorPedido, faltan.size());
      std::vector<std::string> textos;
      for (std::size_t k = desde; k < hasta; ++k) textos.push_back(indice.trozos[faltan[k]].texto);
      auto hechos = proveedor.embed_batch(textos);
      if (!hechos) return base::fallo(lokia_verbo_core::mostrar(hechos.error()));
      // Answers are matched to texts by position, so a different count would give pieces the wrong
      // vectors or read past the end.
      if (hechos->size() != textos.size())
        return base::fallo("el modelo devolvió " + std::to_string(hechos->size()) + " vectores para " +
                           std::to_string(textos.size()) + " textos");
      for (std::size_t k = desde; k < hasta; ++k) {
        auto& v = (*hechos)[k - desde];
        // Vectors of two models cannot be compared with each other, and these would be stored
        // under the first model's key.
        if (!(v.model == modelo)) return base::fallo("el modelo cambió a mitad: " + modelo.name + " y " + v.model.name);
        // A vector of another length would make the index unreadable by position.
        if (v.values.size() != modelo.dimension)
          return base::fallo(lokia_verbo_core::mostrar(
              lokia_verbo_core::EmbedError::dimension(modelo.dimension, v.values.size())));
        const std::string& texto = indice.trozos[faltan[k]].texto;
        // Stored before the move on the next line empties `v.values`. Batches already done stay in
        // the cache even if a later one fails, so the next attempt asks for less.
        al_cache(cache, modelo, texto, v.values);
        vectores[faltan[k]] = std::move(v.values);
      }
      informe.nuevos += hasta - desde;
    }
    // Every slot is full by now, from the cache or from a batch, since any gap in the answers has
    // returned above.
    for (auto& v : vectores) indice.vectores.push_back(std::move(*v));
    informe.documentos += indice.documentos.size();
    informe.trozos += indice.trozos.size();
    const base::Bytes b = indice.codificar();
    nuevas.push_back({keldo_core::sentido::ruta_sentido(idioma), std::string(b.begin(), b.end()), std::nullopt});
  }
  // Only reached when all languages succeeded, so `salida` does not end up with some indexes and
  // not others.
  for (auto& p : nuevas) salida.paginas.push_back(std::move(p));
  return informe;
}

base::Resultado<Informe, std::string> indexar_con_daemon(pelmo_proyectar::Salida& salida, const std::string& socket,
                                                         const std::optional<fs::path>& cache) {
  // Stays empty only if the work threw, which is how the failure is told apart after the join.
  std::optional<base::Resultado<Informe, std::string>> r;
  // The exchanges block; a thread of their own keeps them off whatever runtime called us.
  std::thread obrero([&] {
    // An exception that left the thread's function would end the whole process, so it is caught
    // here and turned into an ordinary error below.
    try {
      namespace c = lokia_verbo_daemon::client;
      auto cliente = c::DaemonClient::connect(socket, c::Reloj::now() + c::DaemonClient::kPlazo);
      if (!cliente) {
        r = base::fallo(socket + ": " + lokia_verbo_core::mostrar(cliente.error()));
        return;
      }
      r = indexar(salida, *cliente, cache);
    } catch (const std::exception&) {
      r.reset();
    }
  });
  // The thread uses `salida`, `r` and the arguments by reference, so it must finish before `r` is
  // read or this function returns.
  obrero.join();
  if (!r) return base::fallo(std::string("el índice por sentido entró en pánico"));
  return std::move(*r);
}

}  // namespace pelmo_publicar::sentido
