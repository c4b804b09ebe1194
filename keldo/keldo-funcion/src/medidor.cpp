#include "medidor.hpp"

#include <memory>

#include "wabt/binary-reader-ir.h"
#include "wabt/binary-reader.h"
#include "wabt/binary-writer.h"
#include "wabt/cast.h"
#include "wabt/error-formatter.h"
#include "wabt/ir.h"
#include "wabt/stream.h"
#include "wabt/validator.h"

namespace keldo_funcion::medidor {
namespace {

using namespace wabt;

// Instructions of `lista` and of the blocks nested in it, loops excepted: they pay their own.
uint64_t costo(const ExprList& lista) {
  uint64_t n = 0;
  for (const Expr& e : lista) {
    ++n;
    switch (e.type()) {
      case ExprType::Block:
        n += costo(cast<BlockExpr>(&e)->block.exprs);
        break;
      case ExprType::If:
        n += costo(cast<IfExpr>(&e)->true_.exprs) + costo(cast<IfExpr>(&e)->false_);
        break;
      case ExprType::Try: {
        const auto* t = cast<TryExpr>(&e);
        n += costo(t->block.exprs);
        for (const Catch& c : t->catches) n += costo(c.exprs);
        break;
      }
      default:
        break;
    }
  }
  return n;
}

// Ends a charge whose new fuel is on the stack: stores it, and traps when it is below zero.
void guardar_y_atrapar(ExprList& cargo, Index global) {
  cargo.push_back(std::make_unique<GlobalSetExpr>(Var(global, Location())));
  cargo.push_back(std::make_unique<GlobalGetExpr>(Var(global, Location())));
  cargo.push_back(std::make_unique<ConstExpr>(Const::I64(0)));
  cargo.push_back(std::make_unique<CompareExpr>(Opcode::I64LtS));
  auto si = std::make_unique<IfExpr>();
  si->true_.exprs.push_back(std::make_unique<UnreachableExpr>());
  cargo.push_back(std::move(si));
}

// fuel -= cost (and `extra`); if fuel < 0 then unreachable
void cobrar(ExprList& lista, Index global, uint64_t extra = 0) {
  const uint64_t n = costo(lista) + 1 + extra;
  ExprList cargo;
  cargo.push_back(std::make_unique<GlobalGetExpr>(Var(global, Location())));
  cargo.push_back(std::make_unique<ConstExpr>(Const::I64(n)));
  cargo.push_back(std::make_unique<BinaryExpr>(Opcode::I64Sub));
  guardar_y_atrapar(cargo, global);
  lista.splice(lista.begin(), cargo);
}

// Before a bulk operation, whose length is the i32 on top of the stack: fuel -= length (in
// elements for a table, in 8-byte words for memory), trapping below zero as `cobrar` does. One
// instruction would otherwise fill or copy 32 MiB for one unit.
void cobrar_largo(ExprList& lista, ExprList::iterator antes, Index global, Index temporal, bool memoria) {
  ExprList cargo;
  cargo.push_back(std::make_unique<LocalTeeExpr>(Var(temporal, Location())));
  cargo.push_back(std::make_unique<GlobalGetExpr>(Var(global, Location())));
  cargo.push_back(std::make_unique<LocalGetExpr>(Var(temporal, Location())));
  cargo.push_back(std::make_unique<ConvertExpr>(Opcode::I64ExtendI32U));
  if (memoria) {
    cargo.push_back(std::make_unique<ConstExpr>(Const::I64(kBytesPorUnidadLog2)));
    cargo.push_back(std::make_unique<BinaryExpr>(Opcode::I64ShrU));
  }
  cargo.push_back(std::make_unique<BinaryExpr>(Opcode::I64Sub));
  guardar_y_atrapar(cargo, global);
  lista.splice(antes, cargo);
}

void recorrer(ExprList& lista, Index global, Index temporal) {
  for (auto it = lista.begin(); it != lista.end(); ++it) {
    Expr& e = *it;
    switch (e.type()) {
      case ExprType::MemoryFill:
      case ExprType::MemoryCopy:
      case ExprType::MemoryInit:
        cobrar_largo(lista, it, global, temporal, true);
        break;
      case ExprType::TableFill:
      case ExprType::TableCopy:
      case ExprType::TableInit:
        cobrar_largo(lista, it, global, temporal, false);
        break;
      case ExprType::Block:
        recorrer(cast<BlockExpr>(&e)->block.exprs, global, temporal);
        break;
      case ExprType::Loop:
        recorrer(cast<LoopExpr>(&e)->block.exprs, global, temporal);
        cobrar(cast<LoopExpr>(&e)->block.exprs, global);
        break;
      case ExprType::If:
        recorrer(cast<IfExpr>(&e)->true_.exprs, global, temporal);
        recorrer(cast<IfExpr>(&e)->false_, global, temporal);
        break;
      case ExprType::Try: {
        auto* t = cast<TryExpr>(&e);
        recorrer(t->block.exprs, global, temporal);
        for (Catch& c : t->catches) recorrer(c.exprs, global, temporal);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

bool medir(const std::vector<uint8_t>& wasm, Medido& medido, std::string& error) {
  Features rasgos;
  Errors errores;
  Module modulo;
  ReadBinaryOptions leer(rasgos, nullptr, false, true, true);
  if (Failed(ReadBinaryIr("modulo", wasm.data(), wasm.size(), leer, &errores, &modulo)) ||
      Failed(ValidateModule(&modulo, &errores, ValidateOptions(rasgos)))) {
    error = FormatErrorsToString(errores, Location::Type::Binary);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    if (error.empty()) error = "módulo inválido";
    return false;
  }

  auto campo = std::make_unique<GlobalModuleField>();
  campo->global.type = Type::I64;
  campo->global.mutable_ = true;
  campo->global.init_expr.push_back(std::make_unique<ConstExpr>(Const::I64(0)));
  modulo.AppendField(std::move(campo));
  const Index global = static_cast<Index>(modulo.globals.size() - 1);
  for (Index i = modulo.num_func_imports; i < modulo.funcs.size(); ++i) {
    Func& f = *modulo.funcs[i];
    // A scratch local of its own for the lengths that bulk operations are charged by.
    const Index temporal = f.GetNumParamsAndLocals();
    f.local_types.AppendDecl(Type::I32, 1);
    ExprList& cuerpo = f.exprs;
    recorrer(cuerpo, global, temporal);
    // The interpreter zeroes every declared local at each entry: they are paid there.
    cobrar(cuerpo, global, f.local_types.size());
  }
  medido.arranque.reset();
  if (!modulo.starts.empty()) {
    medido.arranque = modulo.GetFuncIndex(*modulo.starts.front());
    modulo.starts.clear();
  }
  medido.combustible = global;

  MemoryStream salida;
  if (Failed(WriteBinaryModule(&salida, &modulo, WriteBinaryOptions(rasgos, true, false, false)))) {
    error = "no se pudo reescribir el módulo con su medidor";
    return false;
  }
  medido.wasm = std::move(salida.output_buffer().data);
  return true;
}

}  // namespace keldo_funcion::medidor
