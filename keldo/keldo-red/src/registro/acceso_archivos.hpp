// The files of one log: opening, whole-buffer writes, rotation under stamped names, gzip of
// rotated files and pruning. Used by the writer threads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace keldo_red::acceso {

// Creates `carpeta` and its missing ancestors (0750 before the umask).
base::Resultado<void, base::ErrorSistema> crear_carpetas(const std::filesystem::path& carpeta);

// Opens `archivo` for appending, creating it 0640 (before the umask) when missing.
base::Resultado<base::Descriptor, base::ErrorSistema> abrir_para_anadir(const std::filesystem::path& archivo);

// Appends whole records with as few calls as the kernel allows (one for a regular file). When
// the file takes only part of them (a full disk, a size limit), what landed of an unfinished
// record is cut off again so the next record starts clean: JSON `lineas` keep those that ended
// with their line feed, a binary frame is all or nothing. False when anything was not written.
bool escribir_registros(int fd, std::string_view datos, bool lineas);

// The stem and extension rotated names are made of ("registro", "json" when missing).
std::string tallo_de(const std::filesystem::path& archivo);
std::string extension_de(const std::filesystem::path& archivo);

// Whether `nombre` is a rotated or compressed file of the log with this stem and extension:
// exactly "{stem}-YYYY-MM-DDTHH-MM-SS[-N].{ext}[.gz]".
bool es_rotado(std::string_view nombre, std::string_view tallo, std::string_view extension);

// Where a rotation stands between its two steps: set when the active file was renamed but
// the configured path could not be opened again, so the next attempt only reopens.
struct Rotacion {
  std::optional<std::filesystem::path> renombrado;
};

// Sets the active file aside under a stamped name (a counter after the stamp when that name
// is taken), opens the configured path again, hands the rotated file to the compression thread
// when `comprimir` (started when none is at work), and prunes. After a failed reopen the caller
// keeps its handle and the next call retries the configured path.
base::Resultado<base::Descriptor, base::ErrorSistema> rotar_archivo(const std::filesystem::path& archivo,
                                                                    std::uint32_t roll_keep,
                                                                    std::uint32_t roll_keep_days,
                                                                    bool comprimir, Rotacion& rotacion);

// Deletes the rotated files of a log beyond the `roll_keep` newest and those older than
// `roll_keep_days` days (0 = no limit), never a file whose compression is still running.
void podar(const std::filesystem::path& carpeta, std::string_view tallo, std::string_view extension,
           std::uint32_t roll_keep, std::uint32_t roll_keep_days);

// Compresses `rotado` into `rotado`.gz (written aside, then renamed, with the times of `rotado`)
// at the lowest priority and deletes `rotado`. Returns false, leaving `rotado` alone, on any error.
bool comprimir_rotado(const std::filesystem::path& rotado);

// Whether the compression thread is working on `rotado`; marked while it reads the file, so
// pruning never deletes a source still being read.
bool en_compresion(const std::filesystem::path& rotado);
void marcar_compresion(const std::filesystem::path& rotado, bool activa);

}  // namespace keldo_red::acceso
