// Writing records, sealing a full pack, flushing and checkpoints. Everything here runs under the
// writer lock `m_activo_`; the tier locks are taken exclusively only under it, in the order
// archivos; sellados, punto, indice.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dorsk_store/paquetes/paquetes.hpp"
#include "paquetes/le.hpp"
#include "paquetes/pread.hpp"

namespace dorsk_store::paquetes {

// A failed call returns -1 and leaves the cause in errno, so callers read errno before doing
// anything that could overwrite it.
ssize_t CapaArchivos::escribir(int fd, const void* datos, std::size_t n) { return ::write(fd, datos, n); }
int CapaArchivos::truncar(int fd, off_t largo) { return ::ftruncate(fd, largo); }
int CapaArchivos::sincronizar(int fd) { return ::fsync(fd); }

namespace {

base::Resultado<void, ErrorPaquete> demasiado_largo(const std::filesystem::path& donde) {
  return base::fallo(ErrorPaquete::io(donde, EFBIG));
}

}  // namespace

// Returns a copy made under the mutex, so the caller can go on using the text once the lock is
// released.
std::optional<std::string> Paquetes::envenenado() const {
  std::lock_guard l(m_envenenado_);
  return envenenado_;
}

// Repeats the write until the whole buffer is out, continuing after a short write. On failure a
// prefix may already be in the file, and undoing it is left to the caller.
base::Resultado<void, ErrorPaquete> Paquetes::escribir_todo(int fd, base::VistaBytes b,
                                                           const std::filesystem::path& donde) {
  std::size_t hecho = 0;
  while (hecho < b.size()) {
    const ssize_t n = capa_->escribir(fd, b.data() + hecho, b.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(ErrorPaquete::io(donde, errno));
    // Zero bytes written would repeat this loop without progress, and errno says nothing about it,
    // so it is reported as EIO.
    if (n == 0) return base::fallo(ErrorPaquete::io(donde, EIO));
    hecho += static_cast<std::size_t>(n);
  }
  return {};
}

// A key that is already stored counts as success, and its value is not compared. That test comes
// before the poison check, so repeating an old key still succeeds on a poisoned store.
base::Resultado<void, ErrorPaquete> Paquetes::escribir(const Clave& clave, base::VistaBytes valor) {
  if (ubicar(clave)) return {};
  if (auto t = envenenado()) return base::fallo(ErrorPaquete::envenenado(*t));
  // A value the readers would refuse to decode is refused before anything is written.
  if (valor.size() > kLargoMaximo) return demasiado_largo(dir_);
  // The payload may be a view of `valor`, so `valor` must stay alive until the record has been
  // written.
  const Guardado g = guardado(valor, nivel_);
  return escribir_registro(clave, g.magia, g.payload);
}

// Tries to store the value as a delta against `base_clave`. A missing base, a failed read or a
// delta that saves nothing falls through to the self-contained form instead of failing the write.
base::Resultado<void, ErrorPaquete> Paquetes::escribir_con_base(const Clave& clave, base::VistaBytes valor,
                                                               const Clave& base_clave) {
  if (ubicar(clave)) return {};
  if (valor.size() > kLargoMaximo) return demasiado_largo(dir_);
  const Guardado g = guardado(valor, nivel_);
  if (tope_cadena_ > 0 && nivel_ > 0 && base_clave != clave) {
    if (const auto l = ubicar(base_clave)) {
      std::shared_ptr<base::Descriptor> h;
      {
        std::shared_lock s(m_archivos_);
        if (auto it = archivos_.find(l->paquete); it != archivos_.end()) h = it->second;
      }
      std::uint8_t magia[4];
      std::uint8_t t = 0;
      // `desde` points at the payload, so the magic sits kCabecera bytes earlier; the comparison
      // before it keeps that subtraction from wrapping.
      bool sirve = h && l->desde >= kCabecera && leer_en(h->get(), magia, 4, l->desde - kCabecera) == 0;
      // The first payload byte of a delta is its depth in the chain. Other forms keep t at 0, so a
      // delta on them gets depth 1.
      if (sirve && std::memcmp(magia, "DPD1", 4) == 0) sirve = leer_en(h->get(), &t, 1, l->desde) == 0;
      // The new delta is stored at depth t + 1. With a limit of 16, a base at depth 15 is accepted
      // and gives 16, while a base at depth 16 is refused. The test also keeps t + 1 within one
      // byte.
      if (sirve && t < tope_cadena_) {
        auto base_valor = leer_hondo(base_clave, 0);
        if (base_valor && *base_valor) {
          auto d = delta(valor, base_clave, **base_valor, static_cast<std::uint8_t>(t + 1), nivel_);
          // A tie goes to the self-contained form, which can be read without first rebuilding a
          // base.
          if (d && d->size() < g.payload.size()) return escribir_registro(clave, "DPD1", *d);
        }
      }
    }
  }
  return escribir_registro(clave, g.magia, g.payload);
}

// Appends one record to the active pack: magic at byte 0, payload length at 4, crc at 8, key at 12
// and the payload at kCabecera. leer_hondo relies on these same offsets.
base::Resultado<void, ErrorPaquete> Paquetes::escribir_registro(const Clave& clave, std::string_view magia,
                                                               base::VistaBytes payload) {
  if (auto t = envenenado()) return base::fallo(ErrorPaquete::envenenado(*t));
  std::lock_guard l(m_activo_);
  Activo& a = activo_;
  if (payload.size() > kLargoMaximo) return demasiado_largo(nombre(dir_, a.numero, "pack"));
  // Another writer may have stored this key between the caller's lookup and the lock, so the
  // lookup is repeated here.
  if (ubicar(clave)) return {};
  // The limit is tested before appending, so a pack can pass it by one record: with a limit of 100
  // and 99 bytes used, a 50-byte record still goes in and the next write seals.
  if (a.largo >= tope_paquete_) {
    if (auto r = sellar(a); !r) return r;
  }
  base::Bytes registro(kCabecera + payload.size());
  std::memcpy(registro.data(), magia.data(), 4);
  poner_u32(registro.data() + 4, static_cast<std::uint32_t>(payload.size()));
  poner_u32(registro.data() + 8, crc(clave, payload));
  std::memcpy(registro.data() + 12, clave.data(), 32);
  if (!payload.empty()) std::memcpy(registro.data() + kCabecera, payload.data(), payload.size());
  const std::uint64_t o = a.largo;
  const std::filesystem::path P = nombre(dir_, a.numero, "pack");
  if (auto r = escribir_todo(a.archivo.get(), registro, P); !r) {
    const ErrorPaquete e1 = r.error();
    // Cutting the file back to its old length removes the partial record, so the file matches
    // `a.largo` again and the original error is enough.
    if (capa_->truncar(a.archivo.get(), static_cast<off_t>(o)) == 0) return r;
    const std::string e2 = std::strerror(errno);
    std::string texto = P.string() + ": no pude deshacer una escritura fallida (" + e1.texto + "): " + e2;
    {
      // The tail of the file is now unknown, and later appends would land at offsets that differ
      // from the ones computed from `a.largo`. The stored text makes later writes fail early.
      std::lock_guard le(m_envenenado_);
      envenenado_ = texto;
    }
    return base::fallo(ErrorPaquete::envenenado(std::move(texto)));
  }
  a.largo += registro.size();
  a.sucio = true;
  const Ubicacion u{o + kCabecera, a.numero, static_cast<std::uint32_t>(payload.size())};
  a.pendientes.push_back({clave, u});
  // The index is updated last, so a reader that finds the key here can already read the complete
  // record.
  std::unique_lock e(m_indice_);
  indice_activo_[clave] = u;
  return {};
}

// Turns the active pack into a sealed one and starts pack n + 1. The steps that can fail come
// before the changes to `a` and the tiers, so an error leaves the current pack active.
base::Resultado<void, ErrorPaquete> Paquetes::sellar(Activo& a) {
  const std::uint32_t n = a.numero;
  const std::filesystem::path P = nombre(dir_, n, "pack");
  if (capa_->sincronizar(a.archivo.get()) != 0) return base::fallo(ErrorPaquete::io(P, errno));
  const std::vector<Fila> filas = filas_del_activo();
  const std::filesystem::path idx = nombre(dir_, n, "idx");
  if (auto r = escribir_idx(idx, filas); !r) return base::fallo(ErrorPaquete::io(P, r.error()));
  auto sellado = Sellado::abrir(idx, n);
  if (!sellado) return base::fallo(ErrorPaquete::danado("el índice recién escrito de " + P.string() + " no abre"));
  const std::filesystem::path siguiente = nombre(dir_, n + 1, "pack");
  base::Descriptor nuevo(::open(siguiente.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!nuevo.valido()) return base::fallo(ErrorPaquete::io(siguiente, errno));
  // Makes the names of the new index and the new pack durable before the diary and checkpoint are
  // deleted below.
  if (auto r = sync_dir(dir_); !r) return base::fallo(ErrorPaquete::io(dir_, r.error()));
  {
    std::unique_lock e(m_archivos_);
    // Readers get their own descriptor, registered before any location can name pack n + 1.
    auto lectura = std::make_shared<base::Descriptor>(::open(siguiente.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lectura->valido()) return base::fallo(ErrorPaquete::io(siguiente, errno));
    archivos_[n + 1] = std::move(lectura);
  }
  {
    // Rows move from the newer tiers to the oldest, the same direction in which ubicar searches,
    // so a lookup running alongside still finds them.
    std::unique_lock es(m_sellados_);
    std::unique_lock ep(m_punto_);
    std::unique_lock ei(m_indice_);
    sellados_.push_back(std::move(*sellado));
    punto_.reset();
    indice_activo_.clear();
  }
  std::error_code ignorado;
  // The new index holds these rows too, so a failed removal is ignored.
  std::filesystem::remove(nombre(dir_, n, "diario"), ignorado);
  std::filesystem::remove(nombre(dir_, n, "parcial"), ignorado);
  a.pendientes.clear();
  a.largo = 0;
  a.en_diario = 0;
  a.archivo = std::move(nuevo);
  a.numero = n + 1;
  a.diario = base::Descriptor();
  a.sucio = false;
  return {};
}

// The pack is synced before the diary is written, so a diary entry does not reach the disk ahead
// of the record it locates.
base::Resultado<void, ErrorPaquete> Paquetes::bajar_a_disco() {
  std::lock_guard l(m_activo_);
  Activo& a = activo_;
  const std::filesystem::path P = nombre(dir_, a.numero, "pack");
  if (a.sucio) {
    if (capa_->sincronizar(a.archivo.get()) != 0) return base::fallo(ErrorPaquete::io(P, errno));
    a.sucio = false;
  }
  if (!a.pendientes.empty()) {
    const std::filesystem::path J = nombre(dir_, a.numero, "diario");
    if (!a.diario.valido()) {
      a.diario = base::Descriptor(::open(J.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
      if (!a.diario.valido()) return base::fallo(ErrorPaquete::io(J, errno));
    }
    base::Bytes b(a.pendientes.size() * kEntradaDiario);
    for (std::size_t i = 0; i < a.pendientes.size(); ++i) codificar_entrada(a.pendientes[i], b.data() + i * kEntradaDiario);
    if (auto r = escribir_todo(a.diario.get(), b, J); !r) return r;
    if (capa_->sincronizar(a.diario.get()) != 0) return base::fallo(ErrorPaquete::io(J, errno));
    a.en_diario += a.pendientes.size();
    a.pendientes.clear();
  }
  // 32767 entries stay in the diary; entry 32768 triggers a checkpoint.
  if (a.en_diario > 32767) return punto_de_control(a);
  return {};
}

// Folds the previous checkpoint and the in-memory index into one sorted file that replaces both.
// The caller has already emptied `pendientes`, so clearing the index drops no row still waiting
// for the diary.
base::Resultado<void, ErrorPaquete> Paquetes::punto_de_control(Activo& a) {
  const std::uint32_t n = a.numero;
  const std::filesystem::path C = nombre(dir_, n, "parcial");
  const std::vector<Fila> filas = filas_del_activo();
  if (auto r = escribir_idx(C, filas); !r) return base::fallo(ErrorPaquete::io(C, r.error()));
  auto nuevo = Sellado::abrir(C, n);
  if (!nuevo) return base::fallo(ErrorPaquete::danado("el punto de control recién escrito " + C.string() + " no abre"));
  {
    std::unique_lock ep(m_punto_);
    std::unique_lock ei(m_indice_);
    punto_ = std::move(*nuevo);
    indice_activo_.clear();
  }
  const std::filesystem::path J = nombre(dir_, n, "diario");
  if (auto r = reescribir_diario(J, {}); !r) return base::fallo(ErrorPaquete::io(J, r.error()));
  // The rewrite renamed a new file over the diary, so the old descriptor refers to the replaced
  // one. Closing it makes the next flush open the new file.
  a.diario = base::Descriptor();
  a.en_diario = 0;
  return {};
}

}  // namespace dorsk_store::paquetes
