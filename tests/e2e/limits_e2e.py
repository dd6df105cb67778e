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
import sys
import time
import zlib

from harness import Case, Executable, Generated, Pattern, main
from environment_e2e import alive, wait_for, with_programs
from package_writing_e2e import names, standin
from packaging_e2e import tiff
from tracwell_e2e import texture

CASES = []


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
    for _ in range(100):
        if not alive(pid):
            break
        time.sleep(0.01)
    if alive(pid):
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
    sys.exit(main(CASES, sys.argv))
