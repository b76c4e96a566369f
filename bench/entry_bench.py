#!/usr/bin/env python3
"""One command on one entry of a big library against the same command on a small one.

For each size it builds a library of that many images of about 1.2 KB and times, as whole
processes of the program, `show NAME`, `cat NAME`, `extract NAME` and `add FILE` (one new image,
update mode, on a fresh copy of the library each run, flushed to the disk and read once, as a
library at rest beside its member cache), and `list` of every entry against
`lhasa l` of the same archive; then, on fresh copies likewise, the replacement of one entry's image
and the removal of one entry, changes in the middle of the archive that copy the library into its
working copies. The small and the big library run in turns, best of several runs
each, so that load on a shared machine falls on both. It prints each time, its ratio to the
smallest library's, the system calls of one run (strace -f -c), the bytes one run writes (through
write calls and copies in the kernel) and the bytes it dirties in the file system's cache (what a
clone of shared blocks does not).

    bench/entry_bench.py [BUILD_DIR] [SIZES...]      (default sizes: 2 20000 60000)

The libraries are made under $TMPDIR: point it at another file system to measure there.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = sys.argv[1:]
build = args.pop(0) if args and not args[0].isdigit() else os.path.join(ROOT, "build")
sizes = [int(a) for a in args] or [2, 20000, 60000]
daruze = os.path.abspath(os.path.join(build, "tools", "daruze"))
RUNS = 7
work = tempfile.mkdtemp(prefix="entry-bench-")
os.environ["TMPDIR"] = work


def image(i, size=1200):
    rng = random.Random(i)
    row = bytes((x * 3 + i) % 251 for x in range(64))
    data = bytearray()
    while len(data) < size:
        data += row if rng.random() < 0.1 else bytes(rng.randrange(256) for _ in range(16))
    return bytes(data[:size])


def make_library(count):
    folder = os.path.join(work, "images%d" % count)
    os.makedirs(folder)
    names = []
    for i in range(count):
        name = "I%07d.BMP" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(image(i))
        names.append(name)
    lib = os.path.join(work, "lib%d.clb" % count)
    subprocess.run([daruze, "create", lib], check=True, stdout=subprocess.DEVNULL)
    for at in range(0, count, 10000):
        subprocess.run([daruze, "add", lib] + names[at:at + 10000], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
    shutil.rmtree(folder)
    return lib, names[count // 2]


def io_written():
    # A reaped child's I/O counts are added to its parent's.
    with open("/proc/self/io") as f:
        fields = dict(line.split(": ") for line in f.read().splitlines())
    return int(fields["wchar"]), int(fields["write_bytes"])


def run(command, prepare=None):
    if prepare:
        prepare()
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def syscalls(command, prepare=None):
    if prepare:
        prepare()
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out] + command, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(out) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] == "total":
                # percent, seconds, microseconds per call, calls[, errors], "total"
                return int(parts[3])
    return -1


def written(command, prepare=None):
    if prepare:
        prepare()
    before = io_written()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = io_written()
    return after[0] - before[0], after[1] - before[1]


libraries = {count: make_library(count) for count in sizes}
new_image = os.path.join(work, "NEWPIC.BMP")
with open(new_image, "wb") as f:
    f.write(image(10 ** 7))
out_dir = os.path.join(work, "out")
replacements = os.path.join(work, "replacements")
os.makedirs(replacements)


def commands(count):
    lib, name = libraries[count]
    base = lib[:-4]
    scratch = os.path.join(work, "scratch%d" % count)

    def fresh_copy():
        # A library at rest: its files on the disk (the copy flushed, so that the add's flush
        # of the archive does not write the whole copy), and read once since its last change, so
        # that its member cache stands as it does beside a library in use.
        for ext in (".clb", ".CLH"):
            shutil.copyfile(base + ext, scratch + ext)
            with open(scratch + ext, "rb+") as f:
                os.fsync(f.fileno())
        subprocess.run([daruze, "show", scratch + ".clb", name], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def empty_out():
        shutil.rmtree(out_dir, ignore_errors=True)

    # An image of the middle entry's name with other contents, which replaces it.
    replacement = os.path.join(replacements, name)
    with open(replacement, "wb") as f:
        f.write(image(10 ** 7 + 1))

    return [
        ("show NAME", [daruze, "show", lib, name], None),
        ("cat NAME", [daruze, "cat", lib, name], None),
        ("extract NAME", [daruze, "extract", lib, "-C", out_dir, name], empty_out),
        ("add FILE", [daruze, "add", scratch + ".clb", new_image], fresh_copy),
        ("list", [daruze, "list", lib], None),
        ("lhasa l", ["lhasa", "l", base + ".CLH"], None),
        ("replace NAME", [daruze, "add", scratch + ".clb", replacement], fresh_copy),
        ("remove NAME", [daruze, "remove", scratch + ".clb", name], fresh_copy),
    ]


table = {count: commands(count) for count in sizes}
best = {(count, i): float("inf") for count in sizes for i in range(len(table[sizes[0]]))}
for _ in range(RUNS):
    for i in range(len(table[sizes[0]])):
        for count in sizes:
            label, command, prepare = table[count][i]
            best[count, i] = min(best[count, i], run(command, prepare))

print("libraries of %s entries of about 1.2 KB; best of %d runs, in turns" %
      (", ".join(str(c) for c in sizes), RUNS))
print("%-14s %8s %10s %8s %8s %14s %14s" % ("command", "entries", "ms", "ratio", "calls", "bytes written",
                                             "bytes dirtied"))
small = sizes[0]
for i, (label, _, _) in enumerate(table[small]):
    for count in sizes:
        _, command, prepare = table[count][i]
        ms = best[count, i] * 1000
        ratio = best[count, i] / best[small, i]
        calls = syscalls(command, prepare)
        wrote, dirtied = written(command, prepare)
        print("%-14s %8d %10.1f %8.2f %8d %14d %14d" % (label, count, ms, ratio, calls, wrote, dirtied))
for count in sizes:
    print("list / lhasa l at %d entries: %.2f" % (count, best[count, 4] / best[count, 5]))
shutil.rmtree(work)
