// JA4 fingerprints of TLS clients: a 36-character summary of the ClientHello a client sends
// first ("t13d1516h2_8daaf6152771_e5627efa2ab1"), carried in the connection's TLS facts to the
// access log. Nothing decides on it. The same message gives the same text over TCP ("t") and
// QUIC ("q") but for the first letter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keldo_red::ja4 {

// The fingerprint of one handshake message (type byte, 24-bit length, body) with `protocolo`
// as its first letter; none for anything but a well-formed ClientHello. Bytes after the
// message are ignored.
std::optional<std::string> de_hola(std::span<const uint8_t> mensaje, char protocolo);

// The body of extension `tipo` (its first, should the client repeat it) of a well-formed
// ClientHello message as `de_hola` takes it; none for anything else or without the extension.
std::optional<std::span<const uint8_t>> extension(std::span<const uint8_t> mensaje, uint16_t tipo);

// The two ALPN characters of part a: "00" without a name, first and last character when both
// are ASCII letters or digits, else first and last of the name's lowercase hexadecimal form.
std::string alpn(std::optional<std::string_view> primero);

// Each value as four lowercase hexadecimal digits, joined with ",".
std::string lista(std::span<const uint16_t> valores);

// "000000000000" for an empty text, else the first 12 hexadecimal digits of its SHA-256.
std::string suma12(std::string_view texto);

// The record layer's view: at most this many payload bytes are read ahead of the TLS library.
inline constexpr std::size_t kCabeceraRegistro = 5;
inline constexpr std::size_t kRegistroMaximo = 18432;

}  // namespace keldo_red::ja4
