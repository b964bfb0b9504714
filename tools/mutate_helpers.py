#!/usr/bin/env python3
"""A mutation pass over the helpers' sources, to see which slips their tests catch.

Each mutant is one realistic slip in src/quiltavo_drop.cpp,
src/helper_rules.cpp, src/quiltavo_each.cpp or src/helper_posix.cpp (a
fault that the issue of the helpers' tests names, or one like it). A
Windows preset runs the drop helper's and the rules' mutants through the
drop helper's tests and the rules' own; another preset runs quiltavo-each's
and the rules' mutants through the Linux helpers' tests and the rules' own. The pass copies the tree as it stands (git's files, with
their changes) into a scratch folder, builds the preset there once, and then
for each mutant: makes the one change, builds again, runs the helpers'
tests only (a ctest -R filter, through the preset's test settings), notes
which tests turned red, and puts the source back. The working tree is never
touched.

    tools/mutate_helpers.py                      # the drop helper and the rules, under Wine
    tools/mutate_helpers.py --preset windows32   # under 32-bit Wine
    tools/mutate_helpers.py --preset default     # quiltavo-each and the rules, on Linux
    tools/mutate_helpers.py --only drop-wildcard rules-first-dot
    tools/mutate_helpers.py --list

It prints one line per mutant and the score: mutants killed of those run.
A mutant marked "windows only" changes what the helper does on Windows but
not under Wine (CONTRIBUTING.md says how each is checked instead); it is
counted apart. There is no target score.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DROP = "src/quiltavo_drop.cpp"
RULES = "src/helper_rules.cpp"
EACH = "src/quiltavo_each.cpp"
POSIX = "src/helper_posix.cpp"

# The shared rules' own tests, which every suite runs.
RULES_TESTS = "FolderName|FolderCandidates|RecordFileName|RunJudgement|HelperLine|JapaneseLocale|ToolLine"
# The helpers' tests in each suite: the drop helper's under Wine (with the
# Wine prefix they need), quiltavo-each's and quiltavo-checked's on Linux.
WINDOWS_TESTS = "wine_prefix|DropHelper|TakenFolder|JudgedRun|" + RULES_TESTS
LINUX_TESTS = "Each|Checked|" + RULES_TESTS
# Which sources a suite's helpers are built from.
WINDOWS_SOURCES = (DROP, RULES)
LINUX_SOURCES = (EACH, POSIX, RULES)

# (name, file, text, replacement, what the slip is, flags). Flags: "issue"
# for the 17 slips that the issue names as shown under Wine, "windows" for
# one that only Windows itself shows.
MUTANTS = [
    # The folder's name.
    ("rules-first-dot", RULES, "name.find_last_of('.')", "name.find_first_of('.')",
     "the extension cut at the first dot", "issue"),
    ("rules-keep-blanks", RULES, "(name.back() == '.' || name.back() == ' ')",
     "name.back() == '.'", "trailing blanks kept", "issue"),
    ("rules-keep-dots", RULES, "(name.back() == '.' || name.back() == ' ')",
     "name.back() == ' '", "trailing dots kept", "issue"),
    ("rules-empty-name", RULES, "return name.empty() ? image_name : name;", "return name;",
     "a name that strips to nothing not restored", "issue"),
    ("rules-candidate-one", RULES, "return attempt <= 1 ? base", "return attempt < 1 ? base",
     "the first try numbered \"(1)\"", ""),
    ("rules-candidate-blank", RULES, "base + \" (\" + std::to_string", "base + \"(\" + std::to_string",
     "no blank before the number", ""),
    ("rules-record-case", RULES, "return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;",
     "return c;", "record file names in capitals only", ""),
    ("rules-record-length", RULES, "folded.size() == 8 &&", "folded.size() >= 8 &&",
     "longer names taken for record files", ""),
    # Judging a run.
    ("rules-no-exit-status", RULES,
     "  if (status != 0) {\n    return Verdict::kExitStatus;\n  }\n",
     "  if (status < 0) {\n    return Verdict::kExitStatus;\n  }\n",
     "the tool's exit status not checked (only a status that could not be had)", "issue"),
    ("rules-no-done", RULES, "if (judgement.last != \"done\" || !judgement.line.empty())",
     "if (!judgement.line.empty())", "the \"done\" at the end not checked", "issue"),
    ("rules-no-unfinished", RULES, "if (judgement.last != \"done\" || !judgement.line.empty())",
     "if (judgement.last != \"done\")", "an unfinished last line not checked", "issue"),
    ("rules-no-location", RULES,
     "  if (judgement.location) {\n    return Verdict::kReported;\n  }\n", "",
     "a location line not checked", ""),
    ("rules-location-any", RULES, "line.size() > 9 && is_digit(line[9])", "line.size() >= 9",
     "\"quiltavo:\" without a number taken for a location", ""),
    ("rules-keep-cr", RULES,
     "    if (!line.empty() && line.back() == '\\r') {\n      line.pop_back();\n    }\n", "",
     "CR LF line ends not undone", ""),
    ("rules-cap-62", RULES, "      ++judgement.announced;\n",
     "      if (judgement.announced < 62) {\n        ++judgement.announced;\n      }\n",
     "the record count capped at 62", "issue"),
    ("rules-summary-both", RULES, "if (failed > 0 && skipped > 0)", "if (failed > 0 || skipped > 0)",
     "the summary's failed and skipped joined", ""),
    ("rules-japanese-underscore", RULES, "name[2] == '\\0' || name[2] == '_' || ",
     "name[2] == '\\0' || ", "ja_JP not taken for Japanese", ""),
    ("rules-tool-line-cr", RULES, "    if (!parts.name.empty() && parts.name.back() == '\\r') {",
     "    if (false) {", "a tool's line with CR keeps its Shift-JIS end", ""),
    # The drop helper's folders.
    ("drop-tries-early", DROP, "n <= rules::kMaxFolderTries", "n < rules::kMaxFolderTries",
     "the tries stopping one name early", "issue"),
    ("drop-existing-made", DROP, "      made = false;\n      return folder;",
     "      made = true;\n      return folder;",
     "a folder that was there counted as made by the helper", "issue"),
    ("drop-no-folder-line", DROP,
     "      say(rules::no_folder_line(g_japanese, utf8(image), utf8(error_text(error))));\n", "",
     "the \"no folder could be made\" line dropped", "issue"),
    ("drop-tries-go-on", DROP,
     "      say(rules::no_folder_line(g_japanese, utf8(image), utf8(error_text(error))));\n"
     "      return L\"\";",
     "      say(rules::no_folder_line(g_japanese, utf8(image), utf8(error_text(error))));\n"
     "      continue;", "the tries not stopping after an error", "issue"),
    ("drop-file-as-folder", DROP, "if (is_folder && !has_records) {", "if (!has_records) {",
     "a file of the name taken for a folder", ""),
    ("drop-taken-reason", DROP, "    if (n == 1) {\n      taken =", "    if (n == 2) {\n      taken =",
     "the reason of the wrong name", ""),
    ("drop-records-first-only", DROP, "} while (!any && FindNextFileW(search, &found));",
     "} while (any && FindNextFileW(search, &found));",
     "only the first EX??.KMV looked at", ""),
    ("drop-keep-made-folder", DROP, "    RemoveDirectoryW(long_form(folder).c_str());\n", "",
     "a folder that the run left empty not removed", ""),
    # The drop helper's run.
    ("drop-system-language", DROP, "GetUserDefaultUILanguage()", "GetSystemDefaultUILanguage()",
     "the system's UI language taken", "issue"),
    ("drop-long-form-twice", DROP,
     "if (path.size() < MAX_PATH - 12 || path.rfind(L\"\\\\\\\\?\\\\\", 0) == 0) {",
     "if (path.size() < MAX_PATH - 12) {", "a path in the \\\\?\\ form given the prefix again",
     "issue"),
    ("drop-pause-and", DROP, "if (GetConsoleProcessList(processes, 2) != 1 || !is_console(in)) {",
     "if (GetConsoleProcessList(processes, 2) != 1 && !is_console(in)) {",
     "the pause condition inverted (&&)", "issue"),
    ("drop-pause-zero", DROP, "if (GetConsoleProcessList(processes, 2) != 1 || !is_console(in)) {",
     "if (GetConsoleProcessList(processes, 2) == 0 || !is_console(in)) {",
     "the pause condition inverted (== 0)", "issue"),
    ("drop-wildcard", DROP, "int _dowildcard = 0;", "int _dowildcard = -1;",
     "wildcard expansion switched on in the C runtime", "issue"),
    ("drop-good-always", DROP, "return verdict == rules::Verdict::kUnpacked;", "return true;",
     "every run counted as unpacked", ""),
    ("drop-exit-any", DROP, "return unpacked == count ? kExitAllUnpacked",
     "return unpacked > 0 ? kExitAllUnpacked", "exit status 0 where one image was unpacked", ""),
    ("drop-skipped-as-failed", DROP, "skipped += result == Result::kSkipped ? 1 : 0;",
     "skipped += result == Result::kFailed ? 1 : 0;", "failures counted as skipped", ""),
    ("drop-number-from-0", DROP, "take(tool, argv[k], k, count)", "take(tool, argv[k], k - 1, count)",
     "images numbered from 0", ""),
    ("drop-blank-first", DROP, "    if (k > 1) {\n      write_text(L\"\\n\");",
     "    if (k > 0) {\n      write_text(L\"\\n\");", "a blank line before the first image", ""),
    ("drop-tool-path-first", DROP, "self.substr(0, self.find_last_of(L'\\\\') + 1)",
     "self.substr(0, self.find_first_of(L'\\\\') + 1)", "the tool looked for at the drive's top",
     ""),
    # quiltavo-each.
    ("each-tries-early", EACH, "attempt <= rules::kMaxFolderTries", "attempt < rules::kMaxFolderTries",
     "the tries stopping one name early", "issue"),
    ("each-existing-made", EACH,
     "      folder.path = path;\n      folder.attempt = attempt;\n      return folder;",
     "      folder.path = path;\n      folder.made = true;\n      folder.attempt = attempt;\n"
     "      return folder;", "a folder that was there counted as made by the helper", "issue"),
    ("each-no-folder-line", EACH,
     "      say(rules::no_folder_line(g_locale.japanese, first(), second()),\n"
     "          {image, std::strerror(errno)});\n", "",
     "the \"no folder could be made\" line dropped", "issue"),
    ("each-tries-go-on", EACH,
     "          {image, std::strerror(errno)});\n      return folder;",
     "          {image, std::strerror(errno)});\n      continue;",
     "the tries not stopping after an error", "issue"),
    ("each-file-as-folder", EACH, "if (is_folder && !holds_record_files(path)) {",
     "if (!holds_record_files(path)) {", "a file of the name taken for a folder", ""),
    ("each-taken-reason", EACH, "    if (attempt == 1) {\n      folder.why",
     "    if (attempt == 2) {\n      folder.why", "the reason of the wrong name", ""),
    ("each-keep-made-folder", EACH, "    rmdir(folder.path.c_str());\n", "",
     "a folder that the run left empty not removed", ""),
    ("each-exit-any", EACH, "return unpacked == count ? kExitAllUnpacked : kExitNotAll;",
     "return unpacked > 0 ? kExitAllUnpacked : kExitNotAll;",
     "exit status 0 where one image was unpacked", ""),
    ("each-skipped-as-failed", EACH, "skipped += outcome == Outcome::kSkipped ? 1 : 0;",
     "skipped += outcome == Outcome::kFailed ? 1 : 0;", "failures counted as skipped", ""),
    ("each-relative-image", EACH, "  if (image[0] == '/') {\n    return image;",
     "  if (image[0] != '\\0') {\n    return image;",
     "the tool given the image's path as typed, not absolute", ""),
    ("each-language-lc-ctype", POSIX, "std::setlocale(LC_MESSAGES, nullptr);",
     "std::setlocale(LC_CTYPE, nullptr);", "the language taken from LC_CTYPE", "issue"),
    ("each-language-lang-first", POSIX, '{"LC_ALL", "LC_MESSAGES", "LANG"}',
     '{"LANG", "LC_MESSAGES", "LC_ALL"}',
     "LANG before LC_MESSAGES where the locale is not installed", ""),
    # What only Windows shows.
    ("drop-no-code-page", DROP, "if (current != 0 && current != kToolCodePage",
     "if (current == 0 && current != kToolCodePage",
     "the console's code page not switched for the tool", "windows"),
    ("drop-no-restore", DROP, "    restore_code_page();\n    CloseHandle(read_end);\n",
     "    CloseHandle(read_end);\n", "the code page not restored when the tool cannot start",
     "windows"),
    ("drop-code-page-not-saved", DROP, "    g_saved_code_page = current;\n", "",
     "the code page before the switch not saved", "windows"),
    ("drop-long-form-late", DROP, "if (path.size() < MAX_PATH - 12 ||",
     "if (path.size() < 2 * MAX_PATH ||", "paths past 260 characters without the \\\\?\\ form",
     "windows"),
    ("drop-no-long-form", DROP, "if (CreateDirectoryW(long_form(folder).c_str(), nullptr)) {",
     "if (CreateDirectoryW(folder.c_str(), nullptr)) {",
     "a folder made without the \\\\?\\ form (tools/analyse.sh helper-paths)", "windows"),
    ("drop-current-folder-long", DROP, "  std::wstring extended = long_form(folder);\n",
     "  return long_form(folder);\n  std::wstring extended = long_form(folder);\n",
     "the working folder given in the \\\\?\\ form", ""),
    ("drop-short-form-prefix", DROP,
     "  } else if (short_form.rfind(L\"\\\\\\\\?\\\\\", 0) == 0) {\n    short_form = short_form.substr(4);\n",
     "  } else if (false) {\n    short_form = short_form.substr(4);\n",
     "the short form of the working folder left in the \\\\?\\ form", "windows"),
    ("drop-module-path-truncated", DROP, "    if (length < self.size()) {\n      self.resize(length);\n      break;",
     "    if (length <= self.size()) {\n      self.resize(length);\n      break;",
     "a truncated module path taken", "windows"),
]


def run(command, cwd, log, env=None):
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              env=env, check=False).returncode


def copy_tree(scratch):
    """The tree as it stands: git's files, with their changes, nothing built."""
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, capture_output=True, check=True).stdout.split(b"\0")
    for name in files:
        name = name.decode()
        if not name or not os.path.isfile(os.path.join(ROOT, name)):
            continue
        target = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), target)


