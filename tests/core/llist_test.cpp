#include "core/llist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

struct Item {
  Item(int k, std::string t = "") : key(k), tag(std::move(t)) { ++alive; }
  Item(const Item& other) : key(other.key), tag(other.tag), children(other.children) { ++alive; }
  ~Item() { --alive; }
  bool operator<(const Item& other) const { return key < other.key; }
  Item* next = nullptr;
  int key;
  std::string tag;
  LList<Item> children;
  static inline int alive = 0;
};

std::vector<std::string> Tags(const LList<Item>& list) {
  std::vector<std::string> out;
  for (LListIterator<Item> it(list); it.IsValid(); it.Next()) out.push_back(it.Get()->tag);
  return out;
}

using Tags_ = std::vector<std::string>;

TEST(LList, AddSortedIsStableAndHandlesHeadAndEmpty) {
  LList<Item> list;
  list.AddSorted(new Item(5, "a"));  // empty list
  list.AddSorted(new Item(1, "b"));  // in front of the head
  list.AddSorted(new Item(5, "c"));  // after the equal one
  list.AddSorted(new Item(3, "d"));
  list.AddSorted(new Item(5, "e"));
  list.AddSorted(new Item(9, "f"));
  EXPECT_EQ(Tags(list), (Tags_{"b", "d", "a", "c", "e", "f"}));
}

TEST(LList, DetachHeadMiddleLastAdvancesIterator) {
  struct Case {
    int position;
    Tags_ left;
    const char* next_tag;  // nullptr: the iterator is invalid afterwards
  } cases[] = {{0, {"b", "c"}, "b"}, {1, {"a", "c"}, "c"}, {2, {"a", "b"}, nullptr}};
  for (const Case& c : cases) {
    LList<Item> list;
    for (const char* t : {"a", "b", "c"}) list.AddTail(new Item(0, t));
    LListIterator<Item> it(list);
    for (int i = 0; i < c.position; ++i) it.Next();
    Item* detached = list.Detach(it);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->next, nullptr);
    delete detached;
    EXPECT_EQ(Tags(list), c.left) << c.position;
    if (c.next_tag) {
      ASSERT_TRUE(it.IsValid());
      EXPECT_EQ(it.Get()->tag, c.next_tag);
    } else {
      EXPECT_TRUE(it.IsInvalid());
    }
  }
}

TEST(LList, MisuseFallsBack) {
  LList<Item> list;
  list.AddTail(new Item(0, "a"));
  list.AddTail(new Item(0, "b"));
  LListIterator<Item> invalid;
  EXPECT_FALSE(invalid.Next());
  list.AddAfter(invalid, new Item(0, "x"));   // invalid iterator: at the head
  list.AddBefore(invalid, new Item(0, "y"));  // likewise
  EXPECT_EQ(Tags(list), (Tags_{"y", "x", "a", "b"}));
  LListIterator<Item> head(list);
  list.AddBefore(head, new Item(0, "z"));  // before the head: at the head
  EXPECT_EQ(Tags(list), (Tags_{"z", "y", "x", "a", "b"}));

  // An item of another list: AddBefore adds at the tail, Detach advances and returns null.
  LList<Item> other;
  other.AddTail(new Item(0, "o1"));
  other.AddTail(new Item(0, "o2"));
  LListIterator<Item> foreign(other);
  list.AddBefore(foreign, new Item(0, "t"));
  EXPECT_EQ(Tags(list), (Tags_{"z", "y", "x", "a", "b", "t"}));
  EXPECT_EQ(list.Detach(foreign), nullptr);
  ASSERT_TRUE(foreign.IsValid());
  EXPECT_EQ(foreign.Get()->tag, "o2");
  EXPECT_EQ(Tags(other), (Tags_{"o1", "o2"}));
  EXPECT_EQ(list.Detach(invalid), nullptr);

  LListIterator<Item> second(list);
  second.Next();
  list.AddAfter(second, new Item(0, "after"));
  EXPECT_EQ(Tags(list), (Tags_{"z", "y", "after", "x", "a", "b", "t"}));
}

TEST(LList, AppendMovesTheChain) {
  LList<Item> a, b, empty;
  a.Append(empty);
  EXPECT_TRUE(a.IsEmpty());
  b.AddTail(new Item(0, "1"));
  b.AddTail(new Item(0, "2"));
  a.Append(b);  // into an empty list
  EXPECT_EQ(Tags(a), (Tags_{"1", "2"}));
  EXPECT_TRUE(b.IsEmpty());
  a.Append(empty);
  b.AddTail(new Item(0, "3"));
  a.Append(b);
  EXPECT_EQ(Tags(a), (Tags_{"1", "2", "3"}));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(LList, DeepCopyIsIndependentAndOwnershipFreesEverything) {
  const int before = Item::alive;
  {
    LList<Item> folders;
    auto* folder = new Item(1, "dir");
    folder->children.AddTail(new Item(2, "child1"));
    folder->children.AddTail(new Item(3, "child2"));
    folders.AddTail(folder);
    folders.AddTail(new Item(4, "file"));

    LList<Item> copy(folders);
    EXPECT_EQ(Tags(copy), (Tags_{"dir", "file"}));
    EXPECT_NE(copy.head, folders.head);
    EXPECT_EQ(Tags(copy.head->children), (Tags_{"child1", "child2"}));
    EXPECT_NE(copy.head->children.head, folder->children.head);

    folders.Clear();
    EXPECT_TRUE(folders.IsEmpty());
    EXPECT_EQ(Tags(copy.head->children), (Tags_{"child1", "child2"}));

    LList<Item> assigned;
    assigned.AddTail(new Item(9, "old"));
    assigned = copy;
    EXPECT_EQ(Tags(assigned), (Tags_{"dir", "file"}));
    LListIterator<Item> it(assigned);
    assigned.Delete(it);
    EXPECT_EQ(Tags(assigned), (Tags_{"file"}));
  }
  EXPECT_EQ(Item::alive, before);
}

}  // namespace
}  // namespace kelvane
