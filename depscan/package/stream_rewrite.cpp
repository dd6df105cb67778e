#include "stream_forms.h"
#include "stream_rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dependency_tracker.h"
#include "file_identity.h"
#include "file_utils.h"
#include "out_of_memory.h"
#include "package_directory.h"
#include "package_jobs.h"
#include "package_sources.h"
#include "packaged_names.h"
#include "process.h"
#include "produced_textures.h"
#include "reference_finder.h"
#include "relative_name.h"
#include "run_package.h"
#include "run_status.h"
#include "stream_strings.h"
#include "tool_options.h"

namespace {

const char kPackagePathReplacement[] = "&:.:${VRXDIR}";

// Replacement text escaped so that the stream reads back exactly this name.
std::string Escaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

class StringRewriter : public StringSink {
 public:
  explicit StringRewriter(const StringRewriteSettings& settings)
      : settings_(settings),
        tracker_(settings.tracker),
        finder_(settings.tracker, settings.changedPaths, settings.streamName) {}

  const std::string* Rewrite(std::string_view raw, bool fileName) override {
    bool packagePath =
        tracker_.packagePathValues.count &&
        ZpHoldsStringKey(tracker_.packagePathValues, std::string(raw));
    std::string_view text = packagePath ? std::string_view(kPackagePathReplacement) : raw;
    std::string key = finder_.Find(text, fileName);
    if (!key.empty() && !IsLeftOut(key)) {
      replacement_ = Escaped(Replacement(key));
    } else if (packagePath) {
      replacement_ = kPackagePathReplacement;
    } else {
      return nullptr;
    }
    return &replacement_;
  }

 private:
  static std::string PackagedReference(const std::string& path) {
    uint64_t value;
    if (!PackagedNameTable.Find(path.c_str(), &value)) return std::string();
    return reinterpret_cast<const char*>(value);
  }

  // A reference as the reader resolves it from the stream's own folder:
  // "${VRXDIR}" is that folder, which may lie below the package directory.
  std::string FromStreamFolder(const std::string& reference) const {
    std::string climb;
    for (int i = 0; i < settings_.depth; ++i) climb += "../";
    return std::string(kPackageDirPrefix) + climb + reference.substr(sizeof kPackageDirPrefix - 1);
  }

  // A nested stream that could not be written has no name: references to
  // it stay as the shot has them.
  bool IsLeftOut(const std::string& key) const {
    std::string path = tracker_.ResolvedShaderPath(key);
    return tracker_.streams.Contains(path) && PackagedReference(path).empty();
  }

  std::string ProducedName(const std::string& path) const {
    bool found = tracker_.textures.Contains(path);
    if (!found && !tracker_.missingTextures.Contains(path)) return std::string();
    return ProducedTextureName(path, found, settings_.options, settings_.producedNames);
  }

  std::string Replacement(const std::string& key) const {
    std::string pattern = PackagedPattern(key);
    if (!pattern.empty()) return FromStreamFolder(pattern);
    std::string path = tracker_.ResolvedShaderPath(key);
    // A texture another stream renders: named as that stream writes it.
    std::string produced = ProducedName(path);
    if (!produced.empty()) return produced;
    // Output images are written where the render runs, never into the
    // package, also when another stream reads them as textures.
    bool output = tracker_.outputs.Contains(path) || tracker_.otherOutputs.Contains(path);
    std::string reference = output ? "" : PackagedReference(path);
    if (reference.empty()) return SplitRelativePath(settings_.options, path);
    // The renderer puts ".oso" back on shaders only: a procedural or a
    // nested stream whose name ends so keeps it.
    if (reference.size() >= 5 && EndsWith(reference, ".oso") && tracker_.shaders.Contains(path))
      reference.resize(reference.size() - 4);
    return FromStreamFolder(reference);
  }

