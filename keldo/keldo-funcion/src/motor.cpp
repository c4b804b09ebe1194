#include "motor.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "medidor.hpp"
#include "wabt/binary-reader.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace keldo_funcion::motor {

namespace wi = wabt::interp;

struct Modulo {
  wi::ModuleDesc desc;
  uint32_t combustible = 0;
  std::optional<uint32_t> arranque;
};

namespace {

constexpr uint64_t kPaginasTope = 512;
// Table elements one instance may hold, over all its tables: a grow past it fails (-1).
constexpr uint64_t kElementosTope = 1048576;

wabt::Type tipo_wabt(Tipo t) { return t == Tipo::I32 ? wabt::Type::I32 : wabt::Type::I64; }

wi::ValueTypes tipos(const std::vector<Tipo>& ts) {
  wi::ValueTypes v;
  for (Tipo t : ts) v.push_back(tipo_wabt(t));
  return v;
}

bool es(const wi::FuncType& f, const wi::ValueTypes& parametros, const wi::ValueTypes& resultados) {
  return f.params == parametros && f.results == resultados;
}

constexpr int64_t kSeco = -(int64_t{1} << 62);  // drained fuel: no charge brings it back above zero
constexpr uint64_t kCarga = uint64_t{1} << 40;  // above any one charge, far from overflowing kSeco

}  // namespace

struct Freno::Impl {
  std::mutex m;
  bool frenado = false;
  std::set<wi::Global*> vivos;  // the fuel of each running call
};

Freno::Freno() : impl_(std::make_unique<Impl>()) {}
Freno::~Freno() = default;

