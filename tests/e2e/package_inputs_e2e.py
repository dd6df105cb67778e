#!/usr/bin/env python3
"""End-to-end cases of packages and inputs: python3 package_inputs_e2e.py TRACWELL [--case NAME]...

Package folders that hold files of an earlier run or links of the shot's
files, producers and readers of rendered images under kind options and "-r"
roots that are links, the package's check, input words that are links or
cannot be read, option errors, and the scanner's and the scan pool's rules
that only a pipe or many streams show.

The stand-in programs vornex and texmeld are found through ZP_STANDIN_PATH.
"""

import os
import pwd
import resource
import sys

from harness import TIFF_LE, Case, Directory, Executable, Symlink, main, wait_until_read_through
from packaging_e2e import (STANDIN_PATH, SYSTEM_PATH, files_are, listing, read, tiff,
                           with_standins)
from tracwell_e2e import evaluate, output, texture

COPYING = "\n#Copying the following files:\n\n"
CHANGING = "\n#Changing path or name for:\n\n"


def tile(n):
    return TIFF_LE + str(n).encode()


def all_of(*checks):
    return lambda tmp: [failure for check in checks for failure in check(tmp)]


def holds_only(folder, names):
    def check(tmp):
        got = sorted(os.listdir(os.path.join(tmp, folder)))
        return [] if got == sorted(names) else ["%s holds %s, expected %s" % (folder, got, names)]
    return check


def lists(stream, expected):
    """The listing of stream (relative to the case's folder) is exactly these
    (prefix, path) pairs, "{T}" substituted."""
    def check(tmp):
        want = {(k, p.replace("{T}", tmp)) for k, p in expected}
        got = listing(tmp, os.path.join(tmp, stream))
        return [] if got == want else ["%s lists %s, expected %s" % (stream, sorted(got),
                                                                     sorted(want))]
    return check


CASES = []

# A package folder that holds a tile of an earlier run: the set's tiles in
# the package are the tiles this run copies, and nothing else of the folder
# is taken into the package.
CASES += [
    Case("package_folder_with_a_stale_tile_takes_only_the_tiles_copied",
         files={"src/shot.rib": texture("{T}/src/tex/skin.UDIM.tif"),
                "src/tex/skin.1002.tif": tile(1002), "src/tex/skin.1003.tif": tile(1003),
                "pkg/skin.1001.tif": TIFF_LE + b"stale", "pkg/skin.1004_1.tif": TIFF_LE + b"other",
                "pkg/notes.txt": b"kept"},
         env=with_standins(), args=["-package", "pkg", "{T}/src/shot.rib"],
         check=all_of(
             lists("pkg/shot.rib", [("t", "{T}/pkg/skin.1002.tif"), ("t", "{T}/pkg/skin.1003.tif")]),
             files_are({"pkg/skin.1002.tif": tile(1002), "pkg/skin.1003.tif": tile(1003),
                        "pkg/notes.txt": b"kept", "pkg/skin.1004_1.tif": TIFF_LE + b"other"}))),
]

# A file that turns up at the name of a tile while the run goes on (here
# made by texmeld) is no tile of the shot: the package's check names it and
# fails the run.
LATE_TILE_TEXMELD = (
    '#!/bin/sh\n'
    'printf "II*\\000\\010\\000\\000\\000late" > "$ZP_PACKAGE/skin.1009.tif"\n'
    'PATH="$ZP_REAL_TEXMELD" exec texmeld "$@"\n')
CASES += [
    Case("package_check_names_a_file_that_passes_for_a_tile",
         files={"src/shot.rib": texture("{T}/src/tex/skin.UDIM.tif"),
                "src/tex/skin.1001.tif": tiff(8, 8), "bin/texmeld": Executable(LATE_TILE_TEXMELD)},
         env=dict(with_standins(ZP_REAL_TEXMELD=STANDIN_PATH, ZP_PACKAGE="{T}/pkg"),
                  PATH="{T}/bin:" + STANDIN_PATH + ":" + SYSTEM_PATH),
         args=["-scale", "0.5", "-package", "pkg", "{T}/src/shot.rib"],
         stderr="\n#Not a file of the shot: 'pkg/skin.1009.tif', read by 'pkg/shot.rib'\n\n",
         status=1),
]

