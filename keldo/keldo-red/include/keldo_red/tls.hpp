// HTTPS: the certificate set and the TLS acceptor built over it.
//
// `Certificados` is one shared object per serving process. It owns "{state_dir}/tls": one
// folder per server name holding "cert.pem" and "clave.pem" (a "*" written "_comodin"), and
// "ca-interna" with the internal authority's "ca.key" (kept for good, 0600) and "ca.pem".
// Certificates enter from that folder at open ("almacén"), from `Files` sites ("archivo") and
// `Internal` sites ("interno") at every preparation, and from ACME through `instalar`; an entry
// serves the next handshake at once. Names are looked up lower-cased in ASCII; entries are only
// added or replaced. Every file written under the folder is replaced atomically, never through
// a link, and key files are read without following links.
//
// The acceptor peeks at each connection's first TLS record for its JA4 fingerprint, chooses the
// certificate by SNI in the ClientHello (one wildcard level; "acme-tls/1" searches only the
// TLS-ALPN-01 challenges) and offers ALPN "h2", "http/1.1", "acme-tls/1" by server preference
// over TLS 1.3 and 1.2. The QUIC settings choose through the same set, TLS 1.3 and "h3" only.
//
// Thread-safe: every operation may be called from any thread; handshakes take read locks only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_red/escucha.hpp"
#include "keldo_red/servidor.hpp"

namespace keldo_red::tls {

using Instante = std::chrono::system_clock::time_point;

// A certificate chain (leaf first) with its signing key, as the TLS libraries use it. Opaque;
// immutable; a handshake holds its own reference, so replacing an entry never cuts one short.
class ClaveCertificada;
using Clave = std::shared_ptr<const ClaveCertificada>;

struct Par {
  Clave clave;
  std::optional<Instante> expira;  // notAfter of the leaf; none when it does not parse
};

// A certificate chain and private key from PEM texts. The chain is every CERTIFICATE section in
// order; the key the first PKCS#1, SEC1 or PKCS#8 private key. Errors: "certificado: …",
// "el archivo de certificado no trae ninguno", "clave: …", and "clave: no corresponde al
// certificado" for a key that is not the leaf's.
base::Resultado<Par, std::string> leer_pem(base::VistaBytes cert, base::VistaBytes clave);

// A chain of DER certificates and a DER private key (PKCS#8 or traditional). Error "clave: …".
base::Resultado<Clave, std::string> certificado(const std::vector<base::Bytes>& cadena, base::VistaBytes clave);

// notAfter of one DER certificate (before 1970 counts as 1970); none when it does not parse.
std::optional<Instante> vencimiento(base::VistaBytes der);

struct Entrada {
  std::string nombre;
  std::optional<Instante> expira;
  std::string origen;  // "almacén", "archivo", "interno", or what `instalar` was given
};

// Opaque TCP server settings (an OpenSSL context), made by `configuracion`.
struct ConfigTcp;

class Certificados : public std::enable_shared_from_this<Certificados> {
 public:
  struct Ca;
  struct Instalado {
    std::string origen;
    Clave clave;
    std::optional<Instante> expira;
  };

  // Makes the folders (0700), reads or first makes "ca.key", issues the authority's certificate
  // (same subject, key and serial 1 at every open) into "ca.pem", and loads every name folder
  // whose pair reads and matches; others are skipped silently. Error: the reason, for the run
  // loop's "estado TLS {}: {}". An unreadable or invalid "ca.key" fails and stays untouched.
  // Nothing is taken from a place someone else may have written: the "tls" folder, the
  // authority's folder or key writable by any user, or owned by neither the "tls" folder's owner
  // nor root, fail the open; a name folder or pair like that is skipped. The "tls" folder must
  // be this process's own unless it runs as root.
  static base::Resultado<std::shared_ptr<Certificados>, std::string> abrir(const std::filesystem::path& state_dir);
  ~Certificados();

  // Files and Internal certificates for `config`'s sites; every problem, each a text beginning
  // "sitio ". Entries added before a problem stay. An `Internal` certificate with fewer than 30
  // days left is issued anew.
  base::Resultado<void, std::vector<std::string>> preparar(const keldo_core::modelo::Config& config);
  // Reissues every `Internal` certificate with fewer than 30 days left; the server calls it daily.
  void renovar_internos();

  // Checks the pair, writes both files, then serves it. Errors are `leer_pem`'s or the write's.
  base::Resultado<void, std::string> instalar(std::string_view nombre, base::VistaBytes cert, base::VistaBytes clave,
                                              std::string origen);
  bool tiene(std::string_view nombre) const;
  std::optional<Instante> vence(std::string_view nombre) const;
  // Every entry, sorted by name bytewise; challenges are not listed.
  std::vector<Entrada> listado() const;
  // TLS-ALPN-01 certificates, chosen only for clients that offer "acme-tls/1".
  void poner_desafio(std::string_view nombre, Clave clave);
  void quitar_desafio(std::string_view nombre);

  // The certificate a handshake for `sni` gets: the exact name, else "*." and what follows its
  // first dot; for a validation (`acme`), the challenge of that name only.
  Clave elegir(std::string_view sni, bool acme) const;

  std::shared_ptr<const ConfigTcp> configuracion();
  std::shared_ptr<const escucha::ConfigQuic> configuracion_quic();
  // The acceptor of a TLS listener; a connection that has not finished its handshake within
  // `limite` is closed.
  std::shared_ptr<escucha::Aceptador> aceptador(std::chrono::seconds limite = std::chrono::seconds(60));

  const std::filesystem::path& dir() const { return dir_; }
  // "Certificados({dir})".
  std::string depuracion() const;
  // The authority's certificate, PEM, as in "ca.pem".
  const std::string& ca_pem() const;

  Certificados(std::filesystem::path dir, std::unique_ptr<Ca> ca);

 private:
  base::Resultado<Par, std::string> emitir(const std::string& nombre) const;
  void poner(std::string nombre, Instalado entrada);

  std::filesystem::path dir_;
  std::unique_ptr<Ca> ca_;
  mutable std::shared_mutex m_instalados_;
  std::unordered_map<std::string, Instalado> instalados_;
  mutable std::shared_mutex m_desafios_;
  std::unordered_map<std::string, Clave> desafios_;
};

// Chooses certificates for the TLS libraries; "Resolvedor(Certificados({dir}))".
class Resolvedor {
 public:
  explicit Resolvedor(std::shared_ptr<const Certificados> c) : certificados_(std::move(c)) {}
  Clave resolver(std::optional<std::string_view> sni, bool ofrece_acme) const {
    return sni ? certificados_->elegir(*sni, ofrece_acme) : nullptr;
  }
  std::string depuracion() const { return "Resolvedor(" + certificados_->depuracion() + ")"; }

 private:
  std::shared_ptr<const Certificados> certificados_;
};

// The acceptor factory `Servidor::arrancar` and `recargar` call: prepares the set for the
// state's configuration (texts joined with "; ") and gives the set's acceptor.
FabricaAceptadores fabrica(std::shared_ptr<Certificados> certificados);

}  // namespace keldo_red::tls
