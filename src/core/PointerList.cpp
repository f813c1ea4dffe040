/*
 * Keeps a null-terminated chain of heap-allocated nodes reachable from the head alone, so an
 * emptied list is just a null head again.
 */
#include "core/PointerList.h"

#include "core/MemoryHeap.h"

namespace tvx {

bool PointerList::Prepend(void* value) {
  auto* node = static_cast<Node*>(AllocateMemory(sizeof(Node)));
  if (!node) return false;
  node->value = value;
  node->next = head_;
  head_ = node;
  return true;
}

void PointerList::Remove(void* value) {
  // The walk holds the address of the incoming link, so unlinking the head needs no separate case.
  for (Node** link = &head_; *link; link = &(*link)->next) {
    if ((*link)->value == value) {
      Node* gone = *link;
      *link = gone->next;
      FreeMemory(gone);
      return;
    }
  }
}

void PointerList::Clear() {
  while (head_) {
    Node* gone = head_;
    head_ = gone->next;
    FreeMemory(gone);
  }
}

void* PointerListIterator::Next() {
  if (!node_) return nullptr;
  void* value = node_->value;
  // Steps on before returning, so a caller may remove the value just returned and continue.
  node_ = node_->next;
  return value;
}

}  // namespace tvx