# A stream that renders an image and another that reads it as a texture name
# one file under every kind option: where the render runs (by its relative
# name), the old render never copied.
PRODUCER_READER = {
    "src/a.rib": output("{T}/src/render/img.tif"),
    "src/b.rib": texture("{T}/src/render/img.tif"),
    "src/render/img.tif": TIFF_LE + b"old render",
}
CASES += [
    Case("package_producer_and_reader_meet%s" % "".join(k.replace("-", "_") for k in kinds),
         files=PRODUCER_READER, env=with_standins(),
         args=kinds + ["-package", "pkg", "{T}/src/a.rib", "{T}/src/b.rib"],
         check=all_of(files_are({"pkg/a.rib": output("img.tif"), "pkg/b.rib": texture("img.tif")}),
                      holds_only("pkg", ["a.rib", "b.rib"])))
    for kinds in ([], ["-textures"], ["-outputs"], ["-textures", "-outputs"])
]

# One tile named through its set and by its own name through a linked folder
# with "..": one file, one copy.
CASES += [
    Case("package_tile_named_two_ways_is_copied_once",
         files={"src/shot.rib": texture("{T}/src/x/skin.UDIM.tif")
                + texture("{T}/src/a/nestlink/../../x/skin.1005.tif"),
                "src/x/skin.1001.tif": tile(1001), "src/x/skin.1005.tif": tile(1005),
                "src/q/r": Directory(), "src/a/nestlink": Symlink("../q/r")},
         env=with_standins(), args=["-package", "pkg", "{T}/src/shot.rib"],
         check=all_of(holds_only("pkg", ["shot.rib", "skin.1001.tif", "skin.1005.tif"]),
                      files_are({"pkg/shot.rib": texture("${VRXDIR}/skin.UDIM.tif")
                                 + texture("${VRXDIR}/skin.1005.tif")}))),
]

# A stream linked into another folder names that folder's file through
# "${RIBDIR}"; each route is also named through a linked folder that sorts
# first. The two ways of reading it are still told apart: two copies, each
# naming its own folder's file.
ROUTES = {
    "src/nest/n0.rib": texture("${RIBDIR}/local0.tif"),
    "src/nest/local0.tif": TIFF_LE + b"nest", "src/other0/local0.tif": TIFF_LE + b"other",
    "src/other0/n0.rib": Symlink("../nest/n0.rib"), "src/lnk_nest": Symlink("nest"),
    "alink": Symlink("src"),
    "src/shot.rib": "".join(evaluate("vrxstream", p) for p in (
        "{T}/src/other0/n0.rib", "{T}/src/nest/n0.rib", "{T}/src/lnk_nest/n0.rib",
        "{T}/alink/other0/n0.rib")),
}
CASES += [
    Case("package_routes_named_through_linked_folders_stay_apart", files=ROUTES,
         env=with_standins(), args=["-package", "pkg", "{T}/src/shot.rib"],
         check=all_of(holds_only("pkg", ["shot.rib", "n0.rib", "n0_1.rib", "local0.tif",
                                         "local0_1.tif"]),
                      lambda tmp: package_reads_both(tmp))),
]


def package_reads_both(tmp):
    """The packaged shot reaches both local0.tif files, through its copies."""
    found = {read(tmp, p) for k, p in listing(tmp, os.path.join(tmp, "pkg/shot.rib"))
             if k == "t" and p.startswith(tmp + "/pkg/")}
    want = {TIFF_LE + b"nest", TIFF_LE + b"other"}
    return [] if found == want else ["pkg/shot.rib reaches %s, expected %s" % (found, want)]


# A package folder that holds a hard link of a found dependency holds that
# dependency: refused before anything is written, its files untouched.
HARD_LINKED = {"src/shot.rib": texture("{T}/src/tex/wood.tif"), "src/tex/wood.tif": tile(1),
               "src/hard/shot.rib": "a file of the shot\n"}


def hard_link_wood(tmp):
    os.link(os.path.join(tmp, "src/tex/wood.tif"), os.path.join(tmp, "src/hard/deep/wood.tif"))


