#!/usr/bin/env python3
"""Compares what two tracwell programs print and write on the benchmark's inputs.

  bench/same_output.py BEFORE AFTER [--build build/normal] [--data build/bench-data]
                       [--mb 64]

A change that makes tracwell faster must not change its output. Each command
below runs under both programs; standard output, standard error, the exit
status and, for packages, every file of the package directory must be the
same. The inputs are the benchmark's (made by bench/tracwell_bench.py into
--data when missing): the geometry, mixed and strings streams of --mb MB,
plain and gzip, with every kind option, -order, -r roots and several streams
in one run, the listings of the folder, small, cores and order shots and
-order of the order shot when the benchmark has made them, and packages of
the package, rewrite and scale shots, of a shot in which most strings change,
and of the missing, streams and tiny shots when the benchmark has made them.
Prints one line per command and exits 1 when any differs.
"""

import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tracwell_bench as bench  # noqa: E402

KIND_OPTIONS = [[], ["-shaders"], ["-textures"], ["-procedural"], ["-output"], ["-notfound"],
                ["-unresolved"], ["-all"], ["-shaders", "-output"], ["-order"]]


def run(program, argv, env, cwd=None):
    result = subprocess.run([program] + argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    return result.returncode, result.stdout, result.stderr


def same_trees(a, b):
    """The files below a and b, by relative name, with the same bytes."""
    def files(top):
        found = {}
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, top)] = path
        return found
    left, right = files(a), files(b)
    if left.keys() != right.keys():
        return False
    return all(filecmp.cmp(left[k], right[k], shallow=False) for k in left)


