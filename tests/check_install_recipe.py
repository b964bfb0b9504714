#!/usr/bin/env python3
"""Runs the README's recipes for the archive for any Linux as they stand: the
install block, with HOME a scratch folder and the archive in the current
folder, then checks that every program of the archive's top folder and every
manual page of it (English and Japanese) are where the README says, and that
they are found there (by PATH, and by MANPATH where man-db is installed);
then the first try with the archive's lines for the sample image, in a shell
whose PATH lacks ~/.local/bin (no login since the install), which must unpack
its four records; then the uninstall block, which must leave nothing
of it behind.

  check_install_recipe.py --readme README.md --archive ARCHIVE
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def recipe(readme, marker):
    """The fenced block after the marker line, its indentation taken off."""
    lines = open(readme, encoding="utf-8").read().splitlines()
    start = [i for i, line in enumerate(lines) if line.strip() == marker]
    if not start:
        sys.exit(f"check_install_recipe: {readme} has no {marker}")
    i = start[0] + 1
    fence = lines[i]
    indent = len(fence) - len(fence.lstrip())
    if not fence.strip().startswith("```"):
        sys.exit(f"check_install_recipe: no fenced block after {marker}")
    block = []
    for line in lines[i + 1:]:
        if line.strip() == "```":
            return "\n".join(block) + "\n"
        block.append(line[indent:])
    sys.exit(f"check_install_recipe: the block after {marker} does not end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--archive", required=True)
    args = parser.parse_args()
    install = recipe(args.readme, "<!-- tested: linux-archive-install -->")
    sample = recipe(args.readme, "<!-- tested: sample of the archive -->")
    first_try = recipe(args.readme, "<!-- tested: first try -->")
    uninstall = recipe(args.readme, "<!-- tested: linux-archive-uninstall -->")
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        home, here = os.path.join(scratch, "home"), os.path.join(scratch, "downloads")
        os.makedirs(home)
        os.makedirs(here)
        shutil.copy(args.archive, here)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "LC_ALL": "C"}

        def sh(script):
            return subprocess.run(["sh", "-eu", "-c", script], cwd=here, env=env,
                                  capture_output=True, text=True, errors="replace")

        done = sh(install)
        if done.returncode != 0:
            faults.append(f"the install block failed: {done.stderr.strip()}")
        tool = os.path.join(home, ".local/bin/quiltavo")
        page = os.path.join(home, ".local/share/man/man1/quiltavo.1")
        # What the archive holds: its programs at the top, its pages under man/.
        folder = [name for name in os.listdir(here) if os.path.isdir(os.path.join(here, name))]
        installed = []
        if len(folder) == 1:
            top = os.path.join(here, folder[0])
            installed += [os.path.join(home, ".local/bin", name) for name in os.listdir(top)
                          if os.path.isfile(os.path.join(top, name))
                          and os.access(os.path.join(top, name), os.X_OK)]
            for section in ("man/man1", "man/ja/man1"):
                installed += [os.path.join(home, ".local/share", section, name)
                              for name in os.listdir(os.path.join(top, section))]
        else:
            faults.append(f"the archive did not unpack into one folder: {folder}")
        for path in [tool, page] + installed:
            if not os.path.isfile(path):
                faults.append(f"the install block left no {os.path.relpath(path, home)}")
        found = sh('PATH="$HOME/.local/bin:$PATH"; command -v quiltavo && quiltavo')
        if found.stdout.splitlines()[:1] != [tool] or not found.stderr.startswith("QUILTAVO"):
            faults.append(f"quiltavo is not found on PATH or does not run: {found.stdout!r} "
                          f"{found.stderr!r}")
        if shutil.which("man"):
            manual = sh('MANPATH="$HOME/.local/share/man:" man -w quiltavo')
            if manual.stdout.strip() != page:
                faults.append(f"MANPATH does not find the page: {manual.stdout!r} "
                              f"{manual.stderr!r}")
        # As typed in the shell that ran the install block: the archive's
        # sample block itself puts ~/.local/bin on PATH, as no login has yet.
        tried = sh(sample + first_try)
        records = sorted(os.listdir(os.path.join(here, "first-try"))) if os.path.isdir(
            os.path.join(here, "first-try")) else []
        # What the README shows it print, the banner's build stamp aside.
        shown = [line for line in recipe(args.readme, "<!-- output: first try -->").splitlines()
                 if not line.startswith("$ ")]
        printed = tried.stdout.splitlines()
        same = len(printed) == len(shown) and all(
            a == b or (a.startswith("QUILTAVO by KuVo. ") and b.startswith("QUILTAVO by KuVo. "))
            for a, b in zip(printed, shown))
        if (tried.returncode != 0 or not same
                or records != ["EX00.KMV", "EX01.KMV", "EX02.KMV", "EX03.KMV"]):
            faults.append(f"the first try with the archive's sample line failed: "
                          f"{tried.stdout!r} {tried.stderr!r} {records}")
        done = sh(uninstall)
        if done.returncode != 0:
            faults.append(f"the uninstall block failed: {done.stderr.strip()}")
        for path in [tool, page] + installed:
            if os.path.exists(path):
                faults.append(f"the uninstall block left {os.path.relpath(path, home)}")
    for fault in faults:
        print(f"check_install_recipe: {fault}", file=sys.stderr)
    if not faults:
        print("check_install_recipe: the README's install and uninstall blocks put the "
              "archive's programs and manual pages into ~/.local, where PATH and MANPATH "
              "find them, the first try runs there, and the uninstall block takes them "
              "out again")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
