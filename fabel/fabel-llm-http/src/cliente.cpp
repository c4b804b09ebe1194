/*
 * Runs HTTP POSTs for coroutines on one background thread per client, which drives a curl multi
 * handle. post builds a Transferencia, esperar ties it to the caller's completion handler and
 * queues it, and the motor's loop adds it to curl, sees it finish and posts the result back to the
 * caller's executor. Callers and the loop meet in two mutex-guarded queues, one for new transfers
 * and one for cancellations, and curl_multi_wakeup cuts the loop's wait short. Destroying the
 * motor stops the loop, which cancels whatever is pending before the thread is joined.
 */
#include "fabel_llm_http/cliente.hpp"

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fabel_llm_http {

using fabel_llm_core::ChatError;

namespace {

// Clients may be created from several threads at once; call_once makes the later ones wait until
// curl's global setup is done.
void iniciar_curl() {
  static std::once_flag hecho;
  std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Slist {
  curl_slist* lista = nullptr;
  ~Slist() { curl_slist_free_all(lista); }
};

}  // namespace

// The caller's completion handler, type-erased (Boost 1.81's any_completion_handler recurses
// without end when moved into place).
struct Fin {
  virtual ~Fin() = default;
  virtual void operator()(Salida s) = 0;
};

template <class H>
struct FinDe final : Fin {
  explicit FinDe(H h) : handler(std::move(h)) {}
  // Invoked as an rvalue because a completion handler is used once and may be move-only.
  void operator()(Salida s) override { std::move(handler)(std::move(s)); }
  H handler;
};

// One POST in flight: owned by the caller's operation and, while added, by the motor.
struct Transferencia {
  Pedido pedido;
  CURL* easy = nullptr;
  Slist cabeceras;
  char detalle[CURL_ERROR_SIZE] = {};
  std::string cuerpo;
  std::size_t tope = 0;
  bool cabeza = false;      // the final response head has ended
  bool demasiado = false;   // the body passed the cap
  std::unique_ptr<Fin> fin;
  boost::asio::any_io_executor ejecutor;  // the caller's, tracked so its runtime waits for us

  // The destructor body runs before the members go, so curl lets go of the handle while the header
  // list, error buffer and request body it points to still exist.
  ~Transferencia() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// The multi handle belongs to the thread running correr; other threads only call curl_multi_wakeup
// on it, which curl allows. Anything else they want done has to go through the queues.
struct Cliente::Motor {
  Opciones opciones;
  CURLM* multi = nullptr;
  std::thread hilo;

  std::mutex mutex;  // guards the two queues and `parar`
  std::deque<std::shared_ptr<Transferencia>> nuevas;
  std::deque<std::weak_ptr<Transferencia>> canceladas;
  bool parar = false;

  // Only the motor's thread touches these.
  std::unordered_map<Transferencia*, std::shared_ptr<Transferencia>> activas;

  // The order matters: raise the flag, wake the loop, join, and only then free the multi handle
  // the loop was using. The checks cover a motor whose setup stopped halfway, with no multi handle
  // or no thread.
  ~Motor() {
    {
      std::lock_guard l(mutex);
      parar = true;
    }
    if (multi != nullptr) curl_multi_wakeup(multi);
    if (hilo.joinable()) hilo.join();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void agregar(std::shared_ptr<Transferencia> t) {
    {
      std::lock_guard l(mutex);
      nuevas.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  void cancelar(std::weak_ptr<Transferencia> t) {
    {
      std::lock_guard l(mutex);
      canceladas.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  // Delivers a result at most once: fin is moved out, so a second call finds it empty and does
  // nothing. The handler is posted, not called, so caller code does not run inside the motor's
  // loop. The tracked executor is released only after the post, so its context cannot run out of
  // work in between.
  static void completar(const std::shared_ptr<Transferencia>& t, Salida s) {
    auto fin = std::move(t->fin);
    if (!fin) return;
    auto ejecutor = std::move(t->ejecutor);
    boost::asio::post(ejecutor, [fin = std::move(fin), s = std::move(s)]() mutable { (*fin)(std::move(s)); });
  }

  // Takes the pointer by value because the caller passes the one stored in activas, which the
  // erase below destroys.
  void terminar(std::shared_ptr<Transferencia> t, CURLcode codigo) {
    curl_multi_remove_handle(multi, t->easy);
    activas.erase(t.get());
    // CURLE_OK means that a whole reply arrived, whatever its status; a 500 also comes through
    // here and is judged later by decidir.
    if (codigo == CURLE_OK) {
      long estado = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &estado);
      completar(t, Respuesta{static_cast<unsigned>(estado), std::move(t->cuerpo)});
      return;
    }
    // Passing the cap reaches curl as a plain write error, so the flag supplies the real reason.
    // With the default limit the text is "leer body: el cuerpo pasa de 67108864 bytes".
    std::string desc = t->demasiado ? "el cuerpo pasa de " + std::to_string(t->tope) + " bytes"
                                    : std::string(curl_easy_strerror(codigo));
    if (!t->demasiado && t->detalle[0] != '\0') desc += ": " + std::string(t->detalle);
    const std::string prefijo = t->cabeza ? "leer body: " : "POST " + t->pedido.etiqueta + ": ";
    completar(t, base::fallo(ChatError{ChatError::Network, prefijo + desc}));
  }

  // Each round empties the queues, applies additions and then cancellations, lets curl move data,
  // collects finished transfers and sleeps until there is more to do.
  void correr() {
    int vivas = 0;
    for (;;) {
      std::deque<std::shared_ptr<Transferencia>> llegan;
      std::deque<std::weak_ptr<Transferencia>> se_van;
      {
        std::lock_guard l(mutex);
        // Tested before the swap, so transfers still queued at shutdown stay in nuevas, where the
        // code after the loop cancels them.
        if (parar) break;
        llegan.swap(nuevas);
        se_van.swap(canceladas);
      }
      // Additions go first: a transfer queued and cancelled since the last round must already be
      // in activas when its cancellation is looked up.
      for (auto& t : llegan) {
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          completar(t, base::fallo(ChatError{ChatError::Network, "POST " + t->pedido.etiqueta + ": no pude agregar la transferencia"}));
          continue;
        }
        activas.emplace(t.get(), t);
      }
      for (auto& w : se_van) {
        auto t = w.lock();
        // The transfer may have finished before its cancellation was handled; then it is either
        // destroyed or no longer in activas, and its first result stands.
        if (!t || !activas.contains(t.get())) continue;
        curl_multi_remove_handle(multi, t->easy);
        activas.erase(t.get());
        completar(t, base::fallo(ChatError{ChatError::Cancelled, {}}));
      }
      curl_multi_perform(multi, &vivas);
      int quedan = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &quedan)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transferencia* crudo = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &crudo);
        // The result code is copied into the call, since removing the handle inside terminar
        // invalidates the message m points to.
        if (auto it = activas.find(crudo); it != activas.end()) terminar(it->second, m->data.result);
      }
      // Sleeps at most a second. A wakeup sent before the poll starts is remembered and makes it
      // return at once, so work queued in the meantime is not left waiting.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // The client is going away: whoever still waits hears it was cancelled.
    for (const auto& [_, t] : activas) {
      curl_multi_remove_handle(multi, t->easy);
      completar(t, base::fallo(ChatError{ChatError::Cancelled, {}}));
    }
    activas.clear();
    std::lock_guard l(mutex);
    for (const auto& t : nuevas) completar(t, base::fallo(ChatError{ChatError::Cancelled, {}}));
    nuevas.clear();
  }
};

namespace {

// curl passes 1 as the unnamed size, so n is the byte count. A body of exactly tope bytes is
// accepted: with a cap of 10 and 8 held, a chunk of 2 fits and one of 3 is dropped whole.
std::size_t recibir(char* datos, std::size_t, std::size_t n, void* destino) {
  auto* t = static_cast<Transferencia*>(destino);
  if (t->cuerpo.size() + n > t->tope) {
    t->demasiado = true;
    return 0;  // ends the transfer with a write error
  }
  t->cuerpo.append(datos, n);
  return n;
}

// Notes when the final head has ended (a 1xx head is followed by another), so that a failure
// can say whether it came before the head or while reading the body.
std::size_t cabecera(char* datos, std::size_t, std::size_t n, void* destino) {
  auto* t = static_cast<Transferencia*>(destino);
  const std::string_view linea(datos, n);
  if (linea == "\r\n" || linea == "\n") {
    long estado = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &estado);
    // After a 103 head the blank line leaves cabeza false; the one ending the following 200 head
    // sets it.
    if (estado >= 200) t->cabeza = true;
  }
  return n;
}

// Prepares the easy handle; a failure is described for "POST {etiqueta}: …".
std::optional<std::string> preparar(Transferencia& t, const Opciones& o) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return "no pude crear la transferencia";
  CURL* e = t.easy;
  // The largest limit kept, 2,000,000 seconds, is 2,000,000,000 ms, which still fits a 32-bit
  // long. curl reads 0 as no timeout.
  const std::uint64_t segundos = t.pedido.segundos.value_or(o.segundos);
  // A limit too far to count in milliseconds is no limit.
  const long ms = segundos > 2'000'000 ? 0 : static_cast<long>(segundos * 1000);
  for (const auto& c : t.pedido.cabeceras) {
    // curl drops "name: " with nothing after the colon; "name;" sends it with an empty value.
    const auto dos_puntos = c.find(':');
    // True when only spaces follow the colon: "x-goog-api-key: " is then sent as
    // "x-goog-api-key;".
    const bool vacia = dos_puntos != std::string::npos && c.find_first_not_of(' ', dos_puntos + 1) == std::string::npos;
    const std::string linea = vacia ? c.substr(0, dos_puntos) + ";" : c;
    t.cabeceras.lista = curl_slist_append(t.cabeceras.lista, linea.c_str());
  }
  t.cabeceras.lista = curl_slist_append(t.cabeceras.lista, "Expect:");  // no 100-continue round trip
  if (t.cabeceras.lista == nullptr) return "sin memoria para las cabeceras";
  curl_easy_setopt(e, CURLOPT_URL, t.pedido.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A redirect is returned as the reply, so the key header is not resent to another address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.cabeceras.lista);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.pedido.cuerpo.size()));
  // curl keeps this pointer without copying the body, so the pedido inside the Transferencia must
  // stay unchanged until the transfer ends.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.pedido.cuerpo.data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, cabecera);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.detalle);
  // Lets correr get from a finished curl handle back to its Transferencia. Like the callback
  // pointers above, it needs the object to stay at one address, which its shared_ptr ownership
  // provides.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  return std::nullopt;
}

template <class Token>
auto esperar(std::shared_ptr<Cliente::Motor> motor, std::shared_ptr<Transferencia> t, Token&& token) {
  return boost::asio::async_initiate<Token, void(Salida)>(
      [motor, t](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // Weak references, so a cancellation slot that outlives the call keeps neither the motor
          // nor the transfer alive.
          std::weak_ptr<Cliente::Motor> m = motor;
          std::weak_ptr<Transferencia> w = t;
          slot.assign([m, w](boost::asio::cancellation_type) {
            if (auto vivo = m.lock()) vivo->cancelar(w);
          });
        }
        // Read from the handler before it is moved away on the next line.
        t->ejecutor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
        t->fin = std::make_unique<FinDe<decltype(handler)>>(std::move(handler));
        // Must come last: once queued, the transfer can complete on the motor's thread at any
        // moment, so fin and ejecutor have to be in place.
        motor->agregar(t);
      },
      token);
}

}  // namespace

