#!/usr/bin/env python3
"""Runs a static tool in an empty root: a scratch folder that holds nothing
but the tool and the sample image, made the root with chroot (in a user
namespace of its own, through unshare -r, where not run as root). There is
no C library, no loader, no /proc and no /dev in it. The run must give what
the same tool gives outside it, in a folder of its own on the full system:
the same exit status, console bytes and record files, byte for byte.

  check_empty_root.py --tool TOOL --make-image PROGRAM [--emulator QEMU]

A tool for another processor runs under qemu's user-mode emulator, opened
before the root is changed and started from that open file, so the root
holds no emulator either; the emulator must then be a static program
itself (qemu-ARCH-static where installed).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def static_emulator(name):
    """The static build of qemu for the emulator named, if there is one."""
    for candidate in (name + "-static", name):
        path = shutil.which(candidate)
        if path:
            program = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True,
                                     env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}).stdout
            if " INTERP " not in program:
                return path
    sys.exit(f"check_empty_root: no static build of {name} (apt-get install qemu-user-static)")


def run_in_root(root, argv, emulator):
    """Runs argv in root, as its root and working folder; returns the status
    and the console's two streams."""
    out_path, err_path = root + ".stdout", root + ".stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        emulator_fd = os.open(emulator, os.O_RDONLY) if emulator else None
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(out.fileno(), 1)
                os.dup2(err.fileno(), 2)
                os.chroot(root)
                os.chdir("/")
                if emulator_fd is None:
                    os.execve(argv[0], argv, {})
                else:
                    os.execve(emulator_fd, [emulator] + argv, {})
            finally:
                os._exit(127)
        _, status = os.waitpid(pid, 0)
        if emulator_fd is not None:
            os.close(emulator_fd)
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return os.waitstatus_to_exitcode(status), out.read(), err.read()


def folder_files(folder, leave_out):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder)) if name not in leave_out}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--make-image", required=True)
    parser.add_argument("--emulator", default="")
    args = parser.parse_args()
    if os.geteuid() != 0 and "QUILTAVO_IN_USER_NAMESPACE" not in os.environ:
        # chroot needs root: that of a user namespace will do.
        os.environ["QUILTAVO_IN_USER_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "-r", sys.executable] + sys.argv)
    emulator = static_emulator(args.emulator) if args.emulator else ""

    scratch = tempfile.mkdtemp(prefix="quiltavo-empty-root-")
    try:
        root = os.path.join(scratch, "root")
        outside = os.path.join(scratch, "outside")
        os.mkdir(root)
        os.mkdir(outside)
        subprocess.run([args.make_image, os.path.join(root, "sample.img")], check=True)
        shutil.copy(os.path.join(root, "sample.img"), outside)
        shutil.copy(args.tool, os.path.join(root, "quiltavo"))
        expected = subprocess.run(([emulator] if emulator else [])
                                  + [os.path.abspath(args.tool), "sample.img"], cwd=outside,
                                  capture_output=True, env={})
        status, out, err = run_in_root(root, ["/quiltavo", "sample.img"], emulator)
        faults = []
        if (status, out, err) != (expected.returncode, expected.stdout, expected.stderr):
            faults.append(f"status {status}, stdout {out!r}, stderr {err!r}; outside: status "
                          f"{expected.returncode}, stdout {expected.stdout!r}, "
                          f"stderr {expected.stderr!r}")
        made = folder_files(root, {"quiltavo", "sample.img"})
        wanted = folder_files(outside, {"sample.img"})
        if not wanted or made != wanted:
            faults.append(f"records {sorted(made)} in the empty root, {sorted(wanted)} outside"
                          + ("" if sorted(made) != sorted(wanted) else ", of other bytes"))
        for fault in faults:
            print(f"check_empty_root: {args.tool}: {fault}", file=sys.stderr)
        if not faults:
            print(f"check_empty_root: {args.tool} unpacked the sample image into "
                  f"{', '.join(made)} in a root holding only itself and the image"
                  + (f", under {emulator}" if emulator else ""))
        return 1 if faults else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
