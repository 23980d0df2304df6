// The copy of a delete or rename, piece by piece in the order of the plan
// (walk_plan.h), to the positions its layout (walk_layout.h) gave them:
// leading data, each kept entry's local header (renamed, or its name
// rewritten) with its data as it is, the central headers with their new
// local offsets, the records after the directory with the ZIP64 end record
// and locator brought up to date, and the end record with its comment.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "zipread/buffered_file.h"
#include "zipwrite/delete_rename.h"
#include "zipwrite/kept_directory.h"
#include "zipwrite/update_context.h"
#include "zipwrite/walk_plan.h"

namespace oxv::zipwrite {

// Engine results of the walk.
constexpr int32_t kDone = kSeverityNone;
constexpr int32_t kFailed = kSeverityWriteFailed;
constexpr int32_t kStopped = kSeverityStopped;

// Lays out the plan's entries as `selection` touches them and copies them
// from `in` to `output`, from the output's current position. kDone, kFailed
// (a read, a write or a limit of the layout) or kStopped (the callback
// answered 0). `kept`, when given, receives the directory and end record
// written, as delete_selected tells.
int32_t rewrite_planned(zip::BufferedFile& in, platform::File& output, const WalkPlan& plan, const Selection& selection,
                        HostProgressCallback callback, void* user_value, KeptDirectory* kept = nullptr);

}  // namespace oxv::zipwrite
