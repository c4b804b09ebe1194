/*
 * Serves certificates to GnuTLS for QUIC handshakes from the same keys that OpenSSL holds. A
 * ConfigQuic owns the credentials and priorities, registers itself under its credentials, and
 * applies both to each session given to preparar. During the handshake the retrieve callback looks
 * the configuration up again, resolves the client's name to a key, and has that key convert itself
 * to GnuTLS form on first use. The configuration then keeps the key alive, because GnuTLS is
 * handed pointers into it.
 */
#include <gnutls/abstract.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <shared_mutex>
#include <unordered_map>

#include "clave.hpp"
#include "config_quic.hpp"

namespace keldo_red::tls {

namespace {

// GnuTLS credentials carry no user pointer; the retrieve callback finds its settings here.
std::shared_mutex m_registro;
// An entry lasts from the end of ConfigQuic's constructor to the start of its destructor.
// Handshakes only read, so they share the lock.
std::unordered_map<gnutls_certificate_credentials_t, const escucha::ConfigQuic*> registro;

gnutls_datum_t datum(base::Bytes& b) { return {b.data(), static_cast<unsigned>(b.size())}; }

// A return of -1 fails the handshake; it happens when no configuration is registered, no key is
// resolved or the key could not be converted.
int al_pedir_certificado(gnutls_session_t sesion, const gnutls_cert_retr_st* info, gnutls_pcert_st** cadena,
                         unsigned* largo, gnutls_ocsp_data_st** ocsp, unsigned* n_ocsp, gnutls_privkey_t* clave,
                         unsigned* banderas) {
  const escucha::ConfigQuic* config = nullptr;
  {
    std::shared_lock l(m_registro);
    auto it = registro.find(info->cred);
    if (it != registro.end()) config = it->second;
  }
  if (!config) return -1;
  char nombre[256];
  size_t n = sizeof nombre;
  unsigned tipo = 0;
  // Stays empty when the client sends no name, or one that does not fit the buffer; the resolver
  // then decides without it.
  std::optional<std::string_view> sni;
  if (gnutls_server_name_get(sesion, nombre, &n, &tipo, 0) == 0 && tipo == GNUTLS_NAME_DNS)
    sni = std::string_view(nombre, n);
  // "h3" is the only protocol here, so no handshake is a TLS-ALPN-01 validation.
  const Clave elegida = config->resolvedor.resolver(sni, false);
  if (!elegida) return -1;
  const auto& g = elegida->gnutls();
  if (!g.error.empty()) return -1;
  // The chain and key handed over below still belong to the key object, and the zero flags tell
  // GnuTLS not to free them. Without this reference they could vanish during the handshake if the
  // certificate were replaced.
  config->retener(elegida);
  *cadena = const_cast<gnutls_pcert_st*>(g.cadena.data());
  *largo = static_cast<unsigned>(g.cadena.size());
  *clave = g.clave;
  *ocsp = nullptr;
  *n_ocsp = 0;
  *banderas = 0;
  return 0;
}

}  // namespace

// Converts once, whichever thread asks first; others wait for it. A failure is kept in the error
// field and not retried, so callers must check that field before using the chain or key.
const ClaveCertificada::Gnutls& ClaveCertificada::gnutls() const {
  std::call_once(una_vez_, [this] {
    std::vector<base::Bytes> ders{der(hoja)};
    for (int i = 0; i < sk_X509_num(resto); ++i) ders.push_back(der(sk_X509_value(resto, i)));
    for (auto& d : ders) {
      gnutls_pcert_st p;
      auto dt = datum(d);
      if (int e = gnutls_pcert_import_x509_raw(&p, &dt, GNUTLS_X509_FMT_DER, 0); e < 0) {
        gnutls_.error = gnutls_strerror(e);
        return;
      }
      gnutls_.cadena.push_back(p);
    }
    // PKCS#8 DER is the common form: OpenSSL writes the key in it and GnuTLS imports it.
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(clave);
    unsigned char* p8 = nullptr;
    const int n = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &p8) : 0;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (n <= 0) {
      gnutls_.error = error_openssl();
      return;
    }
    gnutls_datum_t dt{p8, static_cast<unsigned>(n)};
    int e = gnutls_privkey_init(&gnutls_.clave);
    if (e >= 0) e = gnutls_privkey_import_x509_raw(gnutls_.clave, &dt, GNUTLS_X509_FMT_DER, nullptr, 0);
    // The buffer holds the private key in the clear, so it is wiped before it is freed, whether or
    // not the import worked.
    OPENSSL_cleanse(p8, static_cast<size_t>(n));
    OPENSSL_free(p8);
    if (e < 0) gnutls_.error = gnutls_strerror(e);
  });
  return gnutls_;
}

// The object must already be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<const escucha::ConfigQuic> Certificados::configuracion_quic() {
  return std::make_shared<const escucha::ConfigQuic>(shared_from_this());
}

}  // namespace keldo_red::tls

namespace keldo_red::escucha {

ConfigQuic::ConfigQuic(std::shared_ptr<const tls::Certificados> certificados) : resolvedor(std::move(certificados)) {
  gnutls_certificate_allocate_credentials(&credenciales);
  gnutls_certificate_set_retrieve_function3(credenciales, tls::al_pedir_certificado);
  // QUIC carries TLS 1.3 alone, without the middlebox compatibility records.
  gnutls_priority_init2(&prioridad, "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr,
                        GNUTLS_PRIORITY_INIT_DEF_APPEND);
  std::unique_lock l(tls::m_registro);
  tls::registro[credenciales] = this;
}

ConfigQuic::~ConfigQuic() {
  {
    std::unique_lock l(tls::m_registro);
    // Unregistered before the credentials are freed, so a new set allocated at the same address
    // cannot find this object.
    tls::registro.erase(credenciales);
  }
  gnutls_certificate_free_credentials(credenciales);
  gnutls_priority_deinit(prioridad);
}

// Returns 0, or the negative GnuTLS code of the first step that failed. ALPN is mandatory: a
// client that does not offer "h3" is refused.
int ConfigQuic::preparar(gnutls_session_t sesion) const {
  if (int e = gnutls_priority_set(sesion, prioridad); e < 0) return e;
  if (int e = gnutls_credentials_set(sesion, GNUTLS_CRD_CERTIFICATE, credenciales); e < 0) return e;
  static unsigned char h3[] = "h3";
  const gnutls_datum_t alpn{h3, 2};
  if (int e = gnutls_alpn_set_protocols(sesion, &alpn, 1, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE); e < 0)
    return e;
  gnutls_record_set_max_early_data_size(sesion, 0);
  return 0;
}

// Keys stay until the configuration is destroyed. The scan stores each one once, so the list grows
// with the distinct keys and not with the handshakes.
void ConfigQuic::retener(const tls::Clave& clave) const {
  std::lock_guard l(m_);
  for (const auto& c : entregadas_)
    if (c == clave) return;
  entregadas_.push_back(clave);
}

}  // namespace keldo_red::escucha
