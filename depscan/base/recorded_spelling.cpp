/*
 * Turns paths into the spelling under which file names are recorded, and checks whether a path
 * already has that spelling. LexicallyNormalPath splits on "/" and keeps a stack of steps, asking
 * the file system only when a ".." would cancel the step before it. IsLexicallyNormal only reads
 * bytes, with an SSE2 block search where the compiler offers it. RecordedSpelling normalizes and
 * then puts back a trailing "/".
 */
#include "recorded_spelling.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

namespace {

// lstat looks at the link itself, not at its target; a step that cannot be examined counts as no
// link, so its ".." cancels it.
bool IsSymbolicLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Joined(true, {"a", "b"}) gives "/a/b"; with no parts it gives "/" for an absolute path and ""
// for a relative one.
std::string Joined(bool absolute, const std::vector<std::string_view>& parts) {
  std::string joined = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::string LexicallyNormalPath(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  // Runs while start <= size, so the last step is visited even when it is empty; find gives npos
  // past the last "/", and min clamps it to the end.
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && absolute && kept.empty()) continue;  // "/.." is "/"
    // A ".." is kept when nothing is left to cancel in a relative path, or when the step before it
    // is itself "..": "a/../../b" keeps one and gives "../b".
    if (part == ".." && !kept.empty() && kept.back() != ".." &&
        !IsSymbolicLink(Joined(absolute, kept))) {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string normal = Joined(absolute, kept);
  // When every step cancels, as in "a/..", nothing is left and "." is returned; an empty path
  // stays empty.
  return normal.empty() && !path.empty() ? "." : normal;
}

// Runs for every file-name value, in one pass: sixteen bytes at a time are
// searched for a "/" followed by "/" or ".", and only such a place is looked
// at closely ("/.hidden" is normal).
bool IsLexicallyNormal(std::string_view path) {
  const char* p = path.data();
  size_t n = path.size();
  // at holds a "."; with ".." the step ends two bytes on, so "/..." is no dot step, because its
  // third byte is no "/".
  auto dotStep = [&](size_t at) {  // "." or ".." from at, then a "/" or the end
    size_t end = at + (at + 1 < n && p[at + 1] == '.' ? 2 : 1);
    return end == n || p[end] == '/';
  };
  auto badAfter = [&](size_t slash) {  // a "/" with a byte after it
    return p[slash + 1] == '/' || (p[slash + 1] == '.' && dotStep(slash + 1));
  };
  // A leading "." or ".." step has no "/" before it, so the block search cannot find it.
  if (n != 0 && p[0] == '.' && dotStep(0)) return false;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i dot = _mm_set1_epi8('.');
  // The second load reads up to byte i + 16, hence i + 17 <= n. This also keeps every byte that
  // badAfter reads inside path; the tail loop below takes the rest.
  for (; i + 17 <= n; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    __m128i suspect = _mm_and_si128(_mm_cmpeq_epi8(here, slash),
                                    _mm_or_si128(_mm_cmpeq_epi8(next, slash),
                                                 _mm_cmpeq_epi8(next, dot)));
    // Bit k of the mask is byte i + k; ctz picks the lowest set bit, and mask &= mask - 1 clears
    // it.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(suspect)); mask != 0;
         mask &= mask - 1) {
      if (badAfter(i + static_cast<size_t>(__builtin_ctz(mask)))) return false;
    }
  }
#endif
  // Stops one byte short, so a trailing "/" alone passes.
  for (; i + 1 < n; ++i)
    if (p[i] == '/' && badAfter(i)) return false;
  return true;
}

std::string RecordedSpelling(std::string_view path) {
  std::string normal = LexicallyNormalPath(std::string(path));
  // normal is never empty here, because a non-empty path gives at least ".". "/cwd/tex/.//"
  // normalizes to "/cwd/tex" and gets its "/" back.
  if (!path.empty() && path.back() == '/' && normal.back() != '/') normal += '/';
  return normal;
}
