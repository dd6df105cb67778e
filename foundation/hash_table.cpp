/*
 * Implements ZpHashTable as a power-of-two array of bucket heads, each a singly linked chain of
 * entries that carry their key bytes inline. Lookups mask ZpKeyHash with bucketCount - 1.
 * Insertion prepends to a chain and first doubles the array once count reaches threshold. Entries,
 * the bucket array and, with ownsValues, the values are released with free. Next drives iteration
 * and the copy constructor through a caller-held (bucket, next) cursor.
 */
#include "hash_table.h"

#include <cstddef>
#include <cstdlib>

#include "checked_alloc.h"
#include "string_hash.h"

namespace {

// 2^31 is the largest power of two a uint32_t holds, so doubling stops there.
const uint32_t kMaxBucketCount = 0x80000000u;

// For example 100 becomes 128, and 0 or 1 becomes 1, so the mask always has a bucket to select.
uint32_t RoundUpToPowerOfTwo(uint32_t hint) {
  if (hint > kMaxBucketCount) return kMaxBucketCount;
  uint32_t count = 1;
  while (count < hint) count <<= 1;
  return count;
}

// For example 128 buckets at 0.75 give 96; a product beyond the uint32_t range saturates instead
// of converting out of range.
uint32_t ThresholdFor(uint32_t bucketCount, float loadFactor) {
  float limit = static_cast<float>(bucketCount) * loadFactor;
  if (!(limit > 0.0f)) return 0;  // also NaN
  if (limit >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(limit);
}

ZpHashTable::Entry** NewBucketArray(uint32_t count) {
  return static_cast<ZpHashTable::Entry**>(
      ZpCheckedCalloc(count, sizeof(ZpHashTable::Entry*)));
}

// Walks over every bucket touch entries at random addresses; asking for the
// head a few buckets ahead overlaps those cache misses.
constexpr uint32_t kPrefetchAhead = 32;

void PrefetchHead(ZpHashTable::Entry* const* buckets, uint32_t bucket, uint32_t bucketCount) {
  if (bucket < bucketCount) __builtin_prefetch(buckets[bucket]);
}

bool KeyEquals(const ZpHashTable::Entry* e, const void* key, uint32_t length) {
  return e->keyLength == length && (length == 0 || std::memcmp(e->key, key, length) == 0);
}

}  // namespace

ZpHashTable::ZpHashTable(uint32_t bucketHint, float loadFactor)
    : bucketCount(0), loadFactor(0), threshold(0), count(0), ownsValues(false), buckets(nullptr) {
  Init(bucketHint, loadFactor);
}

// The copy takes the source's size settings and re-inserts each entry, so keys are copied while
// values stay the same numbers and ownsValues stays false.
ZpHashTable::ZpHashTable(const ZpHashTable& other)
    : bucketCount(0), loadFactor(0), threshold(0), count(0), ownsValues(false), buckets(nullptr) {
  Init(other.bucketCount, other.loadFactor);
  uint32_t bucket = 0;
  Entry* next = nullptr;
  for (Entry* e = other.Next(&bucket, &next); e; e = other.Next(&bucket, &next)) {
    Insert(e->key, e->keyLength, e->value);
  }
}

ZpHashTable::~ZpHashTable() {
  if (bucketCount != 0) FreeEntries(ownsValues);
  count = 0;
  std::free(buckets);
}

void ZpHashTable::Init(uint32_t bucketHint, float factor) {
  bucketCount = RoundUpToPowerOfTwo(bucketHint);
  loadFactor = factor;
  threshold = ThresholdFor(bucketCount, loadFactor);
  count = 0;
  buckets = NewBucketArray(bucketCount);
}

uint32_t ZpHashTable::BucketOf(const void* key, uint32_t length) const {
  return ZpKeyHash(key, length) & (bucketCount - 1);
}

ZpHashTable::Entry* ZpHashTable::FindInBucket(const void* key, uint32_t length,
                                              uint32_t bucket) const {
  for (Entry* e = buckets[bucket]; e; e = e->next) {
    if (KeyEquals(e, key, length)) return e;
  }
  return nullptr;
}

ZpHashTable::Entry* ZpHashTable::FindEntry(const void* key, uint32_t length,
                                           uint32_t* bucket) const {
  *bucket = BucketOf(key, length);
  return FindInBucket(key, length, *bucket);
}

uint64_t ZpHashTable::Insert(const void* key, uint32_t length, uint64_t value) {
  return InsertHashed(key, length, ZpKeyHash(key, length), value);
}

uint64_t ZpHashTable::InsertHashed(const void* key, uint32_t length, uint32_t hash,
                                   uint64_t value) {
  if (count >= threshold) Grow();
  // The bucket is taken after any Grow, since growth changes the mask.
  uint32_t bucket = hash & (bucketCount - 1);
  if (Entry* e = FindInBucket(key, length, bucket)) {
    uint64_t previous = e->value;
    e->value = value;
    if (!ownsValues) return previous;
    // Storing the value already held must not free what the table keeps.
    if (previous != value) FreeValue(previous);
    return 0;
  }
  // New entries go to the head of the chain, so no walk to its end is needed.
  buckets[bucket] = NewEntry(key, length, value, buckets[bucket]);
  ++count;
  return 0;
}

bool ZpHashTable::Find(const void* key, uint32_t length, uint64_t* value) const {
  uint32_t bucket;
  Entry* e = FindEntry(key, length, &bucket);
  if (!e) return false;
  *value = e->value;
  return true;
}

ZpHashTable::Iterator ZpHashTable::FindIterator(const void* key, uint32_t length) const {
  uint32_t bucket;
  Entry* e = FindEntry(key, length, &bucket);
  if (!e) return Iterator{this, 0, nullptr, nullptr};
  // When e ends its chain the cursor starts at the following bucket, the convention Next keeps, so
  // Next continues straight after e.
  return Iterator{this, e->next ? bucket : bucket + 1, e->next, e};
}

bool ZpHashTable::Remove(const void* key, uint32_t length) {
  // link points at whichever pointer holds e, the bucket head or the previous entry's next, so
  // unlinking needs no special case for the first entry.
  Entry** link = &buckets[BucketOf(key, length)];
  for (Entry* e = *link; e; link = &e->next, e = e->next) {
    if (!KeyEquals(e, key, length)) continue;
    *link = e->next;
    if (ownsValues) FreeValue(e->value);
    std::free(e);
    --count;
    return true;
  }
  return false;
}

bool ZpHashTable::ContainsValue(uint64_t value) const {
  for (uint32_t b = 0; b < bucketCount; ++b) {
    for (Entry* e = buckets[b]; e; e = e->next) {
      if (e->value == value) return true;
    }
  }
  return false;
}

// next is the following entry in the current chain or null, and bucket moves on as soon as a
// chain's last entry is returned. For example, with chain A->B in bucket 2, starting from (2,
// null) returns A and leaves (2, B), then returns B and leaves (3, null).
ZpHashTable::Entry* ZpHashTable::Next(uint32_t* bucket, Entry** next) const {
  if (Entry* e = *next) {
    *next = e->next;
    if (!e->next) ++*bucket;
    return e;
  }
  for (; *bucket < bucketCount; ++*bucket) {
    if (Entry* head = buckets[*bucket]) {
      PrefetchHead(buckets, *bucket + kPrefetchAhead, bucketCount);
      *next = head->next;
      if (!head->next) ++*bucket;
      return head;
    }
  }
  return nullptr;
}

void ZpHashTable::FreeEntries(bool freeValues) {
  for (uint32_t b = 0; b < bucketCount; ++b) {
    PrefetchHead(buckets, b + kPrefetchAhead, bucketCount);
    Entry* e = buckets[b];
    while (e) {
      Entry* next = e->next;
      if (freeValues) FreeValue(e->value);
      std::free(e);
      e = next;
    }
    // Nulling the head leaves the array usable, so inserts can follow a Clear.
    buckets[b] = nullptr;
  }
}

void ZpHashTable::Clear(bool freeValues) {
  FreeEntries(freeValues);
  count = 0;
}

void ZpHashTable::FreeValue(uint64_t value) {
  std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

void ZpHashTable::Grow() {
  // At the cap nothing changes and chains only lengthen; threshold stays as it is, so later
  // inserts come back here.
  if (bucketCount >= kMaxBucketCount) return;
  uint32_t newCount = bucketCount * 2;
  Entry** grown = NewBucketArray(newCount);
  // Entries move in batches, each in the order of the walk: the buckets a
  // batch goes to are asked for before the first of them is written.
  constexpr int kBatch = 16;
  Entry* batch[kBatch];
  uint32_t targets[kBatch];
  int pending = 0;
  auto move = [&] {
    for (int i = 0; i < pending; ++i) {
      batch[i]->next = grown[targets[i]];
      grown[targets[i]] = batch[i];
    }
    pending = 0;
  };
  for (uint32_t b = 0; b < bucketCount; ++b) {
    PrefetchHead(buckets, b + kPrefetchAhead, bucketCount);
    for (Entry* e = buckets[b]; e;) {
      Entry* next = e->next;  // moving e rewrites its link
      // With twice the buckets an entry from bucket b lands in b or b + bucketCount, depending on
      // one more hash bit.
      targets[pending] = ZpKeyHash(e->key, e->keyLength) & (newCount - 1);
      __builtin_prefetch(&grown[targets[pending]], 1);
      batch[pending++] = e;
      if (pending == kBatch) move();
      e = next;
    }
  }
  // Moves the last, partly filled batch.
  move();
  std::free(buckets);
  buckets = grown;
  bucketCount = newCount;
  threshold = ThresholdFor(bucketCount, loadFactor);
}

ZpHashTable::Entry* ZpHashTable::NewEntry(const void* key, uint32_t length, uint64_t value,
                                          Entry* next) {
  // At least 4 bytes are allocated for the key, matching the declared key[4], even for shorter or
  // empty keys.
  size_t keyRoom = length > 4 ? length : 4;
  Entry* e = static_cast<Entry*>(ZpCheckedMalloc(offsetof(Entry, key) + keyRoom));
  e->next = next;
  e->value = value;
  e->keyLength = length;
  if (length != 0) std::memcpy(e->key, key, length);
  return e;
}

bool ZpHoldsStringKey(const ZpHashTable& table, const std::string& key) {
  uint64_t unused;
  // The length counts the closing NUL, so these keys match the ones ZpTypedHash<const char>
  // stores.
  return table.Find(key.c_str(), static_cast<uint32_t>(key.size() + 1), &unused);
}

void ZpEnterStringKey(ZpHashTable& table, const std::string& key) {
  table.Insert(key.c_str(), static_cast<uint32_t>(key.size() + 1), 0);
}