def rewriting_shot(args, streams=4, lines=40000):
    """Streams in which many strings name files of the shot, spelled in
    several ways, among geometry, comments and strings that name nothing."""
    folder = os.path.join(args.data, "rewriting")
    names = [os.path.join(folder, "s%d.vrx" % i) for i in range(streams)]
    if os.path.exists(names[-1]):
        return names
    for sub in ("tex", "sh", "procs"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for i in range(300):
        with open(os.path.join(folder, "tex", "t%03d.tif" % i), "wb") as f:
            f.write(bench.TIFF_HEADER)
    for i in range(5):
        with open(os.path.join(folder, "sh", "s%d.oso" % i), "w") as f:
            f.write("shader\n")
    with open(os.path.join(folder, "procs", "p.so"), "wb") as f:
        f.write(b"\x7fELF")
    rng = random.Random(5)
    spellings = ["%s/tex/t%03d.tif", "%s/tex//t%03d.tif", "%s/./tex/t%03d.tif",
                 "${RIBDIR}/tex/t%03d.tif", "%s/tex/../tex/t%03d.tif"]
    for n, name in enumerate(names):
        out = []
        for i in range(lines):
            c = rng.random()
            spelled = rng.choice(spellings)
            texture = spelled % ((folder, rng.randrange(320)) if spelled[0] == "%" else
                                 (rng.randrange(320),))
            if c < 0.3:
                out.append('SetAttribute "m%d" "texturename" "string" 1 "%s"\n' % (i, texture))
            elif c < 0.4:
                out.append('SetAttributeAtTime "m%d" 0.5 "maps" "string" 2 ["%s" "%s/sh/s%d"]\n'
                           % (i, texture, folder, rng.randrange(7)))
            elif c < 0.45:
                out.append('SetAttribute "m%d" "shaderfilename" "string" 1 "%s/sh/s%d"\n'
                           % (i, folder, rng.randrange(7)))
            elif c < 0.5:
                out.append('Evaluate "type" "string" 1 "dynamiclib" "filename" "string" 1 '
                           '"%s/procs/p"\n' % folder)
            elif c < 0.55:
                out.append('SetAttribute "o%d" "outputfilename" "string" 1 "renders/i%d.exr"\n'
                           % (i, rng.randrange(9)))
            elif c < 0.6:
                out.append('# "%s" in a comment\n' % texture)
            elif c < 0.65:
                out.append('Create "x%d" "a \\"quoted\\" %s"\n' % (i, texture))
            else:
                out.append('Create "mesh%d" "polygon" SetAttribute "mesh%d" "P" "float[3]" 4 '
                           '[0.125 -1.5 2.25 3e-2 4.5 -5.75 6 7.125 -8 9.5 10.25 -11.5]\n' % (i, i))
        with open(name, "w") as f:
            f.write("".join(out))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--build", default=os.path.join(bench.ROOT, "build", "normal"))
    parser.add_argument("--data", default=os.path.join(bench.ROOT, "build", "bench-data"))
    parser.add_argument("--mb", type=int, default=64)
    parser.add_argument("--generator", default=os.path.join(bench.ROOT, "bench", "gen_stream.py"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.data = os.path.abspath(args.data)
    args.generator = os.path.abspath(args.generator)
    programs = [os.path.abspath(args.before), os.path.abspath(args.after)]
    os.makedirs(args.data, exist_ok=True)
    standins = [os.path.join(args.build, "standins", name) for name in ("vornex", "texmeld")]
    env = dict(os.environ, PATH=":".join(standins + [os.environ.get("PATH", "/usr/bin:/bin")]))

    streams = []
    for profile in bench.PROFILES:
        plain = bench.ensure_stream(args, profile, args.mb)
        streams += [plain, bench.ensure_gzip(plain)]

    commands = []  # (argv, cwd, package folder or None)
    for stream in streams:
        for options in KIND_OPTIONS:
            commands.append((options + [stream], None, None))
    folder = os.path.dirname(streams[0])
    commands.append((["-r", folder, "-r", "/nowhere"] + streams, None, None))
    commands.append((["-textures", "-r", "."] + streams[::-1], folder, None))

    # The show-scale shots, where the benchmark has made them.
    for shot in (("folder", "streams"), ("small", "streams"), ("cores",), ("order", "streams")):
        folder = os.path.join(args.data, *shot)
        if os.path.isdir(folder):
            commands.append(([folder], None, None))
    order = os.path.join(args.data, "order", "streams")
    if os.path.isdir(order):
        commands.append((["-order", order], None, None))
    scratch = os.path.join(args.data, "same-output")
    os.makedirs(scratch, exist_ok=True)
    _, package_stream, _ = bench.ensure_package_shot(args)
    _, scale_stream, _ = bench.ensure_scale_shot(args)
    _, shot, rewrite_streams, passing = bench.ensure_rewrite_shot(args)
    for options, inputs, cwd, path in [
            ([], [package_stream], None, env["PATH"]),
            (["-verbose"], [package_stream], None, env["PATH"]),
            (["-scale", "0.5", "-verbose"], [scale_stream], None, env["PATH"]),
            (["-verbose"], rewrite_streams, shot, passing + ":" + env["PATH"]),
            (["-binary"], rewrite_streams[:10], shot, env["PATH"]),
            (["-verbose"], rewriting_shot(args), None, env["PATH"])]:
        commands.append((options + ["-package", "PACKAGE"] + inputs, cwd, path))
    for options, shot in [(["-verbose"], ("missing", "streams")), ([], ("streams", "streams")),
                          (["-verbose"], ("tiny", "shot.vrx"))]:
        inputs = os.path.join(args.data, *shot)
        if os.path.exists(inputs):
            commands.append((options + ["-package", "PACKAGE", inputs], None, env["PATH"]))

    failures = 0
    for argv, cwd, path in commands:
        results = []
        for n, program in enumerate(programs):
            run_env, run_argv, package = env, argv, None
            if path:
                package = os.path.join(scratch, str(n))
                shutil.rmtree(package, ignore_errors=True)
                run_env = dict(env, PATH=path)
                run_argv = [package if word == "PACKAGE" else word for word in argv]
            status, out, err = run(program, run_argv, run_env, cwd)
            if package:  # the package's own folder differs between the runs
                out, err = (text.replace(package.encode(), b"PACKAGE") for text in (out, err))
            results.append((status, out, err, package))
        (s0, o0, e0, p0), (s1, o1, e1, p1) = results
        same = s0 == s1 and o0 == o1 and e0 == e1 and (not p0 or same_trees(p0, p1))
        failures += not same
        shown = " ".join(os.path.basename(w) if os.path.isabs(w) else w for w in argv)
        print("%s  %s (status %d, %d lines)" % ("same" if same else "DIFFERS", shown[:100], s0,
                                                o0.count(b"\n")), flush=True)
    print("%d of %d commands differ" % (failures, len(commands)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
