/*
 * Tests of CopyTrackerFiles against files made in a temporary test directory. The fixture records
 * dependencies in an empty tracker and resolves each one to its own path. It names the package
 * contents, opens the run package, then captures what the copy loop prints on standard output and
 * standard error. PATH leads to the directories StandinDir gives for vornex and texmeld, and
 * texmeld writes each run's arguments to texmeld.log. The cases cover copy order and missing-file
 * reports, the kind mask, which TIFF textures are shrunk, failing texmeld runs, refusals to
 * overwrite a source, and lookups through the opened folder.
 */
#include "package_build.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <regex>

#include "file_identity.h"
#include "file_utils.h"
#include "packaging_test_support.h"
#include "run_package.h"

namespace {

// A grey TIFF of the given size, with the texture-format tag when asked.
std::string WriteTiff(const std::string& path, uint32_t width, uint32_t height,
                      const char* textureFormat = nullptr) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr) << path;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // The scale test uses this tag to tell maps apart: a cube-face map is copied unchanged, while a
  // lat-long one is shrunk like a plain TIFF.
  if (textureFormat) TIFFSetField(tif, TIFFTAG_PIXAR_TEXTUREFORMAT, textureFormat);
  // Every row holds the value 128; the pixels matter only as a file the copy can read and texmeld
  // can shrink.
  std::vector<unsigned char> row(width, 128);
  for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  TIFFClose(tif);
  return path;
}

// Returns 0 when the file does not open as a TIFF or has no width tag, so a missing packaged file
// fails a width check instead of crashing.
uint32_t TiffWidth(const std::string& path) {
  uint32_t width = 0;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFClose(tif);
  }
  return width;
}

class PackageCopy : public PackagedNamesTest {
 protected:
  // PATH leads to the vornex and texmeld directories, texmeld logs to texmeld.log in the test
  // directory, and TEXMELD_FAIL is given no value, so a run does not depend on the caller's
  // environment.
  PackageCopy()
      : path_("PATH", PathWith({StandinDir("vornex"), StandinDir("texmeld")}).c_str()),
        log_("TEXMELD_LOG", (dir_ / "texmeld.log").c_str()),
        fail_("TEXMELD_FAIL", nullptr) {
    // As tracwell does: libtiff stays silent about files it cannot read.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // The package folder and the source subfolders all sit inside the test directory.
    package_ = dir_.MakeDir("pkg");
    for (const char* sub : {"sh", "tex", "proc", "nested"}) dir_.MakeDir(sub);
    tracker_ = EmptyTracker(dir_ / "shot.rib");
  }

  // Resolving the path to itself makes the tracker treat the dependency as found where it lies;
  // the path is returned for the expectations.
  std::string Add(DependencySet& table, const std::string& path) {
    Record(table, path);
    Resolve(*tracker_, path, path);
    return path;
  }

  // Names the package contents, then runs the copy loop with these options.
  void Copy(std::vector<std::string> words) {
    // The package folder always comes first, ahead of the test's own words.
    words.insert(words.begin(), {"-package", package_});
    TestOptions options(words);
    // Names are given with plain package options rather than the test's words, so -scale or a kind
    // mask never changes which packaged name a file gets.
    NamePackageContents({tracker_.get()}, TestOptions({"-package", package_}).operator*());
    IndexPackageSources();
    // As BuildPackage does, so that the copies run side by side.
    ASSERT_TRUE(OpenRunPackage(*options));
    // Echoes go to standard output and the warnings to standard error, and the expectations check
    // each stream apart.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CopyTrackerFiles(*tracker_, *options, produced_);
    CloseRunPackage();
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }

  std::string Packaged(const std::string& name) { return ZpReadWholeFile(package_ + "/" + name); }

  ZpTestDir dir_;
  ZpScopedEnv path_, log_, fail_;
  std::string package_;
  std::unique_ptr<DependencyTracker> tracker_;
  ZpHashTable produced_{32, 0.75f};
  std::string out_, err_;
};

