// Passwords given for encrypted entries, kept for the life of the process and
// keyed by (entry name, archive path), so that the user is asked once per
// archive rather than once per entry.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace oxv::zip {

// A growable array of record pointers, filled from index 0 without gaps.
// Records are only ever appended.
template <typename T, typename P>
class Table {
public:
    using Deleter = void (*)(P);

    Table(int32_t capacity, Deleter deleter)
        : slots_(new P[capacity > 0 ? capacity : 1]()), last_index_((capacity > 0 ? capacity : 1) - 1),
          deleter_(deleter) {}
    virtual ~Table() {
        if (owns_records_ && count_ >= 1)
            for (int32_t i = 0; i < count_; ++i) deleter_(slots_[i]);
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

    int32_t count() const { return count_; }
    int32_t capacity() const { return last_index_ + 1; }
    P operator[](int32_t i) const { return slots_[i]; }
    // From now on destruction frees the records.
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

Table<PWData, PWData*>& password_cache();

// Stores the password for the entry, replacing a remembered one.
void remember_password(const char* password, const char* entry_name, const char* archive_path);

// The password for the entry, in a new 260-byte buffer (null when memory ran
// out). A password given for another entry of the same archive is taken
// without asking; where none is known the password dialog asks.
std::unique_ptr<char[]> get_password(const char* entry_name, const char* archive_path);

// Empties the remembered password of the entry, if there is one.
void forget_password(const char* entry_name, const char* archive_path);

}  // namespace oxv::zip
