// keldo: the web server's entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::puts("keldo 0.1.0");
    return 0;
  }
  std::fputs("keldo: no commands are available in this build yet\n", stderr);
  return 2;
}
