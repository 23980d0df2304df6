// Deletes, renames or adds entries of arbitrary bytes taken for an archive,
// and checks the result with the project's own reader. Before the change the
// archive is listed and every entry extracted; after a result of 0 the output
// must hold every entry that was readable before and not deleted or
// replaced, under its name (or its new name), extracting to the same bytes,
// and an added file must be there in full. Any other result must be 2 (a
// refusal), and the source is never changed.
//
// The operation, the entry it concerns and the added file's level, password,
// cipher (traditional or AES-256) and contents are chosen from the input's
// size and last bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "platform/platform.h"
#include "plugin/password_cache.h"
#include "zipwrite/add_entries.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/names.h"

namespace {

using oxv::platform::File;
using oxv::zipwrite::compare_entry_names;

constexpr uint32_t kEntryLimit = 1u << 20;
constexpr uint64_t kBudget = 2u << 20;
constexpr const char* kAddPassword = "fuzz";

enum class Operation { Delete, Rename, Add };

// What one entry of the output must be.
struct Expected {
    std::string name;
    std::string data;
};

std::string rewritten(std::string name) {
    oxv::zipwrite::rewrite_entry_name(name.data(), static_cast<uint32_t>(name.size()));
    return name;
}

std::string describe(Operation op, const std::string& name) {
    static const char* const kNames[] = {"delete", "rename", "add"};
    return std::string(kNames[static_cast<int>(op)]) + " '" + name + "'";
}

}  // namespace

