// zintrover-studio: the executable. Its modes come with the command-line run.
#include <cstdio>

int main(int, char**) {
  std::fputs("The desktop window is not available in this build.\n", stderr);
  return 1;
}
