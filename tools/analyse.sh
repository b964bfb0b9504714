#!/usr/bin/env bash
# Runs the static analysers, every check and every file of each at once;
# any finding fails.
#   tools/analyse.sh [CHECK...]   all of them by default
# The checks, by name:
#   - analyzer: g++ -fanalyzer on the tool, for Linux, x86-64 and x86 Windows
#   - strict: the tool under the strict warnings, for Linux and Windows, the
#     drop helper for Windows, the Linux helpers, and their shared rules for
#     both
#   - cppcheck: the tool, for Linux and Windows, the drop helper, and the
#     Linux helpers
#   - clang-tidy: .clang-tidy's checks on the tool, tests, tools and bench
#     (the files of the suite's cases without clang's static analyzer), on
#     the drop helper as clang compiles it for Windows, and on the page's
#     unit as Emscripten compiles it
#   - shellcheck: .ci/run, tools/*.sh and debian/tests (black-box-suite, helpers)
#   - helper-paths: every file-system call of the drop helper takes its path
#     in the long form, long_form(...), which Wine does not need and Windows
#     does past 260 characters (so no test under Wine would notice)
#   apt-get install g++ g++-mingw-w64-x86-64 g++-mingw-w64-i686 cppcheck clang-tidy shellcheck cmake libgtest-dev
#     emscripten
set -euo pipefail
cd "$(dirname "$0")/.."
tool=src/quiltavo.cpp
# The drop helper is a Windows program of its own. g++ 12's analyzer does not
# follow std::basic_string, which the helper uses and the tool does not (it
# reports values of the library's own as uninitialized), so the helper has
# the other checks only.
helper=src/quiltavo_drop.cpp
# The Linux helpers, quiltavo-each and quiltavo-checked, with the units they
# share; they use std::basic_string too, so the analyzer leaves them out for
# the same reason.
linux_helpers=(src/quiltavo_each.cpp src/quiltavo_checked.cpp src/helper_posix.cpp
  src/helper_rules.cpp)
# The page's calls into the helpers' rules are WebAssembly only.
web=src/web_rules.cpp

strict_warnings=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
  -Wformat=2 -Wnull-dereference -Wold-style-cast -Wuseless-cast -Wduplicated-cond -Wlogical-op)
windows_compilers=(x86_64-w64-mingw32-g++ i686-w64-mingw32-g++)

# The analyzer follows paths through the optimized program; unoptimized, it
# loses a stream's fclose through std::fopen and reports a leak that is not.
# Waits for each background job named; fails if one failed.
all() {
  local job status=0
  for job in "$@"; do
    wait "$job" || status=1
  done
  return $status
}

analyzer() {
  local cxx jobs=()
  for cxx in g++ "${windows_compilers[@]}"; do
    "$cxx" -std=c++17 -O2 -fanalyzer -Werror -c "$tool" -o /dev/null &
    jobs+=("$!")
  done
  all "${jobs[@]}"
}

strict() {
  local cxx source jobs=()
  for cxx in g++ "${windows_compilers[0]}"; do
    "$cxx" -std=c++17 -O2 "${strict_warnings[@]}" -Werror -c "$tool" -o /dev/null &
    jobs+=("$!")
  done
  "${windows_compilers[0]}" -std=c++17 -O2 "${strict_warnings[@]}" -Werror -municode \
    -c "$helper" -o /dev/null &
  jobs+=("$!")
  for source in "${linux_helpers[@]}"; do
    g++ -std=c++17 -O2 "${strict_warnings[@]}" -Werror -c "$source" -o /dev/null &
    jobs+=("$!")
  done
  "${windows_compilers[0]}" -std=c++17 -O2 "${strict_warnings[@]}" -Werror \
    -c src/helper_rules.cpp -o /dev/null &
  jobs+=("$!")
  all "${jobs[@]}"
}

# The Windows run knows Windows's entry points (wmain); the stamp that a
# build may give changes no code.
cppcheck_tool() {
  # cppcheck 2.11 and later follow only some of the branches unless asked to
  # follow them all, and say so as a finding; 2.10 follows them all and does
  # not know the option. (Its help is read whole: grep -q would stop reading
  # at the match, and under pipefail the help's SIGPIPE would fail the test.)
  local platform depth=() help
  help=$(cppcheck --help)
  if [[ $help == *--check-level* ]]; then
    depth=(--check-level=exhaustive)
  fi
  for platform in "-U_WIN32" "-D_WIN32 --library=windows"; do
    # shellcheck disable=SC2086 # the platform's options are words of their own
    cppcheck --enable=all --inconclusive --std=c++17 --error-exitcode=1 --quiet "${depth[@]}" \
      --suppress=missingIncludeSystem --suppress=checkersReport --suppress=unmatchedSuppression \
      -UQUILTAVO_BUILD_STAMP $platform "$tool"
  done
  cppcheck --enable=all --inconclusive --std=c++17 --error-exitcode=1 --quiet "${depth[@]}" \
    --suppress=missingIncludeSystem --suppress=checkersReport --suppress=unmatchedSuppression \
    --inline-suppr -D_WIN32 --library=windows "$helper"
  cppcheck --enable=all --inconclusive --std=c++17 --error-exitcode=1 --quiet "${depth[@]}" \
    --suppress=missingIncludeSystem --suppress=checkersReport --suppress=unmatchedSuppression \
    --inline-suppr -U_WIN32 -UQUILTAVO_HELPER_NO_ICONV -Isrc "${linux_helpers[@]}"
}