void Freno::frenar() {
  // A charge reads the fuel, subtracts and writes it back: a drain that lands between the two
  // is overwritten. Draining again until the calls are gone (briefly bounded) closes that gap.
  for (int vuelta = 0; vuelta < 200; ++vuelta) {
    {
      std::lock_guard l(impl_->m);
      impl_->frenado = true;
      if (impl_->vivos.empty()) return;
      for (wi::Global* g : impl_->vivos) g->UnsafeSet(wi::Value::Make(kSeco));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

// A call's fuel shown to its brake while the call runs.
class Frenable {
 public:
  Frenable(const Freno& f, wi::Global* g) : f_(f.impl()), g_(g) {
    std::lock_guard l(f_.m);
    if (f_.frenado) g_->UnsafeSet(wi::Value::Make(kSeco));
    f_.vivos.insert(g_);
  }
  ~Frenable() {
    std::lock_guard l(f_.m);
    f_.vivos.erase(g_);
  }
  Frenable(const Frenable&) = delete;
  Frenable& operator=(const Frenable&) = delete;
  bool frenado() const {
    std::lock_guard l(f_.m);
    return f_.frenado;
  }

 private:
  Freno::Impl& f_;
  wi::Global* g_;
};

// One call's store and instance; the store is declared first so the references die before it.
class Llamada {
 public:
  Llamada(const Modulo& m, const std::vector<Anfitriona>& anfitrionas, const Freno& freno)
      : m_(m), anfitrionas_(anfitrionas), freno_(freno) {}

  Final correr(uint64_t combustible, const std::vector<uint8_t>& pedido) {
    Final f;
    wi::Module::Ptr modulo = wi::Module::New(store_, m_.desc);
    wi::RefVec importes;
    for (const wi::ImportType& i : modulo->import_types()) {
      const Anfitriona* a = buscar(i);
      if (!a) return fallo(Final::Clase::NoInstancia, "importa " + i.module + "." + i.name + ", que esta ruta no concede");
      importes.push_back(anfitriona(*a).ref());
    }
    wi::Trap::Ptr trampa;
    instancia_ = wi::Instance::Instantiate(store_, modulo.ref(), importes, &trampa);
    if (!instancia_) return fallo(Final::Clase::NoInstancia, trampa ? trampa->message() : "sin instancia");

    auto combustible_global = store_.UnsafeGet<wi::Global>(instancia_->globals()[m_.combustible]);
    combustible_global->UnsafeSet(wi::Value::Make(static_cast<int64_t>(
        std::min<uint64_t>(combustible, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))));
    combustible_ = combustible_global.get();
    frenable_.emplace(freno_, combustible_);

    wi::Func::Ptr alloc, atender;
    for (size_t i = 0; i < modulo->export_types().size(); ++i) {
      const wi::ExportType& e = modulo->export_types()[i];
      const wi::Ref ref = instancia_->exports()[i];
      if (e.name == "memory" && e.type->kind == wabt::ExternalKind::Memory) {
        memoria_ = store_.UnsafeGet<wi::Memory>(ref).get();
      } else if (e.type->kind == wabt::ExternalKind::Func && (e.name == "keldo_alloc" || e.name == "keldo_atender")) {
        auto func = store_.UnsafeGet<wi::Func>(ref);
        const bool alloc_ok = e.name == "keldo_alloc" && es(func->type(), {wabt::Type::I32}, {wabt::Type::I32});
        const bool atender_ok =
            e.name == "keldo_atender" && es(func->type(), {wabt::Type::I32, wabt::Type::I32}, {wabt::Type::I64});
        if (alloc_ok) alloc = func;
        if (atender_ok) atender = func;
      }
    }
    if (m_.arranque) {
      auto inicio = store_.UnsafeGet<wi::Func>(instancia_->funcs()[*m_.arranque]);
      wi::Values nada;
      if (wabt::Failed(inicio->Call(store_, {}, nada, &trampa))) {
        if (agotado()) return fallo(sin_combustible(), "");
        return fallo(Final::Clase::NoInstancia, trampa->message());
      }
    }
    if (!memoria_ || !alloc || !atender) return fallo(Final::Clase::SinExportes, "");

    wi::Values resultados;
    if (auto r = llamar(*alloc, {wi::Value::Make(static_cast<uint32_t>(pedido.size()))}, resultados)) return *r;
    const int32_t p = static_cast<int32_t>(resultados[0].Get<uint32_t>());
    if (p < 0 || static_cast<uint64_t>(p) + pedido.size() > memoria_->ByteSize())
      return fallo(Final::Clase::Fallo, "keldo_alloc dio " + std::to_string(p) + ", fuera de la memoria");
    if (!pedido.empty()) std::memcpy(memoria_->UnsafeData() + p, pedido.data(), pedido.size());
    resultados.clear();
    if (auto r = llamar(*atender,
                        {wi::Value::Make(static_cast<uint32_t>(p)), wi::Value::Make(static_cast<uint32_t>(pedido.size()))},
                        resultados))
      return *r;
    const uint64_t r = resultados[0].Get<uint64_t>();
    const uint64_t donde = r >> 32, largo = r & 0xffffffffu;
    if (donde + largo > memoria_->ByteSize()) return fallo(Final::Clase::Afuera, "");
    f.respuesta.assign(memoria_->UnsafeData() + donde, memoria_->UnsafeData() + donde + largo);
    return f;
  }

 private:
  static Final fallo(Final::Clase clase, std::string error) {
    Final f;
    f.clase = clase;
    f.error = std::move(error);
    return f;
  }

  // Takes the fuel for `bytes` moved by a host call; false when it ran out.
  bool cobrar(uint64_t bytes) {
    if (!combustible_) return true;
    const int64_t unidades = static_cast<int64_t>(std::min<uint64_t>(bytes >> medidor::kBytesPorUnidadLog2, kCarga));
    const int64_t resto = combustible_->UnsafeGet<int64_t>() - unidades;
    combustible_->UnsafeSet(wi::Value::Make(resto));
    return resto >= 0;
  }

  bool agotado() const { return combustible_ && combustible_->UnsafeGet<int64_t>() < 0; }
  Final::Clase sin_combustible() const {
    return frenable_ && frenable_->frenado() ? Final::Clase::Frenada : Final::Clase::SinCombustible;
  }

  std::optional<Final> llamar(wi::Func& func, const wi::Values& parametros, wi::Values& resultados) {
    wi::Trap::Ptr trampa;
    if (!wabt::Failed(func.Call(store_, parametros, resultados, &trampa))) return std::nullopt;
    if (agotado()) return fallo(sin_combustible(), "");
    return fallo(Final::Clase::Fallo, trampa ? trampa->message() : "error");
  }

  const Anfitriona* buscar(const wi::ImportType& i) const {
    if (i.module != "keldo" || i.type->kind != wabt::ExternalKind::Func) return nullptr;
    for (const Anfitriona& a : anfitrionas_)
      if (a.nombre == i.name) return &a;
    return nullptr;
  }

  wi::HostFunc::Ptr anfitriona(const Anfitriona& a) {
    wi::FuncType tipo(tipos(a.parametros), tipos(a.resultados));
    return wi::HostFunc::New(store_, tipo,
                             [this, &a](wi::Thread&, const wi::Values& parametros, wi::Values& resultados,
                                        wi::Trap::Ptr* trampa) -> wabt::Result {
                               uint64_t argumentos[8] = {};
                               for (size_t i = 0; i < parametros.size() && i < 8; ++i)
                                 argumentos[i] = a.parametros[i] == Tipo::I32 ? parametros[i].Get<uint32_t>()
                                                                              : parametros[i].Get<uint64_t>();
                               uint64_t salida[1] = {};
                               uint64_t movidos = 0;
                               Memoria m{nullptr, 0, &movidos};
                               if (memoria_) m = {memoria_->UnsafeData(), memoria_->ByteSize(), &movidos};
                               a.hacer(m, argumentos, salida);
                               if (!cobrar(movidos)) {
                                 *trampa = wi::Trap::New(store_, "sin combustible");
                                 return wabt::Result::Error;
                               }
                               resultados.resize(a.resultados.size());
                               for (size_t i = 0; i < a.resultados.size(); ++i)
                                 resultados[i] = a.resultados[i] == Tipo::I32
                                                     ? wi::Value::Make(static_cast<uint32_t>(salida[i]))
                                                     : wi::Value::Make(salida[i]);
                               return wabt::Result::Ok;
                             });
  }

  const Modulo& m_;
  const std::vector<Anfitriona>& anfitrionas_;
  wi::Store store_;
  wi::Instance::Ptr instancia_;
  wi::Memory* memoria_ = nullptr;
  wi::Global* combustible_ = nullptr;
  const Freno& freno_;
  std::optional<Frenable> frenable_;  // last: leaves the brake before the store goes
};

}  // namespace

std::shared_ptr<const Modulo> compilar(const std::vector<uint8_t>& wasm, std::string& error) {
  medidor::Medido medido;
  if (!medidor::medir(wasm, medido, error)) return nullptr;
  auto m = std::make_shared<Modulo>();
  wabt::Errors errores;
  wabt::ReadBinaryOptions opciones(wabt::Features(), nullptr, false, true, true);
  if (wabt::Failed(wi::ReadBinaryInterp("modulo", medido.wasm.data(), medido.wasm.size(), opciones, &errores, &m->desc))) {
    error = wabt::FormatErrorsToString(errores, wabt::Location::Type::Binary);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return nullptr;
  }
  for (wi::MemoryDesc& mem : m->desc.memories) {
    wabt::Limits& l = mem.type.limits;
    if (l.initial > kPaginasTope) {
      error = "la memoria pide " + std::to_string(l.initial) + " páginas y el tope es " + std::to_string(kPaginasTope);
      return nullptr;
    }
    l.max = l.has_max ? std::min<uint64_t>(l.max, kPaginasTope) : kPaginasTope;
    l.has_max = true;
  }
  if (!m->desc.tables.empty()) {
    uint64_t iniciales = 0;
    for (const wi::TableDesc& t : m->desc.tables) iniciales += t.type.limits.initial;
    if (iniciales > kElementosTope) {
      error = "las tablas piden " + std::to_string(iniciales) + " elementos y el tope es " + std::to_string(kElementosTope);
      return nullptr;
    }
    // Each table may grow into an equal share of what the others do not hold from the start.
    const uint64_t parte = (kElementosTope - iniciales) / m->desc.tables.size();
    for (wi::TableDesc& t : m->desc.tables) {
      wabt::Limits& l = t.type.limits;
      l.max = std::min<uint64_t>(l.has_max ? l.max : UINT64_MAX, l.initial + parte);
      l.has_max = true;
    }
  }
  m->combustible = medido.combustible;
  m->arranque = medido.arranque;
  return m;
}

Final correr(const Modulo& modulo, uint64_t combustible, const std::vector<Anfitriona>& anfitrionas,
             const std::vector<uint8_t>& pedido, const Freno& freno) {
  Llamada llamada(modulo, anfitrionas, freno);
  return llamada.correr(combustible, pedido);
}

}  // namespace keldo_funcion::motor
