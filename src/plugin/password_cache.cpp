#include "plugin/password_cache.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/crypto.h"
#include "ui/dialogs.h"

namespace oxv {

namespace {

using platform::crypto::wipe_secret;

constexpr size_t kFieldSize = 260;
// The dialog takes at most 127 characters.
constexpr int kTypedPasswordSize = 128;

void delete_record(PWData* record) {
    if (record == nullptr) return;
    wipe_secret(record->password, sizeof record->password);
    delete record;
}

void copy_text(char (&field)[kFieldSize], const char* text) {
    size_t n = text ? strnlen(text, kFieldSize - 1) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
}

// A password field takes a new text with nothing of the old one left behind
// the terminator.
void set_password(PWData& record, const char* password) {
    wipe_secret(record.password, sizeof record.password);
    copy_text(record.password, password);
}

// Keys compare as the fields hold them, so a text cut to the field matches
// itself.
struct Key {
    char text[kFieldSize];
    explicit Key(const char* from) { copy_text(text, from); }
    bool matches(const char (&field)[kFieldSize]) const { return std::strcmp(field, text) == 0; }
};

// The lock over the records: find, find_archive, append, store and
// known_password run with it held. It is never held across a dialog or a
// call out of the plug-in. Never destroyed, as the records are not (see
// password_cache()).
std::mutex& cache_lock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

PWData* find(const char* entry_name, const char* archive_path) {
    auto& cache = password_cache();
    const Key entry(entry_name), archive(archive_path);
    for (int32_t i = 0; i < cache.count(); ++i) {
        PWData* r = cache[i];
        if (archive.matches(r->archive_path) && entry.matches(r->entry_name)) return r;
    }
    return nullptr;
}

PWData* find_archive(const char* archive_path) {
    auto& cache = password_cache();
    const Key archive(archive_path);
    for (int32_t i = 0; i < cache.count(); ++i)
        if (archive.matches(cache[i]->archive_path)) return cache[i];
    return nullptr;
}

// Appends a record, the oldest one making room when the cache is full.
// Record pointers found before may be gone afterwards; `password` is read
// before anything is removed.
PWData* append(const char* password, const char* entry_name, const char* archive_path) {
    PWData* r = new (std::nothrow) PWData;
    if (r == nullptr) return nullptr;
    copy_text(r->entry_name, entry_name);
    copy_text(r->archive_path, archive_path);
    set_password(*r, password);
    auto& cache = password_cache();
    while (cache.count() >= kMaxPasswordRecords) cache.remove_first();
    if (!cache.add(r)) {
        delete_record(r);
        return nullptr;
    }
    return r;
}

// Stores the password for the entry, replacing a remembered one; nothing is
// kept when memory for a new record runs out.
void store(const char* password, const char* entry_name, const char* archive_path) {
    if (PWData* r = find(entry_name, archive_path)) {
        set_password(*r, password);
        return;
    }
    append(password, entry_name, archive_path);
}

// Fills `out` with the password known for the entry without asking: its own
// when it is not empty, else, for an entry without a record, the one given
// for the archive's first remembered entry, even when that is empty (a record
// is then made for the entry, so that it keeps the password when the archive's
// first record makes room). False when the dialog must ask.
bool known_password(const char* entry_name, const char* archive_path, char* out) {
    if (PWData* r = find(entry_name, archive_path)) {
        if (r->password[0] == '\0') return false;
        std::memcpy(out, r->password, kFieldSize);
        return true;
    }
    PWData* same_archive = find_archive(archive_path);
    if (same_archive == nullptr) return false;
    // The copy comes first: appending may push the record out.
    std::memcpy(out, same_archive->password, kFieldSize);
    append(out, entry_name, archive_path);
    return true;
}

#if !defined(_WIN32)
// A native process has no unload notification: the records go when the
// program's static objects do.
const struct ReleaseAtExit {
    ~ReleaseAtExit() { release_password_cache(); }
} release_at_exit;
#endif

}  // namespace

void WipingDelete::operator()(char* buffer) const {
    if (buffer == nullptr) return;
    wipe_secret(buffer, kFieldSize);
    delete[] buffer;
}

Table<PWData, PWData*>& password_cache() {
    // Never destroyed by the runtime: the module's entry point releases the
    // records when the module is unloaded, and a process that exits leaves
    // them to the system (other threads are gone by then, possibly halfway
    // through a call here, and the memory goes with the process).
    static Table<PWData, PWData*>* const cache = [] {
        auto* table = new Table<PWData, PWData*>(32, delete_record);
        table->take_ownership();
        return table;
    }();
    return *cache;
}

void release_password_cache() {
    std::lock_guard<std::mutex> guard(cache_lock());
    password_cache().clear();
}

void remember_password(const char* password, const char* entry_name, const char* archive_path) {
    std::lock_guard<std::mutex> guard(cache_lock());
    store(password, entry_name, archive_path);
}

PasswordBuffer get_password(const char* entry_name, const char* archive_path) {
    PasswordBuffer result(new (std::nothrow) char[kFieldSize]());
    if (!result) return nullptr;
    {
        std::lock_guard<std::mutex> guard(cache_lock());
        if (known_password(entry_name, archive_path, result.get())) return result;
    }
    // The dialog must ask. The process's dialog turn is taken before the
    // lookup is made again: a thread that waited while another asked for
    // this archive finds that answer now instead of asking a second time.
    // The cache stays unlocked while the dialog is up, so that the other
    // threads' extractions go on.
    ui::DialogTurn turn;
    {
        std::lock_guard<std::mutex> guard(cache_lock());
        if (known_password(entry_name, archive_path, result.get())) return result;
    }
    char typed[kTypedPasswordSize] = {};
    ui::run_password_dialog(entry_name, typed, sizeof typed);
    {
        // Kept before the turn passes on, so that the next thread to take
        // it finds the answer. Cancel stores the empty password: the
        // archive's other entries then start with it without asking.
        std::lock_guard<std::mutex> guard(cache_lock());
        store(typed, entry_name, archive_path);
    }
    static_assert(kTypedPasswordSize <= kFieldSize);
    std::memcpy(result.get(), typed, sizeof typed);
    wipe_secret(typed, sizeof typed);
    return result;
}

void forget_password(const char* entry_name, const char* archive_path, const char* rejected) {
    std::lock_guard<std::mutex> guard(cache_lock());
    PWData* r = find(entry_name, archive_path);
    if (r != nullptr && Key(rejected).matches(r->password)) wipe_secret(r->password, sizeof r->password);
}

}  // namespace oxv
