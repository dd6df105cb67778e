#include "texture_rescaling.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "package_jobs.h"
#include "process.h"
#include "stream_forms.h"

bool IsRescalableTiff(const std::string& path) {
  // libtiff would wait for a FIFO's writer, and read a device for ever.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
  if (!tif) return false;
  const char* format = nullptr;
  bool cubeFace = TIFFGetField(tif, TIFFTAG_PIXAR_TEXTUREFORMAT, &format) == 1 && format &&
                  std::strcmp(format, "CubeFace Environment") == 0;
  TIFFClose(tif);
  return !cubeFace;
}

namespace {

// True when libtiff reads the file as a whole image: every directory, each
// with its size, and every strip or tile that a directory names lying
// within the file. A texmeld cut short by a full disk, or one that wrote
// something else, leaves a file that fails here.
bool ReadsWhole(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
  if (!tif) return false;
  uint64_t size = uint64_t(info.st_size);
  bool whole = true;
  for (;;) {
    uint32_t width = 0, height = 0;
    whole = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1 && width > 0 && height > 0;
    bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* offsets = nullptr;
    uint64_t* sizes = nullptr;
    whole = whole && pieces > 0 &&
            TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
            TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) ==
                1 &&
            offsets && sizes;
    for (uint32_t i = 0; whole && i < pieces; ++i)
      whole = sizes[i] > 0 && offsets[i] <= size && sizes[i] <= size - offsets[i];
    if (!whole || TIFFLastDirectory(tif)) break;
    if (!TIFFReadDirectory(tif)) {
      whole = false;
      break;
    }
  }
  TIFFClose(tif);
  return whole;
}

enum class Shrunk { kDone, kFailed, kNotWhole };

// Runs texmeld into a temporary file of the folder, which takes the name
// only when texmeld succeeded and libtiff reads what it wrote whole.
Shrunk Shrink(const std::string& source, const PackageDirectory& folder, const std::string& name,
              float scale) {
  std::string unused;
  std::unique_ptr<PackageFile> file = PackageFile::Create(folder, name, &unused);
  if (!file) return Shrunk::kFailed;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", double(scale));
  std::string destination = file->TemporaryPath();
  // A name that begins with "-" would reach texmeld as an option.
  std::string word = ProgramArgument(source);
  const char* args[] = {"-nomipmap", "-scale", factor, word.c_str(), destination.c_str(),
                        nullptr};
  // What texmeld says comes with the messages of its texture, also when
  // several run at once.
  ZpCapturedOutput said(InPackageJob());
  int status = ZpRunCommandInto("texmeld", args, &said);
  PackageWarningFrom(said);
  // A texmeld that fails may leave a partial image: the full-size texture is
  // better than a broken one.
  if (status != 0 || !file->HoldsContent()) return Shrunk::kFailed;
  if (!ReadsWhole(destination)) return Shrunk::kNotWhole;
  return file->Commit() ? Shrunk::kDone : Shrunk::kFailed;
}

}  // namespace

CopyResult RescaleIntoPackage(const std::string& source, const PackageDirectory& folder,
                              const std::string& name, const std::string& destination,
                              float scale, std::string* error) {
  if (!IsRescalableTiff(source)) return CopyIntoPackage(source.c_str(), folder, name, error);
  Shrunk shrunk = Shrink(source, folder, name, scale);
  if (shrunk == Shrunk::kDone) return CopyResult::kCopied;
  CopyResult result = CopyIntoPackage(source.c_str(), folder, name, error);
  if (shrunk == Shrunk::kNotWhole && result == CopyResult::kCopied)
    PackageWarning("\n#Not shrinking '%s' as '%s': texmeld wrote no whole texture, copied it "
                   "unchanged\n\n",
                   source.c_str(), destination.c_str());
  return result;
}
