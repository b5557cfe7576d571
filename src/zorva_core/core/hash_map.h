// hash_map.h - unordered map with separate chaining and FNV-1a hashing.
//
// HashMap<K, V> keys are 8-byte values (addresses, class keys; compared by
// their bit pattern, hashed over their 8 bytes in memory order) or mlString
// (hashed over its characters, compared byte-wise and case-sensitively).
// Bucket counts are never powers of two (9, 21, 45, 93, ... as it grows);
// the map grows when count / buckets exceeds the maximum load factor 1.0,
// to trunc(count / buckets * buckets / 1.0 * 2) + 1 buckets computed in
// float. Chains keep insertion order and iteration walks the buckets in
// index order, so the order of elements is reproducible. The map owns its
// pairs; chain nodes come from a NodePool. Reset empties a map for refilling
// without giving its memory back. Running out of memory is the fatal
// allocation stop. A map has one owner.
#ifndef ZORVA_CORE_CORE_HASH_MAP_H
#define ZORVA_CORE_CORE_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/node_pool.h"

// FNV-1a 64 over n bytes.
inline uint64_t mlHashFnv1a64(const void* bytes, uint64_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Hash and equality of a key type; given for 8-byte trivially copyable keys
// and for mlString.
template <typename K, typename Enable = void>
struct mlHashKey;

template <typename K>
struct mlHashKey<K, typename std::enable_if<sizeof(K) == 8 && std::is_trivially_copyable<K>::value>::type> {
  static uint64_t Hash(const K& key) { return mlHashFnv1a64(&key, 8); }
  static bool Equal(const K& a, const K& b) { return std::memcmp(&a, &b, 8) == 0; }
};

template <>
struct mlHashKey<mlString> {
  static uint64_t Hash(const mlString& key) { return mlHashFnv1a64(key.CStr(), key.Count()); }
  static bool Equal(const mlString& a, const mlString& b) { return a.Compare(b) == 0; }
};

template <typename K, typename V>
class HashMap {
 public:
  struct Pair {
    K key;
    V value;
  };
  struct ChainNode {
    ChainNode* next;
    Pair pair;
  };

  class Iterator {
   public:
    Iterator() = default;
    Iterator(const HashMap* map, uint64_t index, ChainNode* node) : map_(map), index_(index), node_(node) {}
    Pair& operator*() const { return node_->pair; }
    Pair* operator->() const { return &node_->pair; }
    const K& GetKey() const { return node_->pair.key; }
    V& GetValue() const { return node_->pair.value; }
    // Next node in the chain, else the first node of the next non-empty
    // bucket, else end.
    Iterator& operator++() {
      if (node_ != nullptr && node_->next != nullptr) {
        node_ = node_->next;
        return *this;
      }
      *this = map_->_FirstFrom(index_ + 1);
      return *this;
    }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }
    bool operator!=(const Iterator& other) const { return node_ != other.node_; }
    uint64_t BucketIndex() const { return index_; }

   private:
    friend class HashMap;
    const HashMap* map_ = nullptr;
    uint64_t index_ = 0;
    ChainNode* node_ = nullptr;
  };

  struct InsertResult {
    Iterator position;  // the new pair, or the pair that already held the key
    bool inserted;
  };

  // Reserves n (0: no buckets until the first insertion); n is also the
  // node pool's minimum growth.
  explicit HashMap(uint64_t n = 0) : pool_(n) { Reserve(n); }
  HashMap(const HashMap& other) : pool_(other.pool_.MinimumGrowth()) { Assign(other); }
  HashMap& operator=(const HashMap& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  ~HashMap() { Clear(); }

  // n = 0 does nothing; otherwise at least max(n, 8) buckets (one more when
  // that is a power of two) and n pool nodes.
  void Reserve(uint64_t n) {
    if (n == 0) return;
    Rehash(n < 8 ? 8 : n);
    pool_.Reserve(n);
  }

  Iterator Find(const K& key) const {
    uint64_t buckets = buckets_.Count();
    if (buckets == 0) return end();
    uint64_t index = mlHashKey<K>::Hash(key) % buckets;
    for (ChainNode* n = buckets_.At(index); n != nullptr; n = n->next) {
      if (mlHashKey<K>::Equal(n->pair.key, key)) return Iterator(this, index, n);
    }
    return end();
  }
  bool Contains(const K& key) const { return Find(key) != end(); }

  // Inserts a copy of the pair at the tail of its chain; a present key keeps
  // its value (inserted = false). May rehash.
  InsertResult Insert(const K& key, const V& value) {
    if (buckets_.Count() == 0) Rehash(8);
    uint64_t index = mlHashKey<K>::Hash(key) % buckets_.Count();
    ChainNode** link = &buckets_.At(index);
    for (; *link != nullptr; link = &(*link)->next) {
      if (mlHashKey<K>::Equal((*link)->pair.key, key)) return InsertResult{Iterator(this, index, *link), false};
    }
    typename NodePool<ChainNode>::Node* pool_node = pool_.Allocate();
    ChainNode* node = ::new (static_cast<void*>(pool_node->storage)) ChainNode{nullptr, Pair{key, value}};
    *link = node;
    ++count_;
    if (RehashIfNeeded(max_load_factor_, 2.0f)) return InsertResult{Find(key), true};
    return InsertResult{Iterator(this, index, node), true};
  }
  InsertResult Insert(const Pair& pair) { return Insert(pair.key, pair.value); }

  // Removes the pair at it; returns the next pair of the same chain, else
  // the first of the next non-empty bucket, else end. end does nothing.
  Iterator Erase(Iterator it) {
    ChainNode* node = it.node_;
    if (node == nullptr) return end();
    ChainNode** link = &buckets_.At(it.index_);
    while (*link != node) link = &(*link)->next;
    *link = node->next;
    Iterator next = node->next != nullptr ? Iterator(this, it.index_, node->next) : _FirstFrom(it.index_ + 1);
    _DestroyNode(node);
    --count_;
    return next;
  }
  // Removes the pair with key; false when absent.
  bool Erase(const K& key) {
    Iterator it = Find(key);
    if (it == end()) return false;
    Erase(it);
    return true;
  }

  // When count / buckets (as floats) exceeds max_load, rehashes to
  // trunc(count / buckets * buckets / max_load * growth) + 1 buckets and
  // returns true.
  bool RehashIfNeeded(float max_load, float growth) {
    float c = static_cast<float>(count_);
    float b = static_cast<float>(buckets_.Count());
    if (!(c / b > max_load)) return false;
    float wanted = c / b * b / max_load * growth;
    Rehash(static_cast<uint64_t>(wanted) + 1);
    return true;
  }

  // n (plus one when a power of two) buckets, when there are fewer; every
  // node moves to the tail of its new chain, old buckets and chains walked
  // in order.
  void Rehash(uint64_t n) {
    if (n != 0 && (n & (n - 1)) == 0) ++n;
    if (buckets_.Count() >= n) return;
    // The array a Reset kept (else none): its block is reused when large
    // enough.
    mlVector<ChainNode*> fresh;
    fresh.Swap(spare_);
    fresh.Resize(n);
    for (ChainNode* head : buckets_) {
      ChainNode* node = head;
      while (node != nullptr) {
        ChainNode* next = node->next;
        node->next = nullptr;
        ChainNode** link = &fresh.At(mlHashKey<K>::Hash(node->pair.key) % n);
        while (*link != nullptr) link = &(*link)->next;
        *link = node;
        node = next;
      }
    }
    buckets_.Swap(fresh);
    if (keepsStorage_) {
      fresh.Clear();
      spare_.Swap(fresh);
    }
  }

  // A copy of other with the same bucket count and every chain in order.
  void Assign(const HashMap& other) {
    if (this == &other) return;
    Clear();
    if (other.buckets_.Count() == 0) return;
    buckets_.Resize(other.buckets_.Count());
    pool_.Reserve(other.count_);
    for (uint64_t i = 0; i < other.buckets_.Count(); ++i) {
      ChainNode** link = &buckets_[i];
      for (const ChainNode* n = other.buckets_[i]; n != nullptr; n = n->next) {
        typename NodePool<ChainNode>::Node* pool_node = pool_.Allocate();
        *link = ::new (static_cast<void*>(pool_node->storage)) ChainNode{nullptr, n->pair};
        link = &(*link)->next;
      }
    }
    count_ = other.count_;
    max_load_factor_ = other.max_load_factor_;
  }

  // Destroys every pair, releases every node and frees the bucket arrays.
  void Clear() {
    _DestroyNodes();
    buckets_.Deallocate();
    spare_.Deallocate();
    keepsStorage_ = false;
    count_ = 0;
  }

  // Destroys every pair and leaves the map as a new one with no buckets, so
  // it fills and iterates again exactly as a new map would, but keeps its
  // memory: the pool's nodes, the bucket array and, from now on, a second
  // array of the same size for the rehashes to move into. A map reset once
  // per call stops allocating as soon as it has held its largest content.
  void Reset() {
    _DestroyNodes();
    buckets_.Clear();
    spare_.Reserve(buckets_.Capacity());
    keepsStorage_ = true;
    count_ = 0;
  }

  Iterator begin() const { return _FirstFrom(0); }
  Iterator end() const { return Iterator(this, buckets_.Count(), nullptr); }
  uint64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  uint64_t BucketCount() const { return buckets_.Count(); }
  float MaxLoadFactor() const { return max_load_factor_; }
  const NodePool<ChainNode>& Pool() const { return pool_; }

 private:
  typedef typename NodePool<ChainNode>::Node PoolNode;
  static_assert(offsetof(PoolNode, storage) == 0, "a chain node sits at the start of its pool node");

  Iterator _FirstFrom(uint64_t index) const {
    for (uint64_t i = index; i < buckets_.Count(); ++i) {
      if (buckets_[i] != nullptr) return Iterator(this, i, buckets_[i]);
    }
    return end();
  }
  void _DestroyNodes() {
    for (ChainNode* head : buckets_) {
      ChainNode* node = head;
      while (node != nullptr) {
        ChainNode* next = node->next;
        _DestroyNode(node);
        node = next;
      }
    }
  }
  void _DestroyNode(ChainNode* node) {
    node->~ChainNode();
    pool_.Release(reinterpret_cast<PoolNode*>(node));
  }

  uint64_t count_ = 0;
  float max_load_factor_ = 1.0f;
  mlVector<ChainNode*> buckets_;
  // Only after a Reset: the array the next rehash moves the nodes into.
  mlVector<ChainNode*> spare_;
  bool keepsStorage_ = false;
  NodePool<ChainNode> pool_;
};

#endif  // ZORVA_CORE_CORE_HASH_MAP_H
