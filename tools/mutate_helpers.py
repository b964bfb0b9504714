#!/usr/bin/env python3
"""A mutation pass over the helpers' sources, to see which slips their tests catch.

Each mutant is one realistic slip in src/quiltavo_drop.cpp,
src/helper_rules.cpp, src/quiltavo_each.cpp, src/quiltavo_checked.cpp or
src/helper_posix.cpp (a fault that an issue of the helpers names, or one
like it). A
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
CHECKED = "src/quiltavo_checked.cpp"

# The shared rules' own tests, which every suite runs.
RULES_TESTS = ("FolderName|FolderCandidates|FolderSearch|RecordFileName|RunJudgement|FilledLine|"
               "HelperLine|JapaneseLocale|ToolLine")
# The helpers' tests in each suite: the drop helper's under Wine (with the
# Wine prefix they need), quiltavo-each's and quiltavo-checked's on Linux.
WINDOWS_TESTS = "wine_prefix|DropHelper|TakenFolder|JudgedRun|CheckedScript|" + RULES_TESTS
LINUX_TESTS = "Each|Checked|" + RULES_TESTS
# Which sources a suite's helpers are built from.
WINDOWS_SOURCES = (DROP, RULES)
LINUX_SOURCES = (EACH, CHECKED, POSIX, RULES)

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
    # The search for a folder, and the bits of the records announced.
    ("rules-tries-early", RULES, "if (search.attempt >= kMaxFolderTries) {",
     "if (search.attempt >= kMaxFolderTries - 1) {", "the tries stopping one name early", "issue"),
    ("rules-taken-reason-last", RULES, "  if (search.attempt == 1) {\n    search.passed_over = true;",
     "  if (search.attempt >= 1) {\n    search.passed_over = true;",
     "the reason given of the last name passed over, not the first", ""),
    ("rules-shift-wraps", RULES,
     "if (index >= 0 && index < kRecordBits) {\n        judgement.records |= 1ULL << index;",
     "if (index >= 0) {\n        judgement.records |= 1ULL << index % 64;",
     "a record name past EX63.KMV marking another, as an unbounded shift on x86-64 does", "issue"),
    ("rules-shift-unbounded", RULES, "if (index >= 0 && index < kRecordBits) {",
     "if (index >= 0 && index < 100) {",
     "the shift unbounded (UndefinedBehaviorSanitizer: shift exponent too large)", ""),
    ("rules-no-line-break", RULES,
     "return judgement.line.empty() ? std::string() : std::string(\"\\n\");",
     "return judgement.line.empty() ? std::string() : std::string();",
     "no line end after an unfinished last line", "issue"),
    # The drop helper's folders.
    ("drop-existing-made", DROP,
     "return holds_record_files(folder) ? rules::Place::kRecordFolder : rules::Place::kFreeFolder;",
     "return holds_record_files(folder) ? rules::Place::kRecordFolder : rules::Place::kMade;",
     "a folder that was there counted as made by the helper", "issue"),
    ("drop-reason-lost", DROP, "      error = refused;\n", "",
     "Windows's reason for a folder it refused not kept (\"Success.\")", "issue"),
    ("drop-root-colon", DROP, "where[where.size() - 2] != L':'", "true",
     "a drive's root shown as \"Q:\" in the no-free-name line", "issue"),
    ("drop-tries-go-on", DROP, "      error = refused;\n      return rules::Place::kFailed;",
     "      error = refused;\n      return rules::Place::kFile;",
     "the tries not stopping after an error", "issue"),
    ("drop-file-as-folder", DROP,
     "if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {",
     "if (attributes == INVALID_FILE_ATTRIBUTES) {", "a file of the name taken for a folder", ""),
    ("drop-folder-not-walked", DROP,
     "if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {",
     "if (false && attributes != INVALID_FILE_ATTRIBUTES) {", "a dropped folder not walked", ""),
    ("drop-hidden-attribute", DROP, "(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))",
     "(attributes & FILE_ATTRIBUTE_SYSTEM)", "a file that Windows hides taken as an image", ""),
    ("drop-no-passed-over", DROP, "      rules::passed_over_line(g_japanese, passed));",
     "      std::string());", "what the walks passed over not said", ""),
    ("drop-unreadable-as-empty", DROP, "    listing.read = error == ERROR_FILE_NOT_FOUND;",
     "    listing.read = true;", "a folder that cannot be listed taken for an empty one", ""),
    ("drop-link-followed", DROP, "    listed.entry = rules::Entry::kLinkToFolder;",
     "    listed.entry = rules::Entry::kFolder;", "a link to a folder walked into", ""),
    ("drop-lost-output", DROP, "  if (g_output_error == ERROR_SUCCESS) {\n    return true;",
     "  if (true) {\n    return true;", "a lost output not reported", "issue"),
    ("drop-records-first-only", DROP, "    if (!FindNextFileW(search, &found)) {",
     "    if (true) {", "only the first name of a folder's listing looked at", ""),
    ("drop-keep-made-folder", DROP, "    RemoveDirectoryW(long_form(wide(folder)).c_str());\n",
     "    static_cast<void>(folder);\n",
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
    ("drop-status-unread", DROP, "ran.status = got_status ? static_cast<int>(status) : -1;",
     "ran.status = got_status ? 0 : -1;", "the tool's exit status not read", ""),
    ("drop-exit-any", DROP, "return unpacked == count && written ? kExitAllUnpacked",
     "return unpacked > 0 && written ? kExitAllUnpacked", "exit status 0 where one image was unpacked", ""),
    ("drop-skipped-as-failed", DROP, "skipped += outcome == rules::Outcome::kSkipped ? 1 : 0;",
     "skipped += outcome == rules::Outcome::kFailed ? 1 : 0;", "failures counted as skipped", ""),
    ("drop-number-from-0", DROP, "image.position = k + 1;", "image.position = k;",
     "images numbered from 0", ""),
    ("drop-started-unset", DROP, "  ran.started = true;\n", "",
     "a tool that started taken for one that could not be", ""),
    ("drop-tool-path-first", DROP, "self.substr(0, self.find_last_of(L'\\\\') + 1)",
     "self.substr(0, self.find_first_of(L'\\\\') + 1)", "the tool looked for at the drive's top",
     ""),
    # quiltavo-each.
    ("each-existing-made", EACH,
     "return holds_record_files(path) ? rules::Place::kRecordFolder : rules::Place::kFreeFolder;",
     "return holds_record_files(path) ? rules::Place::kRecordFolder : rules::Place::kMade;",
     "a folder that was there counted as made by the helper", "issue"),
    ("each-no-folder-line", EACH,
     "    say(rules::no_folder_line(g_locale.japanese, first(), second()),\n"
     "        {image, std::strerror(probe.error)});\n", "",
     "the \"no folder could be made\" line dropped", "issue"),
    ("each-tries-go-on", EACH, "    if (errno != EEXIST) {\n      error = errno;",
     "    if (errno == ENOENT) {\n      error = errno;",
     "any refusal but ENOENT taken for a name in use (99 tries)", "issue"),
    ("each-file-as-folder", EACH, "if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {",
     "if (stat(path.c_str(), &st) != 0) {", "a file of the name taken for a folder", ""),
    ("each-keep-made-folder", EACH, "    rmdir(folder.c_str());\n", "",
     "a folder that the run left empty not removed", ""),
    ("each-relative-image", EACH, "  if (image[0] != '/') {\n    std::string here",
     "  if (false) {\n    std::string here",
     "the tool given the image's path as typed, not absolute", ""),
    ("each-dots-kept", EACH, "    if (part.empty() || part == \".\") {\n      continue;",
     "    if (false) {\n      continue;", "\"/./\" and \"//\" handed to the tool", "issue"),
    ("each-dotdot-through-link", EACH, "lstat(normal.c_str(), &st) == 0 &&",
     "stat(normal.c_str(), &st) == 0 &&",
     "\"link/..\" taken away, though the link's target's parent is elsewhere", ""),
    ("each-dash-c-unchecked", EACH, "  if (unusable != 0) {", "  if (false) {",
     "a -C FOLDER that is no folder tried for each image", "issue"),
    ("each-no-line-break", EACH, "    say(rules::after_unfinished_line(ran.judgement) +\n", "    say(\n",
     "the result not on a line of its own after an unfinished line", ""),
    ("posix-lost-log", POSIX, "  if (g_output_error == 0) {\n    return true;",
     "  if (true) {\n    return true;", "a lost log reported as success", "issue"),
    ("posix-write-unchecked", POSIX,
     "if ((!written || !flushed) && stream == stdout && g_output_error == 0) {",
     "if ((!written || !flushed) && stream == nullptr && g_output_error == 0) {",
     "a failed write not kept: the reason said is not the system's", ""),
    ("posix-self-path-cut", POSIX, "if (static_cast<std::size_t>(length) < self.size()) {",
     "if (static_cast<std::size_t>(length) <= self.size()) {",
     "the helper's own path cut at 256 bytes, the tool looked for in the wrong folder", ""),
    ("posix-text-after-raw", POSIX, "shown += in_locale(locale, parts.text_after);",
     "shown += parts.text_after;", "the end of the tool's option message left in UTF-8", ""),
    # quiltavo-checked.
    ("checked-stray-after-failure", CHECKED,
     "const bool clean = only_announced_records(ran.judgement);",
     "const bool clean = good && only_announced_records(ran.judgement);",
     "stray record files not named after a failed run", "issue"),
    ("checked-lost-help", CHECKED,
     "return helper::finish_output(g_locale, kOutputLost) ? kExitGoodRun : kExitBadRun;\n  }\n  if (early",
     "return helper::finish_output(g_locale, kOutputLost) ? kExitGoodRun : kExitGoodRun;\n  }\n  if (early",
     "a lost --help reported as success", ""),
    ("checked-no-tool-good", CHECKED, "    helper::finish_output(g_locale, kOutputLost);\n    return kExitBadRun;",
     "    helper::finish_output(g_locale, kOutputLost);\n    return kExitGoodRun;",
     "no tool beside the helper taken for a good run", "issue"),
    ("each-exit-any", EACH, "return unpacked == count && written ? kExitAllUnpacked : kExitNotAll;",
     "return unpacked > 0 && written ? kExitAllUnpacked : kExitNotAll;",
     "exit status 0 where one image was unpacked", ""),
    ("each-skipped-as-failed", EACH, "skipped += outcome == Outcome::kSkipped ? 1 : 0;",
     "skipped += outcome == Outcome::kFailed ? 1 : 0;", "failures counted as skipped", ""),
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
    ("drop-console-unchecked", DROP,
     "if (!WriteConsoleW(console, text.data() + done, part, &written, nullptr)) {",
     "if (!WriteConsoleW(console, text.data() + done, part, &written, nullptr) && false) {",
     "a failed console write not reported (the tests give the helper no console that fails)",
     "windows"),
    ("drop-flush-ignored", DROP, "  if (std::fflush(stdout) != 0) {\n    keep_output_error",
     "  if (false) {\n    keep_output_error",
     "a failed flush before a console write or a run not reported (nothing is left to flush)",
     "windows"),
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
