// Web addresses as browsers read them: parsing, resolution against a base and the standard
// serialization, which is also the one text form the absorber keys addresses by. Special
// schemes (http, https, ws, wss, ftp) get the full treatment: backslashes as slashes, dot
// segments, default ports dropped, percent-encoding by component, IPv4 in every legacy form,
// IPv6 compressed, international names through IDNA (UTS #46, non-transitional). Other schemes
// keep their path as written, opaque or slash-separated, with only the standard encoding.
// `file` is read like any other non-special scheme: nothing here fetches or resolves files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foreign_url {

class Url {
 public:
  // An absolute address, or `referencia` resolved against `base`; none when it is not valid.
  static std::optional<Url> parsear(std::string_view texto, const Url* base = nullptr);
  // `referencia` resolved against this address, as a browser resolves a link.
  std::optional<Url> unir(std::string_view referencia) const { return parsear(referencia, this); }

  // The whole serialization (href).
  const std::string& texto() const { return href_; }
  // Without the ":".
  std::string_view esquema() const { return esquema_; }
  bool especial() const;
  std::string_view usuario() const { return usuario_; }
  std::string_view clave() const { return clave_; }
  // The serialized host (lower-case ASCII, IPv6 in brackets), none for an address without one.
  const std::optional<std::string>& host() const { return host_; }
  // The port as written when it is not the scheme's default.
  std::optional<std::uint16_t> puerto() const { return puerto_; }
  // The path as serialized, percent-encoded as in the address.
  const std::string& ruta() const { return ruta_; }
  // Without "?" / "#"; none when the address has no "?" / "#" (an empty one is present).
  const std::optional<std::string>& consulta() const { return consulta_; }
  const std::optional<std::string>& fragmento() const { return fragmento_; }

  // Replace the query (already encoded, without "?") or the fragment; none removes it.
  void poner_consulta(std::optional<std::string> consulta);
  void poner_fragmento(std::optional<std::string> fragmento);

  // The origin's ASCII serialization ("https://example.com:8443"), "null" when opaque.
  std::string origen() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Lector;
  void armar();

  std::string esquema_;
  std::string usuario_, clave_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> puerto_;
  std::string ruta_;
  bool ruta_opaca_ = false;
  std::optional<std::string> consulta_, fragmento_;
  std::string href_;
};

// The default port of a special scheme, none for the others (and for `file`).
std::optional<std::uint16_t> puerto_por_defecto(std::string_view esquema);

// Form-encoded pairs (application/x-www-form-urlencoded): "+" is a space, percent escapes
// are decoded, invalid UTF-8 becomes U+FFFD, pieces without a name and value are skipped.
using Pares = std::vector<std::pair<std::string, std::string>>;
Pares leer_pares(std::string_view texto);
// The same pairs written back: spaces as "+", everything outside the unreserved set escaped.
std::string escribir_pares(const Pares& pares);

// Percent-decoding of bytes: a "%" not followed by two hex digits stays as it is.
std::string decodificar_por_ciento(std::string_view texto);

}  // namespace foreign_url
