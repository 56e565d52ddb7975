//===- IList.h - Intrusive doubly linked lists -----------------*- C++ -*-===//
//
// An IList<T, Owner> links nodes that derive from IListNode<T> through
// pointers inside the nodes themselves, so insertion, removal and splicing
// never allocate. The Owner is told when nodes enter or leave its list and
// decides how a node is deleted.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_ILIST_H
#define VORL_SUPPORT_ILIST_H

#include <cassert>
#include <cstddef>
#include <iterator>

namespace vorl {

template <typename T, typename Owner> class IList;

template <typename T> class IListNode {
public:
  T *getPrevNode() const { return static_cast<T *>(prevNode); }
  T *getNextNode() const { return static_cast<T *>(nextNode); }

protected:
  IListNode() = default;
  IListNode(const IListNode &) = delete;
  IListNode &operator=(const IListNode &) = delete;

private:
  template <typename, typename> friend class IList;
  IListNode *prevNode = nullptr;
  IListNode *nextNode = nullptr;
};

template <typename T, bool Reverse> class IListIterator {
public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T *;
  using reference = T &;

  IListIterator() = default;
  explicit IListIterator(T *node) : node(node) {}
  T &operator*() const { return *node; }
  T *operator->() const { return node; }
  T *getNodePtr() const { return node; }
  IListIterator &operator++() {
    node = Reverse ? node->getPrevNode() : node->getNextNode();
    return *this;
  }
  IListIterator operator++(int) {
    IListIterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const IListIterator &o) const { return node == o.node; }
  bool operator!=(const IListIterator &o) const { return node != o.node; }

private:
  T *node = nullptr;
};

/// Owner must provide static hooks:
///   void addNodeToList(Owner *, T *);       // a node entered this list
///   void removeNodeFromList(Owner *, T *);  // a node left it
///   void deleteNode(T *);                   // destroy an erased node
template <typename T, typename Owner> class IList {
public:
  using iterator = IListIterator<T, false>;
  using reverse_iterator = IListIterator<T, true>;

  explicit IList(Owner *owner) : owner(owner) {}
  IList(const IList &) = delete;
  IList &operator=(const IList &) = delete;
  ~IList() { clear(); }

  bool empty() const { return !head; }
  T &front() const { assert(head); return *static_cast<T *>(head); }
  T &back() const { assert(tail); return *static_cast<T *>(tail); }
  iterator begin() const { return iterator(static_cast<T *>(head)); }
  iterator end() const { return iterator(); }
  reverse_iterator rbegin() const { return reverse_iterator(static_cast<T *>(tail)); }
  reverse_iterator rend() const { return reverse_iterator(); }
  /// Linear: counts the nodes.
  size_t size() const {
    size_t n = 0;
    for (IListNode<T> *p = head; p; p = p->nextNode)
      ++n;
    return n;
  }
  Owner *getOwner() const { return owner; }

  void push_back(T *node) { insert(end(), node); }
  void push_front(T *node) { insert(begin(), node); }
  /// Links `node` before `pos` (end() appends).
  iterator insert(iterator pos, T *node) {
    IListNode<T> *n = node, *next = pos.getNodePtr();
    assert(!n->prevNode && !n->nextNode && "node is already in a list");
    IListNode<T> *prev = next ? next->prevNode : tail;
    n->prevNode = prev;
    n->nextNode = next;
    (prev ? prev->nextNode : head) = n;
    (next ? next->prevNode : tail) = n;
    Owner::addNodeToList(owner, node);
    return iterator(node);
  }
  /// Unlinks `node` without deleting it.
  T *remove(T *node) {
    unlink(node);
    Owner::removeNodeFromList(owner, node);
    return node;
  }
  /// Unlinks and deletes `node`; returns the next position.
  iterator erase(T *node) {
    T *next = node->getNextNode();
    remove(node);
    Owner::deleteNode(node);
    return iterator(next);
  }
  /// Deletes every node, last first.
  void clear() {
    while (tail)
      erase(static_cast<T *>(tail));
  }
  /// Moves every node of `other` before `pos`.
  void splice(iterator pos, IList &other) {
    while (!other.empty()) {
      T *node = &other.front();
      other.remove(node);
      insert(pos, node);
    }
  }
  /// Moves `node` from `other` before `pos`.
  void splice(iterator pos, IList &other, T *node) {
    other.remove(node);
    insert(pos, node);
  }

private:
  void unlink(IListNode<T> *n) {
    (n->prevNode ? n->prevNode->nextNode : head) = n->nextNode;
    (n->nextNode ? n->nextNode->prevNode : tail) = n->prevNode;
    n->prevNode = n->nextNode = nullptr;
  }

  IListNode<T> *head = nullptr, *tail = nullptr;
  Owner *owner;
};

} // namespace vorl

#endif // VORL_SUPPORT_ILIST_H
