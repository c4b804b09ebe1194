/*
 * Turns matcher lines into `Coincide` conditions, combines conditions, and measures them against
 * the import's bounds. `sub_matcher` starts the recursion at level 1, and each line adds to the
 * condition it is given, so the lines of one matcher build up a single `Coincide`. A part that
 * cannot be read is reported through the context while the rest of the line is kept. `tamano`
 * gives callers the cost that `gastar` charges to the count shared by the whole import.
 */
#include <algorithm>
#include <charconv>

#include "comun.hpp"

namespace keldo_importar {

namespace m = keldo_core::modelo;
using keldo_core::patron::Patron;
using keldo_core::plantilla::Plantilla;
using keldo_core::red::Red;

namespace {

constexpr std::array<std::string_view, 6> kRedesPrivadas = {"10.0.0.0/8",  "172.16.0.0/12", "192.168.0.0/16",
                                                             "127.0.0.0/8", "fc00::/7",      "::1/128"};

// Paths on the matcher's line come before those of `try_files`, in written order. A `root` in the
// block replaces the one in force around it, and the last such line wins.
void archivo(std::span<const std::string> valores, const std::vector<Directiva>* bloque, std::size_t linea,
             const std::optional<std::string>& raiz_ambito, Coincide& c, Contexto& ctx) {
  std::vector<Plantilla> intentos;
  auto intentar = [&](const std::string& v, std::size_t en) {
    marcadores(ctx.sin_decir, en, v, true);
    intentos.push_back(Plantilla::de(v));
  };
  for (const std::string& v : valores) intentar(v, linea);
  std::optional<std::string> raiz = raiz_ambito;
  if (bloque) {
    for (const Directiva& d : *bloque) {
      if (d.nombre == "root") {
        raiz = d.args.empty() ? std::nullopt : std::optional(d.args.front());
        if (raiz) marcadores(ctx.sin_decir, d.linea, *raiz);
      } else if (d.nombre == "try_files") {
        for (const std::string& a : d.args) intentar(a, d.linea);
      } else {
        decir(ctx, d.linea, "opción «" + d.nombre + "» del matcher file");
      }
    }
  }
  if (!raiz) {
    decir(ctx, linea, "matcher file sin root");
    return;
  }
  c.file = m::Existe{m::Raiz{m::Raiz::Tipo::Dir, *raiz}, std::move(intentos)};
}

void sub_matcher_en(std::span<const std::string> tokens, const std::vector<Directiva>* bloque, std::size_t linea,
                    const std::optional<std::string>& raiz, Coincide& c, Contexto& ctx, std::size_t nivel) {
  // `front` and `subspan(1)` below need at least one token.
  if (tokens.empty()) return;
  const std::string& tipo = tokens.front();
  const std::span<const std::string> valores = tokens.subspan(1);
  // Every value of these becomes plain text of a condition (the file matcher's paths are
  // looked at as it reads them).
  if (tipo == "path" || tipo == "method" || tipo == "header" || tipo == "query")
    for (const std::string& v : valores) marcadores(ctx.sin_decir, linea, v);
  if (tipo == "not") {
    // One level of recursion per `not`: a chain deeper than a condition may nest is cut here.
    if (nivel >= kProfundidadCondicion) {
      decir(ctx, linea, "matcher «not» anidado a más de " + std::to_string(kProfundidadCondicion) + " niveles");
      return;
    }
    Coincide negado;
    if (!valores.empty()) {
      // The block travels with the remaining tokens, so `not file { ... }` hands its block to the
      // `file` matcher.
      sub_matcher_en(valores, bloque, linea, raiz, negado, ctx, nivel + 1);
    } else if (bloque) {
      // The lines of a `not` block share one `negado`, so the negation covers them together and
      // not line by line.
      for (const Directiva& d : *bloque) {
        std::vector<std::string> renglon{d.nombre};
        renglon.insert(renglon.end(), d.args.begin(), d.args.end());
        sub_matcher_en(renglon, d.bloque ? &*d.bloque : nullptr, d.linea, raiz, negado, ctx, nivel + 1);
      }
    }
    c.not_.push_back(std::move(negado));
  } else if (tipo == "path") {
    for (const std::string& v : valores) c.path.push_back(Patron::de(v));
  } else if (tipo == "method") {
    c.method.insert(c.method.end(), valores.begin(), valores.end());
  } else if (tipo == "header") {
    // A field name alone asks for presence, written as the pattern `*`; with more values, each one
    // becomes an entry under the same name.
    if (valores.size() == 1) c.header.emplace_back(valores[0], Patron::de("*"));
    for (std::size_t i = 1; i < valores.size(); ++i) c.header.emplace_back(valores[0], Patron::de(valores[i]));
  } else if (tipo == "query") {
    for (const std::string& v : valores) {
      // The split is at the first `=`: `a=b=c` gives key `a` and pattern `b=c`, and a bare `a`
      // gives the pattern `*`.
      const std::size_t igual = v.find('=');
      if (igual == std::string::npos)
        c.query.emplace_back(v, Patron::de("*"));
      else
        c.query.emplace_back(v.substr(0, igual), Patron::de(std::string_view(v).substr(igual + 1)));
    }
  } else if (tipo == "remote_ip" || tipo == "client_ip") {
    for (const std::string& v : valores) {
      if (v == "private_ranges") {
        // The result is dereferenced unchecked, so each entry of `kRedesPrivadas` has to parse.
        for (std::string_view r : kRedesPrivadas) c.remote_ip.push_back(*Red::from_str(r));
      } else if (auto r = Red::from_str(v)) {
        c.remote_ip.push_back(*r);
      } else {
        decir(ctx, linea, "red «" + v + "» ilegible en " + tipo);
      }
    }
  } else if (tipo == "file") {
    archivo(valores, bloque, linea, raiz, c, ctx);
  } else {
    decir(ctx, linea, "matcher «" + tipo + "»");
  }
}

}  // namespace

void sub_matcher(std::span<const std::string> tokens, const std::vector<Directiva>* bloque, std::size_t linea,
                 const std::optional<std::string>& raiz, Coincide& c, Contexto& ctx) {
  sub_matcher_en(tokens, bloque, linea, raiz, c, ctx, 1);
}

// Stores the address of each directive, so `ds` must stay alive and unmoved for as long as `mapa`
// is used.
void recolectar_matchers(const std::vector<Directiva>& ds, Matchers& mapa) {
  for (const Directiva& d : ds) {
    if (!d.nombre.empty() && d.nombre.front() == '@') mapa[d.nombre.substr(1)] = Definicion{&d, d.linea};
    if (d.bloque) recolectar_matchers(*d.bloque, mapa);
  }
}

Coincide y(Coincide a, Coincide b) {
  // A condition that accepts everything is dropped instead of wrapped, which saves a nesting
  // level; two real conditions cost one level of `all`.
  if (a.es_todo()) return b;
  if (b.es_todo()) return a;
  Coincide c;
  c.all.push_back(std::move(a));
  c.all.push_back(std::move(b));
  return c;
}

// With `antes` holding A and B, the result has `not_` = {A, B} and `all` = {c}. An empty `antes`
// returns `c` without an extra level.
Coincide y_no(Coincide c, const std::vector<Coincide>& antes) {
  if (antes.empty()) return c;
  Coincide r;
  r.not_ = antes;
  if (!c.es_todo()) r.all.push_back(std::move(c));
  return r;
}

std::string destino(std::string_view upstream) {
  while (upstream.starts_with("http://")) upstream.remove_prefix(7);
  if (upstream.size() >= 5 && upstream.starts_with("unix/")) return "unix:" + std::string(upstream.substr(5));
  if (upstream.starts_with(":")) return "127.0.0.1" + std::string(upstream);
  return std::string(upstream);
}

// Comparing with a condition that holds just the path catches whatever else `p` may carry, without
// naming the other fields.
std::size_t largo_ruta(const Pieza& p) {
  if (p.coincide.path.size() != 1) return 0;
  Coincide solo;
  solo.path = p.coincide.path;
  if (!(p.coincide == solo)) return 0;
  return p.coincide.path.front().texto().size();
}

// One path and one method count 3; a lone `file` with two candidates counts 4.
std::size_t tamano(const Coincide& c) {
  std::size_t n = 1 + c.path.size() + c.method.size() + c.header.size() + c.query.size() + c.remote_ip.size();
  if (c.file) n += 1 + c.file->try_.size();
  for (const Coincide& x : c.not_) n += tamano(x);
  for (const Coincide& x : c.all) n += tamano(x);
  return n;
}

std::size_t profundidad(const Coincide& c) {
  std::size_t n = 0;
  for (const Coincide& x : c.not_) n = std::max(n, profundidad(x));
  for (const Coincide& x : c.all) n = std::max(n, profundidad(x));
  return n + 1;
}

bool gastar(Contexto& ctx, std::size_t costo, std::size_t linea) {
  // Subtracting from the limit avoids an overflowing sum, and the first test keeps that
  // subtraction from wrapping. A refused charge leaves `gastado` as it was, so a smaller item
  // later can still fit.
  if (costo <= kLimiteCondiciones && ctx.gastado <= kLimiteCondiciones - costo) {
    ctx.gastado += costo;
    return true;
  }
  decir(ctx, linea, "la traducción pasa de " + std::to_string(kLimiteCondiciones) + " condiciones: esto queda afuera");
  return false;
}

std::optional<uint64_t> leer_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  uint64_t v = 0;
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // `12x` stops before the end and is refused, as is a number beyond 64 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint16_t> leer_u16(std::string_view s) {
  auto v = leer_u64(s);
  if (!v || *v > 0xffff) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

}  // namespace keldo_importar