def failed_tests(log_text):
    """The names in ctest's list of tests that failed."""
    part = log_text.split("The following tests FAILED:")
    if len(part) < 2:
        return []
    names = []
    for line in part[-1].splitlines()[1:]:
        found = re.match(r"\s*\d+ - (\S+)", line)
        if not found:
            break
        names.append(found.group(1))
    return names


def test_round(scratch, preset, log):
    """Builds and runs the helpers' tests: (built, failed test names)."""
    if run(["cmake", "--build", "--preset", preset], scratch, log) != 0:
        return False, []
    start = os.path.getsize(log)
    tests = WINDOWS_TESTS if preset.startswith("windows") else LINUX_TESTS
    run(["ctest", "--preset", preset, "-R", tests], scratch, log)
    with open(log, encoding="utf-8", errors="replace") as text:
        text.seek(start)
        return True, failed_tests(text.read())


def short(names):
    """Test names grouped by their suite and case, the rows counted."""
    groups = {}
    for name in names:
        parts = name.split("/")
        key = "/".join(parts[:2]) if len(parts) > 2 else parts[0]
        groups[key] = groups.get(key, 0) + 1
    return ", ".join(f"{key} ({count})" for key, count in sorted(groups.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--preset", default="windows")
    parser.add_argument("--scratch", default="/tmp/quiltavo-mutants")
    parser.add_argument("--only", nargs="*", help="the names of the mutants to run")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--keep", action="store_true", help="reuse the scratch build")
    args = parser.parse_args()

    windows = args.preset.startswith("windows")
    sources = WINDOWS_SOURCES if windows else LINUX_SOURCES
    mutants = [m for m in MUTANTS
               if (not args.only or m[0] in args.only) and m[1] in sources
               and (windows or m[5] != "windows")]
    for name, path, old, _, _, _ in mutants:
        with open(os.path.join(ROOT, path), encoding="utf-8") as source:
            count = source.read().count(old)
        if count != 1:
            print(f"{name}: its text is found {count} times in {path}, not once", file=sys.stderr)
            return 2
    if args.list:
        for name, path, _, _, what, flags in mutants:
            print(f"{name:28} {path:24} {flags:8} {what}")
        return 0

    if not args.keep:
        shutil.rmtree(args.scratch, ignore_errors=True)
        os.makedirs(args.scratch)
        copy_tree(args.scratch)
    log = os.path.join(args.scratch, "mutants.log")
    print(f"scratch copy in {args.scratch}; log in {log}", flush=True)
    if run(["cmake", "--preset", args.preset], args.scratch, log) != 0:
        print("the scratch copy does not configure; see the log", file=sys.stderr)
        return 2
    built, failed = test_round(args.scratch, args.preset, log)
    if not built or failed:
        print(f"the unmutated tree does not pass: {short(failed) or 'no build'}", file=sys.stderr)
        return 2

    results = []
    for name, path, old, new, what, flags in mutants:
        source_path = os.path.join(args.scratch, path)
        with open(source_path, encoding="utf-8") as source:
            original = source.read()
        began = time.monotonic()
        try:
            with open(source_path, "w", encoding="utf-8") as source:
                source.write(original.replace(old, new, 1))
            built, failed = test_round(args.scratch, args.preset, log)
        finally:
            with open(source_path, "w", encoding="utf-8") as source:
                source.write(original)
        verdict = "no build" if not built else ("killed" if failed else "SURVIVED")
        results.append((name, flags, verdict, failed))
        print(f"{name:28} {verdict:8} {flags:8} {what}; {time.monotonic() - began:.0f} s"
              + (f"\n    red: {short(failed)}" if failed else ""), flush=True)
    # The build goes back to the unmutated sources.
    run(["cmake", "--build", "--preset", args.preset], args.scratch, log)

    def score(rows):
        counted = [r for r in rows if r[2] != "no build"]
        killed = [r for r in counted if r[2] == "killed"]
        return f"{len(killed)} of {len(counted)}"

    print()
    print(f"killed: {score(results)} mutants that built")
    print(f"  the issue's slips: {score([r for r in results if r[1] == 'issue'])}")
    if windows:
        print(f"  shown under Wine: {score([r for r in results if r[1] != 'windows'])}")
        print(f"  Windows only: {score([r for r in results if r[1] == 'windows'])}")
    survivors = [r[0] for r in results if r[2] == "SURVIVED"]
    if survivors:
        print("survived: " + ", ".join(survivors))
    return 0


if __name__ == "__main__":
    sys.exit(main())
