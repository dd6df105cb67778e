#!/usr/bin/env python3
"""End-to-end cases of children and limits: a vornex that leaves a process
behind holding its output, texmeld on a full disk or writing garbage, chatty
children, a run killed with SIGKILL, a hung child, and memory limits.

    python3 limits_e2e.py TRACWELL [--case NAME]...

The stand-ins vornex and texmeld are found through ZP_STANDIN_PATH, a
PATH-style list of the folders that hold them.
"""

import os
import signal
import subprocess
import sys
import time
import zlib

from harness import Case, Executable, Generated, Pattern, base_environment, main, substitute
from environment_e2e import alive, ended_soon, wait_for, with_programs
from package_writing_e2e import names, standin
from packaging_e2e import tiff
from tracwell_e2e import texture

CASES = []
# The binary under test, for cases that run it a second time.
BINARY = [None]


def pids_in(path):
    try:
        with open(path) as f:
            return [int(word) for word in f.read().split()]
    except OSError:
        return []


def stop_all(path):
    for pid in pids_in(path):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def package_holds(*expected):
    def check(tmp):
        held = names(os.path.join(tmp, "pkg"))
        return [] if held == sorted(expected) else ["the package holds %s, expected %s"
                                                    % (held, sorted(expected))]
    return check


# A vornex that leaves a background process holding its standard output (a
# wrapper that starts a licence daemon, say): once vornex has ended, what it
# wrote is in the pipe, and the run reads it and goes on, with -binary too.
# The process left behind ({T}/left) runs on until the case stops it.
LEAVING_VORNEX = ('#!/bin/sh\nsleep 600 </dev/null 2>/dev/null &\necho $! >> "{T}/left"\n'
                  'exec "%s" "$@"\n' % standin("vornex"))
SHOT = {"src/shot.rib": texture("{T}/src/a.tif"), "src/a.tif": tiff(8, 8)}


def left_alone_and_packaged(tmp):
    failures = package_holds("a.tif", "shot.rib")(tmp)
    left = pids_in(os.path.join(tmp, "left"))
    if not left or not all(alive(pid) for pid in left):
        failures.append("the processes vornex left behind (%s) no longer run" % left)
    stop_all(os.path.join(tmp, "left"))
    return failures


for label, options in [("ascii", []), ("binary", ["-binary"])]:
    CASES.append(Case(
        "vornex_leaving_a_process_on_its_output_does_not_hold_the_run_%s" % label,
        files=dict(SHOT, **{"bin/vornex": Executable(LEAVING_VORNEX)}), env=with_programs(),
        args=options + ["-package", "pkg", "{T}/src/shot.rib"],
        check=left_alone_and_packaged))

# A shrunk texture is taken only when libtiff reads it whole; otherwise the
# texture is copied unchanged. texmeld on a full disk (here a file-size limit
# of 4 KiB on texmeld alone, which the shrunk image of 4.2 KB passes and the
# 3.9 KB source does not) says so and fails; a texmeld that writes bytes of
# no image and exits 0 gets a message naming the texture.
SMALL_DISK_TEXMELD = ("#!/bin/sh\ntrap '' XFSZ\nulimit -f 8\nexec \"%s\" \"$@\"\n"
                      % standin("texmeld"))
GARBAGE_TEXMELD = "#!/bin/sh\nprintf 'II*\\0not an image' > \"$5\"\n"
SCALED_SHOT = {"src/shot.rib": texture("{T}/src/a.tif"), "src/a.tif": tiff(62, 62)}


def texture_unchanged(tmp):
    failures = package_holds("a.tif", "shot.rib")(tmp)
    with open(os.path.join(tmp, "src/a.tif"), "rb") as f, \
            open(os.path.join(tmp, "pkg/a.tif"), "rb") as g:
        if f.read() != g.read():
            failures.append("pkg/a.tif is not the unchanged texture")
    return failures


