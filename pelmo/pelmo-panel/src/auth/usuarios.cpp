/*
 * Reads, changes and writes the TOML file of users, and makes and checks their Argon2 password
 * hashes. Reading goes from bytes to a parsed document to a Usuarios value; faults in the
 * document's shape are thrown inside and come out of `leer` as an error with the path. Changes
 * touch only memory until `escribir` replaces the file, so callers that may overlap should go
 * through `cambiar`, which holds a lock across both. The random values for tokens and the clock
 * for timestamps live here too.
 */
#include "pelmo_panel/auth.hpp"

#include <argon2.h>
#include <openssl/rand.h>
#include <toml++/toml.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/aleatorio.hpp"
#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "htpasswd/verificar.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_panel::auth {

namespace {

// The position of each name is the numeric value of its Rol, so this order must follow the enum's.
constexpr std::array<std::string_view, 3> kRoles = {"author", "editor", "admin"};

// 19456 KiB is 19 MiB for each hash computed. These settings shape new hashes only, since a stored
// hash carries its own parameters in its text.
constexpr std::uint32_t kMemoriaKiB = 19456;
constexpr std::uint32_t kPasadas = 2;
constexpr std::uint32_t kCarriles = 1;
constexpr std::size_t kSal = 16;
constexpr std::size_t kSalida = 32;

// A fault in the document's shape; caught in `leer`, never beyond this file.
struct Forma {
  std::string mensaje;
};

std::string hallado(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      // The dereference is sound because the node's type was just checked.
      return "string \"" + std::string(*n.value<std::string_view>()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(*n.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:
      return "date-time";
  }
}

std::string texto(const toml::node& n) {
  // value_exact does not convert, so a number where a string belongs is an error.
  if (auto s = n.value_exact<std::string>()) return *s;
  throw Forma{"invalid type: " + hallado(n) + ", expected a string"};
}

Rol rol(const toml::node& n) {
  const std::string s = texto(n);
  if (auto r = rol_de(s)) return *r;
  throw Forma{"unknown variant `" + s + "`, expected one of `author`, `editor`, `admin`"};
}

std::uint64_t instante(const toml::node& n) {
  auto v = n.value_exact<std::int64_t>();
  // TOML integers are signed, so a negative one must be refused here; the cast below would turn -1
  // into the largest u64.
  if (!v || *v < 0) throw Forma{"invalid type: " + hallado(n) + ", expected u64"};
  return static_cast<std::uint64_t>(*v);
}

Usuario de_tabla(const toml::table& t) {
  Usuario u;
  auto requerido = [&](std::string_view clave) -> const toml::node& {
    // A missing key gives a null pointer, which is turned into an error before the reference is
    // formed.
    const toml::node* n = t.get(clave);
    if (!n) throw Forma{"missing field `" + std::string(clave) + "`"};
    return *n;
  };
  u.name = texto(requerido("name"));
  u.role = rol(requerido("role"));
  u.password = texto(requerido("password"));
  if (const toml::node* n = t.get("revoked_before")) u.revoked_before = instante(*n);
  return u;
}

// The sequence form: the fields in declaration order, the last one optional.
Usuario de_lista(const toml::array& a) {
  // Three elements leave `revoked_before` unset; the fourth, when present, fills it.
  if (a.size() < 3 || a.size() > 4)
    throw Forma{"invalid length " + std::to_string(a.size()) + ", expected struct Usuario with 4 elements"};
  // Braced initialisation runs left to right, so the first faulty element is the one reported.
  Usuario u{texto(a[0]), rol(a[1]), texto(a[2]), std::nullopt};
  if (a.size() == 4) u.revoked_before = instante(a[3]);
  return u;
}

Usuarios de_documento(const toml::table& raiz) {
  Usuarios us;
  const toml::node* lista = raiz.get("user");
  // A document without users is a valid empty set, but a single [user] table instead of [[user]]
  // is refused below.
  if (!lista) return us;
  const toml::array* a = lista->as_array();
  if (!a) throw Forma{"invalid type: " + hallado(*lista) + ", expected a sequence"};
  for (const toml::node& n : *a) {
    if (const toml::table* t = n.as_table()) {
      us.user.push_back(de_tabla(*t));
    } else if (const toml::array* l = n.as_array()) {
      us.user.push_back(de_lista(*l));
    } else {
      throw Forma{"invalid type: " + hallado(n) + ", expected struct Usuario"};
    }
  }
  return us;
}

// A PHC string without its version field means version 19 here (libargon2's encoder always
// writes it; the reference verifier would read a missing one as 16).
std::string con_version(std::string_view hash) {
  std::string h(hash);
  const std::size_t tras_id = h.find('$', 1);
  // "$argon2id$m=..." has its second "$" at index 9, so the field goes in at 10 and gives
  // "$argon2id$v=19$m=...". A text that already has "v=" there is unchanged.
  if (tras_id != std::string::npos && h.compare(tras_id + 1, 2, "v=") != 0) h.insert(tras_id + 1, "v=19$");
  return h;
}

}  // namespace

std::string_view nombre(Rol rol) { return kRoles[static_cast<std::size_t>(rol)]; }

// The match is exact and case-sensitive, so "Admin" gives no role.
std::optional<Rol> rol_de(std::string_view nombre) {
  for (std::size_t i = 0; i < kRoles.size(); ++i)
    if (kRoles[i] == nombre) return static_cast<Rol>(i);
  return std::nullopt;
}

base::Resultado<Usuarios, std::string> Usuarios::leer(const std::filesystem::path& ruta) {
  auto leido = base::leer_archivo(ruta);
  // A file that does not exist yet counts as no users; any other read error is reported, so an
  // unreadable file is not taken for an empty one.
  if (!leido && leido.error().codigo == ENOENT) return Usuarios{};
  if (!leido) return base::fallo(ruta.string() + ": " + std::strerror(leido.error().codigo));
  const std::string fuente(base::como_texto(*leido));
  if (!base::utf8_valido(fuente)) return base::fallo(ruta.string() + ": stream did not contain valid UTF-8");
  try {
    return de_documento(toml::parse(fuente));
  } catch (const toml::parse_error& e) {
    const auto& lugar = e.source().begin;
    return base::fallo(ruta.string() + ": TOML parse error at line " + std::to_string(lugar.line) + ", column " +
                       std::to_string(lugar.column) + ": " + std::string(e.description()));
  } catch (const Forma& f) {
    return base::fallo(ruta.string() + ": " + f.mensaje);
  }
}

base::Resultado<std::string, std::string> Usuarios::texto() const {
  std::string out;
  for (const Usuario& u : user) {
    // `leer` refuses a file that is not valid UTF-8, so one bad field written here would make the
    // whole list unreadable.
    for (std::string_view campo : {std::string_view(u.name), std::string_view(u.password)})
      if (!base::utf8_valido(campo)) return base::fallo(std::string("a user's name or password is not valid UTF-8"));
    // A blank line separates the users, with none before the first.
    if (!out.empty()) out += '\n';
    out += "[[user]]\nname = " + pelmo_core::modelo::en_linea(u.name);
    out += "\nrole = " + pelmo_core::modelo::en_linea(std::string(nombre(u.role)));
    out += "\npassword = " + pelmo_core::modelo::en_linea(u.password) + "\n";
    if (u.revoked_before) out += "revoked_before = " + std::to_string(*u.revoked_before) + "\n";
  }
  return out;
}

base::Resultado<void, std::string> Usuarios::escribir(const std::filesystem::path& ruta) const {
  auto documento = texto();
  // The text is built in full before the file is touched, so a bad field leaves the old file as it
  // was.
  if (!documento) return base::fallo(std::move(documento).error());
  // Hashes are secrets too: the file is never readable by others, from its first byte.
  if (auto r = base::reemplazar_archivo(ruta, *documento, 0600); !r) return base::fallo(base::mensaje(r.error()));
  return {};
}

base::Resultado<void, std::string> Usuarios::poner(std::string_view name, Rol role, std::string_view password) {
  // Hashing comes first, so a password that is too short leaves the list unchanged.
  auto hash = cifrar(password);
  if (!hash) return base::fallo(std::move(hash).error());
  poner_cifrada(name, role, std::move(*hash));
  return {};
}

void Usuarios::poner_cifrada(std::string_view name, Rol role, std::string hash) {
  // An existing user keeps `revoked_before`, since only the role and the hash are replaced. A new
  // one starts without it.
  if (Usuario* u = de_mut(name)) {
    u->role = role;
    u->password = std::move(hash);
  } else {
    user.push_back(Usuario{std::string(name), role, std::move(hash), std::nullopt});
  }
}

void Usuarios::quitar(std::string_view name) {
  // Removes every entry with this name, while `de_mut` and `verificar` stop at the first.
  std::erase_if(user, [&](const Usuario& u) { return u.name == name; });
}

// The pointer leads into `user`, so it must not be kept across an addition or a removal.
Usuario* Usuarios::de_mut(std::string_view name) {
  for (Usuario& u : user)
    if (u.name == name) return &u;
  return nullptr;
}

const Usuario* Usuarios::verificar(std::string_view name, std::string_view password) const {
  const Usuario* hallado = nullptr;
  for (const Usuario& u : user) {
    if (u.name == name) {
      hallado = &u;
      break;
    }
  }
  // An unknown name is checked against a throwaway hash, so that it takes about as long as a known
  // name with a wrong password, and the answer's time does not reveal which names exist.
  const std::string_view hash = hallado ? std::string_view(hallado->password) : std::string_view(falso());
  // Only Argon2 PHC strings count; any other stored text never verifies and costs nothing.
  if (!hash.starts_with("$argon2")) return nullptr;
  const bool bien = htpasswd::verificar(con_version(hash), password);
  // Even a match against the throwaway hash returns null, because `hallado` is null then.
  return bien ? hallado : nullptr;
}

// Counts characters, not bytes: "ñandú" is 5, though UTF-8 takes 7 bytes for it.
bool clave_suficiente(std::string_view password) {
  std::size_t caracteres = 0;
  for (std::string_view resto = password; !resto.empty(); ++caracteres) {
    const std::size_t largo = base::largo_utf8(resto);
    // A length of 0 still advances by one byte, so malformed text counts byte by byte and the loop
    // ends.
    resto.remove_prefix(largo == 0 ? 1 : largo);
  }
  return caracteres >= kMinimoClave;
}

base::Resultado<std::string, std::string> cifrar(std::string_view password) {
  if (!clave_suficiente(password)) {
    const std::string n = std::to_string(kMinimoClave);
    return base::fallo(lokia_localize::t_args("pelmo-users-short-password", {{"n", n}}));
  }
  std::array<std::uint8_t, kSal> sal{};
  base::llenar_aleatorio(sal);
  // This length includes the terminating zero, which is cut off after encoding.
  const std::size_t largo = argon2_encodedlen(kPasadas, kMemoriaKiB, kCarriles, kSal, kSalida, Argon2_id);
  std::string codificado(largo, '\0');
  const int r = argon2id_hash_encoded(kPasadas, kMemoriaKiB, kCarriles, password.data(), password.size(), sal.data(),
                                      sal.size(), kSalida, codificado.data(), codificado.size());
  if (r != ARGON2_OK) return base::fallo(std::string(argon2_error_message(r)));
  // Without this cut the string would keep zero bytes at its end, and they would go into the
  // stored hash.
  codificado.resize(std::strlen(codificado.c_str()));
  return codificado;
}

// Made once, on first use, from a random password that is not kept. It goes through `cifrar`, so
// it follows the current cost settings. Should that fail, the text is empty and `verificar`
// rejects it at the prefix test.
const std::string& falso() {
  static const std::string hash = cifrar(aleatorio()).valor_o(std::string());
  return hash;
}

// The 32 bytes come out as 64 hexadecimal digits.
std::string aleatorio() {
  std::array<std::uint8_t, 32> bytes{};
  // One per sign-in page served: OpenSSL's generator, seeded from the kernel and safe across
  // threads and forks, spares the system call each would cost; the kernel's source stays the
  // fallback should it fail.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) base::llenar_aleatorio(bytes);
  return base::hex(bytes);
}

std::uint64_t ahora_ms() {
  const auto desde = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives 0, as the cast to unsigned would otherwise make a huge
  // time.
  if (desde.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(desde).count());
}

}  // namespace pelmo_panel::auth