TEST_F(PackageCopy, CopiesEveryKindInOrderAndReportsWhatIsMissing) {
  std::string shader = Add(tracker_->shaders, dir_.WriteFile("sh/plastic.oso", "shader"));
  std::string texture = Add(tracker_->textures, WriteTiff(dir_ / "tex/wood.tx", 4, 4));
  std::string rendered = Add(tracker_->textures, WriteTiff(dir_ / "tex/rendered.tx", 4, 4));
  std::string procedural = Add(tracker_->procedurals, dir_.WriteFile("proc/hair.so", "elf"));
  std::string nested = Add(tracker_->streams,
                           dir_.WriteFile("nested/part.rib", "Surface \"" + texture + "\"\n"));
  Record(tracker_->textures, "bare.tx");  // no separator: never copied
  Record(tracker_->missingShaders, "/gone/metal.oso");
  Record(tracker_->missingTextures, "/gone/rust.tx");
  Record(tracker_->missingTextures, "/elsewhere/made.tx");
  Record(tracker_->missingStreams, "/gone/set.rib");
  Record(tracker_->missingProcedurals, "/gone/fur");
  Record(produced_, "made.tx");      // rendered by another stream of the package
  Record(produced_, "rendered.tx");

  Copy({"-verbose"});
  // Echoes follow the copy order: shader, texture, nested stream, procedural. rendered.tx is a
  // produced name, so it is neither copied nor echoed, and bare.tx has no separator.
  EXPECT_EQ(out_, "\n#Copying the following files:\n\n" + shader + "\n" + texture + "\n" +
                      nested + "\n" + procedural + "\n");
  // The missing kinds are reported in the same order; made.tx is left out because its relative
  // name is produced by another stream.
  EXPECT_EQ(err_,
            "\n#Unresolved resource: '/gone/metal.oso' \n\n"
            "\n#Unresolved resource: '/gone/rust.tx' \n\n"
            "\n#Unresolved resource: '/gone/set.rib' \n\n"
            "\n#Unresolved resource: '/gone/fur' \n\n");
  EXPECT_EQ(Packaged("plastic.oso"), "shader");
  EXPECT_EQ(Packaged("wood.tx"), ZpReadWholeFile(texture));
  EXPECT_EQ(Packaged("hair.so"), "elf");
  EXPECT_FALSE(ZpFileExists((package_ + "/rendered.tx").c_str()));
  // Nested streams are rewritten after the copies, without verbose notes.
  EXPECT_EQ(Packaged("part.rib"), "Surface \"${VRXDIR}/wood.tx\"\n");
}

TEST_F(PackageCopy, TheKindMaskLimitsWhatIsCopiedAndReported) {
  Add(tracker_->shaders, dir_.WriteFile("sh/plastic.oso", "shader"));
  std::string texture = Add(tracker_->textures, WriteTiff(dir_ / "tex/wood.tx", 4, 4));
  Add(tracker_->streams, dir_.WriteFile("nested/part.rib", "Surface \"x\"\n"));
  Record(tracker_->missingShaders, "/gone/metal.oso");
  Record(tracker_->missingTextures, "/gone/rust.tx");
  // Only textures are selected, so the missing shader is not reported, and neither the shader nor
  // the nested stream reaches the package.
  Copy({"-textures"});
  EXPECT_EQ(err_, "\n#Unresolved resource: '/gone/rust.tx' \n\n");
  EXPECT_EQ(Packaged("wood.tx"), ZpReadWholeFile(texture));
  EXPECT_FALSE(ZpFileExists((package_ + "/plastic.oso").c_str()));
  EXPECT_FALSE(ZpFileExists((package_ + "/part.rib").c_str()));
}