for label, texmeld, stderr in [
        ("on_a_full_disk", SMALL_DISK_TEXMELD,
         Pattern(r"texmeld: cannot write '[^'\n]*\.part\.tif'\n")),
        ("writing_no_image", GARBAGE_TEXMELD,
         "\n#Not shrinking '{T}/src/a.tif' as 'pkg/a.tif': texmeld wrote no whole texture, "
         "copied it unchanged\n\n")]:
    CASES.append(Case(
        "texmeld_%s_leaves_the_texture_unchanged" % label,
        files=dict(SCALED_SHOT, **{"bin/texmeld": Executable(texmeld)}), env=with_programs(),
        args=["-scale", "0.5", "-package", "pkg", "{T}/src/shot.rib"], stderr=stderr,
        check=texture_unchanged))

# A vornex that never ends is waited for (no time limit is set); Ctrl-C to
# the terminal's process group, or SIGTERM to tracwell alone, ends the run
# cleanly: vornex is stopped, the stream being written is removed.
HUNG_VORNEX = ('#!/bin/sh\necho $$ > "{T}/vornex.pid.tmp"\nmv "{T}/vornex.pid.tmp" "{T}/vornex.pid"\n'
               'exec sleep 600\n')


def interrupt_when_hung(sig, group):
    def interact(process, tmp):
        wait_for(os.path.join(tmp, "vornex.pid"))
        time.sleep(0.2)  # waited for, not just started
        if group:
            os.killpg(process.pid, sig)
        else:
            process.send_signal(sig)
    return interact


def hung_vornex_stopped(tmp):
    failures = package_holds()(tmp)
    pid = wait_for(os.path.join(tmp, "vornex.pid"), 1)
    if not ended_soon(pid):
        failures.append("the hung vornex (pid %d) still runs" % pid)
        os.kill(pid, signal.SIGKILL)
    return failures


for sig, group in [(signal.SIGINT, True), (signal.SIGTERM, False)]:
    CASES.append(Case(
        "hung_vornex_is_waited_for_until_%s%s" % (signal.Signals(sig).name.lower(),
                                                  "_to_the_group" if group else ""),
        files=dict(SHOT, **{"bin/vornex": Executable(HUNG_VORNEX)}), env=with_programs(),
        preexec=os.setpgrp if group else None,
        args=["-package", "pkg", "{T}/src/shot.rib"],
        interact=interrupt_when_hung(sig, group), stderr="tracwell: interrupted\n",
        status=128 + sig, check=hung_vornex_stopped))

# A run killed with SIGKILL while texmeld shrinks its textures: the texmeld
# runs end with it, and the next run into the folder, once it holds the
# folder's lock, removes the ".part" files that the killed run left. The
# case's texmeld notes its pid and hangs until {T}/go exists, then runs the
# stand-in.
HANGING_TEXMELD = ('#!/bin/sh\nif [ ! -e "{T}/go" ]; then\n  echo $$ >> "{T}/texmelds"\n'
                   '  exec sleep 600\nfi\nexec "%s" "$@"\n' % standin("texmeld"))
KILLED_TEXTURES = ["src/t%d.tif" % i for i in range(8)]
KILLED_SHOT = dict({"src/shot.rib": "".join(texture("{T}/" + t) for t in KILLED_TEXTURES),
                    "bin/texmeld": Executable(HANGING_TEXMELD)},
                   **{t: tiff(8, 8) for t in KILLED_TEXTURES})
KILLED_ARGS = ["-scale", "0.5", "-package", "pkg", "{T}/src/shot.rib"]


def kill_while_texmeld_hangs(process, tmp):
    texmelds = os.path.join(tmp, "texmelds")
    end = time.time() + 30
    while time.time() < end and not pids_in(texmelds):
        time.sleep(0.01)
    time.sleep(0.2)
    process.kill()


