// Stands in for quiltavo beside a copy of a helper in the helpers' tests,
// for the runs that the real tool never makes: it writes
// QUILTAVO_STAND_IN_OUT to its standard output and QUILTAVO_STAND_IN_ERR to
// its standard error, as they are, and ends with the exit status
// QUILTAVO_STAND_IN_STATUS (0 where it is unset). Its arguments are ignored.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_setting(const char* name, std::FILE* stream) {
  const char* value = std::getenv(name);
  if (value != nullptr) {
    [[maybe_unused]] const std::size_t written = std::fwrite(value, 1, std::strlen(value), stream);
    std::fflush(stream);
  }
}

}  // namespace

int main() {
  write_setting("QUILTAVO_STAND_IN_OUT", stdout);
  write_setting("QUILTAVO_STAND_IN_ERR", stderr);
  const char* status = std::getenv("QUILTAVO_STAND_IN_STATUS");
  return status != nullptr ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}
