/*
 * Maps a string read from a stream to the recorded name it spells, trying in turn the raw bytes,
 * the bytes with escapes decoded and, for file names, the tracker's spelling of them (stream
 * directory put in, path variables expanded) and its lexically normal form. A bit filter and a
 * table of last path steps reject most strings before any string is built. Both, and the table of
 * normal spellings, are built once on first use from the tracker's tables as they stand then.
 */
#include "reference_finder.h"

#include <string_view>

#include "dependency_tracker.h"
#include "packaged_names.h"
#include "path_strings.h"
#include "recorded_spelling.h"
#include "stream_strings.h"

namespace {

template <typename Visit>
void ForEachKey(const ZpHashTable& table, Visit visit) {
  ZpHashTable::Iterator it = {&table, 0, nullptr, nullptr};
  for (it.current = table.Next(&it.bucket, &it.next); it.current;
       it.current = table.Next(&it.bucket, &it.next))
    visit(std::string(static_cast<const char*>(it.Key()), it.KeyLength() - 1));
}

// "/a/b.tif" gives "b.tif", a path without a slash is returned whole, and "a/" gives an empty
// step.
std::string_view LastStep(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const char* const kStreamDirectoryPrefixes[] = {"${RIBDIR}", "${VRXDIR}"};
// Both prefixes are 9 characters long and are matched by that length at the start only.
constexpr size_t kPrefixLength = 9;

}  // namespace

ReferenceFinder::ReferenceFinder(DependencyTracker& tracker, const ZpHashTable& changedPaths,
                                 const std::string& streamName)
    : tracker_(tracker),
      changedPaths_(changedPaths),
      streamDirectory_(ZpDirName(streamName)),
      lastSteps_(32, 0.75f) {}

namespace {

// For "a.tif": 5 * 131 + 102 ('f') = 757, which selects word 11, bit 53 of stepFilter_; 16 words
// of 64 bits cover all 1024 values of the mask.
unsigned StepFilterBit(std::string_view step) {
  unsigned last = step.empty() ? 0 : static_cast<unsigned char>(step.back());
  return (static_cast<unsigned>(step.size()) * 131u + last) & 1023u;
}

}  // namespace

void ReferenceFinder::IndexLastSteps() {
  lastStepsIndexed_ = true;
  auto enterStep = [this](std::string_view step) {
    lastSteps_.Insert(step.data(), uint32_t(step.size()), 0);
    unsigned bit = StepFilterBit(step);
    stepFilter_[bit / 64] |= uint64_t{1} << (bit % 64);
  };
  auto enter = [&](const std::string& name) {
    // Both the name and its normal form are entered, since Find may return a name that matched
    // only after normalizing.
    for (const std::string& form : {name, LexicallyNormalPath(name)}) {
      std::string_view step = LastStep(form);
      enterStep(step);
      // A shader is recorded with ".oso", which a string may leave off.
      if (step.size() > 4 && step.compare(step.size() - 4, 4, ".oso") == 0)
        enterStep(step.substr(0, step.size() - 4));
    }
  };
  // The same tables Names and NormalSpellings draw on, so every name Find can return has its step
  // here.
  ForEachKey(tracker_.resolvedNames, enter);
  ForEachKey(changedPaths_, enter);
  ForEachKey(tracker_.udimPatterns, enter);
  ForEachPackagedPattern(enter);
}

bool ReferenceFinder::MayName(std::string_view raw) {
  if (!lastStepsIndexed_) IndexLastSteps();
  for (char c : raw)  // most strings are a few bytes long: no search calls
    if (c == '\\' || c == '$') return true;
  std::string_view step = LastStep(raw);
  // An empty, "." or ".." last step changes under normalization, so it says nothing about the
  // name.
  if (step.empty() || step == "." || step == "..") return true;
  unsigned bit = StepFilterBit(step);
  // A clear bit proves no entered step has this hash; a set bit may be a collision, so the table
  // confirms.
  if (!(stepFilter_[bit / 64] & (uint64_t{1} << (bit % 64)))) return false;
  uint64_t unused;
  return lastSteps_.Find(step.data(), uint32_t(step.size()), &unused);
}

bool ReferenceFinder::Names(const std::string& key) const {
  return ZpHoldsStringKey(changedPaths_, tracker_.ResolvedShaderPath(key)) ||
         !PackagedPattern(key).empty();
}

std::string ReferenceFinder::AsTrackerSpellsIt(const std::string& text) const {
  std::string spelled = text;
  for (const char* prefix : kStreamDirectoryPrefixes) {
    if (spelled.compare(0, kPrefixLength, prefix) == 0) {
      spelled.replace(0, kPrefixLength, streamDirectory_);
      break;
    }
  }
  tracker_.PathVariables().Expand(spelled, true);
  return spelled;
}

const std::unordered_map<std::string, std::string>& ReferenceFinder::NormalSpellings() {
  if (indexed_) return normalSpellings_;
  indexed_ = true;
  auto enter = [this](const std::string& key) {
    std::string normal = LexicallyNormalPath(key);
    // Only names whose normal form differs are entered; when two recorded names share a normal
    // form, emplace keeps the first one seen.
    if (normal != key) normalSpellings_.emplace(normal, key);
  };
  ForEachKey(tracker_.resolvedNames, enter);
  ForEachKey(changedPaths_, enter);
  ForEachKey(tracker_.udimPatterns, enter);
  return normalSpellings_;
}

std::string ReferenceFinder::Find(std::string_view rawBytes, bool fileName) {
  if (!MayName(rawBytes)) return std::string();
  std::string raw(rawBytes);
  if (Names(raw)) return raw;
  std::string text = raw.find('\\') == std::string::npos ? raw : DecodedString(raw);
  // Decoding is only attempted when a backslash is present, and retried only when it changed the
  // text.
  if (text != raw && Names(text)) return text;
  if (!fileName || text.empty()) return std::string();
  std::string spelled = AsTrackerSpellsIt(text);
  if (Names(spelled)) return spelled;
  // For a stream string "/shot/tex/a.tif" and a recorded "/shot/./tex/a.tif", the exact tries fail
  // and the normal form finds the recorded name in NormalSpellings.
  std::string normal = LexicallyNormalPath(spelled);
  // A shader is recorded with ".oso", which the stream may leave off.
  for (const std::string& form : {normal, normal + ".oso"}) {
    auto found = NormalSpellings().find(form);
    if (found != NormalSpellings().end() && Names(found->second)) return found->second;
  }
  // A normal form that is itself recorded is absent from NormalSpellings, so it is checked
  // directly.
  return Names(normal) ? normal : std::string();
}