def texmelds_ended_and_next_run_cleans(tmp):
    failures = []
    texmelds = pids_in(os.path.join(tmp, "texmelds"))
    end = time.time() + 5
    while time.time() < end and any(alive(pid) for pid in texmelds):
        time.sleep(0.01)
    if not texmelds or any(alive(pid) for pid in texmelds):
        failures.append("texmeld runs of the killed run (%s) still run" % texmelds)
    stop_all(os.path.join(tmp, "texmelds"))
    open(os.path.join(tmp, "go"), "w").close()
    env = base_environment(tmp)
    env.update({k: substitute(v, tmp) for k, v in with_programs().items()})
    second = subprocess.run([BINARY[0]] + [substitute(a, tmp) for a in KILLED_ARGS], cwd=tmp,
                            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if second.returncode != 0 or second.stdout or second.stderr:
        failures.append("the next run printed %r and %r, status %d"
                        % (second.stdout, second.stderr, second.returncode))
    return failures + package_holds("shot.rib", *[t[4:] for t in KILLED_TEXTURES])(tmp)


CASES.append(Case(
    "run_killed_with_sigkill_leaves_no_texmeld_and_the_next_run_no_part_file",
    files=KILLED_SHOT, env=with_programs(), args=KILLED_ARGS,
    interact=kill_while_texmeld_hangs, status=-signal.SIGKILL,
    check=texmelds_ended_and_next_run_cleans))

# texmeld runs that each write 40 MB of messages on standard error, 16 of
# them side by side, under an address-space limit of 1,000,000 KiB: what waits
# for its turn is held in bounded memory, so the run ends as usual, with every
# message whole and in texture order, and leaves no ".part" file.
CHATTY_BYTES = 40000000
CHATTY_TEXMELD = ('#!/bin/sh\nhead -c %d /dev/zero | tr "\\0" x >&2\necho " $4" >&2\n'
                  'exec "%s" "$@"\n' % (CHATTY_BYTES, standin("texmeld")))
CHATTY_TEXTURES = ["src/t%02d.tif" % i for i in range(16)]
CHATTY_SHOT = dict({"src/shot.rib": "".join(texture("{T}/" + t) for t in CHATTY_TEXTURES),
                    "bin/texmeld": Executable(CHATTY_TEXMELD)},
                   **{t: tiff(8, 8) for t in CHATTY_TEXTURES})


def every_message_whole_in_order(tmp):
    failures = package_holds("shot.rib", *[t[4:] for t in CHATTY_TEXTURES])(tmp)
    expected = iter(CHATTY_TEXTURES)
    with open(os.path.join(tmp, "stderr"), "rb") as f:
        while True:
            block = f.read(CHATTY_BYTES)
            if not block:
                break
            line = f.readline()
            want = next(expected, None)
            if block != b"x" * CHATTY_BYTES or line != b" %s/%s\n" % (tmp.encode(),
                                                                        str(want).encode()):
                return failures + ["standard error lacks or mixes the messages of %s (%r)"
                                   % (want, line[:200])]
    if next(expected, None) is not None:
        failures.append("standard error lacks messages")
    return failures


CASES.append(Case(
    "texmeld_writing_40_mb_of_messages_each_under_a_1000000_kib_limit",
    files=CHATTY_SHOT, env=with_programs(), memory_mb=976, stderr_to="{T}/stderr",
    args=["-scale", "0.5", "-package", "pkg", "{T}/src/shot.rib"],
    check=every_message_whole_in_order))

# A 300 MiB string token under an address-space limit of 400,000 KiB (about
# 390 MiB): memory runs out, which ends the run with "out of memory" and
# status 1, not as a fault of the input.


def huge_token():
    packer = zlib.compressobj(6, zlib.DEFLATED, 31)
    block = b"x" * (1 << 20)
    parts = [packer.compress(b'SetAttribute "n" "texturename" "string" 1 "')]
    parts += [packer.compress(block) for _ in range(300)]
    return b"".join(parts) + packer.compress(b'"\n') + packer.flush()


CASES += [
    Case("a_300_mib_token_under_a_390_mib_limit_is_out_of_memory", memory_mb=390,
         files={"big.rib": Generated(huge_token)}, args=["big.rib"],
         stderr=Pattern(r"(==\d+==WARNING: AddressSanitizer failed to allocate [^\n]*\n)*"
                        r"tracwell: out of memory while reading 'big\.rib'\n"),
         status=1),
]

if __name__ == "__main__":
    if len(sys.argv) > 1:
        BINARY[0] = os.path.realpath(sys.argv[1])
    sys.exit(main(CASES, sys.argv))