TEST_F(PackageCopy, ScaleShrinksPlainTiffTexturesOnlyAndSilently) {
  std::string plain = Add(tracker_->textures, WriteTiff(dir_ / "tex/plain.tif", 8, 8));
  std::string cube = Add(tracker_->textures,
                         WriteTiff(dir_ / "tex/cube.tif", 8, 8, "CubeFace Environment"));
  std::string latlong = Add(tracker_->textures,
                            WriteTiff(dir_ / "tex/latlong.tif", 8, 8, "LatLong Environment"));
  // This file starts like a little-endian TIFF header but is not a readable TIFF, so it is copied
  // unchanged.
  std::string fake = Add(tracker_->textures, dir_.WriteFile("tex/fake.tif", "II*\0garbage"));
  Copy({"-verbose", "-scale", "0.5"});
  // Every texture copy is given the scale 0.5, and AddCopy echoes only copies made at a scale of 1
  // or more, so nothing follows the heading.
  EXPECT_EQ(out_, "\n#Copying the following files:\n\n");
  EXPECT_EQ(err_, "");
  // texmeld writes a temporary file of the package folder (reached through
  // the descriptor the run holds), which takes the texture's name when whole.
  const std::string target = "(/proc/[0-9]+/fd/[0-9]+|" + package_ +
                             ")/[.]tracwell-[0-9]+-[0-9]+[.]part[.]tif\n--\n";
  // The textures are shrunk side by side: the runs may come in any order.
  std::string run = "-nomipmap\n-scale\n0[.]5\n";
  // Only the lat-long map and the plain TIFF reach texmeld. Each run logs the options, the source,
  // then the target, followed by a separator line.
  std::string latlongRun = run + latlong + "\n" + target, plainRun = run + plain + "\n" + target;
  EXPECT_TRUE(std::regex_match(ZpReadWholeFile(dir_ / "texmeld.log"),
                               std::regex(latlongRun + plainRun + "|" + plainRun + latlongRun)))
      << ZpReadWholeFile(dir_ / "texmeld.log");
  // An 8-pixel width at scale 0.5 gives 4.
  EXPECT_EQ(TiffWidth(package_ + "/plain.tif"), 4u);
  EXPECT_EQ(TiffWidth(package_ + "/latlong.tif"), 4u);
  // The cube map and the unreadable file are copied byte for byte.
  EXPECT_EQ(Packaged("cube.tif"), ZpReadWholeFile(cube));
  EXPECT_EQ(Packaged("fake.tif"), ZpReadWholeFile(fake));
}

TEST_F(PackageCopy, AFailedTexmeldFallsBackToACopyEvenOverAnOldResult) {
  ZpScopedEnv fail("TEXMELD_FAIL", "1");
  std::string texture = Add(tracker_->textures, WriteTiff(dir_ / "tex/wood.tif", 8, 8));
  // A file left from an earlier run sits where the result goes; the fallback copy must replace it.
  dir_.WriteFile("pkg/wood.tif", "left from an earlier run");
  Copy({"-scale", "0.25"});
  EXPECT_EQ(Packaged("wood.tif"), ZpReadWholeFile(texture));
}

TEST_F(PackageCopy, ATexmeldThatFailsHalfwayLeavesTheFullTexture) {
  std::string fake = dir_.MakeDir("fake");
  // This texmeld writes a bare TIFF magic into its fifth argument, which is the target, and exits
  // with failure, leaving a partial file at the destination.
  dir_.WriteFile("fake/texmeld", "#!/bin/sh\nprintf 'II*' > \"$5\"\nexit 1\n");
  chmod((fake + "/texmeld").c_str(), 0755);
  ZpScopedEnv path("PATH", PathWith({fake}).c_str());
  std::string texture = Add(tracker_->textures, WriteTiff(dir_ / "tex/wood.tif", 8, 8));
  Copy({"-scale", "0.5"});
  // The partial result is not kept: the packaged file equals the source.
  EXPECT_EQ(Packaged("wood.tif"), ZpReadWholeFile(texture));
}

// A folder where a texture's copy should go: the copy fails and says so,
// shrunk or not.
TEST_F(PackageCopy, AFolderInATexturesPlaceIsReportedWithOrWithoutScale) {
  std::string texture = Add(tracker_->textures, WriteTiff(dir_ / "tex/wood.tif", 8, 8));
  // A directory at the texture's destination makes the write fail, and the same message comes with
  // or without shrinking.
  dir_.MakeDir("pkg/wood.tif");
  for (std::vector<std::string> words : {std::vector<std::string>{},
                                         std::vector<std::string>{"-scale", "0.5"}}) {
    Copy(words);
    EXPECT_EQ(err_, "\n#Could not copy '" + texture + "' as '" + package_ + "/wood.tif'\n\n");
  }
}

