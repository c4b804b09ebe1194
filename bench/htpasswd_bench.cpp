// The cost of one password check per scheme: at common settings, and at the bounds a stored
// hash may ask for (the worst a bad line can cost a server).
#include <benchmark/benchmark.h>

#include "htpasswd/verificar.hpp"

namespace {

// Times htpasswd::verificar on fixed pairs of stored hash and password, with one registered run
// per pair. The two halves of a pair must match, because a rejected password marks its run as an
// error. A new scheme needs a constant here and a BENCHMARK_CAPTURE line below.
struct Caso {
  const char* hash;
  const char* password;
};

constexpr Caso kApr1{"$apr1$sal.8byt$/QkIoFCPO7tlBzBB1PQsV/", "clave"};
// There is no rounds= field, so the scheme's default of 5000 applies, as the run's name says.
constexpr Caso kSha512{
    "$6$dieciseisbytes16$ywtoKb5HZlMhDxOO3m2GQ.SbGOo.8HLN4NsZVg5ATnDikjDnGmqSsl0rDZ51DUCj4JanI7m0F5kYv9jItYXqo.",
    "clave"};
constexpr Caso kSha512Tope{
    "$6$rounds=1000000$saltsalt$9uve.2QBLaERMuA0RDPjc6zf32YlSGGtjcUV91bkOhCPWFwpoJ5DxT8dQEaH.3kLu282ifBS8r.jX0ejen1fd0",
    "clave"};
constexpr Caso kBcrypt{"$2y$05$C62CzL9ujG90NJfYNuwLlujvCrNRuwxmb9D6C3wIQRrCcDtPFW26q", "clave"};
// The cost is an exponent: 13 means 2^13 = 8192 rounds against 2^5 = 32 for kBcrypt, so 256 times
// the work.
constexpr Caso kBcryptTope{"$2y$13$cQX.h0H9AotZeE59zojYv.2mQGakPu.vABs96GPHO8L06C185YRcS", "clave"};
constexpr Caso kArgon2{"$argon2id$v=19$m=4096,t=2,p=1$c2FsdHNhbHRzYWx0$FHM3C2gINmot1O7D+ie0o9RRUDC94PcFRuotQM9Elhs",
                       "clave"};
// m counts KiB: 262144 is 256 MiB, 64 times the 4 MiB of kArgon2, but with one pass instead of
// two.
constexpr Caso kArgon2Tope{
    "$argon2id$v=19$m=262144,t=1,p=1$c2FsdHNhbHRzYWx0$zGEk6I6wuwuKWjh1At6Sg1OfBKjb4qUApkVIJA2XUME", "clave"};

void Verificar(benchmark::State& estado, Caso c) {
  for (auto _ : estado) {
    bool ok = htpasswd::verificar(c.hash, c.password);
    if (!ok) estado.SkipWithError("the right password did not verify");
    benchmark::DoNotOptimize(ok);
  }
}

BENCHMARK_CAPTURE(Verificar, apr1, kApr1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verificar, sha512_5000, kSha512)->Unit(benchmark::kMillisecond);
// Three fixed iterations bound the run, since the library would otherwise choose the count itself.
BENCHMARK_CAPTURE(Verificar, sha512_at_bound, kSha512Tope)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Verificar, bcrypt_cost5, kBcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verificar, bcrypt_at_bound, kBcryptTope)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Verificar, argon2id_4MiB, kArgon2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Verificar, argon2id_at_bound, kArgon2Tope)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
