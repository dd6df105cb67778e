// The relative name of a dependency: the name it has inside a package and by
// which the conflict report groups paths.
#pragma once

#include <string>

struct ToolOptions;

// The part of path below the first "-r" root that is a prefix of it, with
// leading separators dropped (a lone separator stays); otherwise the text after
// the last separator. Below a root, "." steps, repeated separators and sound
// ".." steps do not count: "/r/./a//b.tx" is "a/b.tx" below /r. "/" and "\" both separate; a path without any separator
// is its own relative name. A root that is a symbolic link also takes the
// paths spelled through the folder it leads to.
std::string SplitRelativePath(const ToolOptions& options, const std::string& path);
