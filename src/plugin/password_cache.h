// Passwords given for encrypted entries, keyed by (entry name, archive path),
// so that the user is asked once per archive rather than once per entry.
// They are kept while the module is loaded, at most kMaxPasswordRecords of
// them (the oldest make room for new ones), and every byte that held a
// password is wiped before its memory is released. Extractions on different
// threads use the cache at once: a lock guards the records, and it is never
// held across a dialog or a call to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace oxv {

// A growable array of record pointers, filled from index 0 without gaps, in
// the order the records were added.
template <typename T, typename P>
class Table {
public:
    using Deleter = void (*)(P);

    Table(int32_t capacity, Deleter deleter)
        : slots_(new P[capacity > 0 ? capacity : 1]()), last_index_((capacity > 0 ? capacity : 1) - 1),
          deleter_(deleter) {}
    virtual ~Table() {
        clear();
        delete[] slots_;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Appends a record; a null one is ignored. False when the array could
    // not grow (the record is then not kept).
    bool add(P record) {
        if (record == nullptr) return true;
        if (count_ == last_index_ + 1) {
            P* grown = new (std::nothrow) P[last_index_ + 1 + kGrowthStep]();
            if (grown == nullptr) return false;
            for (int32_t i = 0; i < count_; ++i) grown[i] = slots_[i];
            delete[] slots_;
            slots_ = grown;
            last_index_ += kGrowthStep;
        }
        slots_[count_++] = record;
        return true;
    }

    // Takes out the oldest record (handed to the deleter when the table
    // owns its records); the others keep their order.
    void remove_first() {
        if (count_ == 0) return;
        if (owns_records_) deleter_(slots_[0]);
        for (int32_t i = 1; i < count_; ++i) slots_[i - 1] = slots_[i];
        slots_[--count_] = nullptr;
    }

    // Takes out every record (handed to the deleter when owned); the slot
    // array keeps its size.
    void clear() {
        if (owns_records_)
            for (int32_t i = 0; i < count_; ++i) deleter_(slots_[i]);
        for (int32_t i = 0; i < count_; ++i) slots_[i] = nullptr;
        count_ = 0;
    }

    int32_t count() const { return count_; }
    int32_t capacity() const { return last_index_ + 1; }
    P operator[](int32_t i) const { return slots_[i]; }
    // From now on removal and destruction free the records.
    void take_ownership() { owns_records_ = 1; }

private:
    static constexpr int32_t kGrowthStep = 64;
    P* slots_;
    int32_t count_ = 0;
    int32_t last_index_;
    int32_t owns_records_ = 0;
    Deleter deleter_;
};

// One remembered password. Texts longer than a field are cut to 259 bytes.
struct PWData {
    char entry_name[260];
    char archive_path[260];
    char password[260];  // empty: no password known
};

// Records beyond this many push out the oldest. An archive's password stays
// known as long as one of its records does, and every entry looked up
// appends a record of its own, so an archive in use keeps its password.
inline constexpr int32_t kMaxPasswordRecords = 1024;

// The cache. It owns its records. Read it only where no other thread can be
// using the cache (tests): the functions below take its lock, this does not.
Table<PWData, PWData*>& password_cache();

// Wipes and frees every record (the slot array stays). Called when the module
// is unloaded; the cache can be used again afterwards.
void release_password_cache();

// Stores the password for the entry, replacing a remembered one.
void remember_password(const char* password, const char* entry_name, const char* archive_path);

// A 260-byte buffer holding a password; wiped when it is released.
struct WipingDelete {
    void operator()(char* buffer) const;
};
using PasswordBuffer = std::unique_ptr<char[], WipingDelete>;

// The password for the entry, in a new buffer (null when memory ran out). A
// password given for another entry of the same archive is taken without
// asking; where none is known the password dialog asks, one thread at a time:
// a thread that needs a password while another thread's dialog asks for the
// same archive waits, then takes that answer.
PasswordBuffer get_password(const char* entry_name, const char* archive_path);

// Empties the remembered password of the entry, if there is one and it is
// still `rejected` (the one that has just proved wrong): another thread's
// dialog may have stored the right one since, and that one stays.
void forget_password(const char* entry_name, const char* archive_path, const char* rejected);

}  // namespace oxv
