#include "zipwrite/walk_copy.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "zipread/entry_name.h"
#include "zipread/records.h"
#include "zipwrite/header_patch.h"
#include "zipwrite/names.h"
#include "zipwrite/walk_layout.h"
#include "zipwrite/walk_sink.h"
#include "zipwrite/zip64_records.h"

namespace oxv::zipwrite {

namespace {

// The longest variable part of a header: name, extra field and comment,
// each with a 16-bit length.
constexpr uint32_t kMaxVariablePart = 3 * 65535;

// The copy, piece by piece in the order of the plan.
class Walk {
public:
    Walk(zip::BufferedFile& in, OutputSink& out, const WalkPlan& plan, const Selection& matcher, const WalkLayout& layout,
         HostProgressCallback callback, void* user_value, KeptDirectory* kept)
        : in_(in),
          out_(out),
          plan_(plan),
          matcher_(matcher),
          layout_(layout),
          callback_(callback),
          user_value_(user_value),
          kept_(kept),
          variable_(zip::cdh::kSize + kMaxVariablePart + 12) {
        // Progress counts in units that bring the source's size within 32
        // bits: bytes below 4 GiB.
        while ((in_.size() >> progress_shift_) > 0xFFFFFFFFu) ++progress_shift_;
    }

    int32_t run() {
        if (plan_.source_size == 0) return kDone;
        in_.seek_to(0);
        if (!out_.copy(in_, plan_.leading_end)) return kFailed;
        for (uint32_t i : plan_.by_local) {
            const int32_t result = entry(i);
            if (result != kDone) return result;
        }
        if (kept_ != nullptr) keep_directory();
        for (size_t i = 0; i < plan_.entries.size(); ++i)
            if (!leaves_out(matcher_, layout_.match[i]) && !central_header(i)) return kFailed;
        out_.keep_into(nullptr);
        return tail() && end_record() && out_.flush() ? kDone : kFailed;
    }

private:
    // Where the written directory starts, and the central headers kept as
    // they are put. The offsets written count from the output's start, so
    // there is no leading data to leave out, but in a result without
    // entries: its stated offset 0 then lies where the end records start,
    // and what comes before them counts as leading data.
    void keep_directory() {
        kept_->entries = static_cast<uint32_t>(layout_.written);
        if (layout_.written != 0) {
            kept_->position = layout_.directory_offset;
            kept_->leading_size = 0;
        } else {
            uint64_t records = 0;
            if (layout_.zip64_end)
                records = plan_.zip64_end ? plan_.zip64_end_length + zip::zip64_locator::kSize : kZip64EndLength;
            kept_->position = kept_->leading_size = layout_.zip64_end_offset + records;
        }
        kept_->directory_size = layout_.directory_size;
        kept_->headers.clear();
        if (layout_.directory_size >= kMaxKeptDirectory) return;
        kept_->headers.reserve(static_cast<size_t>(layout_.directory_size));
        out_.keep_into(&kept_->headers);
    }

    int32_t entry(uint32_t index) {
        const uint64_t position = plan_.local_position(index);
        if (callback_ != nullptr &&
            callback_(user_value_, static_cast<uint32_t>((position + 4) >> progress_shift_),
                      static_cast<uint32_t>(in_.size() >> progress_shift_), kProgressKind, nullptr) == 0)
            return kStopped;
        const int32_t match = layout_.match[index];
        if (leaves_out(matcher_, match)) return kDone;
        unsigned char header[zip::lfh::kSize];
        if (!in_.read_at(position, header, sizeof header)) return kFailed;
        std::optional<zip::LocalHeader> local = zip::LocalHeader::decode(header, sizeof header);
        if (!local) return kFailed;  // the plan found it there
        const uint32_t name_length = local->name_length;
        const uint32_t extra_length = local->extra_length;
        unsigned char* name = variable_.data();
        if (!in_.read(name, name_length + extra_length)) return kFailed;
        bool ok;
        if (const RenamedEntry* r = renamed(index)) {
            rename_local_header(*local, r->headers);
            local->encode(header);
            ok = out_.put(header, sizeof header) && put_text(r->headers.name) && put_text(r->headers.local_extra);
        } else if (matcher_.rename) {
            ok = out_.put(header, sizeof header) && put_name(index, name, name_length) &&
                 out_.put(name + name_length, extra_length);
        } else {
            ok = out_.put(header, sizeof header) && out_.put(name, name_length + extra_length);
        }
        return ok && out_.copy(in_, plan_.entries[index].span_end - in_.tell()) ? kDone : kFailed;
    }

