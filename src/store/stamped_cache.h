#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "store/database.h"

namespace mirelda::store {

// Values computed from the database, each kept under its key until the database changes: any write,
// by this program (a collection, an edit, a ticket-title refresh, a settings save) or by another
// process (`mirelda collect` beside the window). Any thread may use it.
template <typename Key, typename Value>
class StampedCache {
  public:
    explicit StampedCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    // The value kept for `key` while nothing was written since, else `load()`'s (a shared_ptr to
    // const Value), kept from now on.
    template <typename Load>
    std::shared_ptr<const Value> get(const Database& db, const Key& key, Load&& load) {
        // The stamp comes first: a write that lands while `load` reads changes the next stamp.
        ChangeStamp stamp = db.changeStamp();
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : kept_) {
                if (entry.stamp == stamp && entry.key == key) {
                    return entry.value;
                }
            }
        }
        // Computed outside the lock: a drawing on another thread need not wait for this one.
        std::shared_ptr<const Value> value = std::forward<Load>(load)();
        std::lock_guard lock(mutex_);
        // Stamps of different connections of the pool do not compare, so each connection has
        // entries of its own; those it made under an older stamp are stale.
        std::erase_if(kept_, [&](const Entry& entry) {
            return entry.stamp.connection == stamp.connection && (entry.stamp != stamp || entry.key == key);
        });
        if (kept_.size() >= capacity_) {
            kept_.erase(kept_.begin());
        }
        kept_.push_back(Entry{stamp, key, value});
        return value;
    }

  private:
    struct Entry {
        ChangeStamp stamp;
        Key key;
        std::shared_ptr<const Value> value;
    };

    std::size_t capacity_;
    std::mutex mutex_;
    std::vector<Entry> kept_;
};

}  // namespace mirelda::store
