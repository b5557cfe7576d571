// llrb_tree.h - the left-leaning red-black tree behind every ordered map and
// set of the library.
//
// LLRBTree<Key, Value, Order> owns its nodes (and the keys and values stored
// in them; a pointer value's target is not owned). Order::Compare(a, b)
// returns negative, 0 or positive. Keys are unique: inserting a present key
// changes nothing. Nodes hold no parent pointers, so advancing an iterator
// searches from the root (O(log n)). Erasing never copies a key or value
// between nodes, so pointers to the other nodes stay valid. Running out of
// memory is the fatal allocation stop; lookups of absent keys return end.
// A tree belongs to one thread while it changes.
#ifndef ZORVA_CORE_CORE_LLRB_TREE_H
#define ZORVA_CORE_CORE_LLRB_TREE_H

#include <cstdint>
#include <new>
#include <utility>

#include "zorva_core/core/host_memory.h"

// The value of a set's nodes.
struct mlNoValue {};

template <typename Key, typename Value, typename Order>
class LLRBTree {
 public:
  struct Node {
    Node* left;
    Node* right;
    Key key;
    Value value;
    uint8_t red;  // 1: the link from the parent is red
  };

  class Iterator {
   public:
    Iterator() = default;
    Iterator(Node* node, const LLRBTree* tree) : node_(node), tree_(tree) {}
    const Key& GetKey() const { return node_->key; }
    Value& GetValue() const { return node_->value; }
    Node* GetNode() const { return node_; }
    const Key& operator*() const { return node_->key; }
    // The next key in order; from end, the first key (end again when empty).
    Iterator& operator++() {
      node_ = tree_->_Next(node_);
      return *this;
    }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }
    bool operator!=(const Iterator& other) const { return node_ != other.node_; }

