// The program the Start dialog's tests start: appends the command line it was given, as Windows
// passed it and as its first argument, to started.log in the run folder.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("HOST_RUN_DIR");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/started.log";
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "%d|%s|%s\n", argc, argc > 1 ? argv[1] : "", GetCommandLineA());
  std::fclose(f);
  return 0;
}