namespace {

void update_and_check(const uint8_t* data, size_t size) {
    static const std::string source_path = fuzz::scratch("source.zip"), output_path = fuzz::scratch("output.zip"),
                             added_path = fuzz::scratch("added.bin");
    if (!fuzz::write_file(source_path, data, size)) return;
    const auto no_password = [](const std::string&) { return false; };
    const fuzz::Listing before = fuzz::read_archive(source_path, kEntryLimit, kBudget, no_password);

    fuzz::Choices choose(data, size);
    const auto op = static_cast<Operation>(choose.next(3));
    // The entry concerned: mostly one the archive has, sometimes a new name.
    std::string target = "fuzz-new.bin";
    const uint32_t pick = choose.next(static_cast<uint32_t>(before.entries.size()) + 1);
    if (pick < before.entries.size() && before.entries[pick].plain_name) target = before.entries[pick].name;
    const std::string new_name = target + ".renamed";
    const int32_t level = static_cast<int32_t>(choose.next(10));
    const bool encrypt = choose.next(4) == 0;
    // The added file: a piece of the input, so that it compresses as
    // archives do.
    const size_t added_size = size == 0 ? 0 : choose.next(static_cast<uint32_t>(size < 4096 ? size : 4096) + 1);
    const std::string added(reinterpret_cast<const char*>(data) + (size - added_size), added_size);
    // Chosen last, so that earlier findings still choose as they did.
    const bool aes = encrypt && choose.next(2) == 0;

    int32_t result;
    {
        File source = File::open_read(source_path.c_str());
        File output = File::create_always(output_path.c_str());
        if (!source.valid() || !output.valid()) return;
        const char* names[] = {target.c_str(), nullptr};
        if (op == Operation::Delete) {
            result = oxv::zipwrite::delete_entries(source, output, names, fuzz::kRecordLimit, nullptr, nullptr);
        } else if (op == Operation::Rename) {
            const char* new_names[] = {new_name.c_str(), nullptr};
            result = oxv::zipwrite::rename_entries(source, output, names, new_names, fuzz::kRecordLimit, nullptr, nullptr);
        } else {
            if (!fuzz::write_file(added_path, added.data(), added.size())) return;
            const char* sources[] = {added_path.c_str(), nullptr};
            std::vector<oxv::zipwrite::AddedEntry> records;
            result = oxv::zipwrite::add_entries(source, output, records, fuzz::kRecordLimit, sources, names,
                                                encrypt ? kAddPassword : nullptr, level, nullptr, nullptr, aes);
        }
        uint64_t after = 0;
        if (!source.size(after) || after != size) fuzz::fail("source size changed", describe(op, target));
    }
    bool read_back = false;
    const std::string source_after = fuzz::read_file(source_path, read_back);
    if (!read_back || source_after.size() != size || std::memcmp(source_after.data(), data, size) != 0)
        fuzz::fail("source changed", describe(op, target));
    if (result == 2) return;
    if (result != 0) fuzz::fail("unexpected result", std::to_string(result) + " from " + describe(op, target));

    // An add skips a file whose name names no entry, or that would put it
    // where a folder is: an entry of its name that is a folder, an entry
    // below it, or a file above it (names compared as stored).
    const std::string stored_target = rewritten(target);
    bool skipped = false;
    if (op == Operation::Add) {
        skipped = !oxv::zipwrite::names_an_entry(target.c_str(), false);
        const std::string key = oxv::zipwrite::entry_name_key(stored_target.c_str());
        for (const fuzz::ListedEntry& e : before.entries) {
            const std::string other = oxv::zipwrite::entry_name_key(e.name.c_str());
            const bool folder = oxv::zipwrite::ends_in_separator(e.name.c_str());
            skipped = skipped || (other == key && folder) || other.rfind(key + "/", 0) == 0 ||
                      (!folder && key.rfind(other + "/", 0) == 0 && !other.empty());
        }
    }

    // What an add replaces: the one entry listing exactly as the new name,
    // or else the one matching it without regard to case; none of several.
    const fuzz::ListedEntry* replaced = nullptr;
    if (op == Operation::Add && !skipped) {
        const fuzz::ListedEntry *exact = nullptr, *alike = nullptr;
        size_t exact_count = 0, alike_count = 0;
        for (const fuzz::ListedEntry& e : before.entries) {
            if (!e.plain_name || compare_entry_names(e.name.c_str(), stored_target.c_str()) != 0) continue;
            ++alike_count, alike = &e;
            if (oxv::zipwrite::listed_form(e.name.c_str()) == oxv::zipwrite::listed_form(stored_target.c_str()))
                ++exact_count, exact = &e;
        }
        replaced = exact_count == 1 ? exact : exact_count == 0 && alike_count == 1 ? alike : nullptr;
    }

    // What the output must hold, from what was readable before: entries
    // are matched as the host is shown them, and keep their own names
    // (their stand-ins may change with the other names).
    std::vector<Expected> expected;
    for (const fuzz::ListedEntry& e : before.entries) {
        if (!e.readable || !e.plain_name) continue;
        const bool concerned = op == Operation::Add ? &e == replaced
                                                    : compare_entry_names(e.name.c_str(), target.c_str()) == 0;
        if (op == Operation::Rename)
            expected.push_back(
                {concerned ? rewritten(new_name) : e.named_by_field ? e.own_name : rewritten(e.own_name), e.data});
        else if (!concerned)
            expected.push_back({e.own_name, e.data});
    }
    const std::string added_name = stored_target;
    if (op == Operation::Add && !skipped) {
        expected.push_back({added_name, added});
        if (encrypt) oxv::remember_password(kAddPassword, added_name.c_str(), output_path.c_str());
    }
    if (expected.empty()) return;

    const auto added_password = [&](const std::string& name) { return encrypt && name == added_name; };
    fuzz::Listing after = fuzz::read_archive(output_path, kEntryLimit, kBudget + kEntryLimit, added_password);
    if (!after.opened) fuzz::fail("output does not open", describe(op, target));
    if (std::getenv("OXV_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "%s level %d%s, %zu bytes added\n", describe(op, target).c_str(), level,
                     encrypt ? " encrypted" : "", added.size());
        for (const fuzz::ListedEntry& e : before.entries)
            std::fprintf(stderr, "  before '%s' %s %zu\n", e.name.c_str(), e.readable ? "readable" : "-", e.data.size());
        for (const fuzz::ListedEntry& e : after.entries)
            std::fprintf(stderr, "  after  '%s' %s %zu\n", e.name.c_str(), e.readable ? "readable" : "-", e.data.size());
    }
    for (const Expected& x : expected) {
        bool found = false;
        for (fuzz::ListedEntry& e : after.entries) {
            if (e.readable && e.own_name == x.name && e.data == x.data) {
                e.readable = false;  // each output entry stands for one expected entry
                found = true;
                break;
            }
        }
        if (!found) fuzz::fail("entry lost or changed", "'" + x.name + "' after " + describe(op, target));
    }
    // Deleted entries are gone, and so is the one an added file replaces.
    if (op == Operation::Delete) {
        for (const fuzz::ListedEntry& e : after.entries)
            if (e.plain_name && compare_entry_names(e.own_name.c_str(), target.c_str()) == 0)
                fuzz::fail("deleted entry still there", describe(op, target));
    }
    if (op == Operation::Add && after.entries.size() != before.entries.size() + (replaced != nullptr || skipped ? 0 : 1))
        fuzz::fail("replaced entry still there, or another gone", describe(op, target));
    return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        update_and_check(data, size);
    } catch (const fuzz::Finding&) {
    }
    oxv::release_password_cache();
    return 0;
}
