#!/usr/bin/env bash
# Runs the static analysers; any finding fails.
#   tools/analyse.sh [CHECK...]   all of them by default
# The checks, by name:
#   - analyzer: g++ -fanalyzer on the tool, for Linux, x86-64 and x86 Windows
#   - strict: the tool under the strict warnings, for Linux and Windows
#   - cppcheck: the tool, for Linux and Windows
#   - clang-tidy: .clang-tidy's checks on the tool, tests, tools and bench
#   - shellcheck: .ci/run, tools/*.sh and debian/tests/black-box-suite
#   apt-get install g++ g++-mingw-w64-x86-64 g++-mingw-w64-i686 cppcheck clang-tidy shellcheck cmake libgtest-dev
set -euo pipefail
cd "$(dirname "$0")/.."
tool=src/quiltavo.cpp

strict_warnings=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
  -Wformat=2 -Wnull-dereference -Wold-style-cast -Wuseless-cast -Wduplicated-cond -Wlogical-op)
windows_compilers=(x86_64-w64-mingw32-g++ i686-w64-mingw32-g++)

# The analyzer follows paths through the optimized program; unoptimized, it
# loses a stream's fclose through std::fopen and reports a leak that is not.
analyzer() {
  local cxx
  for cxx in g++ "${windows_compilers[@]}"; do
    "$cxx" -std=c++17 -O2 -fanalyzer -Werror -c "$tool" -o /dev/null
  done
}

strict() {
  local cxx
  for cxx in g++ "${windows_compilers[0]}"; do
    "$cxx" -std=c++17 -O2 "${strict_warnings[@]}" -Werror -c "$tool" -o /dev/null
  done
}

# The Windows run knows Windows's entry points (wmain); the stamp that a
# build may give changes no code.
cppcheck_tool() {
  local platform
  for platform in "-U_WIN32" "-D_WIN32 --library=windows"; do
    # shellcheck disable=SC2086 # the platform's options are words of their own
    cppcheck --enable=all --inconclusive --std=c++17 --error-exitcode=1 --quiet \
      --suppress=missingIncludeSystem --suppress=checkersReport --suppress=unmatchedSuppression \
      -UQUILTAVO_BUILD_STAMP $platform "$tool"
  done
}

# clang-tidy reads the compile commands of the default build.
clang_tidy() {
  cmake --preset default >/dev/null
  find src tests tools bench -name '*.cpp' -print0 | sort -z |
    xargs -0 -P "$(nproc)" -n 1 clang-tidy -p build/default --quiet
}

shellcheck_scripts() {
  shellcheck .ci/run tools/*.sh debian/tests/black-box-suite
}

checks=("$@")
((${#checks[@]})) || checks=(analyzer strict cppcheck clang-tidy shellcheck)
for check in "${checks[@]}"; do
  case $check in
    analyzer | strict) "$check" ;;
    cppcheck) cppcheck_tool ;;
    clang-tidy) clang_tidy 2>&1 | { grep -v -E '^[0-9]+ warnings? generated\.$' || true; } ;;
    shellcheck) shellcheck_scripts ;;
    *)
      echo "analyse: no check named $check" >&2
      exit 2
      ;;
  esac
  echo "analyse: $check: no finding"
done
