// Opening a pack store: finding its packs, opening or rebuilding sealed indexes, and recovering
// the active pack from its checkpoint, its journal and a scan of what follows them. Nothing is
// trusted that cannot be checked: journal entries carry their CRC-32, records theirs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <zlib.h>

#include "dorsk_store/paquetes/paquetes.hpp"
#include "cerrojo.hpp"
#include "paquetes/le.hpp"
#include "paquetes/pread.hpp"

namespace dorsk_store::paquetes {

// The exclusive lock on the directory, shared by every opening of it in this process.
namespace {

// Holds the store weakly, so this table does not keep it alive: once its last user lets go, the
// next `abrir` opens the directory anew.
struct Abierto {
  std::weak_ptr<Paquetes> almacen;
};

// Held for the whole of `abrir`, so two threads opening one directory do not both recover it: the
// second waits and receives the first one's store.
std::mutex m_abiertos;
std::map<std::filesystem::path, Abierto>& abiertos() {
  static std::map<std::filesystem::path, Abierto> m;
  return m;
}

// Where a row's payload ends; a row whose end does not fit in 64 bits ends nowhere reachable.
std::uint64_t fin_de(const Ubicacion& u) {
  // The test is arranged so that it cannot overflow itself. With desde = 2^64 - 10 and largo = 20
  // the sum would wrap to 10; the result is the maximum instead, which fails a comparison with the
  // file length.
  return u.desde > ~std::uint64_t{0} - u.largo ? ~std::uint64_t{0} : u.desde + u.largo;
}

// Reads four bytes, so the caller must have at least that many at `p`.
bool es_magia(const std::uint8_t* p) {
  return std::memcmp(p, "DPK1", 4) == 0 || std::memcmp(p, "DPZ1", 4) == 0 || std::memcmp(p, "DPD1", 4) == 0;
}

base::Resultado<std::uint64_t, int> largo_de(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::fallo(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

// "<n>.pack" with n a decimal u32 (an optional "+", then digits).
std::optional<std::uint32_t> numero_de(const std::string& nombre) {
  constexpr std::string_view ext = ".pack";
  if (nombre.size() <= ext.size() || nombre.compare(nombre.size() - ext.size(), ext.size(), ext) != 0) return std::nullopt;
  std::string_view n(nombre.data(), nombre.size() - ext.size());
  // "7.pack", "+7.pack" and "007.pack" all give 7, which is why `abrir` removes duplicates.
  if (!n.empty() && n[0] == '+') n.remove_prefix(1);
  if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
  // A number too large for 32 bits, such as 4294967296, is reported through `ec` and the file is
  // ignored.
  if (r.ec != std::errc() || r.ptr != n.data() + n.size()) return std::nullopt;
  return v;
}

}  // namespace

// Tries to read one record at `a` in a file of length `d`. The header holds the magic at 0, the
// payload length at 4, the CRC-32 at 8 and the 32-byte key at 12. An empty result means there is
// no valid record here, which callers treat as damage to step over; an error means the read itself
// failed.
base::Resultado<std::optional<Fila>, int> registro_en(int fd, std::uint32_t numero, std::uint64_t a, std::uint64_t d) {
  using R = base::Resultado<std::optional<Fila>, int>;
  if (a + kCabecera > d) return R(std::nullopt);
  std::uint8_t h[kCabecera];
  if (const int e = leer_en(fd, h, kCabecera, a); e != 0) return base::fallo(e < 0 ? EIO : e);
  if (!es_magia(h)) return R(std::nullopt);
  const std::uint32_t largo = leer_u32(h + 4);
  // The length comes from bytes not yet verified, so it is bounded before memory is set aside for
  // it.
  if (largo > kLargoMaximo || a + kCabecera + largo > d) return R(std::nullopt);
  base::Bytes payload(largo);
  if (const int e = leer_en(fd, payload.data(), largo, a + kCabecera); e != 0) return base::fallo(e < 0 ? EIO : e);
  Fila f;
  std::memcpy(f.clave.data(), h + 12, 32);
  // The sum covers the key as well as the payload, so a damaged key is caught too.
  if (crc(f.clave, payload) != leer_u32(h + 8)) return R(std::nullopt);
  // The row points at the payload, not the header, so the next record begins at desde + largo.
  f.ubicacion = {a + kCabecera, numero, largo};
  return R(f);
}

// Lists the valid records from `inicio` on, stepping over damage. `fin` is the end of the last
// one, or `inicio` when there is none, and callers cut the file there.
base::Resultado<Recorrido, int> recorrer(int fd, std::uint32_t numero, std::uint64_t inicio) {
  auto d = largo_de(fd);
  if (!d) return base::fallo(d.error());
  Recorrido r;
  std::uint64_t b = inicio;
  constexpr std::uint64_t kVentana = 1048576;
  base::Bytes ventana;
  while (b < *d) {
    auto f = registro_en(fd, numero, b, *d);
    if (!f) return base::fallo(f.error());
    if (*f) {
      r.filas.push_back(**f);
      b = (*f)->ubicacion.desde + (*f)->ubicacion.largo;
      continue;
    }
    // Damage at b: look for the next valid record, in windows that overlap by three bytes so a
    // magic across a border is still seen.
    std::optional<std::uint64_t> siguiente;
    // Starts one byte on, since `b` itself was just refused.
    for (std::uint64_t h = b + 1; h < *d && !siguiente;) {
      const std::uint64_t c = std::min(*d - h, kVentana);
      ventana.resize(c);
      if (const int e = leer_en(fd, ventana.data(), c, h); e != 0) return base::fallo(e < 0 ? EIO : e);
      if (*d - h >= 4) {
        for (std::uint64_t i = 0; i + 4 <= c; ++i) {
          if (!es_magia(ventana.data() + i)) continue;
          // Payload bytes can happen to look like a magic, so only a record that passes the full
          // check ends the search.
          auto g = registro_en(fd, numero, h + i, *d);
          if (!g) return base::fallo(g.error());
          if (*g) {
            siguiente = h + i;
            break;
          }
        }
      }
      // A full window of 1048576 bytes moves on by 1048573. In the last bytes, where the window is
      // three or less, it moves by one, so the loop still ends.
      h += std::max<std::uint64_t>(c > 3 ? c - 3 : 1, 1);
    }
    // Nothing valid follows, so `b` stays at the start of the damage and the tail falls beyond
    // `fin`.
    if (!siguiente) break;
    // Counts damaged stretches, not bytes. The skipped bytes stay in the file, because valid
    // records follow them.
    ++r.saltados;
    b = *siguiente;
  }
  r.fin = b;
  return r;
}

// Returns the store already open in this process when there is one, and then `opciones` has no
// effect. Otherwise it takes the lock, recovers each pack, opens the active one for appending and
// only then publishes the store.
base::Resultado<std::shared_ptr<Paquetes>, ErrorPaquete> Paquetes::abrir(const std::filesystem::path& D,
                                                                         Opciones opciones) {
  using R = base::Resultado<std::shared_ptr<Paquetes>, ErrorPaquete>;
  std::error_code ec;
  std::filesystem::create_directories(D, ec);
  if (ec) return base::fallo(ErrorPaquete::io(D, ec.value()));

  std::lock_guard registro(m_abiertos);
  const std::filesystem::path canonica = std::filesystem::weakly_canonical(D, ec);
  // The resolved path is the key, so different spellings of one directory share an entry; if it
  // cannot be resolved, the path as given is used.
  Abierto& abierto = abiertos()[ec ? D : canonica];
  if (auto ya = abierto.almacen.lock()) return R(std::move(ya));
  // One writer per store: a torn tail cut here could be a record another process is appending.
  auto tomado = cerrojo::tomar(D);
  if (!tomado) {
    ErrorPaquete e = ErrorPaquete::io(D, tomado.error());
    if (tomado.error() == EWOULDBLOCK) e.texto = "otro proceso tiene abierto este almacén (" + e.texto + ")";
    return base::fallo(std::move(e));
  }

  std::shared_ptr<Paquetes> p(new Paquetes());
  // Set before any pack is opened, because the recovery methods build their file names from
  // `dir_`.
  p->dir_ = D;
  p->cerrojo_ = std::move(tomado).valor();
  p->capa_ = opciones.capa ? opciones.capa : std::make_shared<CapaArchivos>();
  p->tope_paquete_ = opciones.tope_paquete;
  p->recientes_.fijar_tope(opciones.recientes);

  std::vector<std::uint32_t> numeros;
  std::filesystem::directory_iterator it(D, ec);
  if (ec) return base::fallo(ErrorPaquete::io(D, ec.value()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = numero_de(it->path().filename().string())) numeros.push_back(*n);
  }
  std::sort(numeros.begin(), numeros.end());
  numeros.erase(std::unique(numeros.begin(), numeros.end()), numeros.end());
  // The highest number is the active pack and the rest are sealed: with 0, 1 and 2 present, 2 is
  // recovered and 0 and 1 are opened through their indexes.
  const std::optional<std::uint32_t> activo = numeros.empty() ? std::nullopt : std::optional(numeros.back());

  for (const std::uint32_t n : numeros) {
    const std::filesystem::path P = nombre(D, n, "pack");
    // Opened for writing too, since recovery may have to cut a damaged tail.
    auto h = std::make_shared<base::Descriptor>(::open(P.c_str(), O_RDWR | O_CLOEXEC));
    if (!h->valido()) return base::fallo(ErrorPaquete::io(P, errno));
    auto L = largo_de(h->get());
    if (!L) return base::fallo(ErrorPaquete::io(P, L.error()));
    auto r = n == *activo ? p->recuperar_activo(h->get(), n, *L) : p->abrir_sellado(h->get(), n, *L);
    if (!r) return base::fallo(std::move(r).error());
    p->archivos_[n] = std::move(h);
  }

  const std::uint32_t numero = activo.value_or(0);
  const std::filesystem::path A = nombre(D, numero, "pack");
  // A separate descriptor for appending, opened after recovery so that the length taken below is
  // the one left after any cut. In an empty directory this creates pack 0.
  p->activo_.archivo = base::Descriptor(::open(A.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!p->activo_.archivo.valido()) return base::fallo(ErrorPaquete::io(A, errno));
  auto largo = largo_de(p->activo_.archivo.get());
  if (!largo) return base::fallo(ErrorPaquete::io(A, largo.error()));
  p->activo_.largo = *largo;
  p->activo_.numero = numero;
  if (!activo) {
    // Makes the new file's directory entry durable, so that pack 0 does not vanish in a crash
    // after records were written to it.
    if (auto r = sync_dir(D); !r) return base::fallo(ErrorPaquete::io(D, r.error()));
    auto h = std::make_shared<base::Descriptor>(::open(A.c_str(), O_RDONLY | O_CLOEXEC));
    if (!h->valido()) return base::fallo(ErrorPaquete::io(A, errno));
    p->archivos_[0] = std::move(h);
    p->informe_.paquetes_abiertos = 1;
  } else {
    p->informe_.paquetes_abiertos = numeros.size();
  }
  p->nivel_ = nivel_zstd();
  p->tope_cadena_ = tope_cadena();
  {
    std::lock_guard l(p->m_activo_);
    // A journal of 32768 rows or more gets a checkpoint now; one of 32767 is left as it is. The
    // lock is held because this works on the active pack's state.
    if (p->activo_.en_diario >= 32768) {
      if (auto r = p->punto_de_control(p->activo_); !r) return base::fallo(std::move(r).error());
    }
  }
  // Published last, so a failed opening leaves nothing for later callers to find.
  abierto.almacen = p;
  return R(std::move(p));
}

Paquetes::~Paquetes() = default;

// Cuts the pack back to `fin` and syncs it, adding the bytes removed to the report. It does
// nothing when `fin` is already at or past the end.
base::Resultado<void, ErrorPaquete> Paquetes::cortar(int fd, std::uint32_t n, std::uint64_t fin, std::uint64_t largo) {
  if (fin >= largo) return {};
  const std::filesystem::path P = nombre(dir_, n, "pack");
  if (::ftruncate(fd, static_cast<off_t>(fin)) != 0 || ::fsync(fd) != 0) return base::fallo(ErrorPaquete::io(P, errno));
  informe_.cortados += largo - fin;
  return {};
}

base::Resultado<void, ErrorPaquete> Paquetes::abrir_sellado(int fd, std::uint32_t n, std::uint64_t L) {
  const std::filesystem::path idx = nombre(dir_, n, "idx");
  // An index whose CRC-32 does not match is rebuilt like a missing one: its rows cannot be trusted.
  if (auto s = Sellado::abrir(idx, n); s && s->crc_valido()) {
    informe_.filas += s->filas();
    sellados_.push_back(std::move(*s));
    return {};
  }
  const std::filesystem::path P = nombre(dir_, n, "pack");
  // Without a usable index the pack itself is the source: it is read from the start, its invalid
  // tail is cut, and the index is written from the rows found and then opened like any other.
  auto r = recorrer(fd, n, 0);
  if (!r) return base::fallo(ErrorPaquete::io(P, r.error()));
  informe_.saltos += r->saltados;
  if (auto c = cortar(fd, n, r->fin, L); !c) return c;
  if (auto e = escribir_idx(idx, r->filas); !e) return base::fallo(ErrorPaquete::io(P, e.error()));
  auto s = Sellado::abrir(idx, n);
  if (!s) return base::fallo(ErrorPaquete::danado("el índice recién rehecho de " + P.string() + " no abre"));
  informe_.releidos += r->fin;
  informe_.rehechos += 1;
  informe_.filas += s->filas();
  sellados_.push_back(std::move(*s));
  return {};
}

// Rebuilds the active pack's index from three layers: the checkpoint, the journal rows that still
// fit the pack, and a scan from the furthest end those two reach. The journal is rewritten if it
// no longer matches the result.
base::Resultado<void, ErrorPaquete> Paquetes::recuperar_activo(int fd, std::uint32_t n, std::uint64_t L) {
  const std::filesystem::path P = nombre(dir_, n, "pack");
  const std::filesystem::path C = nombre(dir_, n, "parcial");
  const std::filesystem::path J = nombre(dir_, n, "diario");

  std::optional<Sellado> punto = Sellado::abrir(C, n);
  // A checkpoint with a bad sum is treated as absent, which may force the full scan further down.
  if (punto && !punto->crc_valido()) punto.reset();
  std::uint64_t fin_p = 0;
  if (punto) {
    for (std::size_t i = 0; i < punto->filas(); ++i) {
      const Ubicacion u = punto->fila(i).ubicacion;
      // The maximum over the rows, so their order in the checkpoint does not matter.
      fin_p = std::max(fin_p, fin_de(u));
    }
  }

  base::Bytes diario;
  // True only while the journal file can be kept as it is: present, fully read and made of whole,
  // valid entries.
  bool limpio = false;
  {
    base::Descriptor j(::open(J.c_str(), O_RDONLY | O_CLOEXEC));
    if (j.valido()) {
      limpio = true;
      std::uint8_t buf[65536];
      for (;;) {
        const ssize_t r = ::read(j.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          // A failed read discards even the part already read; the scan finds those records again.
          diario.clear();
          limpio = false;
          break;
        }
        if (r == 0) break;
        diario.insert(diario.end(), buf, buf + r);
      }
    }
  }
  std::vector<Fila> leidas;
  std::size_t pos = 0;
  for (; pos + kEntradaDiario <= diario.size(); pos += kEntradaDiario) {
    const std::uint8_t* e = diario.data() + pos;
    // An entry is a 32-byte key, an 8-byte offset and a 4-byte length, with their CRC-32 at 44.
    // Reading stops at the first bad one, and whatever follows is ignored.
    if (static_cast<std::uint32_t>(::crc32(0L, e, 44)) != leer_u32(e + 44)) break;
    Fila f;
    std::memcpy(f.clave.data(), e, 32);
    f.ubicacion = {leer_u64(e + 32), n, leer_u32(e + 40)};
    leidas.push_back(f);
  }
  if (pos != diario.size()) limpio = false;

  std::vector<Fila> activas;
  std::uint64_t fin_d = 0;
  for (const Fila& f : leidas) {
    // A row may name data that never reached the pack. With L = 1000, a row at 900 of length 200
    // would end at 1100 and is dropped.
    if (f.ubicacion.desde >= kCabecera && fin_de(f.ubicacion) <= L) {
      activas.push_back(f);
      fin_d = std::max(fin_d, fin_de(f.ubicacion));
    }
  }
  bool reescribir = !limpio || activas.size() != leidas.size();
  std::uint64_t fin = std::max(fin_p, fin_d);
  // Without a usable checkpoint, a journal that does not begin at the first record no longer
  // lists what the lost checkpoint held: read the whole pack again.
  if (!punto && (activas.empty() || activas.front().ubicacion.desde != kCabecera) && fin > 0) {
    fin = 0;
    activas.clear();
    reescribir = true;
  }

  // Picks up the records appended after the last one the checkpoint or journal knows of.
  auto r = recorrer(fd, n, fin);
  if (!r) return base::fallo(ErrorPaquete::io(P, r.error()));
  informe_.saltos += r->saltados;
  if (auto c = cortar(fd, n, r->fin, L); !c) return c;
  // Records found by the scan are not yet in the journal.
  if (!r->filas.empty()) reescribir = true;
  activas.insert(activas.end(), r->filas.begin(), r->filas.end());
  if (punto) {
    // The journal can still list rows the checkpoint already holds; dropping them keeps them from
    // being counted twice.
    std::erase_if(activas, [&](const Fila& f) { return punto->buscar(f.clave).has_value(); });
  }
  if (reescribir) {
    // The pack is synced before the journal is rewritten, so the new journal does not list records
    // that a crash could still take away.
    if (::fsync(fd) != 0) return base::fallo(ErrorPaquete::io(P, errno));
    if (auto e = reescribir_diario(J, activas); !e) return base::fallo(ErrorPaquete::io(J, e.error()));
  }
  // When a key occurs twice, `emplace` keeps the first location.
  for (const Fila& f : activas) indice_activo_.emplace(f.clave, f.ubicacion);
  // Only scanned bytes count: known rows ending at 5000 and a scan ending at 5400 add 400.
  informe_.releidos += r->fin - fin;
  informe_.filas += (punto ? punto->filas() : 0) + activas.size();
  // `abrir` compares this count with its checkpoint threshold once all packs are open.
  activo_.en_diario = activas.size();
  punto_ = std::move(punto);
  return {};
}

}  // namespace dorsk_store::paquetes