Cliente::Cliente(std::shared_ptr<Motor> motor) : motor_(std::move(motor)) {}
Cliente::~Cliente() = default;

base::Resultado<std::shared_ptr<Cliente>, std::string> Cliente::crear(Opciones opciones) {
  iniciar_curl();
  auto motor = std::make_shared<Motor>();
  motor->opciones = std::move(opciones);
  motor->multi = curl_multi_init();
  if (motor->multi == nullptr) return base::fallo(std::string("no pude construir el cliente HTTP: curl_multi_init falló"));
  // Idle connections kept for the next calls; curl's own default shrinks with the calls in flight.
  curl_multi_setopt(motor->multi, CURLMOPT_MAXCONNECTS, 128L);
  try {
    // The thread gets a raw pointer because a shared one would keep the motor alive forever and
    // its destructor would never run. That destructor joins the thread, so the pointer stays valid
    // for as long as it is used.
    motor->hilo = std::thread([m = motor.get()] { m->correr(); });
  } catch (const std::system_error& e) {
    return base::fallo("no pude construir el cliente HTTP: " + std::string(e.what()));
  }
  return std::shared_ptr<Cliente>(new Cliente(std::move(motor)));
}

boost::asio::awaitable<Salida> Cliente::post(Pedido pedido) const {
  // Refused before any handle exists, so a key bound for plain HTTP on another host never reaches
  // curl.
  if (pedido.lleva_clave && !destino_para_secretos(pedido.url))
    co_return base::fallo(ChatError{ChatError::Network, "POST " + pedido.etiqueta +
                                                            ": la clave solo viaja por https o a esta máquina"});
  auto t = std::make_shared<Transferencia>();
  t->pedido = std::move(pedido);
  t->tope = motor_->opciones.tope_cuerpo;
  if (auto falla = preparar(*t, motor_->opciones))
    co_return base::fallo(ChatError{ChatError::Network, "POST " + t->pedido.etiqueta + ": " + *falla});
  co_return co_await esperar(motor_, t, boost::asio::use_awaitable);
}

// leer and detalle are held by reference across the suspension, so the caller must keep both alive
// until the result arrives.
boost::asio::awaitable<fabel_llm_core::ChatResult> intercambiar(const Cliente& http, Pedido pedido,
                                                                const fabel_llm_core::LeerRespuesta& leer,
                                                                const fabel_llm_core::LeerDetalle& detalle) {
  for (const auto& c : pedido.cabeceras)
    if (!fabel_llm_core::valor_de_cabecera_valido(c)) co_return base::fallo(fabel_llm_core::clave_invalida());
  Salida s = co_await http.post(std::move(pedido));
  if (!s) co_return base::fallo(std::move(s).error());
  co_return fabel_llm_core::decidir(s->estado, s->cuerpo, leer, detalle);
}

bool destino_para_secretos(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return true;  // fails later, sending nothing
  char* esquema = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string e = esquema ? esquema : "", h = host ? host : "";
  curl_free(esquema);
  curl_free(host);
  in_addr v4{};
  const bool local = h == "localhost" || h == "[::1]" ||
                     (::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
  return e == "https" || (e == "http" && local);
}

}  // namespace fabel_llm_http