CASES += [
    Case("package_folder_holding_a_hard_link_of_a_source_is_refused",
         files=dict(HARD_LINKED, **{"src/hard/deep": Directory()}),
         env=with_standins(), args=["-package", "src/hard", "src/shot.rib"],
         preexec=lambda: hard_link_wood(os.getcwd()),
         stderr="source inside the package directory: {T}/src/tex/wood.tif\n", status=1,
         check=all_of(files_are({"src/hard/shot.rib": "a file of the shot\n",
                                 "src/hard/deep/wood.tif": tile(1)}),
                      holds_only("src/hard", ["deep", "shot.rib"]),
                      holds_only("src/hard/deep", ["wood.tif"]))),
    # Among a thousand folders, with few descriptors to spare: every folder
    # is looked into, not only those that could be held open at once.
    Case("package_folder_holding_a_hard_link_among_many_folders_is_refused",
         files=dict(HARD_LINKED, **{"src/hard/f%03d" % i: Directory() for i in range(1000)},
                    **{"src/hard/deep": Directory()}),
         env=with_standins(), args=["-package", "src/hard", "src/shot.rib"],
         limits={resource.RLIMIT_NOFILE: 64},
         preexec=lambda: hard_link_wood(os.getcwd()),
         stderr="source inside the package directory: {T}/src/tex/wood.tif\n", status=1,
         check=files_are({"src/hard/shot.rib": "a file of the shot\n",
                          "src/hard/deep/wood.tif": tile(1)})),
]

# A "-r" root that is a symbolic link: an image named through the link and
# through the real folder is one image, below the root either way.
ROOT_LINK = {
    "real/a.rib": output("{T}/root/render/one.tif") + output("{T}/real/render/two.tif"),
    "real/b.rib": texture("{T}/real/render/one.tif") + texture("{T}/root/render/two.tif"),
    "real/render": Directory(),
    "root": Symlink("real"),
    "pkg/render": Directory(),
}
CASES += [
    Case("package_root_through_a_link_meets_producer_and_reader", files=ROOT_LINK,
         env=with_standins(),
         args=["-r", "{T}/root", "-package", "pkg", "{T}/real/a.rib", "{T}/real/b.rib"],
         check=files_are({"pkg/a.rib": output("render/one.tif") + output("render/two.tif"),
                          "pkg/b.rib": texture("render/one.tif") + texture("render/two.tif")})),
]

# The package's check reports only what the package lacks: a texture that
# the stream then renders is read where the render runs, as the stream
# writes it.
CASES += [
    Case("package_texture_then_own_output_passes_the_check",
         files={"s.rib": texture("tex/b.tif") + output("tex/b.tif"), "tex/b.tif": tile(2)},
         env=with_standins(), args=["-package", "pkg", "s.rib"],
         check=files_are({"pkg/s.rib": texture("b.tif") + output("b.tif")})),
]


# Input words: every input that cannot be read makes the status 1, whatever
# message came first; a directory's ".rib" entry that is a dangling link is
# reported and fails the run, as one that is no regular file does.
OK = texture("{T}/t.tif")
CASES += [
    Case("input_unreadable_after_the_first_message_fails_the_run",
         files={"bad.rib": OK + "Bogus1\n", "t.tif": TIFF_LE},
         args=["bad.rib", "/proc/self/mem"], stdout="t {T}/t.tif\n",
         stderr="tracwell: [bad.rib:2]: Invalid id: Bogus\n", status=1),
    Case("input_unreadable_alone_fails_the_run",
         files={"ok.rib": OK, "t.tif": TIFF_LE},
         args=["ok.rib", "/proc/self/mem"], stdout="t {T}/t.tif\n",
         stderr="tracwell: [/proc/self/mem:1]: Error reading VRX stream\n", status=1),
    Case("input_folder_with_a_dangling_link_entry_fails_the_run",
         files={"e/g.rib": Symlink("nowhere"), "e/h.rib": OK, "t.tif": TIFF_LE},
         args=["e"], stdout="t {T}/t.tif\n",
         stderr="tracwell: cannot open input file 'e/g.rib' (system error: No such file or "
                "directory)\n", status=1),
]

