// LList: the program's intrusive, owning, singly linked list, and its iterator.
//
// An item type T carries its own link as a public member `T* next`. The list owns its items:
// they are created with new by the caller and destroyed by Clear, Delete or the destructor.
// Misuse never fails loudly; each operation documents its fall-back.
#pragma once

namespace kelvane {

template <class T>
class LList;

template <class T>
class LListIterator {
 public:
  LListIterator() = default;
  explicit LListIterator(const LList<T>& list) : current_(list.head) {}

  // Points the iterator at the first item of the list.
  void Begin(const LList<T>& list) { current_ = list.head; }
  bool IsValid() const { return current_ != nullptr; }
  bool IsInvalid() const { return current_ == nullptr; }
  // Moves to the following item; returns whether the iterator is still valid.
  // On an invalid iterator it does nothing and returns false.
  bool Next() {
    if (!current_) return false;
    current_ = current_->next;
    return current_ != nullptr;
  }
  T* Get() const { return current_; }

 private:
  friend class LList<T>;
  T* current_ = nullptr;
};

template <class T>
class LList {
 public:
  LList() = default;
  // Deep copy: every item is copied with T's copy constructor, in the same order.
  LList(const LList& other) { CopyFrom(other); }
  LList& operator=(const LList& other) {
    if (this != &other) {
      Clear();
      CopyFrom(other);
    }
    return *this;
  }
  ~LList() { Clear(); }

  // Destroys every item from the head onwards.
  void Clear() {
    while (head) {
      T* item = head;
      head = item->next;
      item->next = nullptr;
      delete item;
    }
  }

  bool IsEmpty() const { return head == nullptr; }

  void AddHead(T* item) {
    item->next = head;
    head = item;
  }
  void Add(T* item) { AddHead(item); }

  void AddTail(T* item) {
    item->next = nullptr;
    if (!head) {
      head = item;
      return;
    }
    T* last = head;
    while (last->next) last = last->next;
    last->next = item;
  }

  // Inserts before the first item that compares greater (T's operator<); an item equal to
  // existing ones goes after them, so insertion is stable.
  void AddSorted(T* item) {
    if (!head || *item < *head) {
      AddHead(item);
      return;
    }
    T* prev = head;
    while (prev->next && !(*item < *prev->next)) prev = prev->next;
    item->next = prev->next;
    prev->next = item;
  }

  // Inserts in front of the iterator's item. An invalid iterator or the head item adds at
  // the head; an item not found in this list adds at the tail.
  void AddBefore(const LListIterator<T>& it, T* item) {
    if (!it.current_ || it.current_ == head) {
      AddHead(item);
      return;
    }
    for (T* prev = head; prev; prev = prev->next) {
      if (prev->next == it.current_) {
        item->next = prev->next;
        prev->next = item;
        return;
      }
    }
    AddTail(item);
  }

  // Inserts behind the iterator's item; an invalid iterator adds at the head.
  void AddAfter(const LListIterator<T>& it, T* item) {
    if (!it.current_) {
      AddHead(item);
      return;
    }
    item->next = it.current_->next;
    it.current_->next = item;
  }

  // Moves every item of other to the end of this list; other is empty afterwards.
  void Append(LList& other) {
    if (&other == this || !other.head) return;
    if (!head) {
      head = other.head;
    } else {
      T* last = head;
      while (last->next) last = last->next;
      last->next = other.head;
    }
    other.head = nullptr;
  }

  // Unlinks the iterator's item, advances the iterator to the following item and returns the
  // item (the caller owns it). An invalid iterator returns null and changes nothing; an item
  // not in this list advances the iterator but unlinks nothing and returns null.
  T* Detach(LListIterator<T>& it) {
    T* item = it.current_;
    if (!item) return nullptr;
    it.current_ = item->next;
    if (head == item) {
      head = item->next;
      item->next = nullptr;
      return item;
    }
    for (T* prev = head; prev; prev = prev->next) {
      if (prev->next == item) {
        prev->next = item->next;
        item->next = nullptr;
        return item;
      }
    }
    return nullptr;
  }

  // Detach, then destroy the item.
  void Delete(LListIterator<T>& it) { delete Detach(it); }

  T* head = nullptr;

 private:
  void CopyFrom(const LList& other) {
    T** tail = &head;
    for (const T* item = other.head; item; item = item->next) {
      T* copy = new T(*item);
      copy->next = nullptr;
      *tail = copy;
      tail = &copy->next;
    }
  }
};

}  // namespace kelvane
