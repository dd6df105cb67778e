/*
 * Groups the paths by which one stream file is reached into classes that read the stream alike.
 * Add keys each path by the identities of its file and its folder, and gathers the routes of each
 * file, joining spellings of one folder. Classify compares, for each file, what every route's
 * stream-directory strings resolve to, and gives each route the folder of its class's first route
 * as its mark. ClassOf looks that mark up, so a path added after the last Classify has none.
 */
#include "stream_routes.h"

#include <algorithm>
#include <cstdio>

#include "path_strings.h"
#include "recorded_spelling.h"
#include "rib_scanner.h"
#include "rib_source.h"

namespace {

// The stream name the strings are read under: its folder stands for the
// prefix, so that a string that had one is known by it.
constexpr char kMarkerFolder[] = "\x01";
constexpr char kMarkerStream[] = "\x01/stream";

// Discards every message of the scanner.
void IgnoreMessage(void*, int, const char*) {}

// Joins the two parts of an identity with a colon: {5, 12} gives "5:12".
std::string IdentityText(const FileIdentity& identity) {
  return std::to_string(identity.first) + ":" + std::to_string(identity.second);
}

}  // namespace

std::vector<std::string> StreamDirectoryStrings(const char* path) {
  std::vector<std::string> strings;
  auto* source = new RibFromFile(path);
  // A stream that cannot be opened yields no strings, and the source is deleted here, on this
  // path.
  if (!source->IsOpen()) {
    delete source;
    return strings;
  }
  RibScanner scanner(source, kMarkerStream, nullptr, IgnoreMessage, nullptr);
  for (int token = scanner.NextToken(); token != RibToken::End; token = scanner.NextToken()) {
    if (token != RibToken::String) continue;
    const std::string& text = scanner.stringValue();
    // sizeof kMarkerFolder - 1 leaves out the terminating NUL, so the comparison and the cut cover
    // only the marker bytes; a string with the marker anywhere but at its start is not kept.
    if (text.compare(0, sizeof kMarkerFolder - 1, kMarkerFolder) == 0)
      strings.push_back(text.substr(sizeof kMarkerFolder - 1));
  }
  return strings;
}

void StreamRouteClasses::Add(const std::string& path) {
  // A path already noted is ignored, so the identities it was first given stand.
  if (routeOfPath_.count(path)) return;
  FileIdentity file, folder;
  std::string folderText = ZpDirName(path);
  // A path whose file or folder cannot be identified is not noted, and ClassOf returns false for
  // it.
  if (!IdentifyFile(path, &file) || !IdentifyFile(folderText, &folder)) return;
  routeOfPath_[path] = {file, folder};
  std::vector<Route>& routes = routesOfFile_[file];
  // Routes are told apart by folder identity, not by text, so two spellings of one folder join one
  // route, each spelling kept once.
  for (Route& route : routes) {
    if (route.folder != folder) continue;
    if (std::find(route.folderTexts.begin(), route.folderTexts.end(), folderText) ==
        route.folderTexts.end())
      route.folderTexts.push_back(folderText);
    return;
  }
  // A new folder starts a route that remembers this path, the first one to reach the file through
  // it.
  routes.push_back({folder, {folderText}, path});
}

// What each "${RIBDIR}" string of the stream leads to through the route's
// folder: a recorded file by its identity (a stream also by its folder, since
// it is copied per route), another recorded name by its text, or nothing.
StreamRouteClasses::Signature StreamRouteClasses::ReadingOf(
    const Route& route, const std::vector<std::string>& strings,
    const std::function<Recorded(const std::string&)>& recorded) {
  Signature signature;
  for (const std::string& rest : strings) {
    std::string path;
    Recorded what = Recorded::Nothing;
    // Spellings are tried in order, and the first under which the run recorded something wins.
    // With folderTexts {"/x/a"} and rest "/t.tif", the name looked up is "/x/a/t.tif" after
    // expansion and respelling.
    for (const std::string& folderText : route.folderTexts) {
      path = folderText + rest;
      pathVariables_.Expand(path, true);
      path = RecordedSpelling(path);
      what = recorded(path);
      if (what != Recorded::Nothing) break;
    }
    FileIdentity file, folder;
    if (what == Recorded::Nothing) {
      signature.push_back("-");
    } else if (what == Recorded::Text || !IdentifyFile(path, &file)) {
      signature.push_back("T" + path);
    } else if (what == Recorded::Stream && IdentifyFile(ZpDirName(path), &folder)) {
      signature.push_back("S" + IdentityText(file) + "/" + IdentityText(folder));
    } else {
      signature.push_back("F" + IdentityText(file));
    }
  }
  return signature;
}

void StreamRouteClasses::Classify(const std::function<Recorded(const std::string&)>& recorded) {
  for (auto& [file, routes] : routesOfFile_) {
    // A file reached by one route is its own class, marked by that route's folder, and its stream
    // is not read.
    if (routes.size() == 1) {
      markOfRoute_[{file, routes[0].folder}] = routes[0].folder;
      continue;
    }
    // All routes name the same file, so its strings are read once, through the first route's path.
    std::vector<std::string> strings = StreamDirectoryStrings(routes[0].path.c_str());
    std::vector<std::pair<Signature, FileIdentity>> classes;
    for (const Route& route : routes) {
      // With no stream-directory strings, every route gets the empty signature and joins the first
      // route's class.
      Signature signature = strings.empty() ? Signature() : ReadingOf(route, strings, recorded);
      // Classes are searched in order, so a class's mark is the folder of the first route in this
      // file's list that has its signature.
      auto found = std::find_if(classes.begin(), classes.end(),
                                [&](const auto& known) { return known.first == signature; });
      if (found == classes.end()) {
        classes.emplace_back(signature, route.folder);
        // Points found at the new class, since emplace_back may have moved the vector's storage.
        found = classes.end() - 1;
      }
      markOfRoute_[{file, route.folder}] = found->second;
    }
  }
}

bool StreamRouteClasses::ClassOf(const std::string& path, FileIdentity* file,
                                 FileIdentity* mark) const {
  auto route = routeOfPath_.find(path);
  if (route == routeOfPath_.end()) return false;
  // A path that was noted but not yet seen by Classify has no mark and is reported like one never
  // added; file and mark are written only on success.
  auto found = markOfRoute_.find(route->second);
  if (found == markOfRoute_.end()) return false;
  *file = route->second.first;
  *mark = found->second;
  return true;
}