  const StringRewriteSettings& settings_;
  DependencyTracker& tracker_;
  ReferenceFinder finder_;
  std::string replacement_;
};


// A texture that another stream of the package renders, not there yet, is
// still written as that stream's output image is.
void ListProducedTextures(DependencyTracker& tracker, const ToolOptions& options,
                          const ZpHashTable& producedNames, ZpHashTable& changed) {
  for (const std::string* path = tracker.First(MissingTexture); !path->empty();
       path = tracker.Next()) {
    if (ZpHoldsStringKey(changed, *path) ||
        ProducedTextureName(*path, false, options, producedNames).empty())
      continue;
    if (options.verbose) PackageNote("%s\n", path->c_str());
    ZpEnterStringKey(changed, *path);
  }
  // An image of the kind the options leave out, rendered by one stream and
  // read by another: named by its relative name all the same, so that
  // producer and reader meet where the render runs.
  // So is a texture found where the render puts it (an earlier render)
  // when the package holds no textures.
  std::vector<DependencySet*> images = {&tracker.otherOutputs, &tracker.otherTextures};
  if (!(options.kindMask & Texture)) images.push_back(&tracker.textures);
  for (DependencySet* table : images) {
    table->ForEachSorted([&](std::string_view image) {
      std::string path(image);
      if (ZpHoldsStringKey(changed, path) ||
          !ZpHoldsStringKey(producedNames, SplitRelativePath(options, path)))
        return;
      if (options.verbose) PackageNote("%s\n", path.c_str());
      ZpEnterStringKey(changed, path);
    });
  }
}

// Only the kinds the package holds change: with -textures, say, nested
// streams are neither copied nor rewritten, so references to them stay.
ZpHashTable* ChangedPaths(DependencyTracker& tracker, const ToolOptions& options,
                          const ZpHashTable& producedNames) {
  auto* changed = new ZpHashTable(32, 0.75f);
  if (options.verbose) PackageNote("\n#Changing path or name for:\n\n");
  ListChangedFiles(Output, tracker, options.verbose, *changed);
  if (options.package) {
    for (DependencyKind kind : {Shader, Texture, Stream, Procedural})
      if (options.kindMask & kind) ListChangedFiles(kind, tracker, options.verbose, *changed);
    ListProducedTextures(tracker, options, producedNames, *changed);
  }
  ZpHashTable::Iterator it = {&tracker.packagePathValues, 0, nullptr, nullptr};
  it.current = tracker.packagePathValues.Next(&it.bucket, &it.next);
  while (it.current) {
    changed->Insert(it.Key(), it.KeyLength(), 0);
    it.current = tracker.packagePathValues.Next(&it.bucket, &it.next);
  }
  return changed;
}

constexpr int kVornexNotFound = -2;
constexpr size_t kOutputBuffer = size_t{1} << 18;

// How a vornex child ended, from a ZpWaitProcess code (-1: never started).
std::string VornexFailure(int status) {
  if (status == kVornexNotFound) return "vornex was not found";
  if (status < 0) return "could not start vornex";
  if (status >= 1000 && status < 2000)
    return "vornex killed by signal " + std::to_string(status - 1000);
  return "vornex exit status " + std::to_string(status);
}

// The same from the wait status of a shell command.
std::string CommandFailure(int waitStatus) {
  if (WIFEXITED(waitStatus)) return VornexFailure(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return VornexFailure(1000 + WTERMSIG(waitStatus));
  return VornexFailure(-1);
}

// A writing command that dies early must not take tracwell with it: its
// broken pipe shows as a failed write and a failed close instead. Several
// streams may be written at once: SIGPIPE is ignored while any of them is
// written, and its handling restored after the last.
std::mutex brokenPipesLock;
int brokenPipesIgnored = 0;
struct sigaction savedPipeAction = {};

void IgnoreBrokenPipes() {
  std::lock_guard<std::mutex> lock(brokenPipesLock);
  if (brokenPipesIgnored++ > 0) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipeAction);
}

void RestoreBrokenPipes() {
  std::lock_guard<std::mutex> lock(brokenPipesLock);
  if (--brokenPipesIgnored == 0) sigaction(SIGPIPE, &savedPipeAction, nullptr);
}

// The writing side: a temporary file of the package folder, written
// directly, gzip-compressed, or with -binary by the "vornex" command that
// writes the binary encoding into it; the file takes its packaged name only
// when it is whole (Close).
class StreamOutput {
 public:
  enum Form { kAscii, kBinary, kGzipAscii };
  StreamOutput(const ToolOptions& options, const std::string& name,
               const std::string& destination, Form form)
      : destination_(destination), vornexSaid_(form == kBinary && InPackageJob()) {
    const PackageDirectory* package = RunPackage(options);
    std::string leaf, error;
    if (package) folder_ = package->FolderFor(name, &leaf, &error);
    if (folder_) file_ = PackageFile::Create(*folder_, leaf, &error);
    if (file_ && form == kBinary) {
      std::string command =
          "vornex -cat -q -binary -gzip > " + ZpShellQuote(file_->TemporaryPath().c_str());
      IgnoreBrokenPipes();
      out_ = ZpOpenPipe(command.c_str(), "wb", vornexSaid_.fd());
      pipe_ = out_ != nullptr;
      if (!pipe_) RestoreBrokenPipes();
    }
    if (file_ && !out_) {
      if (form == kGzipAscii) {
        int copy = fcntl(file_->fd(), F_DUPFD_CLOEXEC, 0);
        out_ = copy < 0 ? nullptr : OpenGzipDescriptor(copy, "wb");
        ownsStream_ = out_ != nullptr;
      } else {
        out_ = file_->Stream();
      }
    }
    // Rewriting writes many short pieces: a large buffer makes few writes.
    if (out_) std::setvbuf(out_, nullptr, _IOFBF, kOutputBuffer);
    if (!out_) {
      PackageWarning("#Cannot write or create file '%s'\n", destination.c_str());
      MarkPackageIncomplete();
      file_.reset();
    }
  }

