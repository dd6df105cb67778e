// What a scan says, and when it reaches standard error. Streams are
// scanned side by side, yet what their scans say comes out as if they were
// scanned one after another in input order (stream_scans.h).
#pragma once

#include <string>
#include <vector>

#include "ordered_jobs.h"

// Messages of a scan. Streams are scanned side by side (stream_scans.h), so
// nothing that runs while a stream is read may write to standard error
// itself: every message goes through ScanMessage, which writes it at once
// when every earlier stream has been written and holds it until then
// otherwise. format and arguments as for printf; the text is the whole
// message, "tracwell: " and line feed included.
void ScanMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The scanners' error callback: writes "tracwell: <message>" to standard
// error for the first message of the whole run (in input order), whatever
// its severity, and ignores every later one but a fatal one, which ends the
// run and so is always printed. Outside a scan of StreamScans it returns,
// and the scanner ends the process; within one it does not return, and the
// run ends when the stream's turn comes.
void ReportFirstParseError(void* user, int severity, const char* message);

// While one lives, scans print no message of their own (a fatal one aside,
// which ends the run): the package's check reads streams and reports what
// it finds in its own words.
class QuietScans {
 public:
  QuietScans();
  ~QuietScans();
  QuietScans(const QuietScans&) = delete;
  QuietScans& operator=(const QuietScans&) = delete;
  static bool Active();

 private:
  bool wasActive_;
};

// The message half of a stream's scan job, which StreamScans completes:
// what the scan says is held until the stream's turn (of its diagnostics
// only the first, which alone can be the first of the run), and a scan
// that ends the run ends it at its turn. While such a job runs on a
// thread, it is that thread's Current one, and ScanMessage and
// ReportFirstParseError speak through it.
class ScanJob : public OrderedJobs::Job {
 public:
  enum Kind : int { kPlain, kDiagnostic };

  // The job whose scan runs on the calling thread; null outside one.
  static ScanJob* Current();
  static void SetCurrent(ScanJob* job);

  void SayScan(std::string text, Kind kind);

  // The scan ends the run here, with the message in pieces (null ones
  // left out), which must outlive the call; printed when the stream's turn
  // comes. Does not return.
  [[noreturn]] void End(int status, const char* first, const char* second = nullptr,
                        const char* third = nullptr);

 protected:
  // For a scan made again from its start: what it said is forgotten.
  void ForgetSaid();

  // A stream's messages are few and short (one diagnostic at most): held
  // as they are, with their kind.
  void Hold(FILE* to, std::string text, int kind) override;
  void Write(FILE* to, const std::string& text, int kind) override;
  void WriteHeld() override;
  void DiscardHeld() override;
  void Released() override;

 private:
  struct Message {
    std::string text;
    int kind;
  };
  // Guarded by mutex_: what is held, whether the stream has said a
  // diagnostic, and where the run ends at this stream: the status, and the
  // message that says why (an out-of-memory line, or a fatal diagnostic),
  // in pieces that outlive the scan (nothing is allocated on the way).
  std::vector<Message> held_;
  bool diagnosticSaid_ = false;
  int endStatus_ = 0;
  const char* endLine_[3] = {};
};