# clang-tidy reads the compile commands of a build of its own (configured
# only, so that it can run beside the other builds), every file at once
# (as many at a time as there are cores). The drop helper, which that build
# does not make, is read as clang compiles it for 64-bit Windows, with
# MinGW-w64's C++ library and Windows headers. clang's static analyzer
# (clang-analyzer-*) follows the paths through the programs, the units that
# start them and the fixtures. A file of the suite's cases, a list of
# expectations whose every macro the analyzer would follow path by path (the
# most of clang-tidy's time there), gets the checks that find faults:
# bugprone, cert and misc, and readability's misleading indentation and
# suspicious arguments. Readability's others, performance and portability
# argue how the code reads or how fast it runs, which in a list of cases
# catches no fault (a third of clang-tidy's time in those files).
clang_tidy() {
  cmake -S . -B build/analyse -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUILTAVO_TARGETS=linux >/dev/null
  local jobs=()
  find src tests tools bench -name '*.cpp' ! -name '*_test.cpp' ! -path "$helper" ! -path "$web" \
    -print0 | xargs -0 -P "$(nproc)" -n 1 clang-tidy -p build/analyse --quiet &
  jobs+=("$!")
  local cases_checks='-clang-analyzer-*,-readability-*,-performance-*,-portability-*'
  cases_checks+=',readability-misleading-indentation,readability-suspicious-call-argument'
  find tests -name '*_test.cpp' -print0 | xargs -0 -P "$(nproc)" -n 1 clang-tidy -p build/analyse \
    --quiet --checks="$cases_checks" &
  jobs+=("$!")
  local dir includes=()
  while read -r dir; do
    includes+=(-isystem "$dir")
  done < <("${windows_compilers[0]}" -std=c++17 -x c++ -E -v /dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/s/^ //p' | grep '/c++')
  clang-tidy --quiet "$helper" -- --target=x86_64-w64-mingw32 -std=c++17 -municode \
    -nostdinc++ "${includes[@]}" &
  jobs+=("$!")
  # Emscripten names the flags it gives clang, its C library and headers among
  # them; emcc finds its JavaScript modules by NODE_PATH where node is not
  # Debian's own.
  local emscripten
  read -r -a emscripten < <(NODE_PATH=/usr/share/nodejs em++ --cflags)
  clang-tidy --quiet "$web" -- "${emscripten[@]}" -std=c++17 &
  jobs+=("$!")
  all "${jobs[@]}"
}

shellcheck_scripts() {
  shellcheck .ci/run tools/*.sh debian/tests/black-box-suite debian/tests/helpers
}

# A call that names a path and lacks long_form( on its line is a finding.
helper_paths() {
  local calls='\<(CreateDirectoryW|RemoveDirectoryW|GetFileAttributesW|FindFirstFileW|CreateFileW|DeleteFileW|MoveFileW)\('
  if grep -nE "$calls" "$helper" | grep -v 'long_form('; then
    echo "analyse: the calls above take a path without long_form()" >&2
    return 1
  fi
}

# Every check at once, each one's output shown in turn as it ends.
checks=("$@")
((${#checks[@]})) || checks=(analyzer strict cppcheck clang-tidy shellcheck helper-paths)
run_check() {
  case $1 in
    analyzer) analyzer ;;
    strict) strict ;;
    cppcheck) cppcheck_tool ;;
    clang-tidy) clang_tidy 2>&1 | { grep -v -E '^[0-9]+ warnings? generated\.$' || true; } ;;
    shellcheck) shellcheck_scripts ;;
    helper-paths) helper_paths ;;
  esac
}
for check in "${checks[@]}"; do
  case $check in
    analyzer | strict | cppcheck | clang-tidy | shellcheck | helper-paths) ;;
    *)
      echo "analyse: no check named $check" >&2
      exit 2
      ;;
  esac
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobs=()
for check in "${checks[@]}"; do
  run_check "$check" >"$scratch/$check.log" 2>&1 &
  jobs+=("$!")
done
status=0
for i in "${!checks[@]}"; do
  if wait "${jobs[i]}"; then
    cat "$scratch/${checks[i]}.log"
    echo "analyse: ${checks[i]}: no finding"
  else
    cat "$scratch/${checks[i]}.log" >&2
    echo "analyse: ${checks[i]}: FOUND FAULT (above)" >&2
    status=1
  fi
done
exit $status
