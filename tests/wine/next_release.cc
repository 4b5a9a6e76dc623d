// A stand-in for a newer Windows release in the self-update test under wine:
// it answers -version as a build of 9.9.9 would.
#include <cstdio>

int main() {
  std::fputs("9.9.9\n", stdout);
  return 0;
}
