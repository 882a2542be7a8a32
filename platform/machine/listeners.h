// A list of listeners, each called with the same arguments when something they follow changes.
//
// Every list of listeners on the board and the host side (the speaker stream, the display
// card's picture, the pacer's rebases, SDL's events) keeps the same promise: a listener may add
// or remove listeners (itself too) while it is being called; one removed is not called again,
// not even later in the same round; one added is first called at the next round. Not
// thread-safe by itself: a list used from several threads is guarded by its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace pc {

template <typename... Args>
class ListenerList {
  public:
    using Listener = std::function<void(Args...)>;
    using Id = uint64_t;

    // Adds a listener; the id is for remove().
    Id add(Listener listener) {
        const Id id = ++lastId_;
        entries_.push_back({id, std::move(listener)});
        return id;
    }

    void remove(Id id) {
        std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
    }

    bool empty() const { return entries_.empty(); }

    // Calls every listener present when the round starts, in the order they were added.
    void notify(Args... args) {
        const Id last = lastId_;
        Id done = 0;  // ids are increasing along entries_: resume after the last one called
        for (;;) {
            auto it = entries_.begin();
            while (it != entries_.end() && it->id <= done) ++it;
            if (it == entries_.end() || it->id > last) return;
            done = it->id;
            const Listener listener = it->fn;  // a copy: the entry may go while it runs
            listener(args...);
        }
    }

  private:
    struct Entry {
        Id id;
        Listener fn;
    };
    std::vector<Entry> entries_;
    Id lastId_ = 0;
};

}  // namespace pc
