// Ed25519 signing and verification of a manifest-sized message, and the key-pair set-up.
#include <benchmark/benchmark.h>

#include "sorva_core/identity.hpp"

namespace {

using namespace sorva_core::identity;

// Times three Ed25519 steps on fixed inputs: deriving a key pair from this seed, signing kMensaje,
// and checking that signature. The constant seed gives every run the same key, and Ed25519 signing
// is deterministic, so the signature is the same too.
const Semilla kSemilla = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const base::Bytes kMensaje(4096, 0x5a);

void DesdeSemilla(benchmark::State& estado) {
  for (auto _ : estado) benchmark::DoNotOptimize(Keypair::from_seed(kSemilla));
}

void Firmar(benchmark::State& estado) {
  const Keypair par = Keypair::from_seed(kSemilla);
  for (auto _ : estado) benchmark::DoNotOptimize(par.sign(kMensaje));
}

void Verificar(benchmark::State& estado) {
  const Keypair par = Keypair::from_seed(kSemilla);
  // Key and signature are made before the loop, so the figure holds verification alone.
  const Firma firma = par.sign(kMensaje);
  for (auto _ : estado) {
    auto r = verify_signature(par.clave_publica(), kMensaje, firma);
    if (!r) estado.SkipWithError("the signature did not verify");
  }
}

BENCHMARK(DesdeSemilla);
BENCHMARK(Firmar);
BENCHMARK(Verificar);

}  // namespace