  ~StreamOutput() {
    if (out_) Discard();
  }

  FILE* file() const { return out_; }

  // Closes the output and gives the file its name; false, with a message,
  // when a write or the writing command failed (a full disk, say), so that
  // no cut-off stream passes. Whatever had the name stays as it was then.
  bool Close() {
    bool writeFailed = std::ferror(out_) != 0;
    int status = 0;
    if (pipe_) {
      status = ZpClosePipe(out_);
      RestoreBrokenPipes();
      PackageWarningFrom(vornexSaid_);
    } else if (ownsStream_) {
      writeFailed = std::fclose(out_) != 0 || writeFailed;
    }
    out_ = nullptr;
    bool committed = status == 0 && !writeFailed && file_->Commit();
    if (!committed) file_->Abort();
    if (status != 0)
      PackageWarning("\n#Could not write '%s' through vornex (%s)\n\n",
                   destination_.c_str(), CommandFailure(status).c_str());
    else if (!committed)
      PackageWarning("\n#Could not write '%s'\n\n", destination_.c_str());
    if (!committed) MarkPackageIncomplete();
    return committed;
  }

  // Ends the output without a word and leaves the package as it was: what
  // was read is not the whole stream.
  void Discard() {
    if (pipe_) {
      ZpClosePipe(out_);
      RestoreBrokenPipes();
      PackageWarningFrom(vornexSaid_);
    } else if (ownsStream_) {
      std::fclose(out_);
    }
    out_ = nullptr;
    file_->Abort();
  }