# The package folder as the user names it: a link to a folder is followed
# (once); a folder its owner may write and search but not read is written.
NOBODY = pwd.getpwnam("nobody")


def as_owner_of_write_only_folder():
    """Runs the program as nobody, owner of the case's files, with pkg at
    mode 0333."""
    tmp = os.getcwd()
    os.chmod(tmp, 0o755)
    for folder, dirs, names in os.walk(tmp):
        for name in dirs + names:
            os.lchown(os.path.join(folder, name), NOBODY.pw_uid, NOBODY.pw_gid)
    os.chown(tmp, NOBODY.pw_uid, NOBODY.pw_gid)
    os.chmod(os.path.join(tmp, "pkg"), 0o333)
    os.setgroups([])
    os.setgid(NOBODY.pw_gid)
    os.setuid(NOBODY.pw_uid)


def back_to_readable(check):
    def run(tmp):
        os.chmod(os.path.join(tmp, "pkg"), 0o755)
        return check(tmp)
    return run


CASES += [
    Case("package_folder_named_through_a_link_is_followed",
         files={"ok.rib": OK, "t.tif": TIFF_LE, "empty": Directory(), "L": Symlink("empty")},
         env=with_standins(), args=["-package", "L", "ok.rib"],
         check=files_are({"empty/ok.rib": texture("${VRXDIR}/t.tif"), "empty/t.tif": TIFF_LE})),
    # A tile of an earlier run is found there by its name, not by reading.
    Case("package_folder_without_read_permission_is_written",
         files={"ok.rib": OK, "t.tif": TIFF_LE, "u.rib": texture("{T}/tex/skin.UDIM.tif"),
                "tex/skin.1001.tif": tile(1001), "pkg/skin.1002.tif": TIFF_LE + b"stale"},
         env=with_standins(), args=["-package", "pkg", "ok.rib", "u.rib"],
         preexec=as_owner_of_write_only_folder,
         check=back_to_readable(all_of(
             files_are({"pkg/ok.rib": texture("${VRXDIR}/t.tif"), "pkg/t.tif": TIFF_LE,
                        "pkg/u.rib": texture("${VRXDIR}/skin.UDIM.tif")}),
             holds_only("pkg", ["ok.rib", "t.tif", "u.rib", "skin.1001.tif"])))),
]

# -verbose with -scale: a shrunk texture is never echoed, also when a second
# stream names it.
CASES += [
    Case("package_verbose_scale_echoes_no_shared_texture",
         files={"a.rib": OK, "b.rib": OK, "t.tif": TIFF_LE},
         env=with_standins(), args=["-verbose", "-scale", "0.5", "-package", "pkg", "a.rib", "b.rib"],
         stdout="\n#Packaging stream 'a.rib' as 'a.rib'\n"
                "\n#Packaging stream 'b.rib' as 'b.rib'\n"
                + CHANGING + "{T}/t.tif\n" + CHANGING + "{T}/t.tif\n" + COPYING + COPYING),
]

# Option errors: each does what it did and says what it said, and the run
# ends with status 1.
SCALE_ERROR = "kestrow: '-scale' needs a float value between 0 and 1\n"
CASES += [
    Case("option_unknown_word_fails", files={"ok.rib": OK, "t.tif": TIFF_LE},
         args=["-textur", "ok.rib"], stdout="t {T}/t.tif\n",
         stderr="kestrow: ignoring unknown option '-textur'\n", status=1),
] + [
    Case("option_scale_%s_fails" % name, files={"ok.rib": OK, "t.tif": TIFF_LE},
         args=["-scale", value, "ok.rib"], stdout="t {T}/t.tif\n", stderr=SCALE_ERROR, status=1)
    for name, value in (("05x", "05x"), ("minus_1", "-1"))
] + [
    Case("option_scale_error_still_packages_full_size", files={"ok.rib": OK, "t.tif": TIFF_LE},
         env=with_standins(), args=["-scale", "05x", "-package", "pkg", "ok.rib"],
         stderr=SCALE_ERROR, status=1,
         check=files_are({"pkg/ok.rib": texture("${VRXDIR}/t.tif"), "pkg/t.tif": TIFF_LE})),
]


