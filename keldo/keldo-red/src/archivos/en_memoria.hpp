// The bytes of small files kept in memory, shared by every thread, so that a request whose look at
// the file matches a version already read sends the body with its head and reads nothing. One
// version of a file is named by what a look gives: device, inode, size, and the modification and
// change times with their nanoseconds. Any write, truncation, rename over the path or change of
// times moves the change time, so a later look names another version and misses.
//
// Two races are closed where bytes are kept, never where they are found:
// - a write in the same timestamp tick as the version read would leave every field of the look
//   equal ("racily clean"): a version whose times are not clearly older than the moment before
//   its read began is not kept;
// - a write between the look and the read: after reading, the open file is looked at again and
//   the bytes are kept only when it is still the version looked at.
// Regular files of 1 byte up to, not including, `kLimitePorArchivo`, `kMaximoTotal` bytes in all; when a new version
// needs room, a clock hand goes round the kept ones and lets go of the first not used since it
// last passed (a version no request names any more is never used again, so it goes first).
// Each thread finds through a small front of its own, so that hits on hot files take no lock and
// write nothing another thread reads; a front is emptied at its next find after any version is
// let go, so a version let go outlives the bound only in a front's few slots until then.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>

#include "base/bytes.hpp"

namespace keldo_red::archivos::en_memoria {

// From this size on, HTTP/1.1 sends a body from the page cache by sendfile, without a copy.
inline constexpr std::size_t kLimitePorArchivo = 16 * 1024;
inline constexpr std::size_t kMaximoTotal = 4 * 1024 * 1024;
inline constexpr std::size_t kVersionesMaximas = 4096;

// One version of a file's bytes, as a look at it names it.
struct Version {
  std::uint64_t dispositivo = 0, nodo = 0, tamano = 0;
  std::int64_t modificado_s = 0, cambiado_s = 0;
  std::int64_t modificado_ns = 0, cambiado_ns = 0;
  static Version de(const struct ::stat& st);
  bool operator==(const Version&) const = default;
};

// Whether a file with this look may be kept at all: regular, 1 byte up to `kLimitePorArchivo`.
bool cabe(const struct ::stat& st);

// Whether a version read from `antes` on may still change without its look changing: a time
// (modification or change) later than `antes` less a margin above any clock tick of the file
// system (timestamps without nanoseconds may be whole seconds, so they take a longer margin).
bool reciente(const Version& v, const struct ::timespec& antes);

// The real time now, for `antes`.
struct ::timespec ahora();

// The bytes kept for the version this look names; null when none are.
std::shared_ptr<const base::Bytes> buscar(const Version& v);

// Keeps `bytes`, the whole file read from `fd` after `antes`, under the version `visto` names,
// when it may be kept and `fd` is still that version; otherwise keeps nothing.
void ofrecer(const Version& visto, const struct ::timespec& antes, int fd, base::VistaBytes bytes);

// What is kept now, for tests.
struct Uso {
  std::size_t versiones = 0;
  std::size_t bytes = 0;
};
Uso uso();

}  // namespace keldo_red::archivos::en_memoria
