// Singly linked list of pointers it does not own, newest first. The player, sound and loader code keep
// their small sets of objects in it.
#pragma once

namespace tvx {

class PointerList {
 public:
  PointerList() = default;
  // Frees the nodes, never the values.
  ~PointerList() { Clear(); }
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  // False without memory for the node; the list is then unchanged.
  bool Prepend(void* value);
  // Unlinks and frees the first node holding value; a value not in the list is ignored.
  void Remove(void* value);
  void Clear();
  bool IsEmpty() const { return head_ == nullptr; }

 private:
  friend class PointerListIterator;
  struct Node {
    void* value;
    Node* next;
  };
  Node* head_ = nullptr;
};

// Walks a list from its head. The list must not lose the current node while a walk is under way.
class PointerListIterator {
 public:
  void Start(const PointerList& list) { node_ = list.head_; }
  // The current value, moving on; null at the end.
  void* Next();

 private:
  const PointerList::Node* node_ = nullptr;
};

}  // namespace tvx
