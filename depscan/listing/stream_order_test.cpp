#include "stream_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "tracker_test_support.h"

namespace {

// A set of streams, each with the textures it reads and the images it writes.
class StreamOrder : public ::testing::Test {
 protected:
  void Add(const std::string& name, std::vector<std::string> reads,
           std::vector<std::string> writes, bool readsAreMissing = false) {
    auto tracker = EmptyTracker(name);
    for (const std::string& path : reads)
      Record(readsAreMissing ? tracker->missingTextures : tracker->textures, path);
    for (const std::string& path : writes) Record(tracker->outputs, path);
    trackers_.push_back(std::move(tracker));
  }

  // Builds and links the nodes in input order and returns the printed order.
  std::string Order() {
    for (auto& tracker : trackers_)
      nodes_.push_back(std::make_unique<StreamNode>(tracker.get(), *options_));
    std::vector<StreamNode*> nodes;
    for (auto& node : nodes_) nodes.push_back(node.get());
    LinkAllStreamNodes(nodes, produced_);
    testing::internal::CaptureStdout();
    PrintStreamOrder(nodes);
    return testing::internal::GetCapturedStdout();
  }

  TestOptions options_{{}};
  std::vector<std::unique_ptr<DependencyTracker>> trackers_;
  std::vector<std::unique_ptr<StreamNode>> nodes_;
  ZpHashTable produced_{32, 0.75f};
};

TEST_F(StreamOrder, ChainInInputOrderPrintsInTheFirstPass) {
  Add("one", {}, {"/r/a.tx"});
  Add("two", {"/m/a.tx"}, {"/r/b.tx"});
  Add("three", {"/m/b.tx"}, {"/r/c.exr"});
  EXPECT_EQ(Order(), "one\ntwo\nthree\n");
  EXPECT_TRUE(ZpHoldsStringKey(produced_, "a.tx"));
  EXPECT_TRUE(ZpHoldsStringKey(produced_, "b.tx"));
  EXPECT_FALSE(ZpHoldsStringKey(produced_, "c.exr"));
  EXPECT_EQ(nodes_[0]->successors, std::vector<StreamNode*>{nodes_[1].get()});
  EXPECT_EQ(nodes_[2]->predecessors, std::vector<StreamNode*>{nodes_[1].get()});
}

TEST_F(StreamOrder, ReversedChainPrintsOneLevelPerPass) {
  Add("three", {"/m/b.tx"}, {"/r/c.exr"});
  Add("two", {"/m/a.tx"}, {"/r/b.tx"});
  Add("one", {}, {"/r/a.tx"});
  EXPECT_EQ(Order(), "one\ntwo\nthree\n");
}

TEST_F(StreamOrder, ANodeReadyInAPassWaitsForTheNextWhenItsProducerPrintedInThatPass) {
  // w feeds x and z, x feeds y; given x, y, z, w: pass one prints w, pass two
  // x and z, pass three y.
  Add("x", {"/m/w.tx"}, {"/r/x.tx"});
  Add("y", {"/m/x.tx"}, {"/r/y.exr"});
  Add("z", {"/m/w.tx"}, {"/r/z.exr"});
  Add("w", {}, {"/r/w.tx"});
  EXPECT_EQ(Order(), "w\nx\nz\ny\n");
}

TEST_F(StreamOrder, ACycleIsBrokenAtTheLastWaitingNode) {
  Add("A", {"/m/b.tx"}, {"/r/a.tx"});
  Add("B", {"/m/a.tx"}, {"/r/b.tx"});
  EXPECT_EQ(Order(), "B\nA\n");
}

TEST_F(StreamOrder, StreamsWithoutOutputsAreNeverPrinted) {
  Add("consumer", {"/m/a.tx"}, {});
  Add("idle", {}, {"/r/unused.exr"});
  Add("producer", {}, {"/r/a.tx"});
  EXPECT_EQ(Order(), "idle\nproducer\n");
  EXPECT_TRUE(ZpHoldsStringKey(produced_, "a.tx"));
}

TEST_F(StreamOrder, MissingTexturesLinkByRelativeName) {
  Add("reader", {"/maps/shadow.tx"}, {"/r/beauty.exr"}, /*readsAreMissing=*/true);
  Add("shadow", {}, {"/render/shadow.tx"});
  EXPECT_EQ(Order(), "shadow\nreader\n");
}

TEST_F(StreamOrder, NoNodesPrintNothing) { EXPECT_EQ(Order(), ""); }


// Linking all nodes at once gives what the pairwise calls give, for every
// pair i < j, (i, j) then (j, i): the same edges, each node's successors and
// predecessors in the same order, the same produced names. Random shots with
// names that several streams output, streams that read their own images,
// and names that nobody outputs.
TEST(StreamOrderLinking, AllAtOnceIsThePairwiseLinking) {
  TestOptions options{{}};
  std::mt19937 random(33);
  for (int shot = 0; shot < 20; ++shot) {
    std::vector<std::unique_ptr<DependencyTracker>> trackers;
    std::set<std::string> names;
    int streams = 1 + int(random() % 60);
    for (int n = 0; n < streams; ++n) {
      auto tracker = EmptyTracker("s" + std::to_string(n));
      for (int k = int(random() % 4); k > 0; --k) {
        std::string name = "i" + std::to_string(random() % 40) + ".tx";
        Record(tracker->outputs, "/r/" + name);
        names.insert(name);
      }
      for (int k = int(random() % 5); k > 0; --k) {
        std::string name = (random() % 3 ? "i" : "p") + std::to_string(random() % 40) + ".tx";
        Record(random() % 2 ? tracker->textures : tracker->missingTextures, "/m/" + name);
        names.insert(name);
      }
      trackers.push_back(std::move(tracker));
    }
    std::vector<std::unique_ptr<StreamNode>> pairwise, atOnce;
    std::vector<StreamNode*> pairwiseNodes, atOnceNodes;
    for (auto& tracker : trackers) {
      pairwise.push_back(std::make_unique<StreamNode>(tracker.get(), *options));
      atOnce.push_back(std::make_unique<StreamNode>(tracker.get(), *options));
      pairwiseNodes.push_back(pairwise.back().get());
      atOnceNodes.push_back(atOnce.back().get());
    }
    ZpHashTable pairwiseProduced(32, 0.75f), atOnceProduced(32, 0.75f);
    for (size_t i = 0; i < pairwiseNodes.size(); ++i) {
      for (size_t j = i + 1; j < pairwiseNodes.size(); ++j) {
        LinkStreamNodes(*pairwiseNodes[i], *pairwiseNodes[j], pairwiseProduced);
        LinkStreamNodes(*pairwiseNodes[j], *pairwiseNodes[i], pairwiseProduced);
      }
    }
    LinkAllStreamNodes(atOnceNodes, atOnceProduced);
    // Nodes by position, so that the two sets compare.
    auto positions = [](const std::vector<StreamNode*>& linked,
                        const std::vector<StreamNode*>& nodes) {
      std::vector<size_t> at;
      for (StreamNode* node : linked)
        at.push_back(size_t(std::find(nodes.begin(), nodes.end(), node) - nodes.begin()));
      return at;
    };
    for (size_t n = 0; n < trackers.size(); ++n) {
      EXPECT_EQ(positions(atOnceNodes[n]->successors, atOnceNodes),
                positions(pairwiseNodes[n]->successors, pairwiseNodes))
          << "shot " << shot << ", successors of stream " << n;
      EXPECT_EQ(positions(atOnceNodes[n]->predecessors, atOnceNodes),
                positions(pairwiseNodes[n]->predecessors, pairwiseNodes))
          << "shot " << shot << ", predecessors of stream " << n;
    }
    for (const std::string& name : names)
      EXPECT_EQ(ZpHoldsStringKey(atOnceProduced, name), ZpHoldsStringKey(pairwiseProduced, name))
          << name;
  }
}

}  // namespace
