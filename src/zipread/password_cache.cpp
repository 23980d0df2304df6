/*
 * Keeps one record per pair of entry name and archive path in a table shared by the whole process,
 * and hands out copies of the passwords. A request looks for the exact pair first, then for the
 * earliest record of the same archive, and only then asks the user. Whatever it finds is stored
 * under the pair, so later requests end at the first step.
 */
#include "zipread/password_cache.h"

#include <cstring>
#include <new>

#include "platform/dialogs.h"

namespace oxv::zip {

namespace {

constexpr size_t kFieldSize = 260;
// The dialog takes at most 127 characters.
constexpr int kTypedPasswordSize = 128;

void delete_record(PWData* record) { delete record; }

void copy_text(char (&field)[kFieldSize], const char* text) {
    // At most 259 bytes are taken, which leaves the last one for the terminator; a null text gives
    // an empty field.
    size_t n = text ? strnlen(text, kFieldSize - 1) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
}

// Keys compare as the fields hold them, so a text cut to the field matches
// itself.
bool same_text(const char (&field)[kFieldSize], const char* text) {
    char key[kFieldSize];
    copy_text(key, text);
    return std::strcmp(field, key) == 0;
}

PWData* find(const char* entry_name, const char* archive_path) {
    auto& cache = password_cache();
    for (int32_t i = 0; i < cache.count(); ++i) {
        PWData* r = cache[i];
        if (same_text(r->archive_path, archive_path) && same_text(r->entry_name, entry_name)) return r;
    }
    return nullptr;
}

// The first record added wins: with entries a and b holding different passwords, a new entry c
// gets the one of a.
PWData* find_archive(const char* archive_path) {
    auto& cache = password_cache();
    for (int32_t i = 0; i < cache.count(); ++i)
        if (same_text(cache[i]->archive_path, archive_path)) return cache[i];
    return nullptr;
}

PWData* append(const char* password, const char* entry_name, const char* archive_path) {
    PWData* r = new (std::nothrow) PWData;
    if (r == nullptr) return nullptr;
    copy_text(r->entry_name, entry_name);
    copy_text(r->archive_path, archive_path);
    copy_text(r->password, password);
    // A failed add leaves the record with this function, so it is freed here.
    if (!password_cache().add(r)) {
        delete r;
        return nullptr;
    }
    return r;
}

void ask(PWData& record) {
    char typed[kTypedPasswordSize] = {};
    // The buffer starts zeroed, so a dialog that writes nothing yields an empty password, and the
    // next request for this entry asks again.
    platform::run_password_dialog(record.entry_name, typed, sizeof typed);
    copy_text(record.password, typed);
}

}  // namespace

Table<PWData, PWData*>& password_cache() {
    static Table<PWData, PWData*> cache(32, delete_record);
    return cache;
}

void remember_password(const char* password, const char* entry_name, const char* archive_path) {
    if (PWData* r = find(entry_name, archive_path)) {
        copy_text(r->password, password);
        return;
    }
    append(password, entry_name, archive_path);
}

std::unique_ptr<char[]> get_password(const char* entry_name, const char* archive_path) {
    std::unique_ptr<char[]> result(new (std::nothrow) char[kFieldSize]());
    if (!result) return nullptr;
    password_cache().take_ownership();

    if (PWData* r = find(entry_name, archive_path)) {
        if (r->password[0] == '\0') ask(*r);
        std::memcpy(result.get(), r->password, kFieldSize);
        return result;
    }
    if (PWData* same_archive = find_archive(archive_path)) {
        // Tried for every entry of the archive, without asking, even when
        // it is empty.
        std::memcpy(result.get(), same_archive->password, kFieldSize);
        // The result is filled already, so a failed append only means that nothing is remembered
        // for this entry.
        append(same_archive->password, entry_name, archive_path);
        return result;
    }
    if (PWData* r = append("", entry_name, archive_path)) {
        ask(*r);
        std::memcpy(result.get(), r->password, kFieldSize);
        return result;
    }
    // Out of memory for the record: ask anyway, remember nothing.
    PWData scratch{};
    copy_text(scratch.entry_name, entry_name);
    ask(scratch);
    std::memcpy(result.get(), scratch.password, kFieldSize);
    return result;
}

// The emptied record stays in the table, so get_password still finds the exact pair and asks,
// instead of taking the archive's first password again.
void forget_password(const char* entry_name, const char* archive_path) {
    if (PWData* r = find(entry_name, archive_path)) r->password[0] = '\0';
}

}  // namespace oxv::zip
