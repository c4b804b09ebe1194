#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/archivo.hpp"
#include "pelmo_panel/pedidos.hpp"

namespace pelmo_panel::pedidos {

namespace {

// The state file as a writer must see it: missing is empty, but a file that exists and cannot
// be read or parsed is an error ("{path}: {reason}"), so that a move never replaces it.
base::Resultado<pedidos::Estados, std::string> estados_o_motivo(const std::filesystem::path& ruta) {
  const auto bytes = base::leer_archivo(ruta);
  if (!bytes) {
    if (bytes.error().codigo == ENOENT) return pedidos::Estados{};
    return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  }
  auto estados = pedidos::leer_estados(base::como_texto(*bytes));
  if (!estados) return base::fallo(ruta.string() + ": " + estados.error());
  return estados;
}

// Whole, through "<name>.json.tmp" beside it and a rename; not synced.
base::Resultado<void, std::string> escribir(const std::filesystem::path& ruta, const pedidos::Estados& estados) {
  auto temporal = ruta;
  temporal.replace_extension("json.tmp");
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    const std::string t = pedidos::escribir_estados(estados);
    if (f) f.write(t.data(), static_cast<std::streamsize>(t.size()));
    if (f) f.close();
    if (!f) {
      const int e = errno;
      std::error_code ignorado;
      std::filesystem::remove(temporal, ignorado);
      return base::fallo(std::string(std::strerror(e ? e : EIO)));
    }
  }
  std::error_code e;
  std::filesystem::rename(temporal, ruta, e);
  if (e) {
    std::error_code ignorado;
    std::filesystem::remove(temporal, ignorado);
    return base::fallo(e.message());
  }
  return {};
}

// The mail's language: the buyer's when the catalog has it, else the site's first, else English.
std::string idioma_del_correo(const Panel& panel, const nlohmann::json& orden) {
  if (const auto it = orden.find("idioma"); it != orden.end()) {
    const std::string i = texto(&*it);
    if (i == "es" || i == "en" || i == "qu") return i;
  }
  if (const auto leido = panel.proyecto(); leido && !leido->proyecto.sitio.languages.empty())
    return leido->proyecto.sitio.languages.front().code;
  return "en";
}

std::uint64_t ahora() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace

Respuesta mover_pedido(Panel& panel, const Pedido& p, std::string_view numero) {
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  const auto campo = [&](std::string_view nombre) -> const std::string* {
    const auto it = p.forma.find(nombre);
    return it == p.forma.end() ? nullptr : &it->second;
  };
  const std::string estado = campo("state") ? *campo("state") : "";
  const std::string no_hallado = "<p class=error>" + forma::esc(p.t("pelmo-not-found")) + "</p>";

  const auto lista = ordenes(panel);
  if (!lista) return pedidos(panel, p);
  const nlohmann::json* orden = nullptr;
  for (const auto& o : *lista)
    if (pedidos::numero_de(o) == numero) {
      orden = &o;
      break;
    }
  if (!orden || !pedidos::es_estado(estado)) return pedidos(panel, p, no_hallado);
  const std::string seguimiento = campo("tracking") ? pedidos::seguimiento_de(*campo("tracking")) : "";
  const auto ruta = ruta_estados(panel);
  const auto danado = [&](const std::string& motivo) {
    return pedidos(panel, p, "<p class=error>" + forma::esc(motivo) + "</p>");
  };

  std::string correo_a, correo_error;
  if (estado == "shipped") {
    const auto antes = estados_o_motivo(ruta);
    if (!antes) return danado(antes.error());
    std::string email;
    if (const auto it = orden->find("email"); it != orden->end()) email = texto(&*it);
    if (pedidos::estado_actual(*orden, *antes) != "shipped" && !email.empty() && panel.config.cartero) {
      const auto [asunto, cuerpo] = pedidos::correo_enviado(idioma_del_correo(panel, *orden), *orden, seguimiento);
      if (const auto r = panel.config.cartero->enviar(email, asunto, cuerpo))
        correo_a = email;
      else
        correo_error = pedidos::primeros(r.error(), 200);
    }
  }

  std::string fallo;
  {
    std::lock_guard<std::mutex> cerrojo(panel.escritura);
    if (auto estados = estados_o_motivo(ruta); !estados) {
      fallo = estados.error();
    } else {
      auto& cambios = (*estados)[std::string(numero)];
      const std::string previo = cambios.empty() ? "new" : cambios.back().estado;
      if (estado != previo) {
        cambios.push_back(pedidos::Cambio{estado, p.sesion->second.usuario, ahora(),
                                          estado == "shipped" ? seguimiento : "", correo_a, correo_error});
        if (const auto r = escribir(ruta, *estados); !r) fallo = ruta.string() + ": " + r.error();
      }
    }
  }
  return fallo.empty() ? ir("/_/orders") : danado(fallo);
}

}  // namespace pelmo_panel::pedidos
