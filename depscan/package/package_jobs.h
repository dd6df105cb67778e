// What the package's work says. Its independent jobs (one stream to
// rewrite, one kind's copies of a stream, one stream to check) run on the
// run's workers (OrderedJobs::RunAll), yet the run reads as if they ran
// one after another in order: what a job says through PackageNote and
// PackageWarning is held until its turn, then written in the order it was
// said. A job must touch nothing another job touches unless that is safe
// under threads.
#pragma once

#include <string>

class ZpCapturedOutput;

// True on a thread while it runs a job of OrderedJobs::RunAll with more
// than one worker.
bool InPackageJob();

// printf to standard output, or to standard error: at once outside a job,
// held for the job's turn inside one.
void PackageNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PackageWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The bytes of `text` as they are (NULs too), to standard error as above.
void PackageWarningText(const std::string& text);
// What a child wrote into `said`, to standard error as above, read a block
// at a time: a child's messages, however long, are never whole in memory.
void PackageWarningFrom(const ZpCapturedOutput& said);
