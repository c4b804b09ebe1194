// pelmo: the content manager's entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::puts("pelmo 0.1.0");
    return 0;
  }
  std::fputs("pelmo: no verbs are available in this build yet\n", stderr);
  return 2;
}
