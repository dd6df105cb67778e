// What a listing run prints of one input stream.
#pragma once

#include <cstdio>

class DependencyTracker;
struct ToolOptions;

// The stream's listing (the kinds options.kindMask asks for), then its
// conflict groups, written to out.
void PrintListing(DependencyTracker& tracker, const ToolOptions& options, FILE* out);
