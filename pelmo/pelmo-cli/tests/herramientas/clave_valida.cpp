// Test driver: does the password on standard input (one line) match the stored hash of user
// NAME in the users file USERS? Exit 0 yes, 1 no, 2 when the file cannot be read.
#include <iostream>
#include <string>

#include "htpasswd/verificar.hpp"
#include "pelmo_panel/auth.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: clave_valida USERS NAME < password\n";
    return 2;
  }
  auto usuarios = pelmo_panel::auth::Usuarios::leer(argv[1]);
  if (!usuarios) {
    std::cerr << usuarios.error() << "\n";
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  const pelmo_panel::auth::Usuario* u = usuarios->de_mut(argv[2]);
  return u != nullptr && htpasswd::verificar(u->password, password) ? 0 : 1;
}
