// Reads paths (relative to ROOT, one a line) from standard input and prints those that the
// ".gitignore" files under ROOT ignore, in input order; whether a path is a directory is asked
// of the file system, as git does.
#include <filesystem>
#include <iostream>
#include <string>

#include "foreign_git/ignorar.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " ROOT < paths\n";
    return 2;
  }
  const std::filesystem::path raiz = argv[1];
  auto ignorados = foreign_git::ignorar::Ignorados::en(raiz);
  std::string ruta;
  while (std::getline(std::cin, ruta)) {
    std::error_code error;
    const bool es_dir = std::filesystem::symlink_status(raiz / ruta, error).type() == std::filesystem::file_type::directory;
    if (ignorados.ignorado(ruta, es_dir)) std::cout << ruta << '\n';
  }
  return 0;
}
