// The data compilation's change notices: a mirror kept only from the notices always matches
// the tree, whatever is added, renamed or removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disc/data_compilation.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// A tree of names kept only from the notices, as a view's model keeps its items.
struct MirrorNode {
  // Find matches notices to mirror nodes through this pointer; the mirror root points at the
  // compilation's root.
  const LCDFile* node = nullptr;
  std::string name;
  std::vector<std::unique_ptr<MirrorNode>> children;
};

class Mirror : public LDataCompilationObserver {
 public:
  // Only the root pointer is set here; children come solely from NodeAdded notices.
  explicit Mirror(LDataCompilation& compilation) { root_.node = &compilation.Root(); }

  void NodeAdded(LCDFile& parent, LCDFile& node) override {
    // If this ASSERT fails, it returns from the callback and leaves the mirror unchanged.
    MirrorNode* folder = Find(root_, &parent);
    ASSERT_NE(folder, nullptr);
    auto item = std::make_unique<MirrorNode>();
    item->node = &node;
    item->name = node.JolietName();
    // The notice arrives after the node is already in the parent's list, so RowOf gives its final
    // row; inserting there keeps the mirror in tree order.
    folder->children.insert(folder->children.begin() + RowOf(parent, &node), std::move(item));
    log.push_back("add " + node.JolietName());
  }
  void NodeRemoving(LCDFile& parent, LCDFile& node) override {
    // The node is still in the parent at this point, so only now can its row be found; NodeRemoved
    // gets just the parent and uses the saved row.
    removing_row_ = RowOf(parent, &node);
    log.push_back("removing " + node.JolietName());
  }
  void NodeRemoved(LCDFile& parent) override {
    MirrorNode* folder = Find(root_, &parent);
    ASSERT_NE(folder, nullptr);
    // This relies on no other notice coming between NodeRemoving and NodeRemoved.
    folder->children.erase(folder->children.begin() + removing_row_);
    log.push_back("removed");
  }
  void NodeRenamed(LCDFile* parent, LCDFile& node, int old_row) override {
    log.push_back("rename " + node.JolietName());
    // A null parent means the root was renamed, and the root has no row to move.
    if (!parent) {
      root_.name = node.JolietName();
      return;
    }
    MirrorNode* folder = Find(root_, parent);
    ASSERT_NE(folder, nullptr);
    // old_row is the row before re-sorting. For example, in top (b.txt, m.txt, sub), renaming
    // b.txt to z.txt takes row 0 out, leaving m.txt and sub; the new row is 2, so the item goes to
    // the end.
    std::unique_ptr<MirrorNode> item = std::move(folder->children[old_row]);
    folder->children.erase(folder->children.begin() + old_row);
    item->name = node.JolietName();
    folder->children.insert(folder->children.begin() + RowOf(*parent, &node), std::move(item));
  }
  void Resetting() override { log.push_back("resetting"); }
  void ResetDone() override {
    // The mirror root's children are dropped, but its name stays as it was.
    root_.children.clear();
    log.push_back("reset");
  }

  // "name" / "name/" lines, depth first, from the mirror and from the tree.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    Lines(root_, "", out);
    return out;
  }
  static std::vector<std::string> TreeLines(const LCDFile& folder, const std::string& prefix = "") {
    std::vector<std::string> out;
    // This walks the tree's own child list through head and next, independently of any notice.
    for (const LCDFile* child = folder.children.head; child; child = child->next) {
      out.push_back(prefix + child->JolietName());
      const auto below = TreeLines(*child, prefix + child->JolietName() + "/");
      out.insert(out.end(), below.begin(), below.end());
    }
    return out;
  }
  const std::string& RootName() const { return root_.name; }
  std::vector<std::string> log;

 private:
  // Returns the node's position in the folder's child list, counting from 0, or -1 when the node
  // is absent.
  static int RowOf(const LCDFile& folder, const LCDFile* node) {
    int row = 0;
    for (const LCDFile* child = folder.children.head; child; child = child->next, ++row) {
      if (child == node) return row;
    }
    return -1;
  }
  // A depth-first search that returns the first mirror node holding this tree node.
  static MirrorNode* Find(MirrorNode& at, const LCDFile* node) {
    if (at.node == node) return &at;
    for (auto& child : at.children) {
      if (MirrorNode* found = Find(*child, node)) return found;
    }
    return nullptr;
  }
  static void Lines(const MirrorNode& at, const std::string& prefix,
                    std::vector<std::string>& out) {
    for (const auto& child : at.children) {
      out.push_back(prefix + child->name);
      Lines(*child, prefix + child->name + "/", out);
    }
  }
  MirrorNode root_;
  int removing_row_ = -1;
};

// Returns the first child with this Joliet name, or null when there is none.
LCDFile* Child(LCDFile& folder, const std::string& name) {
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    if (child->JolietName() == name) return child;
  }
  return nullptr;
}

TEST(DataCompilationNotices, AMirrorOfTheNoticesMatchesTheTree) {
  TempFolder temp;
  const std::string top = temp / "top";
  WriteFileBytes(top + "/b.txt", "b");
  WriteFileBytes(top + "/m.txt", "m");
  WriteFileBytes(top + "/sub/c.txt", "c");
  WriteFileBytes(temp / "loose.bin", "x");

  LDataCompilation compilation;
  Mirror mirror(compilation);
  // The observer is set before anything is added, so the mirror sees every notice from the empty
  // root onward.
  compilation.SetObserver(&mirror);

  compilation.AddFileFolder(top);
  compilation.AddDataFile(temp / "loose.bin");
  LCDFile* folder = compilation.AddFolder();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(mirror.Lines(), Mirror::TreeLines(compilation.Root()));

  // Renaming re-sorts the node: the mirror moves it from its old row.
  LCDFile* top_node = Child(compilation.Root(), "top");
  ASSERT_NE(top_node, nullptr);
  LCDFile* b = Child(*top_node, "b.txt");
  // Renaming b.txt to z.txt moves it from the front of top to the end.
  ASSERT_NE(compilation.Rename(b, "z.txt"), nullptr);
  // Renaming the new folder to aaa moves it to the front of the root.
  ASSERT_NE(compilation.Rename(folder, "aaa"), nullptr);
  EXPECT_EQ(mirror.Lines(), Mirror::TreeLines(compilation.Root()));

  compilation.Rename(&compilation.Root(), "MYDISC");
  EXPECT_EQ(mirror.RootName(), compilation.Root().JolietName());

  mirror.log.clear();
  ASSERT_TRUE(compilation.Remove(Child(*top_node, "sub")));
  // Removing a folder sends one pair of notices for the folder alone, none for its contents.
  EXPECT_EQ(mirror.log, (std::vector<std::string>{"removing sub", "removed"}));
  EXPECT_EQ(mirror.Lines(), Mirror::TreeLines(compilation.Root()));

  mirror.log.clear();
  // Removing the root sends reset notices instead of removal notices, and clears the whole tree.
  ASSERT_TRUE(compilation.Remove(&compilation.Root()));
  EXPECT_EQ(mirror.log, (std::vector<std::string>{"resetting", "reset"}));
  EXPECT_TRUE(mirror.Lines().empty());
  EXPECT_EQ(compilation.DataSizeBytes(), 0u);
}

}  // namespace
}  // namespace kelvane
