// Does a password match one stored hash of the kind web-server password files hold?
// Recognised by prefix: "$apr1$" (Apache MD5-crypt), "$6$" (SHA-512 crypt), "$2a$"/"$2b$"/"$2y$"
// (bcrypt) and "$argon2d$"/"$argon2i$"/"$argon2id$" (PHC strings). Anything else — "$1$",
// "$5$", "$2x$", "{SHA}", DES crypt, plain text — never matches.
//
// The answer is only true or false: a malformed or unrecognised stored hash is false, like a
// wrong password. Whitespace around the stored hash is ignored; the password is used byte for
// byte. Comparisons take a time that depends on lengths only. Pure: any thread may call it.
//
// Each call does the work the stored hash asks for, up to the bounds below; a stored hash that
// asks for more never matches, so that one bad line cannot hold a server for long. At a bound a
// check takes from a quarter of a second (SHA-512 crypt) to about a second and a half (Argon2,
// 256 MiB) of one core; bench/README.md has the figures. Common settings stay far below them
// (PHP's Argon2 default, 64 MiB times 4 passes, is exactly at the work bound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace htpasswd {

inline constexpr std::uint64_t kMaxRondasSha512 = 1'000'000;  // the scheme itself allows 999,999,999
// SHA-512 crypt hashes the password once per byte of it before its rounds, a cost that grows with
// the square of its length, and the password comes from the client: longer ones never match,
// as libxcrypt (and so every tool built on it) refuses them too.
inline constexpr std::size_t kMaxLargoPasswordSha512 = 511;
inline constexpr unsigned kMaxCosteBcrypt = 13;               // 2^13 rounds; the scheme allows 31
inline constexpr std::uint32_t kMaxMemoriaArgon2KiB = 256 * 1024;  // 256 MiB
inline constexpr std::uint64_t kMaxTrabajoArgon2KiB = 256 * 1024;  // memory times passes
inline constexpr std::uint32_t kMaxCarrilesArgon2 = 16;  // computed in turn, never as threads

bool verificar(std::string_view hash, std::string_view password);

}  // namespace htpasswd