    bool central_header(size_t index) {
        const zip::Entry& e = plan_.entry(index);
        unsigned char* header = variable_.data();
        if (!in_.read_at(plan_.central_position(index), header, e.central_length())) return false;
        std::optional<zip::CentralHeader> central = zip::CentralHeader::decode(header, e.central_length());
        if (!central) return false;  // the model read it there
        const uint32_t length = place_local_offset(e, *central, header, layout_.new_local[index]);
        if (!matcher_.rename) return out_.put(header, length);

        const uint32_t name_length = central->name_length;
        const unsigned char* name = header + zip::cdh::kSize;
        if (const RenamedEntry* r = renamed(index)) {
            // The new name, and the extra field as the offset was placed in
            // it, without a Unicode Path field; the comment follows.
            const uint32_t extra_length = central->extra_length;
            const std::string extra = zip::without_unicode_path(name + name_length, extra_length);
            const uint32_t kept = name_length + extra_length;
            rename_central_header(*central, r->headers, static_cast<uint32_t>(extra.size()));
            central->encode(header);
            return out_.put(header, zip::cdh::kSize) && put_text(r->headers.name) && put_text(extra) &&
                   out_.put(name + kept, length - zip::cdh::kSize - kept);
        }
        return out_.put(header, zip::cdh::kSize) && put_name(index, name, name_length) &&
               out_.put(name + name_length, length - zip::cdh::kSize - name_length);
    }

    // From the directory's end to the end record, as it is, but for the
    // ZIP64 end record, whose counts, size and offset become those of the
    // directory written, and its locator, which points at it wherever it
    // went; both are left out where the result needs no ZIP64 end record.
    bool tail() {
        in_.seek_to(plan_.directory_end);
        if (!out_.copy(in_, plan_.zip64_end.value_or(plan_.end_position) - plan_.directory_end)) return false;
        if (!layout_.zip64_end) return true;
        if (!plan_.zip64_end) return new_zip64_end();
        // Both were found there by the model; every other field and the
        // record's extensible data stay as they are.
        unsigned char record[zip::zip64_eocd::kSize];
        if (!in_.read(record, sizeof record) ||
            !patch_zip64_end(record, layout_.written, layout_.directory_size, layout_.directory_offset))
            return false;
        unsigned char locator[zip::zip64_locator::kSize];
        if (!out_.put(record, sizeof record) || !out_.copy(in_, plan_.zip64_end_length - sizeof record) ||
            !in_.read(locator, sizeof locator) || !patch_zip64_locator(locator, layout_.zip64_end_offset))
            return false;
        return out_.put(locator, sizeof locator);
    }

    // A ZIP64 end record in its basic form and its locator.
    bool new_zip64_end() {
        unsigned char records[kZip64EndLength];
        encode_zip64_end(records, layout_.written, layout_.directory_size, layout_.directory_offset,
                         layout_.zip64_end_offset);
        return out_.put(records, sizeof records);
    }

    // The end record with the directory written, then its comment and
    // whatever follows it, as they are.
    bool end_record() {
        unsigned char record[zip::eocd::kSize];
        if (!in_.read_at(plan_.end_position, record, sizeof record)) return false;
        // With a ZIP64 end record, a field the source left to it stays so,
        // and one whose value does not fit takes the mark now. Without one
        // every field holds its value, the disks too (one disk).
        EndRecordValues v;
        v.zip64 = layout_.zip64_end;
        v.count64 = v.zip64 && (plan_.count_saturated || layout_.written > zip::kZip64Mark16);
        v.size64 = v.zip64 && (plan_.size_saturated || layout_.directory_size >= zip::kZip64Mark32);
        v.offset64 = v.zip64 && (plan_.offset_saturated || layout_.directory_offset >= zip::kZip64Mark32);
        v.entries = layout_.written;
        v.cd_size = layout_.directory_size;
        v.cd_offset = layout_.directory_offset;
        // The model found the record there.
        if (!patch_end_record(record, v) || !out_.put(record, sizeof record)) return false;
        if (kept_ != nullptr) {
            std::memcpy(kept_->end_record, record, sizeof record);
            kept_->comment.clear();
            out_.keep_into(&kept_->comment, zip::EndRecord::decode(record).comment_length);
        }
        const bool copied = out_.copy(in_, in_.remaining());
        out_.keep_into(nullptr);
        return copied;
    }

    const RenamedEntry* renamed(size_t index) const {
        const int32_t slot = layout_.renamed[index];
        return slot < 0 ? nullptr : &layout_.renames[static_cast<size_t>(slot)];
    }

    bool put_text(const std::string& text) {
        return out_.put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
    }

    bool put_name(size_t index, const unsigned char* name, uint32_t length) {
        if (!rewrites(name, length) || layout_.name_kept[index]) return out_.put(name, length);
        renamed_.assign(name, name + length);
        rewrite_entry_name(reinterpret_cast<char*>(renamed_.data()), length);
        return out_.put(renamed_.data(), length);
    }

    zip::BufferedFile& in_;
    OutputSink& out_;
    const WalkPlan& plan_;
    const Selection& matcher_;
    const WalkLayout& layout_;
    HostProgressCallback callback_;
    void* user_value_;
    KeptDirectory* kept_;
    std::vector<unsigned char> variable_;
    std::vector<unsigned char> renamed_;
    unsigned progress_shift_ = 0;
};

}  // namespace

int32_t rewrite_planned(zip::BufferedFile& in, platform::File& output, const WalkPlan& plan, const Selection& selection,
                        HostProgressCallback callback, void* user_value, KeptDirectory* kept) {
    uint64_t start = 0;
    if (!output.position(start)) return kFailed;
    WalkLayout layout;
    if (!lay_out(in, plan, selection, start, layout)) return kFailed;
    OutputSink out(output);
    return Walk(in, out, plan, selection, layout, callback, user_value, kept).run();
}

}  // namespace oxv::zipwrite