   private:
    Node* node_ = nullptr;
    const LLRBTree* tree_ = nullptr;
  };

  struct InsertResult {
    Iterator position;  // the new node, or the node that already held the key
    bool inserted;
  };

  LLRBTree() = default;
  ~LLRBTree() { Clear(); }
  // A deep copy: every node with its key, value and colour.
  LLRBTree(const LLRBTree& other) : root_(_Copy(other.root_)), count_(other.count_) {}
  LLRBTree& operator=(const LLRBTree& other) {
    if (this != &other) {
      Clear();
      root_ = _Copy(other.root_);
      count_ = other.count_;
    }
    return *this;
  }
  LLRBTree(LLRBTree&& other) noexcept : root_(other.root_), count_(other.count_) {
    other.root_ = nullptr;
    other.count_ = 0;
  }
  LLRBTree& operator=(LLRBTree&& other) noexcept {
    if (this != &other) {
      Clear();
      root_ = other.root_;
      count_ = other.count_;
      other.root_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }

  // A new key gets a new red node (inserted = true); a present key keeps its
  // node and value (inserted = false).
  InsertResult Insert(const Key& key, const Value& value = Value()) {
    Node* found = nullptr;
    bool inserted = false;
    root_ = _Insert(root_, key, value, &found, &inserted);
    root_->red = 0;
    return InsertResult{Iterator(found, this), inserted};
  }

  // The node holding key, or end.
  Iterator Find(const Key& key) const {
    Node* h = root_;
    while (h != nullptr) {
      int c = Order::Compare(key, h->key);
      if (c == 0) return Iterator(h, this);
      h = c < 0 ? h->left : h->right;
    }
    return end();
  }
  bool Contains(const Key& key) const { return Find(key) != end(); }

  // Removes the node holding key; false (and the tree untouched) when absent.
  bool Erase(const Key& key) {
    if (!Contains(key)) return false;
    root_ = _Erase(root_, key);
    if (root_ != nullptr) root_->red = 0;
    return true;
  }
  // Removes the node at it and returns the following one; end does nothing.
  Iterator Erase(Iterator it) {
    if (it.GetNode() == nullptr) return it;
    Iterator next = it;
    ++next;
    // The key is read from the node being removed; the removal compares keys
    // only on its way down, before that node is freed.
    Erase(it.GetNode()->key);
    return next;
  }
  // Removes one node after another until first reaches last.
  Iterator Erase(Iterator first, Iterator last) {
    while (first != last) first = Erase(first);
    return first;
  }
  // Frees every node.
  void Clear() {
    _Free(root_);
    root_ = nullptr;
    count_ = 0;
  }

  // Calls visit(key, value) for every node in key order until it returns
  // false; returns false when the walk was stopped. Unlike iterating, which
  // searches from the root at every step, this walks the tree once with an
  // explicit stack (a left-leaning red-black tree is at most 2 log2(n + 1)
  // high, so 128 entries serve any tree) and allocates nothing.
  template <typename Visit>
  bool VisitInOrder(Visit&& visit) const {
    Node* stack[128];
    int depth = 0;
    Node* h = root_;
    while (h != nullptr || depth > 0) {
      while (h != nullptr) {
        stack[depth++] = h;
        h = h->left;
      }
      h = stack[--depth];
      if (!visit(static_cast<const Key&>(h->key), h->value)) return false;
      h = h->right;
    }
    return true;
  }

  Iterator begin() const { return Iterator(_Leftmost(root_), this); }
  Iterator end() const { return Iterator(nullptr, this); }
  uint64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  Node* Root() const { return root_; }

  // Checks order, colours (root black, no red right link, no two reds in a
  // row), equal black height and the count. For tests.
  bool CheckInvariants() const {
    if (root_ != nullptr && root_->red) return false;
    uint64_t nodes = 0;
    if (_BlackHeight(root_, nullptr, nullptr, &nodes) < 0) return false;
    return nodes == count_;
  }
  // Longest path from the root, in nodes.
  uint32_t Height() const { return _Height(root_); }

 protected:
  // The node holding key, or false with the last node visited (the parent a
  // new key would get; null for an empty tree).
  bool _Lookup(const Key& key, Node** node) const {
    Node* last = nullptr;
    Node* h = root_;
    while (h != nullptr) {
      last = h;
      int c = Order::Compare(key, h->key);
      if (c == 0) {
        *node = h;
        return true;
      }
      h = c < 0 ? h->left : h->right;
    }
    *node = last;
    return false;
  }

 private:
  static bool _IsRed(const Node* h) { return h != nullptr && h->red; }

  static Node* _NewNode(const Key& key, const Value& value, uint8_t red) {
    void* block = zorva::HostAllocateOrDie(sizeof(Node));
    return ::new (block) Node{nullptr, nullptr, key, value, red};
  }
  static void _FreeNode(Node* h) {
    h->~Node();
    zorva::HostFree(h);
  }
  static void _Free(Node* h) {
    while (h != nullptr) {
      // Walk down the left spine, freeing right subtrees recursively: the
      // recursion depth stays within the tree height.
      _Free(h->right);
      Node* left = h->left;
      _FreeNode(h);
      h = left;
    }
  }
  static Node* _Copy(const Node* h) {
    if (h == nullptr) return nullptr;
    Node* copy = _NewNode(h->key, h->value, h->red);
    copy->left = _Copy(h->left);
    copy->right = _Copy(h->right);
    return copy;
  }
  static Node* _Leftmost(Node* h) {
    if (h == nullptr) return nullptr;
    while (h->left != nullptr) h = h->left;
    return h;
  }

  static Node* _RotateLeft(Node* h) {
    Node* x = h->right;
    h->right = x->left;
    x->left = h;
    x->red = h->red;
    h->red = 1;
    return x;
  }
  static Node* _RotateRight(Node* h) {
    Node* x = h->left;
    h->left = x->right;
    x->right = h;
    x->red = h->red;
    h->red = 1;
    return x;
  }
  static void _FlipColours(Node* h) {
    h->red ^= 1;
    if (h->left != nullptr) h->left->red ^= 1;
    if (h->right != nullptr) h->right->red ^= 1;
  }
  static Node* _FixUp(Node* h) {
    if (_IsRed(h->right) && !_IsRed(h->left)) h = _RotateLeft(h);
    if (_IsRed(h->left) && _IsRed(h->left->left)) h = _RotateRight(h);
    if (_IsRed(h->left) && _IsRed(h->right)) _FlipColours(h);
    return h;
  }
  static Node* _MoveRedLeft(Node* h) {
    _FlipColours(h);
    if (h->right != nullptr && _IsRed(h->right->left)) {
      h->right = _RotateRight(h->right);
      h = _RotateLeft(h);
      _FlipColours(h);
    }
    return h;
  }
  static Node* _MoveRedRight(Node* h) {
    _FlipColours(h);
    if (h->left != nullptr && _IsRed(h->left->left)) {
      h = _RotateRight(h);
      _FlipColours(h);
    }
    return h;
  }

  Node* _Insert(Node* h, const Key& key, const Value& value, Node** found, bool* inserted) {
    if (h == nullptr) {
      Node* n = _NewNode(key, value, 1);
      *found = n;
      *inserted = true;
      ++count_;
      return n;
    }
    int c = Order::Compare(key, h->key);
    if (c < 0) {
      h->left = _Insert(h->left, key, value, found, inserted);
    } else if (c > 0) {
      h->right = _Insert(h->right, key, value, found, inserted);
    } else {
      *found = h;
      *inserted = false;
      return h;
    }
    return _FixUp(h);
  }

  Node* _DeleteMin(Node* h) {
    if (h->left == nullptr) {
      // In a valid tree a node without a left child has no right child.
      Node* right = h->right;
      _FreeNode(h);
      --count_;
      return right;
    }
    if (!_IsRed(h->left) && !_IsRed(h->left->left)) h = _MoveRedLeft(h);
    h->left = _DeleteMin(h->left);
    return _FixUp(h);
  }

  // Removes key, which the caller has checked to be present.
  Node* _Erase(Node* h, const Key& key) {
    if (Order::Compare(key, h->key) < 0) {
      if (h->left == nullptr) return h;
      if (!_IsRed(h->left) && !_IsRed(h->left->left)) h = _MoveRedLeft(h);
      h->left = _Erase(h->left, key);
    } else {
      if (_IsRed(h->left)) h = _RotateRight(h);
      if (Order::Compare(key, h->key) == 0 && h->right == nullptr) {
        _FreeNode(h);
        --count_;
        return nullptr;
      }
      if (h->right == nullptr) return _FixUp(h);
      if (!_IsRed(h->right) && !_IsRed(h->right->left)) h = _MoveRedRight(h);
      if (Order::Compare(key, h->key) == 0) {
        h = _SwapWithRightMinimum(h);
        h->right = _DeleteMin(h->right);
      } else {
        h->right = _Erase(h->right, key);
      }
    }
    return _FixUp(h);
  }

  // Exchanges the places of h and the minimum m of its right subtree (links
  // and colours; keys and values stay in their nodes). Returns m, now at h's
  // place; h is then the minimum of m's right subtree.
  static Node* _SwapWithRightMinimum(Node* h) {
    Node* parent = nullptr;
    Node* m = h->right;
    while (m->left != nullptr) {
      parent = m;
      m = m->left;
    }
    Node* m_right = m->right;
    uint8_t m_red = m->red;
    m->left = h->left;
    m->red = h->red;
    if (parent == nullptr) {
      m->right = h;
    } else {
      m->right = h->right;
      parent->left = h;
    }
    h->left = nullptr;
    h->right = m_right;
    h->red = m_red;
    return m;
  }

  Node* _Next(Node* n) const {
    if (n == nullptr) return _Leftmost(root_);
    if (n->right != nullptr) return _Leftmost(n->right);
    Node* candidate = nullptr;
    Node* h = root_;
    while (h != nullptr) {
      int c = Order::Compare(n->key, h->key);
      if (c < 0) {
        candidate = h;
        h = h->left;
      } else if (c > 0) {
        h = h->right;
      } else {
        break;
      }
    }
    return candidate;
  }

  // Black links from h down to any null link, or -1 when a rule is broken.
  static int _BlackHeight(const Node* h, const Key* low, const Key* high, uint64_t* nodes) {
    if (h == nullptr) return 0;
    ++*nodes;
    if (_IsRed(h->right)) return -1;
    if (h->red && _IsRed(h->left)) return -1;
    if (low != nullptr && Order::Compare(*low, h->key) >= 0) return -1;
    if (high != nullptr && Order::Compare(h->key, *high) >= 0) return -1;
    int left = _BlackHeight(h->left, low, &h->key, nodes);
    int right = _BlackHeight(h->right, &h->key, high, nodes);
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (h->red ? 0 : 1);
  }
  static uint32_t _Height(const Node* h) {
    if (h == nullptr) return 0;
    uint32_t l = _Height(h->left);
    uint32_t r = _Height(h->right);
    return 1 + (l > r ? l : r);
  }

  Node* root_ = nullptr;
  uint64_t count_ = 0;
};

#endif  // ZORVA_CORE_CORE_LLRB_TREE_H
