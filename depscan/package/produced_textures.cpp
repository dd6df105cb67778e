/*
 * Decides whether a texture is one another stream of the package renders, and under which name. A
 * texture not on disk qualifies by its relative name alone; one on disk qualifies by its packaged
 * name, or by its relative name when the path that claimed that relative name as its packaged name
 * is the same file.
 */
#include "produced_textures.h"

#include "package_sources.h"
#include "packaged_names.h"
#include "relative_name.h"

namespace {

// The path that took the packaged name, empty when none did.
std::string HolderOf(const std::string& name) {
  // Values of PackagedNameTable carry kPackageDirPrefix, so the name is compared in that form;
  // every entry is scanned, since the table is keyed by path, not by name.
  const std::string reference = kPackageDirPrefix + name;
  ZpHashTable::Iterator it = {&PackagedNameTable, 0, nullptr, nullptr};
  for (it.current = PackagedNameTable.Next(&it.bucket, &it.next); it.current;
       it.current = PackagedNameTable.Next(&it.bucket, &it.next)) {
    if (reference == reinterpret_cast<const char*>(it.Value()))
      return static_cast<const char*>(it.Key());
  }
  return std::string();
}

}  // namespace

std::string ProducedTextureName(const std::string& path, bool found, const ToolOptions& options,
                                const ZpHashTable& producedNames) {
  std::string relative = SplitRelativePath(options, path);
  // With no file on disk, only the relative name can match.
  if (!found) return ZpHoldsStringKey(producedNames, relative) ? relative : std::string();
  std::string name = PackagedName(path);
  if (ZpHoldsStringKey(producedNames, name)) return name;
  // Another spelling of the rendered file took the name first.
  if (name != relative && ZpHoldsStringKey(producedNames, relative) &&
      IsSameFile(path.c_str(), HolderOf(relative).c_str()))
    return relative;
  return std::string();
}
