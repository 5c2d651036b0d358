// Entry point of the indoor-training program.
//
// The main window is not built yet; until it is, the program lists the
// libraries it was built from and exits.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("zelvo: indoor cycle training\n");
  std::printf("Built so far: the support library (see docs/architecture.md).\n");
  std::printf("The main window is not part of this build yet.\n");
  return 0;
}
