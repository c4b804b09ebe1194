// Client Initial packets for tests, sealed by python3-cryptography (fixtures/quic_hola/sellar.py),
// the server's Initial answers opened the same way (abrir.py), and TLS 1.3 ClientHellos that a
// QUIC server takes up to its handshake.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "ja4/hola_prueba.hpp"

#ifndef QUIC_HOLA_FIXTURES
#define QUIC_HOLA_FIXTURES FIXTURES_DIR "/quic_hola"
#endif

namespace prueba {

inline std::string varint(uint64_t v) {
  char b[9];
  if (v < 64) std::snprintf(b, sizeof b, "%02x", unsigned(v));
  else if (v < 16384) std::snprintf(b, sizeof b, "%04x", unsigned(v | 0x4000));
  else std::snprintf(b, sizeof b, "%08x", unsigned(v | 0x80000000u));
  return b;
}
// One CRYPTO frame in hex.
inline std::string crypto(uint64_t offset, const base::Bytes& datos) {
  return "06" + varint(offset) + varint(datos.size()) + base::hex(datos);
}

struct Paquete {
  std::string dcid = "8394c8f03e515708";
  std::string frames;
  uint32_t version = 1;
  int tipo = 0;
  size_t relleno = 0;
};

using Datagrama = std::vector<Paquete>;

// The lines a fixture script printed for `entrada`, in order.
inline std::vector<std::string> lineas_de(const std::string& guion, const std::string& entrada) {
  base::prueba::CarpetaTemporal t;
  base::prueba::escribir(t.ruta() / "entrada", entrada);
  const auto r = base::prueba::ejecutar("python3 " QUIC_HOLA_FIXTURES "/" + guion + " < " + (t.ruta() / "entrada").string());
  std::vector<std::string> salida;
  if (r.codigo != 0) return salida;
  size_t i = 0;
  while (i < r.salida.size()) {
    const size_t fin = r.salida.find('\n', i);
    salida.push_back(r.salida.substr(i, fin - i));
    i = fin == std::string::npos ? r.salida.size() : fin + 1;
  }
  return salida;
}

// Each datagram of these packets, sealed by the independent peer in one run (none when it failed).
inline std::vector<base::Bytes> sellar(const std::vector<Datagrama>& datagramas) {
  std::string json = "[";
  for (const auto& d : datagramas) {
    json += json.size() > 1 ? ",[" : "[";
    for (const auto& p : d)
      json += std::string(json.back() == '[' ? "" : ",") + "{\"dcid\":\"" + p.dcid + "\",\"frames\":\"" + p.frames +
              "\",\"version\":" + std::to_string(p.version) + ",\"tipo\":" + std::to_string(p.tipo) +
              ",\"relleno\":" + std::to_string(p.relleno) + "}";
    json += "]";
  }
  std::vector<base::Bytes> salida;
  for (const auto& l : lineas_de("sellar.py", json + "]")) salida.push_back(*base::desde_hex(l));
  return salida;
}

// The frames of the server's Initial packets in each datagram, opened with the keys of the
// client's first DCID (hex).
inline std::vector<base::Bytes> abrir(const std::string& dcid, const std::vector<base::Bytes>& datagramas) {
  std::string entrada;
  for (const auto& d : datagramas) entrada += dcid + " " + base::hex(d) + "\n";
  std::vector<base::Bytes> salida;
  for (const auto& l : lineas_de("abrir.py", entrada)) salida.push_back(*base::desde_hex(l));
  return salida;
}

// The error code of the CONNECTION_CLOSE (transport) among these frames; none when there is
// none or the frames do not read.
inline std::optional<uint64_t> codigo_de_cierre(const base::Bytes& f) {
  size_t i = 0;
  const auto leer = [&]() -> std::optional<uint64_t> {
    if (i >= f.size()) return std::nullopt;
    const size_t largo = size_t{1} << (f[i] >> 6);
    if (i + largo > f.size()) return std::nullopt;
    uint64_t v = f[i] & 0x3f;
    for (size_t k = 1; k < largo; ++k) v = v << 8 | f[i + k];
    i += largo;
    return v;
  };
  while (i < f.size()) {
    const auto tipo = leer();
    if (!tipo) return std::nullopt;
    if (*tipo == 0x00 || *tipo == 0x01) continue;  // PADDING, PING
    if (*tipo == 0x02 || *tipo == 0x03) {          // ACK
      std::optional<uint64_t> v = leer(), demora = leer(), rangos = leer(), primero = leer();
      if (!v || !demora || !rangos || !primero || *rangos > f.size()) return std::nullopt;
      for (uint64_t k = 0; k < 2 * *rangos + (*tipo == 0x03 ? 3 : 0); ++k)
        if (!leer()) return std::nullopt;
      continue;
    }
    if (*tipo == 0x06) {  // CRYPTO
      const auto offset = leer(), largo = leer();
      if (!offset || !largo || *largo > f.size() - i) return std::nullopt;
      i += *largo;
      continue;
    }
    if (*tipo == 0x1c) return leer();
    return std::nullopt;
  }
  return std::nullopt;
}

// Parts of a ClientHello a QUIC server reads.
struct HolaQuic {
  std::string nombre = "localhost";
  bool alpn = true;
  bool parametros = true;  // quic_transport_parameters, with the SCID sellar.py writes
};

// A TLS 1.3 ClientHello that takes a QUIC server to its handshake (its key share is RFC 7748's
// X25519 public key of Alice).
inline HolaPrueba hola_quic(const HolaQuic& h = {}) {
  const auto texto = [](std::string_view x) {
    const auto b = *base::desde_hex(x);
    return std::string(b.begin(), b.end());
  };
  HolaPrueba hola = HolaPrueba{.suites = {0x1301, 0x1302, 0x1303}}
                        .sni(h.nombre)
                        .versiones({0x0304})
                        .firmas({0x0403, 0x0804, 0x0807, 0x0503, 0x0805})
                        .extension(10, texto("0002001d"))
                        .extension(51, texto("0024001d0020"
                                             "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  if (h.alpn) hola = std::move(hola).alpn({"h3"});
  // initial_source_connection_id, initial_max_data, initial_max_stream_data_bidi_local,
  // initial_max_streams_bidi, initial_max_streams_uni
  if (h.parametros) hola = std::move(hola).extension(0x39, texto("0f04c0ffee00" "040480010000" "050480010000" "080110" "090110"));
  return hola;
}

}  // namespace prueba
