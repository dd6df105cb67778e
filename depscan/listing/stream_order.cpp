#include "stream_order.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "dependency_tracker.h"
#include "relative_name.h"

namespace {

bool PredecessorsDone(const StreamNode& node) {
  for (const StreamNode* predecessor : node.predecessors)
    if (!predecessor->done) return false;
  return true;
}

void PrintName(const StreamNode& node) {
  if (MayPrintName(node.name.c_str())) std::printf("%s\n", node.name.c_str());
}

// Prints the nodes of one pass whose predecessors are all done; the others
// wait for the next pass. Returns whether anything was printed.
bool RunPass(std::vector<StreamNode*>& pending) {
  std::vector<StreamNode*> pass;
  pass.swap(pending);
  std::vector<StreamNode*> ready;
  for (StreamNode* node : pass) {
    if (!PredecessorsDone(*node)) {
      pending.push_back(node);
      continue;
    }
    PrintName(*node);
    ready.push_back(node);
  }
  for (StreamNode* node : ready) node->done = true;
  return !ready.empty();
}

}  // namespace

StreamNode::StreamNode(DependencyTracker* tracker, const ToolOptions& options)
    : tracker(tracker),
      name(tracker->Name()),
      producesImages(!tracker->First(Output)->empty()),
      done(false),
      textureNames(32, 0.75f),
      outputCursor(0) {
  Fill(options);
}

void StreamNode::Fill(const ToolOptions& options) {
  for (DependencyKind kind : {Texture, MissingTexture}) {
    for (const std::string* path = tracker->First(kind);; path = tracker->Next()) {
      std::string name = SplitRelativePath(options, *path);
      if (name.empty()) break;
      ZpEnterStringKey(textureNames, name);
    }
  }
  for (const std::string* path = tracker->First(Output);; path = tracker->Next()) {
    std::string name = SplitRelativePath(options, *path);
    if (name.empty()) break;
    outputNames.push_back(name);
  }
  // The images of the kind the options leave out, recorded for a package.
  tracker->otherTextures.ForEachSorted([&](std::string_view path) {
    ZpEnterStringKey(textureNames, SplitRelativePath(options, std::string(path)));
  });
  tracker->otherOutputs.ForEachSorted([&](std::string_view path) {
    outputNames.push_back(SplitRelativePath(options, std::string(path)));
  });
}

void LinkStreamNodes(StreamNode& from, StreamNode& to, ZpHashTable& producedNames) {
  if (&from == &to) return;
  bool matched = false;
  for (from.outputCursor = 0; from.outputCursor < from.outputNames.size(); ++from.outputCursor) {
    const std::string& name = from.outputNames[from.outputCursor];
    if (name.empty()) break;
    if (!ZpHoldsStringKey(to.textureNames, name)) continue;
    ZpEnterStringKey(producedNames, name);
    matched = true;
  }
  if (!matched) return;
  from.successors.push_back(&to);
  to.predecessors.push_back(&from);
}

// The pairwise calls add the edge from -> to when an output name of `from`
// is a texture name of `to` (never from a node to itself), and append in
// the order of the calls: every node's successors and predecessors come out
// in input order. So do they here, going through the readers in input
// order, and through each reader's producers sorted.
void LinkAllStreamNodes(const std::vector<StreamNode*>& nodes, ZpHashTable& producedNames) {
  // Each output name, with the positions of the nodes that output it.
  std::unordered_map<std::string_view, std::vector<size_t>> producers;
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const std::string& name : nodes[i]->outputNames) {
      if (name.empty()) break;
      std::vector<size_t>& those = producers[name];
      if (those.empty() || those.back() != i) those.push_back(i);
    }
  }
  if (producers.empty()) return;
  std::vector<size_t> found;
  for (size_t j = 0; j < nodes.size(); ++j) {
    StreamNode& to = *nodes[j];
    found.clear();
    ZpHashTable::Iterator it = {&to.textureNames, 0, nullptr, nullptr};
    for (it.current = to.textureNames.Next(&it.bucket, &it.next); it.current;
         it.current = to.textureNames.Next(&it.bucket, &it.next)) {
      // The keys hold their NUL.
      std::string_view name(static_cast<const char*>(it.Key()), it.KeyLength() - 1);
      auto those = producers.find(name);
      if (those == producers.end()) continue;
      bool matched = false;
      for (size_t i : those->second) {
        if (i == j) continue;
        found.push_back(i);
        matched = true;
      }
      if (matched) producedNames.Insert(it.Key(), it.KeyLength(), 0);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (size_t i : found) {
      nodes[i]->successors.push_back(&to);
      to.predecessors.push_back(nodes[i]);
    }
  }
}

void PrintStreamOrder(const std::vector<StreamNode*>& nodes) {
  std::vector<StreamNode*> pending;
  for (StreamNode* node : nodes) {
    if (!node->producesImages) {
      node->done = true;
    } else if (PredecessorsDone(*node)) {
      PrintName(*node);
      node->done = true;
    } else {
      pending.push_back(node);
    }
  }
  while (!pending.empty()) {
    if (RunPass(pending) || pending.empty()) continue;
    StreamNode* last = pending.back();
    pending.pop_back();
    PrintName(*last);
    last->done = true;
  }
}
