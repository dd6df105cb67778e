/*
 * Maps request codes to their keywords and back. A table built once, on first use, splits the
 * space-separated list into one word per code counting up from the first request code. It enters
 * every word except the "-" placeholder into a 512-slot open-addressing index. A lookup probes
 * from the word's hash slot until it finds the word or an empty slot; an unknown or empty word
 * gives 0.
 */
#include "rib_keywords.h"

#include <cstring>
#include <string>

#include "rib_token.h"

namespace {

// Request keywords in code order from the first request code; "-" marks the
// one code without a keyword.
const char kKeywords[] =
    "AreaLightSource Atmosphere Attribute AttributeBegin AttributeEnd Basis Bound Clipping "
    "Color ColorSamples ConcatTransform Cone CoordinateSystem CropWindow Cylinder Declare "
    "Deformation DepthOfField Detail DetailRange Disk Displacement Display ErrorHandler "
    "Exposure Exterior Format FrameAspectRatio FrameBegin FrameEnd GeneralPolygon "
    "GeometricApproximation Geometry Hider Hyperboloid Identity Illuminate Imager Interior "
    "LightSource MakeBump MakeCubeFaceEnvironment MakeLatLongEnvironment MakeShadow "
    "MakeTexture Matte MotionBegin MotionEnd NuPatch ObjectBegin ObjectEnd ObjectInstance "
    "Opacity Option Orientation Paraboloid Patch PatchMesh Perspective PixelFilter "
    "PixelSamples PixelVariance PointsGeneralPolygons PointsPolygons Polygon Projection "
    "Quantize RelativeDetail ReverseOrientation Rotate Scale ScreenWindow "
    "ShadingInterpolation ShadingRate Shutter Sides Skew SolidBegin SolidEnd Sphere Surface "
    "TextureCoordinates Torus Transform TransformBegin TransformEnd Translate TrimCurve "
    "WorldBegin WorldEnd CoordSysTransform ReadArchive SubdivisionMesh Curves Points version "
    "Blobby Procedural ClippingPlane ArchiveBegin ArchiveEnd - IfBegin ElseIf Else IfEnd "
    "ScopedCoordinateSystem ProcDynamicLoad ProcRunProgram NuCurves DisplayChannel Resource "
    "ResourceBegin ResourceEnd MakeBrickMap HierarchicalSubdivisionMesh MultiplyShadingRate "
    "Shader Camera EditBegin EditEnd EditWorldBegin EditWorldEnd Create Delete SetAttribute "
    "SetAttributeAtTime DeleteAttribute Connect Disconnect Evaluate RenderControl";

// The keywords by code, and an open-addressing index of them by a hash of
// their length and three of their letters: looking a word up costs one or
// two comparisons, which matters to the scanner's fast path.
class KeywordTable {
 public:
  KeywordTable() {
    const char* p = kKeywords;
    int code = RibToken::FirstRequest;
    // The size of words_ sets how many words are taken from the list, one per code from
    // FirstRequest to LastRequest.
    for (std::string& word : words_) {
      // The last word has no space after it, so it runs to the list's terminating NUL.
      const char* end = std::strchr(p, ' ');
      word.assign(p, end ? end : p + std::strlen(p));
      p = end ? end + 1 : p + std::strlen(p);
      if (word != "-") {
        unsigned i = Slot(word);
        while (entries_[i].code) i = (i + 1) & kMask;
        // The stored view points into words_, a member of the same table, so it stays valid as
        // long as the table does.
        entries_[i] = Entry{word, code};
      }
      ++code;
    }
  }

  const std::string& Word(int code) const { return words_[code - RibToken::FirstRequest]; }

  int Code(std::string_view word) const {
    // Checked first because Slot reads word[0] and word.back(), which an empty word does not have.
    if (word.empty()) return 0;
    for (unsigned i = Slot(word); entries_[i].code; i = (i + 1) & kMask)
      if (entries_[i].word == word) return entries_[i].code;
    return 0;
  }

 private:
  static constexpr unsigned kMask = 511;  // a quarter full
  static unsigned Slot(std::string_view word) {
    unsigned first = static_cast<unsigned char>(word[0]);
    unsigned middle = static_cast<unsigned char>(word[word.size() / 2]);
    unsigned last = static_cast<unsigned char>(word.back());
    // For "Cone": 4*37 + 'C'(67)*11 + 'n'(110)*7 + 'e'(101) = 1756, and 1756 & 511 = 220, so
    // probing starts at slot 220.
    return (static_cast<unsigned>(word.size()) * 37u + first * 11u + middle * 7u + last) & kMask;
  }
  struct Entry {
    std::string_view word;
    int code = 0;
  };
  std::string words_[RibToken::LastRequest - RibToken::FirstRequest + 1];
  Entry entries_[kMask + 1];
};

const KeywordTable& Table() {
  // A function-local static is built on the first call only, and C++11 makes that initialization
  // thread-safe.
  static const KeywordTable table;
  return table;
}

}  // namespace

const char* RibRequestKeyword(int code) {
  if (!RibToken::IsRequest(code)) return nullptr;
  const std::string& word = Table().Word(code);
  // The code marked "-" has no keyword and gives null, like a code outside the request range.
  return word == "-" ? nullptr : word.c_str();
}

int RibRequestCode(std::string_view word) { return Table().Code(word); }