 private:
  std::string destination_;
  // Streams written side by side keep what their vornex says with their
  // own messages.
  ZpCapturedOutput vornexSaid_;
  std::unique_ptr<PackageDirectory> folder_;
  std::unique_ptr<PackageFile> file_;
  FILE* out_ = nullptr;
  bool pipe_ = false;
  bool ownsStream_ = false;
};

// One stream on its way into the package.
struct StreamJob {
  StringRewriteSettings settings;
  const char* name;
  std::string packagedName;
  std::string destination;  // the packaged name in the package folder, for messages
};

// Rewrites the stream file itself, without "vornex", read through zlib
// (which reads a plain file as it is): only sound for ASCII text, and
// written as plain text, since the vornex that would write the binary
// encoding is the one that just failed; a gzip stream stays gzip-compressed.
void RewriteFromFile(const StreamJob& job, AsciiForm form) {
  FILE* in = OpenGzipFile(job.name, "rb");
  if (!in) {
    PackageWarning("\n#Could not read '%s'\n\n", job.name);
    MarkPackageIncomplete();
    return;
  }
  StreamOutput out(job.settings.options, job.packagedName, job.destination,
                   form == AsciiForm::Gzip ? StreamOutput::kGzipAscii : StreamOutput::kAscii);
  if (out.file()) {
    RewriteStrings(in, out.file(), job.settings);
    if (std::ferror(in)) {
      out.Discard();
      PackageWarning("\n#Could not read '%s'\n\n", job.name);
      MarkPackageIncomplete();
    } else {
      out.Close();
    }
  }
  std::fclose(in);
}

// "vornex" could not deliver the stream: says so, and rewrites the file
// itself when it is ASCII text (plain or gzip-compressed), else leaves the
// stream out rather than writing a stream that silently lacks content.
void RecoverFromVornex(const StreamJob& job, int status) {
  AsciiForm form = AsciiFormOf(job.name);
  const char* action = form == AsciiForm::Plain  ? "rewriting it as plain text"
                       : form == AsciiForm::Gzip ? "rewriting it as plain text, gzip-compressed"
                                                 : "left out of the package";
  PackageWarning("\n#Could not read '%s' through vornex (%s): %s\n\n", job.name,
               VornexFailure(status).c_str(), action);
  if (form != AsciiForm::None) return RewriteFromFile(job, form);
  RemoveFromRunPackage(job.settings.options, job.packagedName);
  MarkPackageIncomplete();
}

void RewriteThroughVornex(const StreamJob& job) {
  if (!VornexIsOnPath()) return RecoverFromVornex(job, kVornexNotFound);
  // A name that begins with "-" would reach vornex as an option.
  std::string word = ProgramArgument(job.name);
  const char* const args[] = {"-cat", "-noheader", "-q", word.c_str(), nullptr};
  FILE* in = nullptr;
  // Streams read side by side keep what their vornex says with their own
  // messages, where it would have come had they been read one by one.
  ZpCapturedOutput said(InPackageJob());
  int64_t pid = ZpSpawnProcess(nullptr, &in, nullptr, false, "vornex", args, said.fd());
  if (pid == 0 || !in) return RecoverFromVornex(job, -1);
  // A vornex that delivers nothing may have failed to start: no writing
  // command is begun for it, whose own failure would only confuse.
  int first = std::getc(in);
  int status = 0;
  if (first == EOF) {
    std::fclose(in);
    in = nullptr;
    status = ZpWaitProcess(int(pid));
    PackageWarningFrom(said);
    if (status != 0) return RecoverFromVornex(job, status);
  } else {
    std::ungetc(first, in);
  }
  StreamOutput out(job.settings.options, job.packagedName, job.destination,
                   job.settings.options.binary ? StreamOutput::kBinary : StreamOutput::kAscii);
  if (in) {
    if (out.file()) RewriteStrings(in, out.file(), job.settings);
    std::fclose(in);
    status = ZpWaitProcess(int(pid));
    PackageWarningFrom(said);
  }
  if (!out.file()) return;
  // What a failed vornex delivered is no whole stream: it never takes the
  // packaged name, and the file is rewritten another way.
  if (status != 0) {
    out.Discard();
    return RecoverFromVornex(job, status);
  }
  out.Close();
}

}  // namespace

void RewriteStrings(FILE* in, FILE* out, const StringRewriteSettings& settings) {
  StringRewriter rewriter(settings);
  CopyStreamStrings(in, out, rewriter);
}

void RewriteStream(DependencyTracker& tracker, const char* name, const ToolOptions& options,
                   const ZpHashTable& producedNames) {
  NoteActivity("rewriting", name);
  std::string file = PackagedFileName(name, options);
  std::string destination = PackagedPath(options, file);
  std::unique_ptr<ZpHashTable> changedPaths(ChangedPaths(tracker, options, producedNames));
  RunPackage(options);
  // A copy checks its destination itself.
  if (changedPaths->count == 0) {
    CopyIntoRunPackage(name, file, options);
    return;
  }
  FileIdentity held;
  bool exists = IdentifyPackagedFile(options, file, &held);
  if (!MayWritePackageFile(name, destination, exists ? &held : nullptr)) {
    MarkPackageIncomplete();
    return;
  }
  StreamJob job{{tracker, *changedPaths, options, producedNames, name, FolderDepth(file)},
                name,
                file,
                destination};
  RewriteThroughVornex(job);
}