# A request keyword split across two reads of a pipe, whose first part is a
# keyword of its own: "Attribute", then "Begin", is "AttributeBegin".
def split_keyword(process, tmp):
    process.stdin.write(b"Attribute")
    process.stdin.flush()
    wait_until_read_through(process, process.stdin, 0)


CASES += [
    Case("keyword_split_across_two_reads_of_a_pipe", interact=split_keyword,
         stdin='Begin\nSetAttribute "tex" "texturename" "string" 1 "{T}/a.tif"\nAttributeEnd\n',
         stdout="! {T}/a.tif\n"),
]

# A UDIM folder whose file name also holds the marker: the folder's is the
# one replaced, and the file name keeps its own.
CASES += [
    Case("udim_folder_whose_file_name_holds_the_marker",
         files={"s.rib": texture("{T}/t_UDIM/UDIM_skin.tif"),
                "t_1001/UDIM_skin.tif": tile(1001), "t_1002/UDIM_skin.tif": tile(1002)},
         args=["s.rib"], stdout="t {T}/t_1001/UDIM_skin.tif\nt {T}/t_1002/UDIM_skin.tif\n"
                                "[t] {T}/t_1001/UDIM_skin.tif\nt {T}/t_1002/UDIM_skin.tif\n"),
    Case("package_udim_folder_whose_file_name_holds_the_marker",
         files={"s.rib": texture("{T}/t_UDIM/UDIM_skin.tif"),
                "t_1001/UDIM_skin.tif": tile(1001), "t_1002/UDIM_skin.tif": tile(1002)},
         env=with_standins(), args=["-package", "pkg", "s.rib"],
         check=lambda tmp: package_lists_tiles(tmp, "pkg/s.rib", [tile(1001), tile(1002)])),
]


def package_lists_tiles(tmp, stream, contents):
    """The packaged stream finds, inside the package, tiles holding these
    bytes, in tile order."""
    found = sorted(p for k, p in listing(tmp, os.path.join(tmp, stream)) if k == "t")
    got = [read(tmp, p) if p.startswith(tmp + "/pkg/") else p for p in found]
    return [] if got == contents else ["%s finds %s, expected %s" % (stream, found, contents)]


# Shortening a long renamed name cuts no UTF-8 character in two: the name of
# 255 bytes, "é" at the place where "_1" would not fit.
LONG_STEM = "w" * 244 + "\u00e9" * 3 + "x"  # 255 bytes with ".tif"


def utf8_names(tmp):
    failures = []
    for name in os.listdir(os.path.join(tmp, "pkg").encode()):
        try:
            name.decode("utf-8")
        except UnicodeDecodeError:
            failures.append("%r is no UTF-8 name" % name)
    if len(os.listdir(os.path.join(tmp, "pkg"))) != 3:
        failures.append("pkg holds %s" % os.listdir(os.path.join(tmp, "pkg")))
    return failures


CASES += [
    Case("package_shortened_name_keeps_utf8_characters_whole",
         files={"s.rib": texture("{T}/a/%s.tif" % LONG_STEM) + texture("{T}/b/%s.tif" % LONG_STEM),
                "a/%s.tif" % LONG_STEM: tile(1), "b/%s.tif" % LONG_STEM: tile(2)},
         env=with_standins(), args=["-package", "pkg", "s.rib"], check=utf8_names),
]

# The first message of the run is the first in input order, however the
# streams are spread over the scan pool: the early streams are long, the
# late ones short and quick, and each of these names its own stream.
POOL_FILES = {"s%02d.rib" % i: OK * (20000 if i < 4 else 1) + ("Bogus%d\n" % i if i >= 3 else "")
              for i in range(24)}
POOL_FILES["t.tif"] = TIFF_LE
CASES += [
    Case("first_message_under_the_scan_pool_is_the_first_in_input_order", files=POOL_FILES,
         args=sorted(p for p in POOL_FILES if p.endswith(".rib")),
         stdout="t {T}/t.tif\n" * 24, stderr="tracwell: [s03.rib:20001]: Invalid id: Bogus\n"),
]

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv))