TEST_F(PackageCopy, ATextureIsNeverRescaledOverItself) {
  // The texture already lies in the package under the name it would get, so its destination is the
  // file itself. It is left untouched and texmeld never runs, as the empty log shows.
  std::string texture = Add(tracker_->textures, WriteTiff(package_ + "/wood.tif", 8, 8));
  std::string before = ZpReadWholeFile(texture);
  Copy({"-scale", "0.5"});
  EXPECT_EQ(err_, "\n#Not writing '" + texture + "' as '" + texture +
                      "': they are the same file\n\n");
  EXPECT_EQ(ZpReadWholeFile(texture), before);
  EXPECT_EQ(ZpReadWholeFile(dir_ / "texmeld.log"), "");
}

// Packaging into the folder a texture lies in: another texture renamed onto
// that texture's name must not overwrite it, copied or shrunk.
TEST_F(PackageCopy, ACopyNeverOverwritesAnotherSourceOfThePackage) {
  // Both textures are named wood.tif. The outside one is given wood.tif, which is where the inside
  // one lies, so its write is refused, and the inside one is copied to wood_1.tif.
  std::string outside = Add(tracker_->textures, WriteTiff(dir_ / "nested/wood.tif", 8, 8));
  std::string inside = Add(tracker_->textures, WriteTiff(package_ + "/wood.tif", 6, 6));
  std::string before = ZpReadWholeFile(inside);
  for (std::vector<std::string> words : {std::vector<std::string>{},
                                         std::vector<std::string>{"-scale", "0.5"}}) {
    Copy(words);
    EXPECT_EQ(err_, "\n#Not writing '" + outside + "' as '" + inside +
                        "': that would overwrite '" + inside + "'\n\n");
    EXPECT_EQ(ZpReadWholeFile(inside), before);
    // wood_1.tif holds the inside texture: 6 pixels wide as it is, 3 at scale 0.5.
    EXPECT_EQ(TiffWidth(package_ + "/wood_1.tif"), words.empty() ? 6u : 3u);
  }
}


// The copies and the check look packaged names up through the folder the run
// opened, links followed, whatever its name leads to meanwhile.
TEST_F(PackageCopy, PackagedFilesAreFoundInTheOpenedFolder) {
  dir_.MakeDir("pkg/sub");
  dir_.WriteFile("pkg/sub/b.tif", "held");
  // A relative link inside the package that leads to sub/b.tif.
  ASSERT_EQ(symlink("sub/b.tif", (dir_ / "pkg/link.tif").c_str()), 0);
  TestOptions options({"-package", package_});
  ASSERT_TRUE(OpenRunPackage(*options));
  // The opened folder is moved away and a new pkg holding a different sub/b.tif takes its place;
  // the lookups must still reach the moved file.
  ASSERT_EQ(rename(package_.c_str(), (dir_ / "moved").c_str()), 0);
  dir_.MakeDir("pkg");
  dir_.MakeDir("pkg/sub");
  dir_.WriteFile("pkg/sub/b.tif", "another");
  FileIdentity expected, found;
  ASSERT_TRUE(IdentifyFile(dir_ / "moved/sub/b.tif", &expected));
  // A plain path, a link and a path through .. all resolve to the identity of the moved file.
  for (const char* name : {"sub/b.tif", "link.tif", "./sub/../sub/b.tif"}) {
    EXPECT_TRUE(IdentifyPackagedFile(*options, name, &found)) << name;
    EXPECT_EQ(found, expected) << name;
  }
  // A name that is absent from the opened folder is not found.
  EXPECT_FALSE(IdentifyPackagedFile(*options, "none.tif", &found));
  CloseRunPackage();
}

}  // namespace
