#!/usr/bin/env python3
"""Checks that tools/release.sh refuses a release whose CHANGELOG.md does not
begin with the release's own section, so that no release carries an
"Unreleased" section above its own, and that it lets the right one through.

  check_release_refusal.py --source SOURCE_DIR

Each case runs the script in a scratch git checkout holding the files it
reads before it builds anything (itself, CMakeLists.txt, debian/changelog,
CHANGELOG.md and the manual pages), with CHANGELOG.md's top changed. The
accepted case has one manual page at another version, so that the script
stops at the check after this one instead of making a release.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run_release(source, changelog_text, stale_page=None, trial=False):
    """Runs release.sh in a scratch checkout of source's release files with
    CHANGELOG.md replaced, as a trial (QUILTAVO_RELEASE_TRIAL=1) or not;
    returns its exit status and standard error."""
    with tempfile.TemporaryDirectory() as scratch:
        checkout = os.path.join(scratch, "quiltavo")
        for name in ("tools/release.sh", "CMakeLists.txt", "debian/changelog"):
            os.makedirs(os.path.dirname(os.path.join(checkout, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(checkout, name))
        shutil.copytree(os.path.join(source, "man"), os.path.join(checkout, "man"))
        with open(os.path.join(checkout, "CHANGELOG.md"), "w", encoding="utf-8") as out:
            out.write(changelog_text)
        if stale_page:
            path = os.path.join(checkout, stale_page)
            with open(path, encoding="utf-8") as page:
                text = re.sub(r'"quiltavo [0-9.]+"', '"quiltavo 0.0.1"', page.read(), count=1)
            with open(path, "w", encoding="utf-8") as page:
                page.write(text)
        env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1",
                   QUILTAVO_RELEASE_TRIAL="1" if trial else "")
        for command in (["git", "init", "-q"], ["git", "add", "-A"],
                        ["git", "-c", "user.name=t", "-c", "user.email=t@t.invalid",
                         "commit", "-q", "-m", "release files"]):
            subprocess.run(command, cwd=checkout, env=env, check=True)
        dist = os.path.join(scratch, "dist")
        run = subprocess.run(["bash", os.path.join(checkout, "tools/release.sh"), dist],
                             cwd=checkout, env=env, capture_output=True, text=True)
        if os.path.exists(dist):
            return run.returncode, run.stderr + "\n(dist/ was made)"
        return run.returncode, run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    source = parser.parse_args().source
    version = subprocess.run(["dpkg-parsechangelog", "-l",
                              os.path.join(source, "debian/changelog"), "-SVersion"],
                             capture_output=True, text=True, check=True).stdout.strip()
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as changelog:
        real = changelog.read()
    head = real.partition("\n## ")[0] + "\n"
    sep, rest = real.partition(f"\n## {version} (")[1:]
    if not sep:
        sys.exit(f"check_release_refusal: CHANGELOG.md has no section for {version}")
    own = sep.lstrip("\n") + rest
    older = rest.partition("\n## ")[2]
    refusal = "release: CHANGELOG.md's top section is \"{}\", not " + version
    # (case, CHANGELOG.md, the line release.sh must print, or None for none
    # about CHANGELOG.md, and whether release.sh runs as CI's trial)
    unreleased = head + "\n## Unreleased\n\n- A fix.\n\n" + own
    cases = [
        ("an Unreleased section on top", unreleased, refusal.format("Unreleased")),
        ("the previous release on top", head + "\n## " + older, refusal.format(older.split("\n")[0])),
        ("a longer version on top", head + f"\n## {version}1 (2026-12-21)\n\n" + own,
         refusal.format(f"{version}1 (2026-12-21)")),
        ("no section at all", "# Changelog\n", refusal.format("")),
        # The real CHANGELOG.md without the Unreleased section that it may
        # carry between releases.
        ("the release's own section on top", head + "\n" + own, None),
    ]
    cases = [case + (False,) for case in cases] + [
        # CI's trial between releases: Unreleased may stand above the
        # release's own section, and nothing else.
        ("a trial: Unreleased above the release's own", unreleased, None, True),
        ("a trial: Unreleased above the previous release",
         head + "\n## Unreleased\n\n- A fix.\n\n## " + older,
         refusal.format(older.split("\n")[0]), True),
        ("a trial: the previous release on top", head + "\n## " + older,
         refusal.format(older.split("\n")[0]), True),
    ]
    faults = []
    for name, text, expected, trial in cases:
        status, stderr = run_release(source, text, None if expected else "man/quiltavo.1", trial)
        if expected:
            if status != 1 or expected not in stderr or "(dist/ was made)" in stderr:
                faults.append(f"{name}: status {status}, expected 1 and {expected!r}; "
                              f"stderr {stderr!r}")
        elif status != 1 or "CHANGELOG.md" in stderr or "man/quiltavo.1 is not" not in stderr:
            faults.append(f"{name}: refused for CHANGELOG.md or not stopped by the stale manual "
                          f"page (status {status}); stderr {stderr!r}")
    for fault in faults:
        print("check_release_refusal: " + fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"check_release_refusal: {len(cases)} changelogs, each refused or let through")


if __name__ == "__main__":
    main()
