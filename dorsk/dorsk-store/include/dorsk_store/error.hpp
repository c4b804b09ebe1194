// The error value of every store operation of the version repository. Errors of the pack files,
// the serialization and the system convert into it implicitly; the others are built by name.
// Its display text is what the panel shows when recording or reading history fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/binario.hpp"
#include "dorsk_store/paquetes/error.hpp"

namespace dorsk_store::error {

class StoreError {
 public:
  enum class Tipo {
    Antigua,            // the older store (its own text)
    Tablas,             // the table database (its own text)
    Serializacion,      // the compact binary serialization
    Attestation,        // an attestation signature that does not verify
    Retraction,         // a retraction signature that does not verify
    HashInconsistente,
    Io,
    Objeto,             // a missing or undecodable record, with a fixed text
    FirmaInvalida,
    Paquetes,
    EnUso,              // another process holds the repository's directory lock
  };

  StoreError(paquetes::ErrorPaquete e) : tipo_(Tipo::Paquetes), paquete_(std::move(e)) {}
  StoreError(base::binario::ErrorBinario e) : tipo_(Tipo::Serializacion), texto_(base::binario::mensaje(e)) {}
  StoreError(std::error_code e) : tipo_(Tipo::Io), texto_(e.message()) {}

  static StoreError antigua(std::string texto) { return {Tipo::Antigua, std::move(texto)}; }
  static StoreError tablas(std::string texto) { return {Tipo::Tablas, std::move(texto)}; }
  // Carry the display text of the signature-check errors ("firma de la atestación no verifica").
  static StoreError attestation(std::string texto) { return {Tipo::Attestation, std::move(texto)}; }
  static StoreError retraction(std::string texto) { return {Tipo::Retraction, std::move(texto)}; }
  static StoreError serializacion(std::string texto) { return {Tipo::Serializacion, std::move(texto)}; }
  // A failed system call, with a text that says what it means here.
  static StoreError io(std::string texto) { return {Tipo::Io, std::move(texto)}; }
  static StoreError hash_inconsistente() { return {Tipo::HashInconsistente, {}}; }
  static StoreError objeto(std::string texto) { return {Tipo::Objeto, std::move(texto)}; }
  static StoreError firma_invalida() { return {Tipo::FirmaInvalida, {}}; }
  // Another process has the repository at `dir` open; the only failure worth waiting out.
  static StoreError en_uso(const std::filesystem::path& dir) { return {Tipo::EnUso, dir.string()}; }

  Tipo tipo() const { return tipo_; }
  // The carried error's own text (empty for the variants without data; see `paquete` for packs).
  const std::string& texto() const { return texto_; }
  const std::optional<paquetes::ErrorPaquete>& paquete() const { return paquete_; }

 private:
  StoreError(Tipo tipo, std::string texto) : tipo_(tipo), texto_(std::move(texto)) {}

  Tipo tipo_;
  std::string texto_;
  std::optional<paquetes::ErrorPaquete> paquete_;
};

std::string mensaje(const StoreError& e);

}  // namespace dorsk_store::error

namespace dorsk_store {
using error::StoreError;
}
