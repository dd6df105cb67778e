/*
 * Prints one stream's listing: a note naming the tracker being listed, then the paths of the kinds
 * options.kindMask selects, then the conflict groups of shaders, textures, nested streams and
 * procedurals, all to out.
 */
#include "stream_listing.h"

#include "conflict_report.h"
#include "dependency_listing.h"
#include "dependency_tracker.h"
#include "out_of_memory.h"
#include "tool_options.h"

void PrintListing(DependencyTracker& tracker, const ToolOptions& options, FILE* out) {
  static const DependencyKind kConflictKinds[] = {
      DependencyKind::Shader, DependencyKind::Texture, DependencyKind::Stream,
      DependencyKind::Procedural};
  NoteActivity("writing the listing of", tracker.Name());
  PrintTrackerListing(tracker, options.kindMask, out);
  for (DependencyKind kind : kConflictKinds) ReportConflicts(tracker, kind, options, out);
}
